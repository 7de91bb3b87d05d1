// The multiband compressor: its handles on the three compressors, its saved state and its block path.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/MultibandCompressor.h"

using namespace quintara::test;

namespace
{
// Checks the multiband compressor by turning controls through the host's parameter list and
// reading the result through the band compressors, the saved state or the rendered sound. The
// fixture lets its base create the effect, then keeps a typed reference to the same object, so
// both routes reach one instance. Tests build a fresh fixture for each independent measurement, so
// no envelope or delay content carries over.
struct PreparedMultiband : EffectUnderTest
{
    // The base is constructed first, so effect exists when the cast runs; a wrong type would throw
    // std::bad_cast here instead of failing later.
    PreparedMultiband()
        : EffectUnderTest (MBandCompressorProcessor::internalType),
          multiband (dynamic_cast<MBandCompressorProcessor&> (*effect))
    {
        settle();
    }

    /** Index of a band's control: band 0 Lo, 1 Mid, 2 Hi; control 0 threshold ... 6 knee. */
    static int indexOf (int band, int control) { return 3 + 7 * band + control; }

    MBandCompressorProcessor& multiband;
};
} // namespace

TEST (MultibandCompressor, HandlesShareTheCompressorsControls)
{
    PreparedMultiband p;
    // Host order: three mixes, then seven controls per band. indexOf relies on it: Mid Ratio is 3
    // + 7 * 1 + 1 = 11, the twelfth name here.
    const char* names[] = {"Lo Mix", "Mid Mix", "Hi Mix", "Lo Threshold", "Lo Ratio", "Lo Attack", "Lo Release",
                           "Lo Lookahead", "Lo Gain", "Lo Knee", "Mid Threshold", "Mid Ratio", "Mid Attack",
                           "Mid Release", "Mid Lookahead", "Mid Gain", "Mid Knee", "Hi Threshold", "Hi Ratio",
                           "Hi Attack", "Hi Release", "Hi Lookahead", "Hi Gain", "Hi Knee"};
    // Repeated IDs are dropped on adding, so the size reaches 24 only if no two parameters share
    // one.
    juce::StringArray ids;
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ (p.param (i).getName (100), names[i]) << i;
        ids.addIfNotAlreadyThere (p.param (i).getId().toString());
    }
    EXPECT_EQ (ids.size(), 24); // every value has a place of its own in a saved state

    // Written by host index and read through the compressor, then the other way round, which a
    // one-way copy would fail. The letters run against the bands: Lo is compressorC, Mid
    // compressorB and Hi compressorA.
    p.set (3, -33.0f);
    EXPECT_NEAR (p.multiband.compressorC.params[CompressorProcessor::thresholdIndex]->getParamValue(), -33.0f, 1.0e-3f);
    p.multiband.compressorC.params[CompressorProcessor::thresholdIndex]->setParamValue (-7.0f);
    EXPECT_NEAR (p.param (3).getParamValue(), -7.0f, 1.0e-3f);
    // Compares the parameter behind each handle, since two separate controls at the same default
    // would also have equal values.
    EXPECT_EQ (p.param (PreparedMultiband::indexOf (1, 1)).getParam(),
               p.multiband.compressorB.params[CompressorProcessor::ratioIndex]->getParam());
    EXPECT_EQ (p.param (PreparedMultiband::indexOf (2, 5)).getParam(),
               p.multiband.compressorA.params[CompressorProcessor::postGainIndex]->getParam());
    EXPECT_EQ (p.param (1).getParam(), p.multiband.compressorB.mixParam.getParam());
}

TEST (MultibandCompressor, BandThresholdsSurviveAStateRoundTripApart)
{
    PreparedMultiband a;
    a.set (PreparedMultiband::indexOf (0, 0), -30.0f);
    a.set (PreparedMultiband::indexOf (2, 0), -5.0f);
    a.set (PreparedMultiband::indexOf (1, 4), 3.0f);
    const auto saved = a.state();

    // A second, untouched instance, so the values checked below can only have come from the
    // restored state.
    PreparedMultiband b;
    restore (b, saved);
    EXPECT_NEAR (b.param (PreparedMultiband::indexOf (0, 0)).getParamValue(), -30.0f, 1.0e-3f);
    EXPECT_NEAR (b.param (PreparedMultiband::indexOf (2, 0)).getParamValue(), -5.0f, 1.0e-3f);
    EXPECT_NEAR (b.multiband.compressorB.params[CompressorProcessor::lookaheadIndex]->getParamValue(), 3.0f, 1.0e-3f);
    EXPECT_EQ (b.state(), saved);
}

TEST (MultibandCompressor, EachBandIsCompressedByItsOwnCompressor)
{
    struct Case
    {
        double frequency;
        int band;
    };
    for (const auto& c : {Case{50.0, 0}, Case{1500.0, 1}, Case{15000.0, 2}})
    {
        PreparedMultiband p;
        auto pressDown = [&p] (int pressed)
        {
            for (int band = 0; band < 3; ++band)
            {
                p.set (PreparedMultiband::indexOf (band, 0), band == pressed ? -40.0f : 0.0f);
                // A ratio of 1.0 is the strong end of this control, not a neutral 1:1; bands that
                // must stay idle are kept so by their 0 dB threshold.
                p.set (PreparedMultiband::indexOf (band, 1), 1.0f);
                p.set (PreparedMultiband::indexOf (band, 3), 500.0f);
                p.set (PreparedMultiband::indexOf (band, 6), 0.0f);
            }
        };

        // Left alone (but for the band sum's own colour) while another band is pressed down...
        pressDown ((c.band + 1) % 3);
        const double untouched = sineGainDb (p, c.frequency, 0.25f);
        EXPECT_NEAR (untouched, 0.0, 1.0) << c.frequency;

        // ...and held far down, towards -40 dB from -12 dB, by its own band's compressor.
        pressDown (c.band);
        // An amplitude of 0.25 is about -12 dB, 28 dB above the threshold, so a working band has
        // ample room to lose the required 20 dB.
        EXPECT_LT (sineGainDb (p, c.frequency, 0.25f), untouched - 20.0) << c.frequency;
    }
}

TEST (MultibandCompressor, BandsStayAlignedWhateverTheirLookahead)
{
    juce::AudioBuffer<float> in (2, 24000);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (c, i, 0.05f * (random.nextFloat() * 2.0f - 1.0f));

    // One band looking 5 ms ahead gives the output the same delay as all three doing so.
    juce::AudioBuffer<float> outputs[2];
    // Pass 0 gives lookahead to Lo alone, pass 1 to all three. If the bands without lookahead were
    // not delayed to match, their sum would differ between the passes.
    for (int all = 0; all < 2; ++all)
    {
        PreparedMultiband p;
        for (int band = 0; band < 3; ++band)
        {
            p.set (PreparedMultiband::indexOf (band, 0), 0.0f); // nothing compressed: only the delays differ
            p.set (PreparedMultiband::indexOf (band, 4), (all == 1 || band == 0) ? 5.0f : 0.0f);
        }
        // 5 ms at 48 kHz is 240 samples, reported in both passes because the longest lookahead
        // decides.
        EXPECT_EQ (p.multiband.getLatencySamples(), 240);
        outputs[all] = p.render (in);
    }
    // The comparison starts at sample 4800, 100 ms in, leaving out the start of the render.
    for (int c = 0; c < 2; ++c)
        for (int i = 4800; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (outputs[0].getSample (c, i), outputs[1].getSample (c, i), 1.0e-5f) << i;
}

TEST (MultibandCompressor, MixBlendsEachBandWithItsUncompressedSignal)
{
    PreparedMultiband p;
    // Threshold, ratio and knee are those that pull a band down by over 20 dB in the test above,
    // so a level near 0 dB here must come from the dry mix.
    p.set (PreparedMultiband::indexOf (0, 0), -40.0f);
    p.set (PreparedMultiband::indexOf (0, 1), 1.0f);
    p.set (PreparedMultiband::indexOf (0, 6), 0.0f);
    p.set (0, 0.0f); // "Lo Mix" fully dry
    EXPECT_NEAR (sineGainDb (p, 50.0, 0.25f), 0.0, 0.3);
}

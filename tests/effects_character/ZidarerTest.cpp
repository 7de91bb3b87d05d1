/*
 * Checks an effect that runs a graphic equaliser with a switchable limiting curve and a switchable
 * low-pass, and carries a compressor in its state only. A rig with the effect enabled and its gain
 * stages settled is built for each sound measurement, so one switch or band can be judged alone.
 * Sines give level changes in dB, constant signals give exact sample values, and the last test
 * saves one processor and restores another from it.
 */
#include "effects_character/CharacterTestSupport.h"

#include "dsp/SignalProbes.h"
#include "effects/character/Zidarer.h"

using namespace quintara::test;

namespace
{
using Index = ZidarerProcessor::ParamIndex;

struct Zidarer : EffectRig<ZidarerProcessor>
{
    Zidarer (bool limiting, bool filtering)
        : EffectRig (48000.0, 512)
    {
        // A new processor starts with this switch at 0, so the rig turns it on before measuring.
        set (Index::enabledIndex, 1.0f);
        set (Index::limitIndex, limiting ? 1.0f : 0.0f);
        set (Index::filterIndex, filtering ? 1.0f : 0.0f);
        // Sample-exact comparisons: the effect's own gain stages start at their levels.
        effect->inNode.settleAtTargets();
        effect->outNode.settleAtTargets();
    }

    /** Level change in dB of a sine through the effect, measured after half a second. */
    double gainDb (double hz)
    {
        // The window of 24000 samples is half a second at 48 kHz, so a sine of an even whole
        // frequency fits a whole number of cycles: 1000 Hz gives 500. Dividing by the input's
        // amplitude over the same window cancels the 0.25 level.
        const auto input = makeSine (2, 48000, hz, rate, 0.25f);
        const auto out = render (input);
        return toDb (amplitudeAt (out, 0, 24000, 24000, hz, rate) / amplitudeAt (input, 0, 24000, 24000, hz, rate));
    }
};
} // namespace

TEST (Zidarer, ParametersAreTheSwitchesAndTheGraphicEqualizersControls)
{
    ZidarerProcessor z;
    ASSERT_EQ (z.params.size(), 36);
    EXPECT_EQ (z.params[Index::limitIndex]->getName (64), "Limit");
    EXPECT_TRUE (z.params[Index::limitIndex]->isBoolean());
    EXPECT_EQ (z.params[Index::limitIndex]->getValue(), 0.0f);
    EXPECT_EQ (z.params[Index::filterIndex]->getName (64), "Filter");
    EXPECT_TRUE (z.params[Index::filterIndex]->isBoolean());
    EXPECT_EQ (z.params[Index::filterIndex]->getValue(), 1.0f);
    EXPECT_EQ (z.params[Index::filterIndex]->getDefaultValue(), 1.0f);
    // Both sides hold the same parameter object, not equal copies, so a change made through the
    // effect is at once the equaliser's value.
    EXPECT_EQ (z.params[Index::qIndex]->getParam(), z.graphicEQ.params[GraphicEQProcessor::qIndex]->getParam());
    for (int k = 0; k < ZidarerProcessor::numBands; ++k)
        EXPECT_EQ (z.params[Index::firstBandIndex + k]->getParam(),
                   z.graphicEQ.params[GraphicEQProcessor::firstBandIndex + k]->getParam());
    EXPECT_EQ (z.params[Index::firstBandIndex]->getName (64), "21 Hz");
    EXPECT_EQ (z.params[35]->getName (64), "20000 Hz");
    EXPECT_EQ (z.enabledParam.getParamValue(), 0.0f);
}

TEST (Zidarer, LimitCurve)
{
    struct Case
    {
        float in, out;
    };
    // The curve is not monotonic: it gives 1.0 at an input of 1.0 and less on both sides, 0.7985
    // at 0.5 and 0.8846 at 2.0. Negative inputs mirror the positive ones.
    for (const auto& c : {Case{0.5f, 0.7985f}, Case{2.0f, 0.8846f}, Case{1.0f, 1.0f}, Case{1000.0f, 0.8377f},
                          Case{-0.5f, -0.7985f}, Case{-2.0f, -0.8846f}})
        EXPECT_NEAR (ZidarerProcessor::limit (c.in), c.out, 1.0e-4f) << c.in;
}

TEST (Zidarer, LimitShapesTheFlatEqualisersOutputFromTheNextBlock)
{
    for (const float level : {0.5f, 2.0f, -0.5f})
    {
        Zidarer z (true, false);
        juce::AudioBuffer<float> dc (2, 8192);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (dc.getWritePointer (c), level, 8192);
        const auto out = z.render (dc);
        // With flat bands and the filter off, a constant input must come out as the curve's value
        // for that constant. Sample 8000 lies in the sixteenth block of 512, after the fade-in.
        EXPECT_NEAR (out.getSample (0, 8000), ZidarerProcessor::limit (level), 1.0e-5f) << level;
        EXPECT_NEAR (out.getSample (1, 8000), ZidarerProcessor::limit (level), 1.0e-5f) << level;
    }

    // The switches are read once per block: a change applies from the next one.
    Zidarer z (false, false);
    z.render (silence (48000)); // past the embedded equaliser's fade-in after a prepare
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 512);
    z->processBlock (block, midi);
    EXPECT_NEAR (block.getSample (0, 511), 0.5f, 1.0e-5f);
    z.set (Index::limitIndex, 1.0f);
    // Processing works in place, so the block must be filled with 0.5 again before the second
    // pass.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 512);
    z->processBlock (block, midi);
    // The very first sample already has the limited value: the switch takes effect at the block's
    // start, without a ramp.
    EXPECT_NEAR (block.getSample (0, 0), 0.7985f, 1.0e-4f);
}

TEST (Zidarer, FilterIsAnEightKilohertzLowPass)
{
    struct Case
    {
        double hz, dB, tolerance;
    };
    // The figures fit a second-order Butterworth low-pass made with the bilinear transform at 48
    // kHz. For 16000 Hz the warped ratio is tan(60°) / tan(30°) = 3, and 10 log10(1 + 3^4) gives
    // 19.1 dB of loss.
    for (const auto& c : {Case{8000.0, -3.0, 0.05}, Case{10000.0, -6.1, 0.1}, Case{16000.0, -19.1, 0.15},
                          Case{1000.0, 0.0, 0.005}})
    {
        Zidarer z (false, true);
        EXPECT_NEAR (z.gainDb (c.hz), c.dB, c.tolerance) << c.hz;
    }
    // The same sine with the filter off stays level, so the loss above comes from the filter and
    // not from the equaliser.
    Zidarer off (false, false);
    EXPECT_NEAR (off.gainDb (16000.0), 0.0, 0.01);
}

TEST (Zidarer, BandHandlesReachTheGraphicEqualizer)
{
    // Every band at -12 dB: the whole equaliser is -12 dB.
    Zidarer z (false, false);
    for (int k = 0; k < ZidarerProcessor::numBands; ++k)
        z.set (Index::firstBandIndex + k, -12.0f);
    // Reading a band from the equaliser itself shows that the value set on the effect arrived
    // there.
    EXPECT_EQ (z->graphicEQ.params[GraphicEQProcessor::firstBandIndex + 15]->getParamValue(), -12.0f);
    EXPECT_NEAR (z.gainDb (440.0), -12.0, 0.05);
    EXPECT_NEAR (z.gainDb (9000.0), -12.0, 0.05);
}

TEST (Zidarer, TheCompressorIsKeptInTheStateButTakesNoPartInTheSound)
{
    // Holding this pointer keeps the shared audio setup alive for both processors.
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 256);
    ZidarerProcessor a;
    a.prepareToPlay (48000.0, 256);
    EXPECT_NEAR (a.compressor.params[CompressorProcessor::attackIndex]->getParamValue(), 0.25f, 1.0e-5f);
    EXPECT_EQ (a.compressor.params[CompressorProcessor::autoMakeupIndex]->getParamValue(), 1.0f);
    // Both values are moved away from what a new compressor holds, attack from 0.25 to 3, so
    // finding them in b proves that they travelled through the state.
    a.compressor.params[CompressorProcessor::attackIndex]->setParamValue (3.0f);
    a.compressor.params[CompressorProcessor::thresholdIndex]->setParamValue (-50.0f);
    const auto saved = stateOf (a);
    const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    EXPECT_TRUE (tree.getChildWithName ("Compressor").isValid());
    EXPECT_TRUE (tree.getChildWithName ("GraphicEqualizer").isValid());

    ZidarerProcessor b;
    b.prepareToPlay (48000.0, 256);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (b, 256));
    // The embedded compressor has a pending flag and a loading thread of its own, so the effect's
    // restore being done is not enough; reading the parameters earlier could give old values.
    ASSERT_TRUE (pumpUntil ([&] { return ! b.compressor.isRestorePending() && ! b.compressor.getLoadSaveThread()->isThreadRunning(); },
                            5000));
    EXPECT_NEAR (b.compressor.params[CompressorProcessor::attackIndex]->getParamValue(), 3.0f, 1.0e-4f);
    EXPECT_NEAR (b.compressor.params[CompressorProcessor::thresholdIndex]->getParamValue(), -50.0f, 1.0e-4f);

    // A compressor at -50 dB would squash this sine; the effect leaves it as it is.
    b.enabledParam.setParamValue (1.0f);
    b.params[Index::filterIndex]->setValueNotifyingHost (0.0f);
    auto sineBlock = makeSine (2, 48000, 1000.0, 48000.0, 0.5f);
    juce::MidiBuffer midi;
    // Blocks match the prepared size of 256; since 48000 is 187.5 blocks, the last piece is cut to
    // 128 samples.
    for (int start = 0; start < 48000; start += 256)
    {
        juce::AudioBuffer<float> piece (sineBlock.getArrayOfWritePointers(), 2, start, juce::jmin (256, 48000 - start));
        b.processBlock (piece, midi);
    }
    EXPECT_NEAR (toDb (amplitudeAt (sineBlock, 0, 24000, 24000, 1000.0, 48000.0)), toDb (0.5), 0.05);
}


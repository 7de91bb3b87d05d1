// The synthesizer's sound against renders stored before its voices were made cheaper: the same notes through
// the same settings must come out the same, to within what reordered float arithmetic may change.

#include "support/RenderFixtures.h"
#include "synth/SynthTestSupport.h"

using namespace synthtest;

namespace
{
/** Far below anything audible (-100 dBFS) and far above the rounding of a float sample near full scale. */
constexpr float tolerance = 1.0e-5f;

struct SynthRenderCase
{
    const char* name;
    double rate;
    int blockSize;
    int blocks;
    int notes;
    /** Host parameter index and plain value set before the first note; -1 for none. */
    int setIndex;
    float setPlain;
    /** Moves "Pitch Bend" in this block (its pitch then glides); -1 for never. */
    int bendAt;
    /** The notes end in this block. */
    int releaseAt;
};

const SynthRenderCase cases[] = {
    // The bench's twelve held voices of the default patch, bent up and back, then released.
    {"synth_default_12", 48000.0, 512, 220, 12, -1, 0.0f, 90, 160},
    // Three spread unison copies (each channel has a sum of its own), in short blocks.
    {"synth_unison3_short_blocks", 44100.0, 64, 1400, 4, QuintaraSynthAP::unisonDepthIndex, 3.0f, 700, 1000},
    // Long blocks at a high rate, a single voice.
    {"synth_one_voice_96k", 96000.0, 1024, 160, 1, -1, 0.0f, 60, 110},
};

void setPlainValue (juce::AudioProcessor& p, int index, float plain)
{
    auto* parameter = p.getParameters()[index];
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
    ASSERT_NE (ranged, nullptr);
    parameter->setValueNotifyingHost (ranged->convertTo0to1 (plain));
}

/** One sample of every eight of both channels, interleaved. */
std::vector<float> render (const SynthRenderCase& c)
{
    auto synth = makeSynth();
    synth->prepareToPlay (c.rate, c.blockSize);
    if (c.setIndex >= 0)
        setPlainValue (*synth, c.setIndex, c.setPlain);
    waitForTables (*synth);
    // Each note's unison copies start at phases drawn from its voice's generator.
    for (int v = 0; v < synth->getNumVoices(); ++v)
        synth->getVoice (v)->phaseRandom.setSeed (62 + v);

    std::vector<float> kept;
    juce::AudioBuffer<float> block (2, c.blockSize);
    juce::MidiBuffer midi;
    int phase = 0;
    bool clean = true;
    for (int b = 0; b < c.blocks; ++b)
    {
        block.clear();
        midi.clear();
        for (int i = 0; i < c.notes; ++i)
        {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, (juce::uint8) (100 - 2 * i)), i);
            if (b == c.releaseAt)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * i), i);
        }
        if (b == c.bendAt)
            setPlainValue (*synth, QuintaraSynthAP::pitchBendIndex, 0.5f);
        if (b == c.bendAt + 20)
            setPlainValue (*synth, QuintaraSynthAP::pitchBendIndex, 0.0f);
        synth->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
            {
                const float x = block.getSample (ch, i);
                clean = clean && std::isfinite (x) && (x == 0.0f || std::fpclassify (x) != FP_SUBNORMAL);
            }
        for (; phase < c.blockSize; phase += 8)
        {
            kept.push_back (block.getSample (0, phase));
            kept.push_back (block.getSample (1, phase));
        }
        phase -= c.blockSize;
    }
    EXPECT_TRUE (clean) << c.name;
    return kept;
}

juce::File storedRender (const char* name)
{
    return juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("synth").getChildFile ("data").getChildFile (juce::String (name) + ".f32");
}
} // namespace

TEST (SynthStoredRenders, SoundStaysAsStored)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A deliberate change of sound is stored again with QUINTARA_STORE_RENDERS=1 (compared with nothing).
        if (juce::SystemStats::getEnvironmentVariable ("QUINTARA_STORE_RENDERS", {}) == "1")
        {
            const auto first = render (c), second = render (c);
            ASSERT_FALSE (first.empty());
            ASSERT_EQ (first, second) << c.name << " does not render the same twice: there is nothing to store";
            ASSERT_TRUE (quintara::fixtures::writeRender (storedRender (c.name), first));
            continue;
        }
        const auto expected = quintara::fixtures::readRender (storedRender (c.name));
        ASSERT_FALSE (expected.empty()) << "no stored render for " << c.name;
        const auto actual = render (c);
        ASSERT_EQ (actual.size(), expected.size());

        size_t worst = 0;
        float worstDifference = 0.0f, loudest = 0.0f;
        for (size_t i = 0; i < actual.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (actual[i])) << "sample " << i;
            const float difference = std::abs (actual[i] - expected[i]);
            loudest = juce::jmax (loudest, std::abs (expected[i]));
            if (difference > worstDifference)
            {
                worstDifference = difference;
                worst = i;
            }
        }
        EXPECT_GT (loudest, 0.01f) << "the stored render is silent";
        EXPECT_LE (worstDifference, tolerance) << "kept sample " << worst << " is " << actual[worst] << ", stored "
                                               << expected[worst];
        RecordProperty (std::string (c.name) + "_worstDifference", std::to_string (worstDifference));
    }
    if (juce::SystemStats::getEnvironmentVariable ("QUINTARA_STORE_RENDERS", {}) == "1")
        GTEST_SKIP() << "stored anew; run again without QUINTARA_STORE_RENDERS to compare";
}

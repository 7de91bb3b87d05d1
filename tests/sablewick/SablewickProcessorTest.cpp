// The Sablewick reverb's processor: its parameters, the pre-delay through the ring, the wet path it returns and
// the "Out" volume applied once.

#include "dynamics_eq/DynamicsTestSupport.h"

#include "effects/character/Sablewick.h"
#include "support/ImpulseFiles.h"
#include "support/MessagePump.h"

using namespace quintara::test;

namespace
{
struct Sablewick : public ::testing::Test
{
    EffectUnderTest fx{SablewickProcessor::typeNumber, 48000.0, 512};
    SablewickProcessor& reverb() { return *dynamic_cast<SablewickProcessor*> (fx.effect.get()); }

    /** A unit impulse in both channels at sample `at`. */
    static juce::AudioBuffer<float> impulse (int length, int at)
    {
        juce::AudioBuffer<float> b (2, length);
        b.clear();
        b.setSample (0, at, 1.0f);
        b.setSample (1, at, 1.0f);
        return b;
    }

    /** The index of the largest magnitude in channel 0. */
    static int peakIndex (const juce::AudioBuffer<float>& b)
    {
        int best = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, best)))
                best = i;
        return best;
    }

    /** Quiet enough that the compressor leaves it alone. */
    static juce::AudioBuffer<float> level (juce::AudioBuffer<float> b)
    {
        b.applyGain (0.01f);
        return b;
    }

    /** Loads a one-sample response and waits until the engine plays it: the engine takes a new response on its
        loader thread and fades to it between blocks. Until then the engine without a response passes the
        impulse at its full level; the response, scaled to the engine's energy, plays it far lower. Then one
        render more lets the fade end. */
    juce::File loadUnitImpulse()
    {
        const auto file = unitImpulseFile();
        const auto in = level (impulse (4096, 100));
        const float full = in.getMagnitude (0, 0, 4096);
        const auto magnitude = [&] { return fx.render (in).getMagnitude (0, 0, 4096); };
        reverb().loadImpulseFromFile (file);
        EXPECT_TRUE (pumpUntil ([&] {
            const float now = magnitude();
            return now > 1.0e-4f && now < 0.5f * full;
        }, 10000));
        magnitude();
        return file;
    }

    /** A one-sample impulse response as a file the engine takes. */
    juce::File unitImpulseFile()
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("unit", ".wav");
        writeUnitImpulse (file);
        return file;
    }
};
} // namespace

TEST_F (Sablewick, NewInstanceParameters)
{
    ASSERT_NE (fx.effect, nullptr);
    EXPECT_EQ (reverb().getName(), "Sablewick");
    EXPECT_EQ (reverb().pluginType, 39);
    const char* names[] = {"Mix", "Push", "PreDelay", "Hi", "Mid Hi", "Mid", "Lo", "Out"};
    ASSERT_EQ (reverb().getNumParams(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (reverb().getControlParameter (i)->getName (100), names[i]) << i;
    EXPECT_NEAR (fx.param (SablewickProcessor::mixIndex).getParamValue(), 85.0f, 1.0e-3f);
    EXPECT_NEAR (fx.param (SablewickProcessor::preDelayIndex).getParamValue(), 0.0f, 1.0e-6f);
    fx.param (SablewickProcessor::preDelayIndex).setValueNotifyingHost (0.5f);
    EXPECT_NEAR (fx.param (SablewickProcessor::preDelayIndex).getParamValue(), 15.0f, 0.01f);
    // "Push" moves the compressor's pre-gain, "Lo" the equaliser's low band.
    fx.set (SablewickProcessor::pushIndex, 6.0f);
    EXPECT_NEAR (reverb().compressor.params[CompressorProcessor::preGainIndex]->getParamValue(), 6.0f, 1.0e-3f);
    fx.set (SablewickProcessor::loIndex, -12.0f);
    EXPECT_NEAR (reverb().bandEQ.params[MultiBandEQProcessor::lowIndex]->getParamValue(), -12.0f, 1.0e-3f);
}

TEST_F (Sablewick, PreDelayShiftsTheWetSignalAcrossTheRingEnd)
{
    const auto file = loadUnitImpulse();
    fx.settle (48000);
    const int latency = reverb().convolution.getLatencySamples();

    const auto undelayed = fx.render (level (impulse (24000, 1000)));
    const int base = peakIndex (undelayed);
    EXPECT_NEAR (base, 1000 + latency, 2);

    fx.set (SablewickProcessor::preDelayIndex, 200.0f);
    EXPECT_EQ (reverb().getPreDelaySamples(), 9600);
    // Enough blocks that the ring's end is crossed while the impulse travels.
    for (int round = 0; round < 3; ++round)
    {
        const auto delayed = fx.render (level (impulse (24000, 1000)));
        EXPECT_NEAR (peakIndex (delayed), base + 9600, 2) << round;
    }
    file.deleteFile();
}

TEST_F (Sablewick, OutScalesOnceAndNonFiniteInputGivesSilence)
{
    const auto file = loadUnitImpulse();
    fx.settle();
    const auto input = [] {
        juce::AudioBuffer<float> b (2, 24000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.01f * (float) std::sin (0.05 * i)), b.setSample (1, i, b.getSample (0, i));
        return b;
    };
    const auto full = fx.render (input());
    fx.set (SablewickProcessor::outIndex, -6.0f);
    fx.settle (4800);
    const auto lowered = fx.render (input());
    const auto a = full.getRMSLevel (0, 12000, 12000), b = lowered.getRMSLevel (0, 12000, 12000);
    ASSERT_GT (a, 1.0e-4f);
    EXPECT_NEAR (b / a, 0.501f, 0.02f);
    file.deleteFile();

    auto bad = input();
    bad.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());
    juce::MidiBuffer midi;
    reverb().processBlock_internal (bad, midi);
    EXPECT_TRUE (isCleanAudio (bad));
}

TEST_F (Sablewick, StateRoundTripAndGarbage)
{
    fx.set (SablewickProcessor::preDelayIndex, 40.0f);
    fx.set (SablewickProcessor::hiIndex, -9.0f);
    const auto saved = fx.state();

    EffectUnderTest other{SablewickProcessor::typeNumber, 48000.0, 512};
    restore (other, saved);
    EXPECT_NEAR (other.param (SablewickProcessor::preDelayIndex).getParamValue(), 40.0f, 0.01f);
    EXPECT_NEAR (other.param (SablewickProcessor::hiIndex).getParamValue(), -9.0f, 0.01f);
    EXPECT_EQ (other.state(), saved);

    const char garbage[] = "not a state at all";
    other.effect->setStateInformation (garbage, (int) sizeof (garbage));
    other.render (makeSine (2, 4800, 440.0, 48000.0, 0.1f));
}

#include "effects_character/CharacterTestSupport.h"

#include "effects/character/Gater.h"

using namespace quintara::test;

namespace
{
/** Gain in dB of each block of a constant input of 1 (channel 0, first sample of each block). */
std::vector<double> blockGainsDb (const juce::AudioBuffer<float>& out, int block)
{
    std::vector<double> gains;
    for (int start = 0; start + block <= out.getNumSamples(); start += block)
    {
        const double x = std::abs (out.getSample (0, start + block - 1));
        gains.push_back (x > 0.0 ? 20.0 * std::log10 (x) : -200.0);
    }
    return gains;
}

juce::AudioBuffer<float> ones (int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, length);
    return b;
}
} // namespace

TEST (VovodaVoda, EveryStepFiringPeaksAtSixDecibelsThenHoldsTheSustain)
{
    // 60 beats per minute: a sixteenth lasts 11025 samples, longer than the attack.
    EffectRig<GaterProcessor> rig (44100.0, 64, 60.0);
    for (int s = 0; s < 16; ++s)
        rig->sequencer.setChance (s, 1.0f);
    rig.set (0, 200.0f); // attack, ms
    rig.set (1, 100.0f); // release, ms

    const auto out = rig.render (ones (88200));
    const auto gains = blockGainsDb (out, 64);

    // The first sixteenth passes at the closed gate's level.
    EXPECT_NEAR (gains[150], -80.0, 0.5);

    // In each later sixteenth the gate rises to +6 dB, then sits at the 50 % sustain: -37 dB.
    for (int sixteenth = 2; sixteenth < 7; ++sixteenth)
    {
        const int first = sixteenth * 11025 / 64 + 1, last = (sixteenth + 1) * 11025 / 64 - 1;
        double peak = -200.0;
        for (int k = first; k < first + 160; ++k)
            peak = std::max (peak, gains[(size_t) k]);
        EXPECT_NEAR (peak, 6.0, 0.6) << sixteenth;
        EXPECT_NEAR (gains[(size_t) last], -37.0, 0.5) << sixteenth;
    }
    EXPECT_EQ (rig->sequencer.currentStep.load(), 7);
}

TEST (VovodaVoda, NoChanceReleasesAndNoPositionStaysClosed)
{
    {
        EffectRig<GaterProcessor> rig (48000.0, 256);
        rig.set (1, 20.0f);
        const auto gains = blockGainsDb (rig.render (ones (48000)), 256);
        for (size_t k = 40; k < gains.size(); ++k)
            ASSERT_NEAR (gains[k], -80.0, 0.5) << k;
    }
    {
        // A host that gives no musical position: the step never changes, nothing is drawn.
        EffectRig<GaterProcessor> rig (48000.0, 256);
        for (int s = 0; s < 16; ++s)
            rig->sequencer.setChance (s, 1.0f);
        rig.playHead.position->setPpqPosition ({});
        const auto gains = blockGainsDb (rig.render (ones (48000)), 256);
        for (size_t k = 40; k < gains.size(); ++k)
            ASSERT_NEAR (gains[k], -80.0, 0.5) << k;
        EXPECT_EQ (rig->sequencer.currentStep.load(), -1);
    }
    {
        // Pre-roll (negative positions) never fires.
        EffectRig<GaterProcessor> rig (44100.0, 128);
        for (int s = 0; s < 16; ++s)
            rig->sequencer.setChance (s, 1.0f);
        rig.playHead.position->setPpqPosition (-4.0);
        rig.render (ones (44100));
        EXPECT_EQ (rig->sequencer.currentStep.load(), -1);
    }
}

TEST (VovodaVoda, MixReturnsToFullWithoutTellingAnyone)
{
    EffectRig<GaterProcessor> rig (44100.0, 128);
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++calls; }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> calls{0};
    } counter;

    rig->mixParam.setParamValue (50.0f);
    rig->mixParam.addListener (&counter);
    rig.render (ones (1024));
    EXPECT_EQ (rig->mixParam.getParamValue(), 100.0f);
    EXPECT_EQ (counter.calls.load(), 0);
    rig->mixParam.removeListener (&counter);
}

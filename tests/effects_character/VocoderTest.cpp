/*
 * Renders sines through the vocoder and judges timing, pitch and level from the output. Two of the
 * cases depend on the reported latency: output sample i is compared with input sample i - latency,
 * so a wrong report fails just as a damaged signal does. Measurements begin 8000 or more samples
 * in, past the start-up.
 */
#include "effects_character/CharacterTestSupport.h"

#include "effects/character/Vocoder.h"
#include "support/SignalProbes.h"

using namespace quintara::test;

TEST (Vocoder, NoShiftGivesTheInputDelayedByTheReportedLatency)
{
    EffectRig<Vocoder> rig (44100.0, 512);
    EXPECT_EQ (rig->getLatencySamples(), 384);
    const auto input = sine (512 * 80, 441.0, 44100.0);
    const auto out = rig.render (input);
    double worst = 0.0;
    for (int i = 8192; i < 512 * 80; ++i) // after the gain stages' fade-in
        worst = std::max (worst, (double) std::abs (out.getSample (1, i) - input.getSample (1, i - 384)));
    EXPECT_LT (worst, 1.0e-3);
}

TEST (Vocoder, AnOctaveUpMovesASineToTwiceItsFrequency)
{
    EffectRig<Vocoder> rig (44100.0, 512);
    rig.set (Vocoder::pitchShiftIndex, 12.0f);
    rig.set (Vocoder::pitchShift2Index, -7.0f);
    const auto out = rig.render (sine (44100, 1000.0, 44100.0));
    // Twelve semitones double 1000 Hz to 2000 Hz. The second shift of -7 would put the sine near
    // 667 Hz, so it must not dominate here.
    EXPECT_NEAR (strongestPartialHz (out.getReadPointer (0, 8192), 16384, 44100.0, 14), 2000.0, 10.0);
    EXPECT_GT (rmsDb (out, 8192, 16384), -20.0);
}

TEST (Vocoder, TinyAndUnevenBlocksKeepTheLatencyAndTheMixAligned)
{
    for (int block : {1, 2, 100})
    {
        EffectRig<Vocoder> rig (48000.0, block);
        rig->appliesOwnMix = true; // the processor's own dry/wet "Mix", as a master runs it
        rig.set (Vocoder::mixIndex, 50.0f);
        const int latency = rig->getLatencySamples();
        EXPECT_GT (rig->getHop(), 0);
        // A block length that is no multiple of the hop costs hop - 1 samples more.
        EXPECT_EQ (latency, rig->getFrameSize() - rig->getHop() + (block % rig->getHop() == 0 ? 0 : rig->getHop() - 1));
        const auto input = sine (16000, 300.0, 48000.0);
        const auto out = rig.render (input);
        // Dry and wet are the same delayed sine: half of each adds up to it, no comb filter.
        double worst = 0.0;
        for (int i = 8000; i < 16000; ++i)
            worst = std::max (worst, (double) std::abs (out.getSample (0, i) - input.getSample (0, i - latency)));
        EXPECT_LT (worst, 2.0e-3) << block;
    }
}

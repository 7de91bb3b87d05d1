// What a host's validator holds every effect to: clean output at every common rate and block size under random
// automation, and no memory allocated by a block once the effect is prepared.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/Compressor.h"
#include "support/AllocationCounter.h"

using namespace quintara::test;

namespace
{
// Drives each listed effect type with noise, checking the output for clean samples and counting
// allocations around processBlock alone. The first test changes a random parameter before every
// short piece; the second repeats whole blocks with the parameters left still. Both let some
// blocks pass uncounted first, so only allocations after that warm-up fail a test.
constexpr int types[] = {40, 6, 1, 5, 3};

// Takes the generator by reference, so successive calls continue one sequence instead of repeating
// the same noise.
juce::AudioBuffer<float> noise (int channels, int length, juce::Random& random, float level)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}
} // namespace

TEST (DynamicsRealTime, CleanOutputAtEveryRateAndBlockSizeUnderAutomation)
{
    for (int type : types)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (int block : {64, 1000, 1024})
            {
                EffectUnderTest e (type, rate, block);
                // The seed leaves out the rate, so all three rates get the same noise and
                // automation, and a failing combination can be repeated exactly.
                juce::Random random (type * 7 + block);
                juce::MidiBuffer midi;
                int allocations = 0;
                for (int b = 0; b < 24; ++b)
                {
                    // Loud, quiet and silent blocks; the side-chain bus on every other block of the compressor.
                    const float level = b % 6 == 5 ? 0.0f : (b % 3 == 0 ? 1.5f : 0.01f);
                    // Four channels are the stereo pair plus the side-chain pair. Odd blocks have
                    // them for type 40 only; the other types stay at two.
                    auto buffer = noise (type == 40 && b % 2 == 1 ? 4 : 2, block, random, level);
                    if (level == 0.0f)
                        buffer.clear();

                    // Random automation inside 32-sample pieces, as a validator does.
                    for (int start = 0; start < block; start += 32)
                    {
                        // The last piece may be shorter: a block of 1000 gives 31 pieces of 32 and
                        // one of 8.
                        const int n = juce::jmin (32, block - start);
                        const int index = random.nextInt (e.effect->getNumParams());
                        e.param (index).setValueNotifyingHost (random.nextFloat());
                        // Refers to the samples of buffer without copying them, so the effect
                        // works in place and the check after the loop sees its output.
                        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
                        // Created after the parameter change and the piece, so that only
                        // processBlock is counted.
                        ScopedAllocationCounter counter;
                        e.effect->processBlock (piece, midi);
                        // Blocks 0 to 3 may still allocate; they already include loud and quiet
                        // levels and both channel counts.
                        if (b >= 4)
                            allocations += counter.allocations();
                    }
                    ASSERT_TRUE (isCleanAudio (buffer)) << type << " " << rate << " " << block << " block " << b;
                }
                EXPECT_EQ (allocations, 0) << type << " " << rate << " " << block;
            }
}

TEST (DynamicsRealTime, WholeBlocksAllocateNothingOncePrepared)
{
    for (int type : types)
        for (int block : {64, 512, 1024})
        {
            EffectUnderTest e (type, 96000.0, block);
            // The cast gives null for the other types, so only the compressor gets a lookahead to
            // run its delay.
            if (auto* compressor = dynamic_cast<CompressorProcessor*> (e.effect.get()))
                compressor->params[CompressorProcessor::lookaheadIndex]->setParamValue (7.0f);
            juce::Random random (type);
            juce::MidiBuffer midi;
            auto stereo = noise (2, block, random, 0.5f);
            auto withSidechain = noise (4, block, random, 0.5f);
            // One uncounted block of each channel count, so the switching between them below meets
            // nothing new.
            e.effect->processBlock (stereo, midi);
            e.effect->processBlock (withSidechain, midi);

            ScopedAllocationCounter counter;
            for (int b = 0; b < 50; ++b)
                e.effect->processBlock (b % 2 ? withSidechain : stereo, midi);
            EXPECT_EQ (counter.allocations(), 0) << type << " " << block;
        }
}

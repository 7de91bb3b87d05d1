/*
 * Drives effects, built by type number, the way a host would: parameters move between blocks,
 * rates and block sizes change, and states are saved and loaded. The two audio tests count
 * allocations around processBlock alone and check that the output stays clean. The two state tests
 * take the bytes of one instance and load them, intact or damaged, into an effect, waiting for the
 * restore before they judge the result. Audio setup lives in one shared object, so the fixture
 * puts its default back after each test. Random input comes from fixed seeds, so a failure
 * repeats.
 */
#include "EffectTestSupport.h"

#include "effects/character/FIRImpulseFilter.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/Shaper.h"
#include "support/AllocationCounter.h"
#include "support/DamagedStates.h"

#include <random>

using namespace quintara::test;

namespace
{
const int effectTypes[] = {19, 21, 42};

// The phase counts samples, not radians: passing i * block lets the sine run on across block
// borders without a jump. It advances 0.07 radians a sample whatever the rate, about 491 Hz at
// 44100. The channels share the sine but draw separate noise, and no sample exceeds 1.1 times the
// level.
void fillNoisySine (juce::AudioBuffer<float>& b, std::mt19937& rng, double phase, float level)
{
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, level * ((float) std::sin (0.07 * (phase + i)) + noise (rng)));
}

/** Moves a few parameters at random, as host automation does between blocks. */
void automate (InternalPlugin& p, std::mt19937& rng)
{
    const int count = p.getParameters().size();
    // Without this return, an effect with no parameters would take a remainder by zero below.
    if (count == 0)
        return;
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    // Values are normalised, 0 to 1. The same parameter can be drawn more than once, and then the
    // last value stands.
    for (int k = 0; k < 3; ++k)
        p.getParameters()[(int) (rng() % (unsigned) count)]->setValueNotifyingHost (value (rng));
}

struct RealTimeTest : public ::testing::Test
{
    // The shared object can outlive a test while something else holds it, so a rate set here would
    // carry over. TearDown also runs after a failed ASSERT.
    void TearDown() override { shared->setAudioSetup (44100.0, 512); }
    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

TEST_F (RealTimeTest, EveryRateAndBlockSizeGivesCleanAudioWithoutAllocating)
{
    std::mt19937 rng (99);
    for (int type : effectTypes)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (int block : {64, 333, 1024})
            {
                PreparedEffect p (type, rate, block);
                ASSERT_NE (p.effect, nullptr);
                juce::AudioBuffer<float> b (2, block);
                juce::MidiBuffer m;
                int allocations = 0;
                // This is 0.4 seconds of audio. The fewest blocks come at 44100 Hz and 1024
                // samples: 17, with 0 to 7 silent, 8 to 15 at 0.01 and block 16 at full level.
                const int blocks = (int) (0.4 * rate / block);
                for (int i = 0; i < blocks; ++i)
                {
                    automate (*p.effect, rng);
                    // Quiet and loud passages, and silence, reach the detectors and filters.
                    const float level = (i / 8) % 3 == 0 ? 0.0f : ((i / 8) % 3 == 1 ? 0.01f : 1.0f);
                    fillNoisySine (b, rng, (double) i * block, level);
                    // Created after the automation and the fill, so what those allocate is not
                    // counted.
                    const ScopedAllocationCounter counter;
                    p.effect->processBlock (b, m);
                    // The first four blocks may allocate while the effect settles; their audio is
                    // still checked.
                    if (i >= 4)
                        allocations += counter.allocations();
                    ASSERT_TRUE (isCleanAudio (b)) << p.effect->getName() << " at " << rate << " Hz, block " << block;
                }
                EXPECT_EQ (allocations, 0) << p.effect->getName() << " at " << rate << " Hz, block " << block;

                // A host block longer than announced is still handled without allocating.
                juce::AudioBuffer<float> longer (2, 3 * block + 7);
                // The length is no multiple of the block, 199 samples for a block of 64, so
                // cutting it into announced blocks leaves a remainder of 7.
                fillNoisySine (longer, rng, 0.0, 0.5f);
                const ScopedAllocationCounter counter;
                p.effect->processBlock (longer, m);
                EXPECT_EQ (counter.allocations(), 0) << p.effect->getName();
                EXPECT_TRUE (isCleanAudio (longer));
            }
}

TEST_F (RealTimeTest, ConvolutionRunsWithoutAllocatingAtEveryRate)
{
    auto ir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quintara_rt_ir.wav");
    {
        juce::MemoryBlock data;
        juce::WavAudioFormat wav;
        // The writer owns the stream, which writes into data; data must therefore outlive the
        // writer.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (data, false), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> b (1, 22050);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        // The noise decays to exp(-6), about 0.0025 of its start, over half a second.
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, noise (rng) * std::exp (-6.0f * (float) i / (float) b.getNumSamples()));
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        // Destroying the writer completes the WAV header and the stream, so data has its final
        // content and size only from here on.
        writer.reset();
        ASSERT_TRUE (ir.replaceWithData (data.getData(), data.getSize()));
    }

    std::mt19937 rng (3);
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int block : {64, 256, 1024})
        {
            // The shared setup and prepareToPlay get the same rate and block. The impulse file
            // stays at 44100 Hz, so two of the three rates differ from its own.
            shared->setAudioSetup (rate, block);
            ConvolutionProcessor conv;
            conv.prepareToPlay (rate, block);
            ASSERT_TRUE (conv.loadImpulseFromFile (ir));
            juce::AudioBuffer<float> b (2, block);
            juce::MidiBuffer m;
            int allocations = 0;
            for (int i = 0; i < (int) (0.3 * rate / block); ++i)
            {
                fillNoisySine (b, rng, (double) i * block, 0.5f);
                const ScopedAllocationCounter counter;
                conv.processBlock (b, m);
                if (i >= 4)
                    allocations += counter.allocations();
                ASSERT_TRUE (isCleanAudio (b)) << rate << " " << block;
            }
            EXPECT_EQ (allocations, 0) << rate << " Hz, block " << block;
        }
    ir.deleteFile();
}

TEST_F (RealTimeTest, StateSurvivesARoundTripByteForByte)
{
    for (int type : effectTypes)
    {
        std::unique_ptr<InternalPlugin> a (createInternalEffect (type));
        std::mt19937 rng ((unsigned) type);
        automate (*a, rng);
        automate (*a, rng);
        // These settings are made through the shaper's own methods and members, besides the random
        // parameter moves; for other types the cast gives null and the block is skipped.
        if (auto* shaper = dynamic_cast<LumbracAP*> (a.get()))
        {
            shaper->setMorphEnabled (false);
            shaper->setBankBSelected (true);
            shaper->getBank (1).add (new LumbracAP::ControlNode (-20.0f, -30.0f));
            shaper->sortControlNodes();
            shaper->auditionBand = true;
        }
        pump (30);
        const auto saved = stateOf (*a);

        std::unique_ptr<InternalPlugin> b (createInternalEffect (type));
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        // A restore may still be running when setStateInformation returns, so comparing earlier
        // could read a half-restored effect.
        ASSERT_TRUE (waitForRestore (*b));
        pump (30);
        EXPECT_EQ (stateOf (*b), saved) << readTree (stateOf (*b)).toXmlString() << "\nwas saved as\n"
                                        << readTree (saved).toXmlString();
        for (int i = 0; i < a->getParameters().size(); ++i)
            EXPECT_EQ (a->getParameters()[i]->getValue(), b->getParameters()[i]->getValue()) << type << " " << i;

        // Equal bytes would also result if saving left these settings out, so they are read from
        // the restored instance itself.
        if (auto* shaper = dynamic_cast<LumbracAP*> (b.get()))
        {
            EXPECT_FALSE (shaper->isMorphEnabled());
            EXPECT_TRUE (shaper->isBankBSelected());
            EXPECT_EQ (shaper->getBank (1).size(), 4);
            EXPECT_TRUE (shaper->auditionBand.load());
        }
    }
}

TEST_F (RealTimeTest, RandomBytesLeaveAWorkingEffect)
{
    for (int type : effectTypes)
    {
        PreparedEffect p (type, 48000.0, 256);
        const auto good = stateOf (*p.effect);
        std::mt19937 rng (1234u + (unsigned) type);
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        for (int i = 0; i < 40; ++i)
        {
            // Each round damages the same good state afresh, so damage does not build up from
            // round to round.
            const auto data = damagedState (good, rng, i, 400, 3);
            p.effect->setStateInformation (data.getData(), (int) data.getSize());
            // Only rounds 0, 10, 20 and 30 wait and play; the others hand over the next state at
            // once, possibly while a restore is pending.
            if (i % 10 == 0)
            {
                waitForRestore (*p.effect);
                fillSine (b);
                p.effect->processBlock (b, m);
                ASSERT_TRUE (isCleanAudio (b)) << type;
            }
        }
        ASSERT_TRUE (waitForRestore (*p.effect));
        for (int i = 0; i < 20; ++i)
        {
            fillSine (b);
            p.effect->processBlock (b, m);
            ASSERT_TRUE (isCleanAudio (b)) << type;
        }
        EXPECT_TRUE (readTree (stateOf (*p.effect)).isValid());
    }
}

#include "effects_character/CharacterTestSupport.h"

#include "dsp/SignalProbes.h"
#include "effects/character/BitCrusher.h"
#include "shared/MessageThreadPoller.h"

using namespace quintara::test;

namespace
{
using Index = BitCrusherProcessor::ParamIndex;

/** A crusher without noise and with the image as it comes, so that the crush alone shapes the output. */
struct Crusher : EffectRig<BitCrusherProcessor>
{
    explicit Crusher (int blockSize = 512, double sampleRate = 44100.0)
        : EffectRig (sampleRate, blockSize)
    {
        set (Index::noiseIndex, -100.0f);
        set (Index::spreadIndex, 100.0f);
        latency = effect->getLatencySamples();
        // Sample-exact comparisons: the effect's own gain stages start at their levels.
        effect->inNode.settleAtTargets();
        effect->outNode.settleAtTargets();
    }

    int latency = 0;
};

juce::AudioBuffer<float> pattern (int length, std::initializer_list<float> values)
{
    juce::AudioBuffer<float> b (2, length);
    const std::vector<float> v (values);
    for (int i = 0; i < length; ++i)
    {
        b.setSample (0, i, v[(size_t) i % v.size()]);
        b.setSample (1, i, -v[(size_t) (i + 1) % v.size()]);
    }
    return b;
}
} // namespace

TEST (BitCrusher, ReportsTheStereoizersFrameAsItsLatency)
{
    for (const auto& [block, frame] : {std::pair{64, 512}, std::pair{512, 512}, std::pair{1024, 1024}})
    {
        Crusher crusher (block);
        EXPECT_EQ (crusher.latency, frame) << block;
        EXPECT_EQ (crusher->stereoizer.getFrameSize(), frame);
    }
}

TEST (BitCrusher, LatencyFollowsSpreadWithoutAClockOfItsOwn)
{
    // Above 100 % the Stereoizer's frame is reported, at 100 % and below nothing. The message thread hears of a
    // move from the parameter's listeners, or from the next block where no listener hears it (a host's automation
    // set on the audio thread without notifying): a loaded crusher keeps no clock of the message thread going.
    struct Way
    {
        const char* name;
        bool onTheAudioThread;
    };
    for (const auto& way : {Way{"the host, notifying, with nothing playing", false},
                            Way{"the host's automation on the audio thread, silently", true}})
    {
        SCOPED_TRACE (way.name);
        Crusher crusher (256);
        const int frame = crusher->stereoizer.getFrameSize();
        auto& spread = crusher.param (Index::spreadIndex);
        auto moveTo = [&] (float plain)
        {
            if (! way.onTheAudioThread)
                return crusher.set (Index::spreadIndex, plain);
            crusher.render (silence (256), [&] (int) { spread.setValue (spread.convertTo0to1 (plain)); });
        };
        auto latencyBecomes = [&] (int latency)
        {
            return pumpUntil ([&]
                              {
                                  if (way.onTheAudioThread)
                                      crusher.render (silence (256));
                                  return crusher->getLatencySamples() == latency;
                              });
        };

        EXPECT_TRUE (latencyBecomes (0)); // the rig's 100 %
        for (const auto& [plain, latency] : {std::pair{150.0f, frame}, std::pair{100.0f, 0}, std::pair{200.0f, frame},
                                             std::pair{30.0f, 0}})
        {
            moveTo (plain);
            EXPECT_TRUE (latencyBecomes (latency)) << plain << " %";
        }

        // Once what starting up asked for is done (a first processor looks its presets over), nothing ticks.
        juce::SharedResourcePointer<MessageThreadPoller> poller;
        EXPECT_TRUE (pumpUntil ([&] { return ! poller->isTicking(); }, 10000));
    }
}

TEST (BitCrusher, TwoBitsTruncateTowardZeroToQuarters)
{
    Crusher crusher;
    crusher.set (Index::bitsIndex, 2.0f);
    EXPECT_EQ (crusher.param (Index::bitsIndex).getParamValue(), 2.0f);
    const auto input = pattern (8192, {0.6f, -0.6f, 0.26f, -0.1f, 0.99f, 0.25f, -0.75f});
    const auto out = crusher.render (input);
    for (int i = 1024; i < 8192; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float x = input.getSample (c, i - crusher.latency);
            ASSERT_EQ (out.getSample (c, i), std::trunc (x * 4.0f) / 4.0f) << c << " " << i << " " << x;
        }
    EXPECT_EQ (BitCrusherProcessor::crush (0.6f, 0.25f), 0.5f);
    EXPECT_EQ (BitCrusherProcessor::crush (-0.6f, 0.25f), -0.5f);
}

TEST (BitCrusher, RateReductionHoldsTheFirstSampleOfEachGroupWhereverTheBlocksEnd)
{
    for (int hold : {1, 4})
    {
        Crusher crusher (10); // ten-sample blocks: the groups 0-3, 4-7, 8-11... run on across them
        crusher.set (Index::bitsIndex, 24.0f);
        crusher.set (Index::rateReductionIndex, (float) hold);
        EXPECT_EQ (crusher.param (Index::rateReductionIndex).getParamValue(), (float) hold);
        juce::AudioBuffer<float> input (2, 3000);
        for (int i = 0; i < 3000; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, i, (float) ((i * 7 + c * 3) % 101 - 50) / 64.0f);
        const auto out = crusher.render (input);
        for (int i = 1500; i < 3000; ++i)
        {
            const int j = i - crusher.latency;
            const int held = j - j % hold;
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (out.getSample (c, i), input.getSample (c, held)) << hold << " " << i;
        }
    }
}

TEST (BitCrusher, SpreadNarrowsToMonoAndWidensWithoutCombFiltering)
{
    juce::Random random (11);
    juce::AudioBuffer<float> noise (2, 16384);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16384; ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);

    Crusher mono;
    mono.set (Index::bitsIndex, 24.0f);
    mono.set (Index::spreadIndex, 0.0f);
    const auto narrowed = mono.render (noise);
    for (int i = 1024; i < 16384; ++i) // after the base's load fade, which blends in the input
        ASSERT_EQ (narrowed.getSample (0, i), narrowed.getSample (1, i)) << i;

    // A sine that a frame's delay would cancel against itself (an odd number of half periods in 512 samples):
    // widening keeps it whole, the left side the input a frame late.
    const double hz = 10.5 * 44100.0 / 512.0;
    for (float spread : {150.0f, 200.0f})
    {
        Crusher wide;
        wide.set (Index::bitsIndex, 24.0f);
        wide.set (Index::spreadIndex, spread);
        const auto input = sine (44100, hz, 44100.0, 0.5f);
        const auto out = wide.render (input);
        EXPECT_FLOAT_EQ (wide->stereoizer.params[StereoizerProcessor::widthIndex]->getValue(), spread / 100.0f - 1.0f);
        double worst = 0.0;
        for (int i = 8192; i < 44100; ++i)
            worst = std::max (worst, (double) std::abs (out.getSample (0, i) - input.getSample (0, i - wide.latency)));
        EXPECT_LT (worst, 2.0e-3) << spread;
    }
}

TEST (BitCrusher, NoiseFollowsTheSignalInNoiseModeOne)
{
    Crusher following;
    following.set (Index::noiseIndex, 0.0f);
    EXPECT_EQ (following.param (Index::noiseModeIndex).getParamValue(), 1.0f);
    const auto quiet = following.render (silence (8192));
    EXPECT_EQ (quiet.getMagnitude (0, 8192), 0.0f);

    Crusher constant;
    constant.set (Index::noiseIndex, -20.0f);
    constant.set (Index::noiseModeIndex, 0.0f);
    const auto hiss = constant.render (silence (16384));
    EXPECT_GT (rmsDb (hiss, 8192, 8192), -60.0);
    EXPECT_LT (rmsDb (hiss, 8192, 8192), -10.0);

    // Each instance draws its own noise.
    Crusher other;
    other.set (Index::noiseIndex, -20.0f);
    other.set (Index::noiseModeIndex, 0.0f);
    const auto otherHiss = other.render (silence (16384));
    EXPECT_NE (hiss.getSample (0, 10000), otherHiss.getSample (0, 10000));
}

TEST (BitCrusher, EveryTenthSampleGoesToTheScopes)
{
    Crusher crusher;
    crusher.render (silence (512));
    EXPECT_EQ (crusher->scopeQueueLeft->getNumReady(), 51);
    EXPECT_EQ (crusher->scopeQueueRight->getNumReady(), 51);
    EXPECT_EQ (crusher->scopePhase, 2);
}

TEST (BitCrusher, ItsLockedLfoSweepsTheFilterAndSurvivesARestore)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (44100.0, 256);
    BitCrusherProcessor a;
    a.prepareToPlay (44100.0, 256);
    ASSERT_EQ (a.getNumMods(), 1);
    EXPECT_EQ (a.getMod (0)->type, AutoMod::LFO);
    EXPECT_TRUE (a.getMod (0)->isFixed);
    EXPECT_EQ (a.params[Index::filterFreqIndex]->getParam()->getModScalar (0), BitCrusherProcessor::sweepDepth);
    EXPECT_EQ (a.params[Index::filterFreqIndex]->getParam(), a.filter.params[AutoFilterProcessor::freqIndex]->getParam());
    EXPECT_EQ (a.params[Index::rateReductionIndex]->getName (64), "Rate Redux");
    EXPECT_EQ (a.params[Index::filterLfoFirstIndex]->getName (64), "Freq");

    // A state whose "Bits" is 28 and whose sweep depth was changed.
    a.params[Index::filterFreqIndex]->getParam()->setModScalar (0, 0.9f);
    a.filter.setFilterOrder (3);
    auto tree = juce::ValueTree::readFromData (stateOf (a).getData(), stateOf (a).getSize());
    ASSERT_TRUE (tree.getChildWithName ("filter").getChildWithName ("AutoFilter").isValid());
    auto bits = tree.getChildWithName (a.params[Index::bitsIndex]->getSceneId());
    ASSERT_TRUE (bits.isValid());
    bits.setProperty ("value", 28.0, nullptr);
    juce::MemoryOutputStream data;
    tree.writeToStream (data);

    BitCrusherProcessor b;
    b.prepareToPlay (44100.0, 256);
    b.setStateInformation (data.getData(), (int) data.getDataSize());
    ASSERT_TRUE (processUntilRestored (b, 256));
    EXPECT_EQ (b.params[Index::bitsIndex]->getParamValue(), 24.0f);
    EXPECT_EQ (b.getNumMods(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return ! b.filter.isRestorePending() && ! b.filter.getLoadSaveThread()->isThreadRunning(); }, 5000));
    EXPECT_EQ (b.filter.getFilterOrder(), 3);
    // The filter's own part of the state (applied after the processor's) does not bring the old depth back.
    EXPECT_EQ (b.params[Index::filterFreqIndex]->getParam()->getModScalar (0), BitCrusherProcessor::sweepDepth);

    // The host cannot take a new instance past 24 bits either.
    b.params[Index::bitsIndex]->setValueNotifyingHost (1.0f);
    EXPECT_EQ (b.params[Index::bitsIndex]->getParamValue(), 24.0f);
}

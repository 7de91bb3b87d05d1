#include "TimeEffectTestSupport.h"

#include <random>

using namespace quintara::test;

namespace
{
constexpr double rate = 48000.0;

/** Correlation of two stretches of samples, 1 for identical shapes. */
double correlation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb + 1.0e-30);
}

std::unique_ptr<StereoizerProcessor> makeStereoizer (int block)
{
    auto p = std::make_unique<StereoizerProcessor>();
    p->prepareToPlay (rate, block);
    return p;
}
} // namespace

TEST (Stereoizer, AtZeroWidthBothSidesAreTheMonoSumDelayedByTheReportedLatency)
{
    for (const int block : {512, 100, 64, -1})
    {
        auto p = makeStereoizer (block > 0 ? block : 512);
        hostSet (*p, StereoizerProcessor::widthIndex, 0.0f);
        const int latency = p->getLatencySamples();
        EXPECT_EQ (latency, 512);

        auto input = noise (16384, 21);
        std::vector<int> lengths;
        if (block > 0)
            lengths = {block};
        else
        {
            std::mt19937 rng (5);
            for (int i = 0; i < 64; ++i)
                lengths.push_back (1 + (int) (rng() % 512));
        }
        const auto output = render (*p, input, lengths);

        float worst = 0.0f;
        for (int i = 6000; i < output.getNumSamples(); ++i)
        {
            const float mono = 0.5f * (input.getSample (0, i - latency) + input.getSample (1, i - latency));
            worst = juce::jmax (worst, std::abs (output.getSample (0, i) - mono), std::abs (output.getSample (1, i) - mono));
            ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << block << " " << i;
        }
        EXPECT_LT (worst, 1.0e-5f) << block;
    }
}

TEST (Stereoizer, WidthDecorrelatesTheRightSideInsideTheBandOnly)
{
    auto measure = [] (float width, float minHz, float maxHz, double toneHz)
    {
        auto p = makeStereoizer (256);
        hostSet (*p, StereoizerProcessor::widthIndex, width);
        hostSetPlain (*p, StereoizerProcessor::maxFreqIndex, maxHz);
        hostSetPlain (*p, StereoizerProcessor::minFreqIndex, minHz);
        auto input = toneHz > 0.0 ? sine (30000, toneHz, rate) : noise (30000, 4);
        if (toneHz < 0.0)
        {
            // A chord inside the band: each tone turned by its own random angle.
            input = sine (30000, 1000.0, rate, 0.2f);
            for (const double hz : {1370.0, 2290.0, 3510.0})
            {
                const auto tone = sine (30000, hz, rate, 0.2f);
                for (int c = 0; c < 2; ++c)
                    input.addFrom (c, 0, tone, c, 0, 30000);
            }
        }
        const auto output = render (*p, input, {256});
        const int latency = p->getLatencySamples();
        // The left side stays the delayed mono sum whatever the width (once the level ramps of a new
        // processor have settled).
        for (int i = 6000; i < 30000; ++i)
            EXPECT_NEAR (output.getSample (0, i), 0.5f * (input.getSample (0, i - latency) + input.getSample (1, i - latency)), 1.0e-5f);
        return correlation (output.getReadPointer (0, 6000), output.getReadPointer (1, 6000), 24000);
    };

    // Over the whole band (all but the top 4 kHz of 24) a full width leaves little in common.
    EXPECT_GT (measure (0.0f, 20.0f, 20000.0f, 0.0), 0.9999);
    const double wide = measure (1.0f, 20.0f, 20000.0f, 0.0);
    EXPECT_LT (wide, 0.45); // each instance draws its own angles: about 0.2, give or take
    const double half = measure (0.5f, 20.0f, 20000.0f, 0.0);
    EXPECT_LT (half, 0.9);
    EXPECT_GT (half, wide + 0.1);
    // The part outside a narrower band (two thirds of the noise) stays in common.
    EXPECT_GT (measure (1.0f, 200.0f, 8000.0f, 0.0), 0.5);
    // A tone below the band passes both sides alike (but for the little the finite turning filter lets
    // through from the band); one inside it does not.
    EXPECT_GT (measure (1.0f, 2000.0f, 8000.0f, 300.0), 0.998);
    EXPECT_LT (measure (1.0f, 200.0f, 8000.0f, -1.0), 0.95);
}

TEST (Stereoizer, EachInstanceTurnsItsOwnPhasesTheSameThroughAnyBlocksAndKeepsTheLevel)
{
    auto a = makeStereoizer (512);
    auto b = makeStereoizer (512);
    auto sameAsA = makeStereoizer (512);
    sameAsA->randomPhases = a->randomPhases;
    EXPECT_NE (a->randomPhases, b->randomPhases) << "two instances drew the same angles";
    for (auto* p : {a.get(), b.get(), sameAsA.get()})
        hostSet (*p, StereoizerProcessor::widthIndex, 1.0f);
    const auto input = noise (32768, 8);
    const auto outA = render (*a, input, {512});
    const auto outB = render (*b, input, {512});
    const auto outSame = render (*sameAsA, input, {100});

    // Two Stereoizers on the same signal: the same left side, right sides far apart (about 0.2: the part of
    // the noise above the band is common to both, the rest turned by unrelated angles).
    for (int i = 6000; i < 32768; ++i)
        ASSERT_EQ (outA.getSample (0, i), outB.getSample (0, i)) << i;
    EXPECT_LT (correlation (outA.getReadPointer (1, 6000), outB.getReadPointer (1, 6000), 26000), 0.6);
    // The same angles give the same right side whatever the block lengths (after the level ramps of new
    // processors, which follow the block lengths).
    for (int i = 6000; i < 32768; ++i)
        ASSERT_NEAR (outA.getSample (1, i), outSame.getSample (1, i), 1.0e-6f) << i;
    // The turns change phases, and the fade of the turning filter's response trims a little of their level:
    // the right side of broadband noise comes out a little quieter, never louder.
    for (const auto* out : {&outA, &outB})
    {
        const float left = out->getRMSLevel (0, 6000, 26000), right = out->getRMSLevel (1, 6000, 26000);
        EXPECT_GT (right / left, 0.6f);
        EXPECT_LT (right / left, 1.02f);
    }
}

TEST (Stereoizer, NothingOfAnImpulseComesOutBeforeTheReportedLatency)
{
    // Impulses at several places in a segment, at several widths and block lengths.
    for (const auto& [block, width] : {std::pair{512, 1.0f}, std::pair{64, 0.5f}, std::pair{100, 1.0f}, std::pair{1024, 0.3f}})
    {
        auto p = makeStereoizer (block);
        hostSet (*p, StereoizerProcessor::widthIndex, width);
        const int latency = p->getLatencySamples();
        for (const int offset : {0, 1, 200, latency - 1, latency, 3 * latency + 17})
        {
            // After the gain stages of a new processor have settled.
            const int at = 8192 + offset;
            juce::AudioBuffer<float> input (2, at + 3 * latency);
            input.clear();
            input.setSample (0, at, 1.0f);
            input.setSample (1, at, 1.0f);
            const auto output = render (*p, input, {block});
            for (int i = 8192; i < at + latency; ++i)
                ASSERT_LT (std::max (std::abs (output.getSample (0, i)), std::abs (output.getSample (1, i))), 1.0e-5f)
                    << block << " " << offset << " " << i;
            EXPECT_NEAR (output.getSample (0, at + latency), 1.0f, 1.0e-5f) << block << " " << offset;
            // The right side's turned copy: most of the impulse's energy (the filter's fade trims some), all
            // of it within the segment after.
            double energy = 0.0, later = 0.0;
            for (int i = at + latency; i < at + 2 * latency; ++i)
                energy += (double) output.getSample (1, i) * output.getSample (1, i);
            for (int i = at + 2 * latency; i < at + 3 * latency; ++i)
                later += (double) output.getSample (1, i) * output.getSample (1, i);
            EXPECT_GT (energy, 0.4) << block << " " << offset;
            EXPECT_LT (energy, 1.02) << block << " " << offset;
            EXPECT_LT (later, 1.0e-8) << block << " " << offset;
        }
    }
}

TEST (Stereoizer, UnpreparedOrSwitchedOffItPassesAudioThrough)
{
    StereoizerProcessor fresh;
    auto input = noise (300, 2);
    auto block = input;
    fresh.phaseStereoize (block);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (block.getSample (0, i), input.getSample (0, i));

    auto p = makeStereoizer (128);
    p->enabledParam.setParamValue (0.0f);
    block.makeCopyOf (input);
    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, 128);
    juce::MidiBuffer midi;
    p->processBlock_internal (view, midi);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (block.getSample (1, i), input.getSample (1, i));
}

TEST (Stereoizer, TheBandKeepsAGapOfATenthOfItsTravel)
{
    StereoizerProcessor p;
    auto& minFreq = *p.params[StereoizerProcessor::minFreqIndex];
    auto& maxFreq = *p.params[StereoizerProcessor::maxFreqIndex];
    hostSet (p, StereoizerProcessor::minFreqIndex, 0.3f);
    hostSet (p, StereoizerProcessor::maxFreqIndex, 0.35f);
    EXPECT_NEAR (minFreq.getParamValueProp(), 0.25f, 1.0e-4f);
    hostSet (p, StereoizerProcessor::minFreqIndex, 0.7f);
    EXPECT_NEAR (maxFreq.getParamValueProp(), 0.8f, 1.0e-4f);
    hostSet (p, StereoizerProcessor::minFreqIndex, 0.95f);
    EXPECT_NEAR (maxFreq.getParamValueProp(), 1.0f, 1.0e-4f);
    hostSet (p, StereoizerProcessor::maxFreqIndex, 0.05f);
    EXPECT_NEAR (minFreq.getParamValueProp(), 0.0f, 1.0e-4f);
}

TEST (Stereoizer, EveryTenthOutputSampleReachesTheScope)
{
    auto p = makeStereoizer (512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.makeCopyOf (noise (512, 1));
    p->processBlock (block, midi);
    EXPECT_EQ (p->scopeQueueLeft->getNumReady(), 51);
    EXPECT_EQ (p->scopeQueueRight->getNumReady(), 51);
    EXPECT_EQ (p->scopePhase, 2);
    juce::AudioBuffer<float> empty (2, 0);
    p->phaseStereoize (empty);
    EXPECT_EQ (p->scopePhase, 2);
}

TEST (Stereoizer, ARestoredInstanceTurnsTheSavedAnglesAndAStateWithoutThemLeavesItsOwn)
{
    auto saver = makeStereoizer (512);
    juce::MemoryBlock saved;
    saver->getStateInformation (saved);
    const auto savedTree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    ASSERT_TRUE (savedTree.hasProperty ("stereoizerSeed"));

    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> change;
        bool turnsSavedAngles;
    };
    const Case cases[] = {
        {"as saved", [] (juce::ValueTree&) {}, true},
        // A preset's XML gives the number back as its text.
        {"as text", [] (juce::ValueTree& t) { t.setProperty ("stereoizerSeed", t["stereoizerSeed"].toString(), nullptr); }, true},
        {"saved before the seed was kept", [] (juce::ValueTree& t) { t.removeProperty ("stereoizerSeed", nullptr); }, false},
        {"not a number", [] (juce::ValueTree& t) { t.setProperty ("stereoizerSeed", "many", nullptr); }, false},
    };
    for (const auto& c : cases)
    {
        auto tree = savedTree.createCopy();
        c.change (tree);
        juce::MemoryBlock state;
        juce::MemoryOutputStream out (state, false);
        tree.writeToStream (out);
        out.flush();

        auto restored = makeStereoizer (512);
        const auto own = restored->randomPhases;
        restored->setStateInformation (state.getData(), (int) state.getSize());
        // The angles change on the audio thread, before its next block.
        render (*restored, noise (512, 3), {512});
        if (c.turnsSavedAngles)
            EXPECT_EQ (restored->randomPhases, saver->randomPhases) << c.name;
        else
            EXPECT_EQ (restored->randomPhases, own) << c.name;

        juce::MemoryBlock again;
        restored->getStateInformation (again);
        const auto againTree = juce::ValueTree::readFromData (again.getData(), again.getSize());
        EXPECT_EQ ((juce::int64) againTree["stereoizerSeed"], c.turnsSavedAngles ? saver->getPhaseSeed() : restored->getPhaseSeed()) << c.name;
    }
}

// A host prepares the plug-in on a thread of its own while the message thread removes, replaces or installs a chain
// slot's effect: the instance being prepared outlives its removal until the prepare has ended, the message thread never
// waits for that prepare, and every effect ends prepared for its chain's rate and block size.
#include "synth/SynthTestSupport.h"

#include "HostTestSupport.h"
#include "SlotTestProcessors.h"

#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"
#include "host/PluginEffects.h"

#include <thread>

using namespace hosttest;

namespace
{
/** A scaling instance that tells when it is deleted and can be held inside its prepare. */
class TrackedScale : public ScaleProcessor
{
public:
    explicit TrackedScale (std::atomic<int>& deletionsToCount, int prepareSpins = 0)
        : deletions (deletionsToCount)
        , spins (prepareSpins)
    {
    }
    ~TrackedScale() override { ++deletions; }

    void prepareToPlay (double rate, int block) override
    {
        // A hosted plug-in that takes a while to prepare, in yields rather than time.
        for (int i = 0; i < spins; ++i)
            std::this_thread::yield();
        ScaleProcessor::prepareToPlay (rate, block);
    }

    std::atomic<int>& deletions;
    const int spins;
};

/** Whether an instance is prepared for its chain's set-up (one of the system's own effects at 44.1 kHz at least). */
::testing::AssertionResult preparedFor (juce::AudioPluginInstance& p, double rate, int block)
{
    const bool internal = dynamic_cast<InternalPlugin*> (&p) != nullptr;
    const auto wantedRate = internal ? juce::jmax (rate, 44100.0) : rate;
    if (p.getSampleRate() == wantedRate && p.getBlockSize() == block)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p.getName() << " at " << p.getSampleRate() << " Hz and " << p.getBlockSize()
                                         << " samples in a chain at " << wantedRate << " Hz and " << block;
}
} // namespace

TEST (PrepareWhileTheChainChanges, AnInstanceInItsPrepareOutlivesItsRemovalOrReplacement)
{
    for (const bool replace : {false, true})
    {
        SCOPED_TRACE (replace ? "replaced" : "removed");
        std::atomic<int> deletions{0};
        PluginEffect::Ptr effect = new PluginEffect (nullptr);
        effect->prepareToPlay (44100.0, 512);
        juce::WaitableEvent release (true);
        auto* held = new TrackedScale (deletions);
        effect->setPlugin (held);
        held->holdPrepare = &release;

        std::thread host ([&] { effect->prepareToPlay (96000.0, 256); });
        ASSERT_TRUE (pumpUntil ([&] { return held->inPrepare.load(); }));

        // The change ends while the prepare still runs (waiting for it would hold the message thread for as long as
        // a plug-in takes to prepare), and the instance in it stays.
        auto* next = new TrackedScale (deletions);
        if (replace)
            effect->setPlugin (next);
        else
            effect->removePlugin();
        pumpMessages (50);
        EXPECT_EQ (deletions.load(), 0);
        EXPECT_TRUE (held->inPrepare.load());

        release.signal();
        host.join();
        EXPECT_TRUE (pumpUntil ([&] { return deletions.load() == 1; })) << "the instance that went was never deleted";
        if (replace)
        {
            EXPECT_EQ (effect->getPlugin(), next);
            EXPECT_TRUE (preparedFor (*next, 96000.0, 256));
        }
        else
        {
            EXPECT_EQ (effect->getPlugin(), nullptr);
            delete next;
        }
    }
}

TEST (PrepareWhileTheChainChanges, AnInstallThatMeetsAPrepareEndsAtTheNewSetUp)
{
    // The install prepares its instance for the slot's set-up of the moment; a prepare for another set-up runs while
    // it does. The instance that goes in is prepared for the set-up that prepare left.
    std::atomic<int> deletions{0};
    PluginEffect::Ptr effect = new PluginEffect (nullptr);
    effect->prepareToPlay (48000.0, 512);
    effect->setPlugin (new TrackedScale (deletions));

    juce::WaitableEvent release (true);
    auto* next = new TrackedScale (deletions);
    next->holdPrepare = &release;
    std::thread host (
        [&]
        {
            while (! next->inPrepare.load())
                std::this_thread::yield();
            effect->prepareToPlay (96000.0, 256);
            release.signal();
        });
    effect->setPlugin (next);
    host.join();

    ASSERT_EQ (effect->getPlugin(), next);
    EXPECT_TRUE (preparedFor (*next, 96000.0, 256));
    EXPECT_EQ (effect->getPreparedSampleRate(), 96000.0);
    EXPECT_EQ (effect->getPreparedBlockSize(), 256);
}

TEST (PrepareWhileTheChainChanges, ManyPreparesOfTheSynthesizerMeetRemovalsReplacementsAndInstalls)
{
    // The synthesizer prepared again and again on a host's thread at other rates and block sizes, while the message
    // thread empties its slots, fills them with one of the system's own effects or with a hosted plug-in slow to
    // prepare, and appends slots. After each round every effect is prepared for its chain's set-up.
    std::atomic<int> deletions{0}; // outlives the synthesizer, which deletes the instances it still holds
    int made = 0;
    auto synth = synthtest::makeSynth();
    synth->prepareToPlay (48000.0, 512);
    auto& chain = *synth->getEffectsHost();

    const double rates[] = {44100.0, 96000.0, 48000.0};
    const int blocks[] = {256, 512, 64, 1024};
    constexpr int rounds = 24; // every change at every rate and block size, twice
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        std::thread host ([&] { synth->prepareToPlay (rates[round % 3], blocks[round % 4]); });
        auto* effect = chain.getEffect (round % 3);
        ASSERT_NE (effect, nullptr);
        const int change = round % 4 == 3 && chain.getNumSlots() >= 6 ? 1 : round % 4;
        if (change == 0)
            effect->removePlugin();
        else if (change == 1)
        {
            effect->setPlugin (new TrackedScale (deletions, 2000));
            ++made;
        }
        else if (change == 2)
            effect->setPlugin (createInternalEffect (43));
        else
            chain.addEffect();
        host.join();
        pumpMessages (5);

        const auto rate = chain.getPreparedSampleRate();
        const auto block = chain.getPreparedBlockSize();
        for (int i = 0; i < chain.getNumSlots(); ++i)
        {
            auto* slot = chain.getEffect (i);
            ASSERT_NE (slot, nullptr);
            EXPECT_EQ (slot->getPreparedSampleRate(), rate) << "slot " << i;
            EXPECT_EQ (slot->getPreparedBlockSize(), block) << "slot " << i;
            if (auto* p = slot->getPlugin())
            {
                EXPECT_TRUE (preparedFor (*p, rate, block)) << "slot " << i;
            }
        }
        if (::testing::Test::HasFailure())
            break;
    }

    // The synthesizer plays on at the last set-up, and every hosted instance that went was deleted.
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer m;
    b.clear();
    synth->processBlock (b, m);
    EXPECT_TRUE (allFinite (b));
    int held = 0;
    for (int i = 0; i < chain.getNumSlots(); ++i)
        if (dynamic_cast<TrackedScale*> (chain.getPlugin (i)) != nullptr)
            ++held;
    EXPECT_TRUE (pumpUntil ([&] { return deletions.load() == made - held; }))
        << deletions.load() << " of " << made - held << " deleted";
}

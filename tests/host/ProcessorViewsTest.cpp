// The hook through which views of a processor let go of it before a slot's holder deletes it.
#include "HostTestSupport.h"
#include "SlotTestProcessors.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "host/ProcessorViews.h"
#include "support/MessagePump.h"

#include <future>
#include <set>

using namespace hosttest;

namespace
{
/** A hosted stand-in that tells when it goes. */
struct Watched : public ScaleProcessor
{
    Watched() { alive.insert (this); }
    ~Watched() override { alive.erase (this); }
    static bool isAlive (const juce::AudioPluginInstance* p) { return alive.count (p) > 0; }
    static inline std::set<const juce::AudioPluginInstance*> alive;
};

/** What the registered clearer saw: the processor, whether it was still alive and whether the
    call came with the message thread's lock. */
struct Call
{
    juce::AudioPluginInstance* processor;
    bool processorAlive;
    bool messageThreadLocked;
};
std::vector<Call> calls;

void recordClear (juce::AudioPluginInstance* p)
{
    calls.push_back ({p, Watched::isAlive (p),
                      juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager()});
}

struct Views : public ::testing::Test
{
    Views()
    {
        calls.clear();
        ProcessorViews::setClearer (&recordClear);
    }
    ~Views() override { ProcessorViews::setClearer (nullptr); }
};
} // namespace

TEST_F (Views, EveryPathThatDeletesAProcessorClearsItsViewsFirst)
{
    auto chain = std::make_unique<EffectsHost> (nullptr);
    auto* holder = chain->getEffect (0);

    // Removal.
    auto* first = new Watched();
    holder->setPlugin (first);
    holder->removePlugin();
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].processor, first);
    EXPECT_TRUE (calls[0].processorAlive);
    EXPECT_FALSE (Watched::isAlive (first));

    // Replacement.
    auto* second = new Watched();
    holder->setPlugin (second);
    holder->setPlugin (new Watched());
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[1].processor, second);
    EXPECT_TRUE (calls[1].processorAlive);

    // The chain's (and so the holder's) destruction.
    auto* last = holder->getPlugin();
    chain.reset();
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[2].processor, last);
    EXPECT_TRUE (calls[2].processorAlive);
}

TEST_F (Views, AProcessorReplacedOnAnotherThreadGoesOnTheMessageThread)
{
    PluginEffect::Ptr holder = new PluginEffect (nullptr);
    auto* old = new Watched();
    holder->setPlugin (old);

    auto replacing = std::async (std::launch::async, [&] { holder->setPlugin (new Watched()); });
    replacing.wait();
    EXPECT_TRUE (calls.empty()) << "the worker neither touches the views nor waits for the message thread";

    ASSERT_TRUE (quintara::test::pumpUntil ([] { return !calls.empty(); }));
    EXPECT_EQ (calls[0].processor, old);
    EXPECT_TRUE (calls[0].processorAlive);
    EXPECT_TRUE (calls[0].messageThreadLocked);
    EXPECT_FALSE (Watched::isAlive (old));
}

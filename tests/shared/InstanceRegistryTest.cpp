/*
 * Exercises the list of live processors that the shared data keeps, and the focus that goes with
 * it. Registering puts a processor in the list once, setting the focus notifies the registered
 * ones, and deregistering also clears a focus on the processor that leaves. The list holds plain
 * pointers, so every test deregisters its processors before they are destroyed.
 */
#include "host/InternalPlugin.h"
#include "shared/SharedDataFixture.h"

#include <thread>

namespace
{
// Counts focus notifications, so a test can tell who was told and how often.
struct FocusProbe : InternalPlugin
{
    int focusChanges = 0;
    void globalFocusChanged() override { ++focusChanges; }
};
} // namespace

TEST_F (SharedDataTest, RegistryKeepsEachProcessorOnce)
{
    juce::SharedResourcePointer<MySharedData> data;
    FocusProbe a, b, notRegistered;
    // Processors register themselves when built: start from an empty registry.
    for (auto* p : {&a, &b, &notRegistered})
        data->deregisterInstance (p);

    data->registerInstance (&a);
    data->registerInstance (&a);
    data->registerInstance (&b);
    // Neither the repeated nor the null registration leaves an entry, and the order of arrival is
    // kept.
    data->registerInstance (nullptr);
    EXPECT_EQ (data->getInstances(), juce::Array<InternalPlugin*> ({&a, &b}));

    data->deregisterInstance (&notRegistered);
    EXPECT_EQ (data->getInstances().size(), 2);

    data->setFocused (&b);
    EXPECT_EQ (data->focusedInstance.get(), &b);
    // The processor without the focus is told too, so it can notice that the focus went elsewhere.
    EXPECT_EQ (a.focusChanges, 1);
    EXPECT_EQ (b.focusChanges, 1);
    EXPECT_EQ (notRegistered.focusChanges, 0);

    data->setFocused (nullptr);
    EXPECT_EQ (data->focusedInstance.get(), nullptr);
    EXPECT_EQ (a.focusChanges, 2);

    // A processor that is not registered (not alive as far as the registry knows) cannot be focused.
    data->setFocused (&notRegistered);
    EXPECT_EQ (data->focusedInstance.get(), nullptr);

    data->deregisterInstance (&a);
    data->deregisterInstance (&b);
    EXPECT_TRUE (data->getInstances().isEmpty());
}

TEST_F (SharedDataTest, FocusedProcessorIsForgottenWhenItGoesAway)
{
    juce::SharedResourcePointer<MySharedData> data;
    {
        FocusProbe processor;
        data->registerInstance (&processor);
        data->setFocused (&processor);
        EXPECT_EQ (data->focusedInstance.get(), &processor);
        // Has to come before the closing brace, while the pointer still refers to a live
        // processor.
        data->deregisterInstance (&processor);
    }
    EXPECT_EQ (data->focusedInstance.get(), nullptr);
}

// Hosts create and destroy instances on several threads at once.
TEST_F (SharedDataTest, RegistrySurvivesConcurrentRegistration)
{
    juce::SharedResourcePointer<MySharedData> data;
    std::vector<std::unique_ptr<FocusProbe>> processors;
    for (int i = 0; i < 8; ++i)
        processors.push_back (std::make_unique<FocusProbe>());

    std::vector<std::thread> threads;
    for (auto& processor : processors)
        threads.emplace_back (
            [&data, p = processor.get()]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    data->registerInstance (p);
                    data->deregisterInstance (p);
                }
                // Each thread ends registered whatever the interleaving, which makes the final
                // count exact: a lost entry gives fewer than 8, a duplicate more.
                data->registerInstance (p);
            });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (data->getInstances().size(), 8);
    for (auto& processor : processors)
        data->deregisterInstance (processor.get());
}

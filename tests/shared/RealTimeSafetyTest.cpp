/*
 * Checks that parameter and message work done on the audio thread neither allocates nor frees
 * memory, and that its results arrive later on the message thread. The work runs on a second
 * thread under an allocation counter, while the test's own thread acts as the message thread.
 * Whatever is handed over therefore stays pending until a test pumps messages. One test lets both
 * threads work on a MIDI map at the same time, and the last follows a message window until it
 * deletes itself.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "shared/ParamTestProcessor.h"
#include "support/MessagePump.h"
#include "ui/DisplayWindow.h"

using namespace quintara::test;

namespace
{
using juce::MidiMessage;
using Range = juce::NormalisableRange<float>;

struct AudioThreadWork : public ::testing::Test
{
    // Runs before the members are destroyed, so callbacks still queued by a test find the
    // processor alive.
    void TearDown() override { pumpMessages (20); }

    /** Runs f on another thread and returns the allocations and frees it made. */
    template <typename Function>
    std::pair<int, int> countOnAudioThread (Function&& f)
    {
        // Filled in by the other thread and read straight after the call, so runOnOtherThread must
        // not return before the work is done.
        std::pair<int, int> counts;
        runOnOtherThread (
            [&]
            {
                // Opened inside the thread's function, so that starting the thread is not counted.
                // The counts are taken while the counter is still in scope.
                ScopedAllocationCounter counter;
                f();
                counts = {counter.allocations(), counter.frees()};
            });
        return counts;
    }

    ParamTestProcessor processor;
};

// Gives the zero counts of the other tests their meaning: a counter that saw nothing would let
// them all pass.
TEST (AllocationCounter, SeesHeapTraffic)
{
    ScopedAllocationCounter counter;
    std::vector<int> v (100);
    v[3] = 4;
    EXPECT_EQ (v[3], 4);
    v = {};
    // Assigning an empty list keeps the vector's capacity, so the single free happens here.
    v.shrink_to_fit();
    EXPECT_EQ (counter.allocations(), 1);
    EXPECT_EQ (counter.frees(), 1);
}

TEST_F (AudioThreadWork, MatchingWhileTheMessageThreadRewritesTheMap)
{
    auto* p = processor.add ("P", Range (0.0f, 1.0f));
    juce::ValueTree settings ("settings");
    p->loadSettings (settings);
    // Both are touched by two threads at once, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};

    std::thread audio (
        [&]
        {
            juce::MidiBuffer block, unused;
            while (!stop.load())
            {
                block.clear();
                // Sends controllers 0 to 15, the same ones the other thread maps. The values move
                // on with each block and the modulo keeps them within 0 to 127: controller 3 has
                // value 3 in block 0 and 5 in block 130.
                for (int i = 0; i < 16; ++i)
                    block.addEvent (MidiMessage::controllerEvent (1, i, (blocks.load() + i) % 128), i);
                p->processMidi (block, unused, {}, p->getValue());
                ++blocks;
            }
        });

    // No ASSERT may be used between starting the thread and joining it: an early return would
    // destroy a joinable std::thread, which ends the program. The periods 7, 5 and 11 share no
    // factor, so learning, clearing and loading meet in changing combinations, all three together
    // in round 0.
    for (int round = 0; round < 200; ++round)
    {
        if (round % 7 == 0)
            p->mapNextMidi();
        MidiMessageParsed entry (MidiMessage::controllerEvent (1, round % 16, 0), juce::String());
        p->mapMidiCommand (entry);
        if (round % 5 == 0)
            p->clearMap();
        if (round % 11 == 0)
            p->loadMap (settings);
        pumpMessages (1);
    }
    // Must come before join(), which would otherwise wait forever for the loop to end.
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (std::isfinite (p->getParamValue()));
    EXPECT_LE (p->midiMap.size(), 200);
}

TEST_F (AudioThreadWork, MidiLearnAndMatchingNeitherAllocateNorFree)
{
    auto* cutoff = processor.add ("Cutoff", Range (20.0f, 20000.0f, 0.0f, 0.3f));
    auto* linked = processor.add (new MidiParam ("Linked", *cutoff));
    cutoff->acceptsModulation = true;
    juce::ValueTree settings ("settings");
    cutoff->loadSettings (settings);

    juce::MidiBuffer block, unused;
    block.ensureSize (1024);
    // Called outside the counted sections, so the events added here do not show up in the counts.
    auto fill = [&block] (int value)
    {
        block.clear();
        block.addEvent (MidiMessage::programChange (1, 2), 0);
        block.addEvent (MidiMessage::controllerEvent (1, 74, value), 5);
        block.addEvent (MidiMessage::noteOn (1, 60, (juce::uint8) value), 9);
        block.addEvent (MidiMessage::midiClock(), 12);
    };

    // Learning on the audio thread.
    cutoff->mapNextMidi();
    fill (100);
    const auto learnCounts = countOnAudioThread ([&] { cutoff->processMidi (block, unused, {}, cutoff->getValue()); });
    EXPECT_EQ (learnCounts, std::make_pair (0, 0));
    // The learned entry reaches the map through the message loop, so its arrival is awaited
    // instead of checked at once.
    ASSERT_TRUE (pumpUntil ([cutoff] { return cutoff->midiMap.size() == 1; }));

    // Warm up the message queue once, then every matched block must be free of heap traffic.
    fill (10);
    cutoff->processMidi (block, unused, {}, cutoff->getValue());
    pumpMessages();
    // 0 has to stay last, because the final check expects cutoff at the bottom of its range.
    for (int value : {20, 64, 127, 0})
    {
        fill (value);
        const auto counts = countOnAudioThread (
            [&]
            {
                // A failing expectation builds its message on the heap, so a mismatch here also
                // shows up in the counts below.
                EXPECT_TRUE (cutoff->processMidi (block, unused, {}, cutoff->getValue()));
                linked->processMidi (block, unused, {}, linked->getValue());
            });
        EXPECT_EQ (counts, std::make_pair (0, 0)) << value;
        pumpMessages (5);
    }
    EXPECT_NEAR (cutoff->getValue(), 0.0f, 1e-6f);
}

TEST_F (AudioThreadWork, ModulationPassNeitherAllocatesNorFrees)
{
    auto* p = processor.add ("Depth", Range (0.0f, 1.0f));
    p->acceptsModulation = true;
    auto* value = p->getParam();
    // Allocated before counting starts, so the counted part does nothing but read it.
    std::vector<float> output (4096, 0.5f);

    const auto counts = countOnAudioThread (
        [&]
        {
            for (int block = 0; block < 4; ++block)
            {
                value->clearModBuffer (4096);
                // Asks for four slots more than there are. The surplus must be turned away without
                // growing anything, and the last check expects the number of scalars to stop at
                // maxModSlots.
                for (int slot = 0; slot < ParameterValueObject::maxModSlots + 4; ++slot)
                    value->addToModBuffer (output.data(), 4096, value->getModScalar (slot));
                p->setModValue (0.1f);
                value->setValue (0.3f, false);
                value->commitVisualModulation (4096);
            }
            p->setValue (0.75f); // host automation
        });
    EXPECT_EQ (counts, std::make_pair (0, 0));
    EXPECT_EQ (value->getNumModScalars(), ParameterValueObject::maxModSlots);
}

TEST_F (AudioThreadWork, MessagesFromOtherThreadsNeverWaitForTheMessageThread)
{
    // Messages of earlier tests are shown first, so that this test counts only its own; windows
    // of earlier tests may still be closing, so the test looks for its own window by its text.
    ASSERT_TRUE (pumpUntil ([] { return getNumPendingDisplayMessages() == 0; }));
    const juce::String text ("From the audio thread #" + juce::String (juce::Random::getSystemRandom().nextInt()));

    // The message thread is busy (this thread holds it); the call must return at once.
    juce::String handedOver (text);
    const auto counts = countOnAudioThread ([&] { displayMessageWindow (handedOver); });
    EXPECT_EQ (counts, std::make_pair (0, 0));
    // Still pending, because no messages have been pumped since the call.
    EXPECT_EQ (getNumPendingDisplayMessages(), 1);

    const auto findShown = [&]() -> DisplayWindow*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)))
                if (w->getText() == text)
                    return w;
        return nullptr;
    };
    EXPECT_TRUE (pumpUntil ([&] { return findShown() != nullptr; }));
    EXPECT_EQ (getNumPendingDisplayMessages(), 0);
    if (auto* shown = findShown())
    {
        EXPECT_TRUE (shown->isOnDesktop());
    }

    // A full mailbox drops messages instead of waiting.
    runOnOtherThread (
        [&]
        {
            // This thread is held up in the call meanwhile and shows nothing, so of the 100
            // messages no more than 32 may be left waiting.
            for (int i = 0; i < 100; ++i)
                displayMessageWindow ("Message " + juce::String (i));
        });
    EXPECT_LE (getNumPendingDisplayMessages(), 32);
    EXPECT_TRUE (pumpUntil ([] { return getNumPendingDisplayMessages() == 0; }));
}

TEST_F (AudioThreadWork, MessageWindowShrinksFadesAndGoesAway)
{
    auto* window = new DisplayWindow ("Hello there!", true);
    EXPECT_EQ (window->getWidth(), 260);
    EXPECT_EQ (window->getHeight(), 60);
    // The window deletes itself, and this pointer turns null when it does, while the raw one would
    // dangle.
    juce::Component::SafePointer<DisplayWindow> safe (window);

    // On the desktop from its first tick; a loaded machine only makes that later.
    ASSERT_TRUE (pumpUntil ([&] { return safe == nullptr || safe->isOnDesktop(); }));
    ASSERT_NE (safe.getComponent(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());

    const auto image = window->createComponentSnapshot (window->getLocalBounds());
    EXPECT_FALSE (image.isNull());

    EXPECT_TRUE (pumpUntil ([&] { return safe.getComponent() == nullptr; }, 20000));
}
} // namespace

#include <gtest/gtest.h>

#include "shared/ParameterValueObject.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

namespace
{
struct CountingListener : public ParameterValueObject::Listener
{
    void PVO_Changed (ParameterValueObject&) override { ++calls; }
    int calls = 0;
};

TEST (ParameterValueObject, ListenersHearRealChangesOnlyAndOnce)
{
    auto value = juce::ReferenceCountedObjectPtr<ParameterValueObject> (new ParameterValueObject());
    CountingListener a, b;
    value->add_PVO_Listener (&a);
    value->add_PVO_Listener (&a); // duplicates and null are ignored
    value->add_PVO_Listener (nullptr);
    value->add_PVO_Listener (&b);

    value->setValue (0.5f, true);
    value->setValue (0.5f, true);
    value->setValue (0.7f, false);
    EXPECT_EQ (a.calls, 1);
    EXPECT_EQ (b.calls, 1);

    value->remove_PVO_Listener (&b);
    value->sendMessage (true);
    EXPECT_EQ (a.calls, 2);
    EXPECT_EQ (b.calls, 1);
}

TEST (ParameterValueObject, BeatQuantisationSwitchesSetAndClampsValue)
{
    ParameterValueObject v;
    v.setValue (10.0f, false);
    CountingListener l;
    v.add_PVO_Listener (&l);

    v.setBeatQuant (BeatQuantizations::allInts); // all ints only sets whole-number stepping
    EXPECT_TRUE (v.integerSteps);
    EXPECT_EQ (v.getBeatQuant(), 0);
    EXPECT_EQ (v.getQuantizeType(), UnQ);
    EXPECT_EQ (v.currentUnits, "");

    v.setBeatQuant (BeatQuantizations::straight);
    EXPECT_EQ (v.getQuantizeType(), Beat);
    EXPECT_FLOAT_EQ (v.getValue(), 4.0f);
    EXPECT_EQ (l.calls, 1);
    EXPECT_EQ (v.currentUnits, "meas");

    v.setPitchQuant (MusicalScales::major);
    EXPECT_EQ (v.getBeatQuant(), 0);
    EXPECT_EQ (v.getQuantizeType(), Pitch);
    EXPECT_EQ (v.currentUnits, "semis");
    EXPECT_EQ (v.getCurrentRange().start, v.getMaxRange().start);

    v.setPitchQuant (MusicalScales::off);
    v.setBeatQuant (BeatQuantizations::straight);
    v.setBeatQuant (BeatQuantizations::none);
    EXPECT_EQ (v.getQuantizeType(), UnQ);
    EXPECT_EQ (v.currentUnits, "meas"); // switching on wrote the units into the unquantised set
    EXPECT_EQ (v.getBaseUnits(), "meas");
}

TEST (ParameterValueObject, DefaultsFollowTheActiveSet)
{
    ParameterValueObject v;
    v.setQProps (UnQ, {0.0f, 100.0f}, 0, false);
    v.setDefaultValue (50.0f, false);
    EXPECT_FLOAT_EQ (v.getDefaultValue(), 0.5f);
    v.setDefaultValue (std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_FLOAT_EQ (v.getDefaultValue(), 0.5f);
}

TEST (ParameterValueObject, DepthSlotsAreFixedSoTheAudioThreadNeverSeesThemMove)
{
    ParameterValueObject v;
    EXPECT_EQ (v.getModScalar (5), 0.0f);
    EXPECT_EQ (v.getNumModScalars(), 6);
    EXPECT_EQ (v.getModScalar (-1), 0.0f);
    EXPECT_EQ (v.getNumModScalars(), 6);

    const auto* before = &v.modScalars[0];
    v.setModScalar (ParameterValueObject::maxModSlots - 1, 0.25f);
    v.setModScalar (ParameterValueObject::maxModSlots, 1.0f); // beyond the slots: ignored
    v.setModScalar (2, std::numeric_limits<float>::infinity());
    EXPECT_EQ (&v.modScalars[0], before);
    EXPECT_EQ (v.getNumModScalars(), ParameterValueObject::maxModSlots);
    EXPECT_FLOAT_EQ (v.getModScalarSum(), 0.25f);
    EXPECT_EQ (v.getModScalar (ParameterValueObject::maxModSlots), 0.0f);
}

TEST (ParameterValueObject, ModulationBuffersNeverGoPastTheirEnd)
{
    ParameterValueObject v;
    v.prepareModulation();
    std::vector<float> output (4096, 1.0f);
    v.visualModValue = 123.0f;

    v.clearModBuffer (4096);
    v.addToModBuffer (output.data(), 4096, 0.5f);
    EXPECT_FLOAT_EQ (v.modBuffer[ParameterValueObject::modBufferSize - 1], 0.5f);
    EXPECT_FLOAT_EQ (v.visualModValue.load(), 123.0f);
    EXPECT_FLOAT_EQ (v.getModulationAt (3000), 0.5f);

    // Without a visual buffer (values of a processor that is not a master) only the scalar is kept.
    v.modValue = 0.125f;
    v.commitVisualModulation (100000);
    EXPECT_FLOAT_EQ (v.visualModValue.load(), 0.125f);
    EXPECT_EQ (v.visualModBuffer, nullptr);

    v.prepareVisualModulation();
    v.modValue = 0.25f;
    v.commitVisualModulation (100000);
    EXPECT_FLOAT_EQ (v.visualModValue.load(), 0.25f);
    EXPECT_FLOAT_EQ (v.visualModBuffer[ParameterValueObject::modBufferSize - 1], 0.5f);

    v.clearModBuffer (-5);
    v.clearModBuffer (10);
    EXPECT_EQ (v.modValue.load(), 0.0f);
    EXPECT_EQ (v.modBuffer[9], 0.0f);
    EXPECT_FLOAT_EQ (v.modBuffer[10], 0.5f);
}

TEST (ParameterValueObject, OnlyAValueGivenADepthHoldsAModulationBuffer)
{
    // An instance holds a thousand-odd values and few are ever modulated: a buffer each was most of an
    // instance's memory and of the time to make it.
    ParameterValueObject v;
    std::vector<float> ones ((size_t) ParameterValueObject::modBufferSize, 1.0f);
    EXPECT_FALSE (v.hasModulationBuffer());
    v.setModScalar (3, 0.0f);
    EXPECT_FALSE (v.hasModulationBuffer());

    // Where nothing may allocate (the audio thread) a depth leaves it without one: what would be added is
    // dropped, and the value reads no modulation, never memory it does not have.
    v.setModScalar (2, 0.5f, false);
    v.clearModBuffer (512);
    v.addToModBuffer (ones.data(), 512, 0.5f);
    EXPECT_EQ (v.getNumModulatedSamples(), 0);
    EXPECT_EQ (v.getModulationAt (10), 0.0f);
    EXPECT_TRUE (v.hasDepth());

    // A depth set anywhere else gives it its buffer before the depth is seen, once.
    v.setModScalar (1, 0.25f);
    ASSERT_TRUE (v.hasModulationBuffer());
    const float* buffer = v.modBuffer.load();
    v.setModScalar (4, 1.0f);
    v.prepareModulation();
    EXPECT_EQ (v.modBuffer.load(), buffer);
    v.addToModBuffer (ones.data(), 512, 0.5f);
    EXPECT_EQ (v.getModulationAt (511), 0.5f);
    EXPECT_EQ (v.getModulationAt (512), 0.0f);
}

TEST (ParameterValueObject, ClearingLeavesNoAddedModulationBehindWhateverTheBlockLengths)
{
    // Blocks of changing lengths: a clear shorter than what was added leaves the rest for a later clear.
    ParameterValueObject v;
    v.prepareModulation();
    std::vector<float> ones ((size_t) ParameterValueObject::modBufferSize, 1.0f);
    auto nonZeroFrom = [&v] (int start)
    {
        for (int i = start; i < ParameterValueObject::modBufferSize; ++i)
            if (v.getModulationAt (i) != 0.0f)
                return i;
        return -1;
    };

    v.addToModBuffer (ones.data(), 300, 0.5f);
    v.clearModBuffer (100);
    EXPECT_EQ (nonZeroFrom (0), 100);
    v.addToModBuffer (ones.data(), 50, 0.25f);
    v.clearModBuffer (64);
    EXPECT_EQ (nonZeroFrom (0), 100);
    EXPECT_FLOAT_EQ (v.modBuffer[299], 0.5f);
    v.clearModBuffer (1024);
    EXPECT_EQ (nonZeroFrom (0), -1);

    v.addToModBuffer (ones.data(), 4096, 1.0f);
    v.clearModBuffer (512);
    v.clearModBuffer (ParameterValueObject::modBufferSize);
    EXPECT_EQ (nonZeroFrom (0), -1);
    v.addToModBuffer (ones.data(), 10, 2.0f);
    EXPECT_FLOAT_EQ (v.modBuffer[9], 2.0f); // added onto zeros
    EXPECT_EQ (nonZeroFrom (10), -1);
}

TEST (ParameterValueObject, AFreshValueReadsNoModulationWhateverItsMemoryHeld)
{
    // The buffer is left unwritten until something is added: what the memory held before must never show.
    alignas (ParameterValueObject) unsigned char storage[sizeof (ParameterValueObject)];
    std::fill (std::begin (storage), std::end (storage), (unsigned char) 0xff); // NaN in every float
    auto* v = new (storage) ParameterValueObject();
    v->incReferenceCount(); // held here: the object lives in this storage, not on the heap
    v->prepareModulation(); // its buffer is left unwritten too

    std::vector<float> ones ((size_t) ParameterValueObject::modBufferSize, 1.0f);
    for (int i = 0; i < ParameterValueObject::modBufferSize; i += 97)
        ASSERT_EQ (v->getModulationAt (i), 0.0f) << i;
    v->addToModBuffer (ones.data(), 100, 0.5f);
    v->addToModBuffer (ones.data(), 300, 0.25f);
    EXPECT_EQ (v->getModulationAt (99), 0.75f);
    EXPECT_EQ (v->getModulationAt (100), 0.25f);
    EXPECT_EQ (v->getModulationAt (299), 0.25f);
    EXPECT_EQ (v->getModulationAt (300), 0.0f);
    EXPECT_EQ (v->getModulationAt (100000), 0.0f);

    v->prepareVisualModulation();
    v->commitVisualModulation (512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (v->visualModBuffer[(size_t) i], i < 100 ? 0.75f : (i < 300 ? 0.25f : 0.0f)) << i;

    v->decReferenceCountWithoutDeleting();
    v->~ParameterValueObject();
}

TEST (ParameterValueObject, CommittedVisualModulationIsTheBlocksModulationWhateverCameBefore)
{
    // The shown copy must hold each block's modulation, zeros included, after longer or modulated blocks.
    ParameterValueObject v;
    v.prepareModulation();
    v.prepareVisualModulation();
    std::vector<float> ramp ((size_t) ParameterValueObject::modBufferSize);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 1.0f + (float) i;

    struct Block { int length, added; float depth; };
    const Block blocks[] = {{1024, 1024, 0.5f}, {300, 0, 0.0f}, {1024, 0, 0.0f}, {512, 200, 2.0f},
                            {100, 100, 1.0f}, {700, 0, 0.0f}, {2048, 2048, 0.25f}, {64, 0, 0.0f}, {4096, 0, 0.0f}};
    for (const auto& b : blocks)
    {
        v.clearModBuffer (b.length);
        if (b.added > 0)
            v.addToModBuffer (ramp.data(), b.added, b.depth);
        v.commitVisualModulation (b.length);
        // A longer block than the buffers hold shows what they hold.
        for (int i = 0; i < juce::jmin (b.length, ParameterValueObject::modBufferSize); ++i)
            ASSERT_EQ (v.visualModBuffer[(size_t) i], v.getModulationAt (i)) << "block of " << b.length << ", sample " << i;
    }
}

TEST (ParameterValueObject, AutomationPointsKeepOnePerTimeAndPlayBackSmoothly)
{
    ParameterValueObject v;
    v.addRealTimePoint (0.2f, 10.0f);
    v.addRealTimePoint (0.9f, 10.0f);
    v.addRealTimePoint (0.6f, 4.0f);
    EXPECT_EQ (v.points.size(), 2);
    EXPECT_FLOAT_EQ (v.getValue(), 0.2f); // the latest point

    const auto* curve = v.buildAutomationCurve (64, 2000); // one-sample ramps at 2 kHz
    EXPECT_FLOAT_EQ (curve[3], 0.0f);
    EXPECT_FLOAT_EQ (curve[4], 0.6f);
    EXPECT_FLOAT_EQ (curve[63], 0.2f);
    EXPECT_TRUE (v.points.isEmpty());
}

TEST (ParameterValueObject, PointsHandedOverFromManyThreadsLandInTheirOwnRecordings)
{
    using Ptr = ParameterValueObject::Ptr;
    ParameterValueObject::takeHandedOverPoints();
    Ptr a (new ParameterValueObject()), b (new ParameterValueObject()), gone (new ParameterValueObject());
    a->setValue (0.5f, false);
    constexpr int threads = 4, perThread = 150;
    std::vector<std::thread> writers;
    for (int k = 0; k < threads; ++k)
        writers.emplace_back ([&, k]
        {
            for (int i = 0; i < perThread; ++i)
            {
                const double time = 1000.0 * k + i;
                auto& to = i % 3 == 0 ? a : (i % 3 == 1 ? b : gone);
                EXPECT_TRUE (to->handOverRealTimePoint ((float) time, time));
            }
        });
    for (auto& w : writers)
        w.join();

    // A value object that goes takes its waiting points with it; the others' still land.
    gone = nullptr;
    ParameterValueObject::takeHandedOverPoints();
    for (auto* v : {a.get(), b.get()})
    {
        ASSERT_EQ (v->points.size(), threads * perThread / 3);
        for (int i = 0; i < v->points.size(); ++i)
        {
            EXPECT_EQ ((double) v->points[i].value, v->points[i].time);
            if (i > 0)
            {
                EXPECT_LT (v->points[i - 1].time, v->points[i].time);
            }
        }
    }
    EXPECT_FLOAT_EQ (a->getValue(), 0.5f) << "a point that lands does not move the value";

    // More points than wait at once are dropped, not waited for; taken in, there is room again.
    int accepted = 0;
    for (int i = 0; i < 5000; ++i)
        accepted += a->handOverRealTimePoint (0.1f, 10000.0 + i) ? 1 : 0;
    EXPECT_GT (accepted, 0);
    EXPECT_LT (accepted, 5000);
    ParameterValueObject::takeHandedOverPoints();
    EXPECT_EQ (a->points.size(), threads * perThread / 3 + accepted);
    EXPECT_TRUE (a->handOverRealTimePoint (0.1f, 20000.0));
    ParameterValueObject::takeHandedOverPoints();
}

TEST (ParameterValueObject, ColourAndIcons)
{
    ParameterValueObject v;
    v.setColor (juce::Colours::red.withAlpha (0.5f), false);
    EXPECT_EQ (v.getColor(), juce::Colours::red);
    EXPECT_NEAR (v.iconStroke.colour.getFloatAlpha(), 0.5f * 0.33f, 0.01f);
    EXPECT_EQ (v.onIconStroke.colour, juce::Colours::red.withAlpha (0.5f));

    juce::Path p;
    p.addEllipse (0, 0, 10, 10);
    v.setIconPath (p);
    const auto icon = v.getIcon();
    EXPECT_EQ (icon.getPath().getBounds(), p.getBounds());
    EXPECT_FLOAT_EQ (icon.getStrokeType().getStrokeThickness(), 1.75f);
}
} // namespace

//==================================================================================================
// Handing points over while their owners come and go.
#include "shared/PointHandover.h"

namespace
{
struct Owner
{
    std::vector<int> received;
};
} // namespace

TEST (PointHandover, AnOwnerThatGoesIsNeverReachedAlsoBehindASlotAnotherWriterHolds)
{
    static PointHandover<Owner, int, 8> ring;
    Owner stays, goes;
    const std::lock_guard<std::mutex> lock (ring.takers);
    auto deliver = [] (Owner* o, int p) { o->received.push_back (p); };

    // A writer has claimed a slot and not yet filled it; points of both owners queue up behind it.
    size_t held = 0;
    ASSERT_TRUE (ring.claim (held));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (ring.push (&goes, 100 + i));
        EXPECT_TRUE (ring.push (&stays, i));
    }
    ring.take (deliver);
    EXPECT_TRUE (stays.received.empty()) << "a take stops at the slot not yet filled";

    // The owner goes: its points wait behind the held slot but are withdrawn all the same.
    ring.withdraw (&goes);
    ring.publish (held, &stays, -1);
    ring.take (deliver);
    EXPECT_EQ (stays.received, (std::vector<int>{-1, 0, 1, 2}));
    EXPECT_TRUE (goes.received.empty());

    // A full ring refuses and counts, never waits; once taken in there is room again.
    const auto droppedBefore = ring.getNumDropped();
    int accepted = 0;
    for (int i = 0; i < 12; ++i)
        accepted += ring.push (&stays, i) ? 1 : 0;
    EXPECT_EQ (accepted, 8);
    EXPECT_EQ (ring.getNumDropped() - droppedBefore, 4u);
    ring.take (deliver);
    EXPECT_TRUE (ring.push (&stays, 0));
    ring.take (deliver);
}

TEST (PointHandover, ATakeEndsAtThePointsThatWaitedWhenItBeganThoughWritersKeepUp)
{
    // Writers as fast as the taker kept a take going for as long as they wrote, and an owner's destruction
    // waiting to withdraw its points waited as long (minutes under a sanitizer).
    static PointHandover<Owner, int, 8> ring;
    Owner owner;
    const std::lock_guard<std::mutex> lock (ring.takers);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (ring.push (&owner, i));
    int next = 3;
    auto deliverAndWriteAnother = [&] (Owner* o, int p)
    {
        o->received.push_back (p);
        if (next < 1000)
            ring.push (&owner, next++);
    };
    ring.take (deliverAndWriteAnother);
    EXPECT_EQ (owner.received, (std::vector<int>{0, 1, 2}));

    // The points written meanwhile wait for the next take.
    owner.received.clear();
    ring.take (deliverAndWriteAnother);
    EXPECT_EQ (owner.received, (std::vector<int>{3, 4, 5}));
    next = 1000;
    ring.take (deliverAndWriteAnother);
    EXPECT_EQ (owner.received, (std::vector<int>{3, 4, 5, 6, 7, 8}));
}

TEST (ParameterValueObject, ValuesDestroyedWhileOtherThreadsHandOverAreNeverWrittenAfterwards)
{
    using Ptr = ParameterValueObject::Ptr;
    ParameterValueObject::takeHandedOverPoints();
    Ptr steady (new ParameterValueObject());
    std::atomic<bool> stop{false};

    // Writers of a value that stays, and a taker as the message thread's poll would be.
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k)
        threads.emplace_back ([&, k]
        {
            // Times repeat, so that the recording stays short (a point of a time already there is not added).
            // A refused point (the ring is full) gives the core away: on a machine with few cores (or under
            // a sanitizer) writers spinning on a full ring kept the taker and the destroying thread from running.
            for (int t = 0; ! stop.load(); t = (t + 1) % 256)
                if (! steady->handOverRealTimePoint (0.5f, 1000.0 * k + t))
                    std::this_thread::yield();
        });
    std::atomic<int> takes{0};
    threads.emplace_back ([&]
    {
        while (! stop.load())
        {
            ParameterValueObject::takeHandedOverPoints();
            ++takes;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // Short-lived values built in memory the test owns: once destroyed, the memory is zeroed, and any
    // point delivered there later would leave a trace in it.
    alignas (ParameterValueObject) static unsigned char storage[sizeof (ParameterValueObject)];
    int written = 0;
    bool stalled = false;
    for (int round = 0; round < 1000 && written == 0; ++round)
    {
        auto* v = new (storage) ParameterValueObject();
        for (int i = 0; i < 8; ++i)
            v->handOverRealTimePoint (0.25f, (double) i);
        v->~ParameterValueObject();
        std::fill (std::begin (storage), std::end (storage), (unsigned char) 0);
        // A take begun after the destruction has ended (the second from now): a point it reached would be here.
        const auto seen = takes.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (takes.load() < seen + 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (takes.load() < seen + 2)
        {
            stalled = true;
            break;
        }
        written += (int) std::count_if (std::begin (storage), std::end (storage), [] (unsigned char c) { return c != 0; });
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    ParameterValueObject::takeHandedOverPoints();
    EXPECT_EQ (written, 0) << "a point reached a value object after its destruction";
    EXPECT_FALSE (stalled) << "a take did not end while writers kept handing over";
    steady->points.clearQuick();
}

#include <gtest/gtest.h>

#include "shared/ParameterReferencer.h"
#include "shared/ParamTestProcessor.h"
#include "shared/globals.h"
#include "support/MessagePump.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace quintara::test;

namespace
{
using Range = juce::NormalisableRange<float>;

Range skewed (float start, float end, float skew)
{
    return Range (start, end, 0.0f, skew);
}

struct HostFixture : public ::testing::Test
{
    void TearDown() override
    {
        DawSupportsSyncAutomation = true;
        pumpMessages (10);
    }

    ParamTestProcessor processor;
    HostRecorder host{processor};
};

TEST_F (HostFixture, HostSeesNameUnitsDefaultAndKind)
{
    auto* gain = processor.add ("Gain", skewed (-20.0f, 20.0f, 1.0f));
    gain->setUnits ("dB");
    gain->setDefaultValue (0.0f, false);

    auto* freq = processor.add ("Freq", skewed (20.0f, 20000.0f, 0.3f));
    freq->setDefaultValue (1000.0f, false);

    auto* toggle = processor.add ("Enabled", Range (0.0f, 1.0f));
    toggle->getParam()->integerSteps = true;

    EXPECT_EQ (gain->getName (4), "Gain"); // the length is ignored
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (gain->getParameterID(), "Gain");
    EXPECT_EQ (gain->getVersionHint(), MidiParam::versionHint);
    EXPECT_FLOAT_EQ (gain->getDefaultValue(), 0.5f);
    EXPECT_TRUE (gain->isAutomatable());

    // The host's default is a normalised position: it must land on the stored default.
    EXPECT_NEAR (freq->convertFrom0to1 (freq->getDefaultValue()), 1000.0f, 0.5f);

    EXPECT_TRUE (toggle->isBoolean());
    EXPECT_TRUE (toggle->isDiscrete());
    EXPECT_EQ (toggle->getNumSteps(), 2);

    gain->setBeatQuant (BeatQuantizations::straight); // no beat set offered, but the switch is still honoured
    EXPECT_EQ (gain->getNumSteps(), 32767);
    EXPECT_TRUE (gain->isDiscrete());
}

TEST_F (HostFixture, TextAndValueRoundTripForPlainAndInvertedHandles)
{
    struct Case
    {
        Range range;
        bool inverted;
    };
    const Case cases[] = {{Range (0.0f, 100.0f), false},
                          {Range (0.0f, 100.0f), true},
                          {skewed (20.0f, 20000.0f, 0.25f), false},
                          {skewed (20.0f, 20000.0f, 0.25f), true},
                          {Range (-24.0f, 24.0f, 1.0f), true},
                          {Range (-1.0f, 1.0f), false}};

    for (const auto& c : cases)
    {
        MidiParam p ("P", c.range);
        p.setInverted (c.inverted);
        for (float position : {0.0f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f})
        {
            const auto text = p.getText (position, 32);
            const auto back = p.getValueForText (text);
            EXPECT_EQ (p.getText (back, 32), text) << "inverted " << c.inverted << " at " << position;
            if (c.range.interval == 0.0f)
            {
                EXPECT_NEAR (back, position, 1e-4f) << text;
            }
        }

        // What the host sets is what its text says.
        p.setValue (0.25f);
        const auto shown = p.getText (0.25f, 32).getFloatValue();
        EXPECT_NEAR (p.getParamValue(), shown, 1e-3f + std::abs (shown) * 1e-5f);
    }

    MidiParam p ("P", Range (0.0f, 10.0f));
    EXPECT_FLOAT_EQ (p.getValueForText ("7.5 dB"), 0.75f);
    EXPECT_FLOAT_EQ (p.getValueForText ("nonsense"), 0.0f);
    EXPECT_FLOAT_EQ (p.getValueForText ("1e9"), 1.0f);
}

TEST_F (HostFixture, PipelineInvertsQuantisesStepsAndClamps)
{
    MidiParam inverted ("Inv", Range (0.0f, 100.0f));
    inverted.setInverted (true);
    inverted.setValue (0.2f);
    EXPECT_FLOAT_EQ (inverted.getParamValue(), 80.0f);
    EXPECT_FLOAT_EQ (inverted.getValue(), 0.2f);
    inverted.setParamValue (30.0f); // a plain value is a plain value, inverted or not
    EXPECT_FLOAT_EQ (inverted.getParamValue(), 30.0f);

    MidiParam steps ("Steps", Range (0.0f, 10.0f));
    steps.getParam()->integerSteps = true;
    steps.updateValue (0.55f, true, 0);
    EXPECT_FLOAT_EQ (steps.getParamValue(), 5.0f);

    MidiParam narrowed ("Narrow", Range (0.0f, 10.0f));
    narrowed.setRange (2.0f, 8.0f);
    narrowed.updateValue (1.0f, true, 0);
    EXPECT_FLOAT_EQ (narrowed.getParamValue(), 8.0f); // clamped into the narrowed range

    MidiParam time ("Time", Range (0.0f, 4.0f));
    time.setQProps (Beat, Range (0.015625f, 4.0f), 0, false);
    time.setBeatQuant (BeatQuantizations::straight);
    time.setParamValue (0.3f);
    EXPECT_FLOAT_EQ (time.getParamValue(), 0.25f);

    MidiParam modulated ("Mod", Range (0.0f, 10.0f));
    modulated.acceptsModulation = true;
    modulated.setModValue (0.2f);
    modulated.updateValue (0.5f, true, 0);
    EXPECT_FLOAT_EQ (modulated.getParamValue(), 7.0f);
    EXPECT_FLOAT_EQ (modulated.getValue(), 0.5f); // the host keeps the unmodulated position

    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        modulated.updateValue (bad, true, 0);
        modulated.setValue (bad);
        EXPECT_TRUE (std::isfinite (modulated.getParamValue()));
        EXPECT_TRUE (std::isfinite (modulated.getValue()));
    }
}

TEST_F (HostFixture, AnUnchangedValueTellsNobody)
{
    auto* p = processor.add ("P", Range (0.0f, 10.0f));
    p->updateValue (0.5f, true, 0);
    pumpMessages();
    host.clear();

    int valueChanges = 0;
    p->onValueChange = [&] { ++valueChanges; };
    ChangeCounter changes (*p);
    p->updateValue (0.5f, true, 0);
    p->setValue (p->getValue());
    pumpMessages();
    EXPECT_EQ (valueChanges, 0);
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (host.snapshot().empty());

    p->updateValue (0.7f, true, 0);
    pumpMessages();
    EXPECT_EQ (valueChanges, 1);
    EXPECT_GE (changes.count, 1);
    EXPECT_EQ (host.count (HostRecorder::Event::value, 0), 1);
}

TEST_F (HostFixture, LinkedHandlesShareOneValueAndBothReachTheHost)
{
    auto* a = processor.add ("A", Range (0.0f, 10.0f));
    auto* b = processor.add (new MidiParam ("B", *a));
    EXPECT_EQ (a->getParam(), b->getParam());
    EXPECT_EQ (b->getName (100), "A"); // the second handle takes the first one's name
    EXPECT_EQ (b->getSceneId(), "B");

    a->updateValue (0.3f, true, 0);
    EXPECT_FLOAT_EQ (b->getParamValue(), 3.0f);
    pumpMessages();
    EXPECT_EQ (host.count (HostRecorder::Event::value, 0), 1);
    EXPECT_EQ (host.count (HostRecorder::Event::value, 1), 1);
    for (auto& e : host.snapshot())
        EXPECT_TRUE (e.onMessageThread);

    b->linkToParam (nullptr, true, true);
    EXPECT_NE (a->getParam(), b->getParam());
    EXPECT_EQ (b->getName (100), "");
}

TEST_F (HostFixture, RangesNarrowAndWiden)
{
    MidiParam unit ("Unit", Range (0.0f, 1.0f));
    unit.updateValue (1.0f, true, 0);
    unit.setRange (2.0f, 8.0f);
    EXPECT_EQ (unit.getMaxRange().start, 2.0f);
    EXPECT_EQ (unit.getMaxRange().end, 8.0f);
    EXPECT_FLOAT_EQ (unit.getParamValue(), 2.0f);

    MidiParam wide ("Wide", Range (0.0f, 10.0f));
    wide.setRange (-5.0f, 5.0f);
    EXPECT_EQ (wide.getMaxRange().start, -5.0f);
    EXPECT_EQ (wide.getCurrentRange().end, 5.0f);

    MidiParam inverted ("Inv", Range (0.0f, 10.0f));
    inverted.setInverted (true);
    inverted.setParamValue (3.0f);
    inverted.setRange (2.0f, 9.0f);
    EXPECT_FLOAT_EQ (inverted.getParamValue(), 3.0f); // narrowing keeps a value that is inside

    wide.setRange (5.0f, 5.0f); // an empty range is refused
    wide.setRange (std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_EQ (wide.getCurrentRange().start, -5.0f);

    MidiParam mid ("Mid", Range (20.0f, 20000.0f));
    mid.setSkewFactorFromMidPoint (1000.0);
    EXPECT_NEAR (mid.convertFrom0to1 (0.5f), 1000.0f, 0.5f);
    EXPECT_NEAR (mid.getSkewedValue (mid.getUnskewedValue (0.3f)), 0.3f, 1e-5f);
}

TEST_F (HostFixture, ValuesKeepTheirExactFloatThroughRepeatedPassesOfThePipeline)
{
    // A restore sets the saved plain value, then the processor sets its ranges and skews again: each
    // pass must leave the value exactly as saved, or a restored project saves other bytes.
    const Range ranges[] = {skewed (0.1f, 12.0f, 0.3f), skewed (20.0f, 20000.0f, 0.25f), skewed (-100.0f, 12.0f, 2.5f),
                            Range (0.0f, 1.0f), Range (-1.0f, 1.0f)};
    juce::Random random (5);
    int moved = 0;
    for (const auto& range : ranges)
        for (int k = 0; k < 200; ++k)
        {
            MidiParam p ("Res", range);
            p.setParamValue (range.convertFrom0to1 (random.nextFloat()));
            const float first = p.getParamValue();
            for (int pass = 0; pass < 3; ++pass)
            {
                p.setParamValue (p.getParamValue());
                p.setSkewFactor (range.skew);
                p.setMaxRange (range.start, range.end);
            }
            if (p.getParamValue() != first || p.convertFrom0to1 (p.getValue()) != first)
            {
                if (moved < 5)
                    ADD_FAILURE() << range.start << ".." << range.end << " skew " << range.skew << ": " << first << " -> "
                                  << p.getParamValue() << ", its position maps to " << p.convertFrom0to1 (p.getValue());
                ++moved;
            }
        }
    EXPECT_EQ (moved, 0) << "values moved by re-applied ranges";
}

TEST_F (HostFixture, UnitsAndMidiValue)
{
    MidiParam p ("P", Range (0.0f, 1.0f));
    p.setUnits ("meas"); // no beat set offered
    EXPECT_EQ (p.getUnits(), "");
    p.setUnits ("ms");
    EXPECT_EQ (p.getUnits(), "ms");
    EXPECT_EQ (p.getParam()->getBaseUnits(), "ms");

    p.setValue (0.999f);
    EXPECT_EQ (p.getMidiValue(), 126);
}

TEST_F (HostFixture, SyncGesturesReachTheHostAtOnce)
{
    auto* p = processor.add ("P", Range (0.0f, 1.0f));
    p->startGesture();
    p->startGesture();
    EXPECT_TRUE (p->isGesturing());
    EXPECT_TRUE (p->isEnabled());
    p->endGesture();
    EXPECT_EQ (host.count (HostRecorder::Event::begin, 0), 1);
    EXPECT_EQ (host.count (HostRecorder::Event::end, 0), 1);
}

TEST_F (HostFixture, EnabledChangesReachEveryLinkedHandleOnTheMessageThreadWhileItLives)
{
    // The value tells the other handles of a change of its enabled flag later, on the message thread; a
    // change told of after the value and its handles went reaches nothing.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } told;
    auto* a = processor.add ("A", Range (0.0f, 1.0f));
    auto b = std::make_unique<MidiParam> ("B", *a);
    b->addChangeListener (&told);
    a->setEnabled (false);
    EXPECT_FALSE (b->isEnabled());
    EXPECT_EQ (told.count, 0);
    EXPECT_TRUE (pumpUntil ([&] { return told.count == 1; }));
    a->setEnabled (false); // no change, nothing told
    pumpMessages (30);
    EXPECT_EQ (told.count, 1);

    auto lone = std::make_unique<MidiParam> ("Lone", Range (0.0f, 1.0f));
    lone->setEnabled (false);
    lone->startGesture();
    lone.reset();
    b->setEnabled (true);
    b->removeChangeListener (&told);
    b.reset();
    pumpMessages (30);
    EXPECT_TRUE (a->isEnabled());
}

TEST_F (HostFixture, DeferredGesturesEndOnceTheValueHasBeenStill)
{
    DawSupportsSyncAutomation = false;
    auto* p = processor.add ("P", Range (0.0f, 1.0f));
    p->startGesture();
    p->updateValue (0.4f, true, 0);
    EXPECT_EQ (host.count (HostRecorder::Event::begin, 0), 0);
    EXPECT_TRUE (pumpUntil ([&] { return host.count (HostRecorder::Event::begin, 0) == 1; }));

    // The end is held back until the value has been still for a while, never sent at once.
    p->endGesture();
    EXPECT_EQ (host.count (HostRecorder::Event::end, 0), 0);
    EXPECT_TRUE (pumpUntil ([&] { return host.count (HostRecorder::Event::end, 0) == 1; }));
    pumpMessages (50);
    EXPECT_EQ (host.count (HostRecorder::Event::end, 0), 1);
}

TEST_F (HostFixture, ToggleAndMomentaryMidi)
{
    auto* toggle = processor.add ("Toggle", Range (0.0f, 1.0f));
    toggle->buttonMode = 1;
    toggle->onMidiMatched (1.0f, 0);
    EXPECT_EQ (toggle->getParamValue(), 1.0f);
    toggle->onMidiMatched (0.0f, 0);
    EXPECT_EQ (toggle->getParamValue(), 1.0f);
    toggle->onMidiMatched (1.0f, 0);
    EXPECT_EQ (toggle->getParamValue(), 0.0f);

    auto* momentary = processor.add ("Momentary", Range (0.0f, 1.0f));
    momentary->buttonMode = 2;
    juce::MidiBuffer block, unused;
    auto learn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127);
    MidiMessageParsed entry (learn, juce::String());
    momentary->mapMidiCommand (entry);
    block.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    momentary->processMidi (block, unused, {}, -1.0f);
    EXPECT_EQ (momentary->getParamValue(), 1.0f);
    momentary->onMidiMatched (0.0f, 0); // still held: a release from elsewhere is ignored
    EXPECT_EQ (momentary->getParamValue(), 1.0f);
    block.clear();
    block.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    momentary->processMidi (block, unused, {}, -1.0f);
    EXPECT_EQ (momentary->getParamValue(), 0.0f);
}

TEST_F (HostFixture, MidiOnTheAudioThreadStoresNowAndTellsTheMessageThreadLater)
{
    auto* a = processor.add ("A", Range (0.0f, 100.0f));
    auto* b = processor.add (new MidiParam ("B", *a));
    MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, 7, 0), juce::String());
    a->mapMidiCommand (entry);
    pumpMessages();
    host.clear();

    ChangeCounter changesA (*a), changesB (*b);
    std::atomic<bool> valueSeenOnAudioThread{false};

    runOnOtherThread (
        [&]
        {
            juce::MidiBuffer block, unused;
            block.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 3);
            EXPECT_TRUE (a->processMidi (block, unused, {}, a->getValue()));
            valueSeenOnAudioThread = b->getParamValue() == 100.0f;
        });

    EXPECT_TRUE (valueSeenOnAudioThread.load());
    EXPECT_TRUE (host.snapshot().empty()); // nothing was told from the audio thread

    // The message thread's poll finds what the audio thread left, however late a loaded machine runs it.
    EXPECT_TRUE (pumpUntil ([&] { return host.count (HostRecorder::Event::end, 0) == 1; }));
    pumpMessages();
    const auto events = host.snapshot();
    ASSERT_FALSE (events.empty());
    for (auto& e : events)
        EXPECT_TRUE (e.onMessageThread);
    EXPECT_EQ (host.count (HostRecorder::Event::begin, 0), 1);
    EXPECT_EQ (host.count (HostRecorder::Event::value, 0), 1);
    EXPECT_EQ (host.count (HostRecorder::Event::end, 0), 1);
    EXPECT_EQ (host.count (HostRecorder::Event::value, 1), 1); // the linked handle reports too
    EXPECT_GE (changesA.count, 1);
    EXPECT_GE (changesB.count, 1);
    EXPECT_FALSE (a->isGesturing());
}

TEST_F (HostFixture, PostedNotificationsDieWithTheHandle)
{
    auto p = std::make_unique<MidiParam> ("Gone", Range (0.0f, 1.0f));
    p->notifyHost();
    p->onMidiMatched (0.5f, 0);
    p.reset();
    pumpMessages(); // nothing may touch the deleted handle
    SUCCEED();
}

// A restore re-links handles on its own thread while the message thread delivers the shared value's
// gesture, enabled and change messages: no list is changed while it is walked, and the value
// objects the handles leave go only on the message thread.
TEST_F (HostFixture, HandlesRelinkOnAnotherThreadWhileTheirValueNotifies)
{
    auto* shared = processor.add ("Shared", Range (0.0f, 1.0f));
    std::vector<std::unique_ptr<MidiParam>> handles;
    for (int i = 0; i < 16; ++i)
        handles.push_back (std::make_unique<MidiParam> ("H" + juce::String (i), Range (0.0f, 1.0f)));

    std::atomic<bool> done{false};
    std::thread relinker (
        [&]
        {
            for (int pass = 0; pass < 400; ++pass)
            {
                for (auto& h : handles)
                    h->linkToParam (pass % 2 == 0 ? shared : nullptr, false, false);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
            done = true;
        });

    for (int i = 0; !done.load(); ++i)
    {
        shared->startGesture();
        shared->updateValue ((float) (i % 10) / 10.0f, true, 0);
        shared->endGesture();
        shared->setEnabled (i % 2 == 0);
        shared->getParam()->sendMessage (false);
        pumpMessages (1);
    }
    relinker.join();
    pumpMessages (20);

    // Linked again on the message thread, a handle hears the shared value's enabled state.
    auto& last = *handles.back();
    last.linkToParam (shared, false, false);
    ChangeCounter changes (last);
    shared->setEnabled (!shared->isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (last.isEnabled(), shared->isEnabled());
}

// The audio thread reads a handle's value object without a lock (a host's automation, the
// modulation pass) while the message thread may re-link the handle to another effect's parameter
// and delete the effect it followed. The value object it let go of must outlive any block still
// reading it, and go once no block can.
TEST_F (HostFixture, AValueObjectAHandleLetsGoOutlivesTheBlocksThatMayStillReadIt)
{
    MidiParam handle ("Handle", Range (0.0f, 1.0f));
    {
        auto source = std::make_unique<MidiParam> ("Source", Range (0.0f, 1.0f));
        juce::ReferenceCountedObjectPtr<ParameterValueObject> watched (source->getParam());
        handle.linkToParam (source.get(), false, false);
        source.reset();
        handle.linkToParam (nullptr, false, false);
        EXPECT_GT (watched->getReferenceCount(), 1) << "let go at once, while a block may still read it";
        EXPECT_TRUE (pumpUntil ([&] { return watched->getReferenceCount() == 1; }, 5000))
            << "never let go";
    }

    // The same with a reader that never stops, as an audio thread's blocks do (a sanitizer build
    // reports any read of freed memory here).
    std::atomic<bool> done{false};
    std::atomic<float> sum{0.0f};
    std::thread reader (
        [&]
        {
            while (!done.load())
            {
                handle.setValue (0.25f);
                sum = sum.load() + handle.getParamValue();
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        auto source = std::make_unique<MidiParam> ("Source", Range (0.0f, 1.0f));
        handle.linkToParam (source.get(), false, false);
        pumpMessages (1);
    }
    handle.linkToParam (nullptr, false, false);
    done = true;
    reader.join();
    EXPECT_TRUE (std::isfinite (sum.load()));
}

// Every way a range, skew, interval or quantisation changes reaches what the blocks read: the value a position gives
// is the one the handle's own ranges give, after each change in turn.
TEST_F (HostFixture, EveryChangeOfTheMappingReachesTheValueThePositionsGive)
{
    auto* p = processor.add ("Mapped", skewed (0.0f, 10.0f, 1.0f));
    p->getParam()->setQProps (Beat, Range (0.015625f, 4.0f), 0, false);
    p->getParam()->setQProps (Pitch, Range (-24.0f, 24.0f), 0, true);
    juce::ValueTree narrowedScene ("scene");
    {
        MidiParam source ("Mapped", Range (0.0f, 10.0f));
        source.setRange (2.0f, 7.5f);
        source.saveScene (narrowedScene);
    }

    const auto fromLiveRanges = [p] (float x)
    {
        auto m = p->getNormalisableRange().snapToLegalValue (p->getNormalisableRange().convertFrom0to1 (x));
        m = p->getCurrentRange().snapToLegalValue (m);
        m = p->quantizeValue (m);
        m = p->getMaxRange().snapToLegalValue (m);
        return p->getParam()->integerSteps ? (float) Q_Functions::truncateWhole (m) : m;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"widest range", [p] { p->setMaxRange (-5.0f, 20.0f); }},
        {"narrowed range", [p] { p->setRange (-2.0f, 12.0f); }},
        {"skew", [p] { p->setSkewFactor (0.3); }},
        {"skew from a mid point", [p] { p->setSkewFactorFromMidPoint (9.0); }},
        {"whole steps", [p] { p->getParam()->integerSteps = true; }},
        {"interval", [p] { p->getParam()->setInterval (0.5f); }},
        {"a scene's narrowed range", [p, narrowedScene] { p->loadScene (narrowedScene); }},
        {"back to the widest", [p] { p->getParam()->resetToMaxRange(); }},
        {"pitch quantisation", [p] { p->setPitchQuant (MusicalScales::major); }},
        {"base key", [p] { p->setQKey (5); }},
        {"beat quantisation", [p] { p->setBeatQuant (BeatQuantizations::straight); }},
        {"no quantisation", [p] { p->setBeatQuant (0); }},
        {"ranges of another value", [p]
         {
             MidiParam other ("Other", skewed (100.0f, 400.0f, 2.0f));
             p->getParam()->copyRanges (*other.getParam());
         }},
        {"ranges reset", [p] { p->getParam()->resetRanges(); }},
    };
    for (const auto& [name, change] : changes)
    {
        change();
        for (const float x : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f})
            EXPECT_EQ (p->getValueOfPosition (x), fromLiveRanges (x)) << "after the " << name << ", at " << x;
    }
}

// A range may map positions through functions of its own (a frequency's mel scale, a switch's snap to 0 or 1)
// rather than its numbers. Whatever path gave the value its range, the value a position gives is the one that
// range gives: a frequency set at 94.4 Hz plays at 94.4 Hz, not where a plain 20 Hz to 20 kHz line puts its
// position.
TEST_F (HostFixture, RangesWithTheirOwnConversionGiveTheirValuesWhicheverPathSetThem)
{
    struct Case
    {
        const char* path;
        Range range;
        std::function<void (MidiParam&)> set;
    };
    juce::ValueTree scene ("scene");
    {
        MidiParam saved ("Mel", spectrumRange);
        saved.setParamValue (94.4f);
        saved.saveScene (scene);
    }
    const Case cases[] = {
        {"the constructor", spectrumRange, [] (MidiParam&) {}},
        {"the widest range set again", spectrumRange, [] (MidiParam& p) { p.setMaxRange (20.0f, 20000.0f); }},
        {"a narrowed range", spectrumRange, [] (MidiParam& p) { p.setRange (50.0f, 5000.0f); }},
        {"a scene", spectrumRange, [scene] (MidiParam& p) { p.loadScene (scene); }},
        {"a set's properties", skewed (0.0f, 1.0f, 1.0f),
         [] (MidiParam& p) { p.setQProps (UnQ, spectrumRange, 0, false); }},
        {"ranges copied from another value", skewed (0.0f, 1.0f, 1.0f),
         [] (MidiParam& p)
         {
             MidiParam other ("Other", spectrumRange);
             p.getParam()->copyRanges (*other.getParam());
         }},
        {"a switch", buttonRange, [] (MidiParam&) {}},
        {"a switch's widest range set again", buttonRange, [] (MidiParam& p) { p.setMaxRange (0.0f, 1.0f); }},
    };
    for (const auto& c : cases)
    {
        auto* p = processor.add ("Mel", c.range);
        c.set (*p);
        for (const float x : {0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 0.77f, 1.0f})
        {
            auto live = p->getNormalisableRange().snapToLegalValue (p->getNormalisableRange().convertFrom0to1 (x));
            live = p->getMaxRange().snapToLegalValue (p->getCurrentRange().snapToLegalValue (live));
            EXPECT_EQ (p->getValueOfPosition (x), live) << "after " << c.path << ", at " << x;
        }
        // And through the whole pipeline, as a host sets a position and a block plays the value.
        const auto plain = p->getCurrentRange().snapToLegalValue (94.4f);
        p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (plain));
        EXPECT_NEAR (p->getParamValue(), plain, 0.01f) << "after " << c.path;
        EXPECT_NEAR (p->getParam()->positionValue.load(), plain, 0.01f) << "after " << c.path;
    }
}

// A block reads the mapping while a restore switches it on another thread: each reading is one whole mapping,
// never the range of one and the quantisation or skew of the other.
TEST (ParameterValueObjectMapping, AReaderGetsOneWholeMappingWhileAnotherThreadSwitchesIt)
{
    ParameterValueObject a, b, value;
    a.setQProps (UnQ, Range (0.0f, 100.0f, 0.0f, 0.5f), 0, true);
    a.setRange (10.0f, 90.0f);
    b.setQProps (UnQ, Range (-24.0f, 24.0f, 1.0f, 1.0f), 0, true);
    b.setPitchQuant (MusicalScales::minor);
    b.setQKey (3);
    value.copyRanges (a);

    const auto same = [] (const ParameterValueObject::Mapping& x, const ParameterValueObject::Mapping& y)
    {
        return x.widest.start == y.widest.start && x.widest.end == y.widest.end && x.widest.skew == y.widest.skew
               && x.widest.interval == y.widest.interval && x.narrowed.start == y.narrowed.start
               && x.narrowed.end == y.narrowed.end && x.beatQuant == y.beatQuant && x.pitchQuant == y.pitchQuant
               && x.qKey == y.qKey;
    };
    // A copy takes b's ranges and base key; the quantisation chosen stays the value's own.
    const auto copyOf = [] (const ParameterValueObject& v)
    { return v.readMapping ([] (const ParameterValueObject::Mapping& m) { return m; }); };
    const auto mappingA = copyOf (a);
    value.copyRanges (b);
    const auto mappingB = copyOf (value);
    value.copyRanges (a);

    constexpr int switches = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread block (
        [&]
        {
            while (! done.load() || reads.load() < 1000)
            {
                // Compared where it was read: a mapping replaced meanwhile stays until the reading ends.
                if (value.readMapping ([&] (const ParameterValueObject::Mapping& m)
                                       { return ! same (m, mappingA) && ! same (m, mappingB); }))
                    ++torn;
                ++reads;
            }
        });
    for (int i = 0; i < switches; ++i)
        value.copyRanges (i % 2 == 0 ? b : a);
    done = true;
    block.join();
    EXPECT_EQ (torn.load(), 0) << "of " << reads.load() << " readings";
}
} // namespace

#include "UiTestSupport.h"

#include "support/WindowInput.h"
#include "ui/SettingsWindow.h"
#include "ui/VM_keyboard.h"

#include <thread>

using namespace uitest;

namespace
{
/** Every note message the keyboard state passes on, in order. */
struct NoteLog : public juce::MidiKeyboardState::Listener
{
    struct Note
    {
        bool on;
        int note;
        float velocity;
    };
    void handleNoteOn (juce::MidiKeyboardState*, int, int n, float v) override { notes.push_back ({true, n, v}); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int n, float v) override { notes.push_back ({false, n, v}); }
    std::vector<Note> notes;
};

/** A keyboard that counts what it paints. */
struct CountingKeyboard : public VM_MidiKeyboardComponent
{
    using VM_MidiKeyboardComponent::VM_MidiKeyboardComponent;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        VM_MidiKeyboardComponent::paint (g);
    }
    void drawWhiteNote (int note, juce::Graphics& g, int x, int y, int w, int h, bool isDown, bool isOver,
                        const juce::Colour& line, const juce::Colour& text) override
    {
        if (isDown)
            drawnDown.insert (note);
        VM_MidiKeyboardComponent::drawWhiteNote (note, g, x, y, w, h, isDown, isOver, line, text);
    }
    int paints = 0;
    std::set<int> drawnDown;
};

struct Keyboards : public UiTest
{
    Keyboards()
    {
        state.addListener (&log);
        keyboard.setVisible (true);
        keyboard.setBounds (0, 0, 600, 80);
    }
    ~Keyboards() override { state.removeListener (&log); }

    /** A press or release of pointer source index. The mouse (source 0) goes through the keyboard's
        window as the system sends it; this platform has no touch sources, so other fingers enter
        where every pointer event ends up. */
    void touch (int index, juce::Point<float> at, bool down)
    {
        if (index != 0)
        {
            keyboard.updateNoteUnderMouse (at.toInt(), down, index);
            return;
        }
        auto* peer = keyboard.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto mods = down ? juce::ModifierKeys::leftButtonModifier : 0;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (mods),
                                down ? 1.0f : 0.0f, 0.0f, (juce::int64) juce::Time::getMillisecondCounter());
    }

    juce::MidiKeyboardState state;
    NoteLog log;
    CountingKeyboard keyboard{state, VM_MidiKeyboardComponent::horizontalKeyboard};
};
} // namespace

TEST_F (Keyboards, LaysOutTheFullRangeAroundTheFirstKey)
{
    EXPECT_EQ (keyboard.getBlackNoteLength(), 56);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 48.0f);
    EXPECT_EQ (keyboard.getXOffset(), 436);
    EXPECT_TRUE (keyboard.getScrollDownButton().isVisible());
    EXPECT_EQ (keyboard.getScrollDownButton().getBounds(), juce::Rectangle<int> (0, 0, 12, 80));
    EXPECT_EQ (keyboard.getScrollUpButton().getBounds(), juce::Rectangle<int> (588, 0, 12, 80));
    EXPECT_EQ (keyboard.getKeyStartPosition (48), 12);

    // Keys that fit need no scrolling and start at the range's start.
    keyboard.setAvailableRange (48, 72);
    EXPECT_FALSE (keyboard.getScrollDownButton().isVisible());
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 48.0f);
    EXPECT_EQ (keyboard.getXOffset(), 0);
}

TEST_F (Keyboards, PointToNoteFollowsTheOrientation)
{
    // A point counts only where the keyboard is really on the screen.
    ShownOnDesktop shown (keyboard);
    float velocity = -1.0f;
    EXPECT_EQ (keyboard.xyToNote ({138, 20}, velocity), 61);
    EXPECT_FLOAT_EQ (velocity, 20.0f / 56.0f);
    EXPECT_EQ (keyboard.xyToNote ({128, 70}, velocity), 60);
    EXPECT_FLOAT_EQ (velocity, 70.0f / 80.0f);
    velocity = 0.5f;
    EXPECT_EQ (keyboard.xyToNote ({700, 20}, velocity), -1);
    EXPECT_EQ (velocity, 0.5f) << "outside the keyboard the velocity stays";

    // Facing left the row runs down the height and the fronts face left.
    keyboard.setOrientation (VM_MidiKeyboardComponent::verticalKeyboardFacingLeft);
    keyboard.setBounds (0, 0, 80, 600);
    EXPECT_EQ (keyboard.xyToNote ({79 - 20, 138}, velocity), 61);
    keyboard.setOrientation (VM_MidiKeyboardComponent::verticalKeyboardFacingRight);
    EXPECT_EQ (keyboard.xyToNote ({70, 599 - 128}, velocity), 60);
}

TEST_F (Keyboards, PressesPlayWithTheirPositionAndReleasesSendVelocityZero)
{
    ShownOnDesktop shown (keyboard);
    touch (0, {138.0f, 20.0f}, true);
    touch (0, {138.0f, 20.0f}, false);
    touch (0, {128.0f, 70.0f}, true);
    touch (0, {128.0f, 70.0f}, false);

    ASSERT_EQ (log.notes.size(), 4u);
    EXPECT_TRUE (log.notes[0].on);
    EXPECT_EQ (log.notes[0].note, 61);
    EXPECT_NEAR (log.notes[0].velocity, 20.0f / 56.0f, 0.01f);
    EXPECT_FALSE (log.notes[1].on);
    EXPECT_EQ (log.notes[1].velocity, 0.0f);
    EXPECT_EQ (log.notes[2].note, 60);
    EXPECT_NEAR (log.notes[2].velocity, 70.0f / 80.0f, 0.01f);

    // A fixed velocity when the position does not count.
    keyboard.setVelocity (0.5f, false);
    touch (0, {128.0f, 5.0f}, true);
    EXPECT_NEAR (log.notes.back().velocity, 0.5f, 0.01f);
    touch (0, {128.0f, 5.0f}, false);
}

TEST_F (Keyboards, TwoPointersOnOneKeyReleaseItOnlyWhenBothLetGo)
{
    ShownOnDesktop shown (keyboard);
    touch (0, {128.0f, 70.0f}, true);
    touch (1, {130.0f, 70.0f}, true);
    ASSERT_TRUE (state.isNoteOn (1, 60));

    touch (0, {128.0f, 70.0f}, false);
    EXPECT_TRUE (state.isNoteOn (1, 60)) << "the other pointer still holds the key";
    touch (1, {130.0f, 70.0f}, false);
    EXPECT_FALSE (state.isNoteOn (1, 60));

    // A pointer beyond the ten followed is ignored rather than written past the tables.
    log.notes.clear();
    touch (10, {128.0f, 70.0f}, true);
    touch (12, {128.0f, 70.0f}, false);
    EXPECT_TRUE (log.notes.empty());
}

TEST_F (Keyboards, LosingFocusReleasesEveryHeldNote)
{
    ShownOnDesktop shown (keyboard);
    touch (0, {128.0f, 70.0f}, true);
    touch (1, {150.0f, 70.0f}, true);
    ASSERT_TRUE (state.isNoteOn (1, 60));
    ASSERT_TRUE (state.isNoteOn (1, 62));
    log.notes.clear();

    // Another application takes the focus: what it took will not be released here.
    quintara::test::OtherApplicationsWindow other;
    ASSERT_TRUE (other.isShown());
    keyboard.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (state.isNoteOn (1, 60));
    EXPECT_FALSE (state.isNoteOn (1, 62));
    ASSERT_EQ (log.notes.size(), 2u);
    for (const auto& n : log.notes)
    {
        EXPECT_FALSE (n.on);
        EXPECT_EQ (n.velocity, 0.0f);
    }
}

namespace
{
/** A keyboard whose computer keys the test holds down and lets go of. */
struct KeyedKeyboard : public VM_MidiKeyboardComponent
{
    using VM_MidiKeyboardComponent::VM_MidiKeyboardComponent;
    bool isComputerKeyDown (const juce::KeyPress& key) const override { return down.count (key.getKeyCode()) > 0; }
    std::set<int> down;
};

/** A window as the editor is one: it takes the focus when a control in it that wants none (a knob)
    is clicked, and holds the keyboard and the knob. */
struct KeysWindow : public UiTest
{
    KeysWindow()
    {
        state.addListener (&log);
        window.setWantsKeyboardFocus (true);
        window.setBounds (0, 0, 700, 120);
        window.addAndMakeVisible (keyboard);
        window.addAndMakeVisible (knob);
        keyboard.setBounds (0, 0, 600, 80);
        knob.setBounds (610, 10, 60, 60);
    }
    ~KeysWindow() override { state.removeListener (&log); }

    /** A computer key goes down or up, as the window system reports it to the focused part. */
    void key (char c, bool isDown)
    {
        if (isDown)
            keyboard.down.insert (c);
        else
            keyboard.down.erase (c);
        window.getPeer()->handleKeyUpOrDown (isDown);
    }

    /** A held key's auto-repeat: the window system reports a release and at once a press. */
    void repeat (char c)
    {
        key (c, false);
        key (c, true);
        RefreshClock::getInstance().tickNow();
    }

    void click (juce::Component& c)
    {
        const auto at = window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        auto* peer = window.getPeer();
        const auto t = (juce::int64) juce::Time::getMillisecondCounter();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, t + 1);
    }

    /** Lets the keyboard's grace for a released key pass. */
    void afterGrace()
    {
        std::this_thread::sleep_for (std::chrono::duration<double> (2 * VM_MidiKeyboardComponent::keyRepeatGraceSeconds));
        RefreshClock::getInstance().tickNow();
    }

    int count (bool on, int note) const
    {
        return (int) std::count_if (log.notes.begin(), log.notes.end(), [&] (const NoteLog::Note& n) { return n.on == on && n.note == note; });
    }

    juce::MidiKeyboardState state;
    NoteLog log;
    juce::Component window;
    KeyedKeyboard keyboard{state, VM_MidiKeyboardComponent::horizontalKeyboard};
    juce::Slider knob;
};

// 'a' plays the C of the keys' octave, 'd' the E above it.
constexpr int noteOfA = 72, noteOfD = 76;
} // namespace

// A key held past the window system's repeat delay plays one note, from press to release.
TEST_F (KeysWindow, AHeldComputerKeyPlaysOneNoteUntilReleased)
{
    ShownOnDesktop shown (window);
    keyboard.grabKeyboardFocus();
    ASSERT_TRUE (keyboard.hasKeyboardFocus (false));

    key ('a', true);
    for (int i = 0; i < 25; ++i)
        repeat ('a');
    EXPECT_EQ (count (true, noteOfA), 1);
    EXPECT_EQ (count (false, noteOfA), 0);
    EXPECT_TRUE (state.isNoteOn (1, noteOfA));

    key ('a', false);
    RefreshClock::getInstance().tickNow();
    afterGrace();
    EXPECT_FALSE (state.isNoteOn (1, noteOfA));
    EXPECT_EQ (count (true, noteOfA), 1);
    EXPECT_EQ (count (false, noteOfA), 1);

    // Struck again after the grace: a new note.
    key ('a', true);
    key ('a', false);
    afterGrace();
    EXPECT_EQ (count (true, noteOfA), 2);
    EXPECT_EQ (count (false, noteOfA), 2);
}

// A knob clicked while keys are held takes the focus, not the notes: they sound on, repeat without
// restarting, and stop when their keys go up; new keys play as well; the window losing the focus stops
// what is still held.
TEST_F (KeysWindow, AKnobClickedWhileKeysAreHeldLeavesTheNotesPlaying)
{
    ShownOnDesktop shown (window);
    keyboard.grabKeyboardFocus();
    ASSERT_TRUE (keyboard.hasKeyboardFocus (false));
    key ('a', true);
    key ('d', true);
    ASSERT_TRUE (state.isNoteOn (1, noteOfA));
    ASSERT_TRUE (state.isNoteOn (1, noteOfD));

    // The editor's frame takes the focus when one of its knobs is clicked.
    click (knob);
    window.grabKeyboardFocus();
    ASSERT_FALSE (keyboard.hasKeyboardFocus (false)) << "the click did not move the focus";
    EXPECT_TRUE (state.isNoteOn (1, noteOfA));
    EXPECT_TRUE (state.isNoteOn (1, noteOfD));

    for (int i = 0; i < 10; ++i)
        repeat ('a');
    afterGrace();
    EXPECT_TRUE (state.isNoteOn (1, noteOfA));
    EXPECT_EQ (count (true, noteOfA), 1);

    key ('a', false);
    afterGrace();
    EXPECT_FALSE (state.isNoteOn (1, noteOfA));
    EXPECT_TRUE (state.isNoteOn (1, noteOfD));

    // A key pressed while the focus is elsewhere in the window plays too, and only once.
    key ('s', true);
    key ('s', true);
    EXPECT_EQ (count (true, 74), 1);
    key ('s', false);
    afterGrace();
    EXPECT_EQ (count (false, 74), 1);

    // Another application's window takes the system's focus.
    quintara::test::OtherApplicationsWindow other;
    ASSERT_TRUE (other.isShown());
    for (int i = 0; i < 100 && window.getPeer()->isFocused(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_FALSE (window.getPeer()->isFocused());
    window.getPeer()->handleFocusLoss();
    RefreshClock::getInstance().tickNow();
    EXPECT_FALSE (state.isNoteOn (1, noteOfD));
    EXPECT_EQ (count (true, noteOfD), 1);
    EXPECT_EQ (count (false, noteOfD), 1);
}

// A chord held on the computer keys while the application's own menus and panels take the focus and
// give it back (a menu closed with Escape, a panel on the desktop closed with Escape) plays on: no note
// stops or starts again. A key released while a panel of ours has the focus still ends its note; the
// focus going to another application ends what is still held.
TEST_F (KeysWindow, AChordHeldPlaysOnThroughMenusAndPanelsAndEndsWhenAnotherApplicationTakesTheFocus)
{
    ShownOnDesktop shown (window);
    ASSERT_TRUE (quintara::test::focusWindow (window.getPeer()->getNativeHandle()));
    ASSERT_TRUE (pumpUntil ([&] { return window.getPeer()->isFocused(); }, 5000));
    keyboard.grabKeyboardFocus();
    key ('a', true);
    key ('d', true);
    const auto held = [&] { return state.isNoteOn (1, noteOfA) && state.isNoteOn (1, noteOfD); };
    ASSERT_TRUE (held());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // A menu opens over the window and Escape closes it; the focus comes back to where it was.
        juce::PopupMenu menu;
        menu.addItem (1, "One");
        menu.addItem (2, "Two");
        bool closed = false;
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&knob), [&] (int) { closed = true; });
        ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
        window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([&] { return closed; }, 5000)) << "Escape closes the menu";
        RefreshClock::getInstance().tickNow();
        EXPECT_TRUE (held());

        // A panel of ours on the desktop takes the system's focus, then closes on Escape.
        auto* content = new juce::Component();
        content->setSize (200, 120);
        juce::Component::SafePointer<SettingsWindow> panel (new SettingsWindow ("Panel", content, 1.0f));
        panel->placeOnDesktop();
        ASSERT_TRUE (quintara::test::focusWindow (panel->getPeer()->getNativeHandle()));
        ASSERT_TRUE (pumpUntil ([&] { return panel->getPeer()->isFocused(); }, 5000));
        panel->grabKeyboardFocus();
        RefreshClock::getInstance().tickNow();
        EXPECT_TRUE (held());
        panel->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (pumpUntil ([&] { return panel == nullptr; }, 5000)) << "Escape closes the panel";
        ASSERT_TRUE (quintara::test::focusWindow (window.getPeer()->getNativeHandle()));
        ASSERT_TRUE (pumpUntil ([&] { return window.getPeer()->isFocused(); }, 5000));
        RefreshClock::getInstance().tickNow();
        EXPECT_TRUE (held());
    }
    EXPECT_EQ (count (true, noteOfA), 1);
    EXPECT_EQ (count (false, noteOfA), 0);
    EXPECT_EQ (count (true, noteOfD), 1);
    EXPECT_EQ (count (false, noteOfD), 0);

    // 'a' goes up while a panel of ours has the keys: its release reaches that panel's window only.
    auto* content = new juce::Component();
    content->setSize (200, 120);
    juce::Component::SafePointer<SettingsWindow> panel (new SettingsWindow ("Panel", content, 1.0f));
    panel->placeOnDesktop();
    ASSERT_TRUE (quintara::test::focusWindow (panel->getPeer()->getNativeHandle()));
    ASSERT_TRUE (pumpUntil ([&] { return panel->getPeer()->isFocused(); }, 5000));
    keyboard.down.erase ('a');
    panel->getPeer()->handleKeyUpOrDown (false);
    RefreshClock::getInstance().tickNow();
    afterGrace();
    EXPECT_FALSE (state.isNoteOn (1, noteOfA));
    EXPECT_TRUE (state.isNoteOn (1, noteOfD));

    // Another application's window takes the focus: the rest ends.
    quintara::test::OtherApplicationsWindow other;
    ASSERT_TRUE (other.isShown());
    EXPECT_TRUE (pumpUntil ([&] { return RefreshClock::getInstance().tickNow(), ! state.isNoteOn (1, noteOfD); }, 5000));
    EXPECT_EQ (count (false, noteOfD), 1);
    delete panel.getComponent();
}

// The computer keys play wherever the window's focus is (on nothing yet, on the window, on a knob),
// except in a part that takes the keys for itself: typing into a text field plays nothing.
TEST_F (KeysWindow, KeysPlayWhereverTheFocusIsInTheWindowButInATextField)
{
    ShownOnDesktop shown (window);
    juce::TextEditor field;
    window.addAndMakeVisible (field);
    field.setBounds (610, 80, 80, 30);
    knob.setWantsKeyboardFocus (true);

    struct Case
    {
        const char* focus;
        juce::Component* focused;
        bool plays;
    };
    for (const auto& c : {Case{"nothing", nullptr, true}, Case{"the window", &window, true},
                          Case{"a knob", &knob, true}, Case{"a text field", &field, false}})
    {
        if (c.focused != nullptr)
            c.focused->grabKeyboardFocus();
        else
            juce::Component::unfocusAllComponents();
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), c.focused) << c.focus;

        key ('a', true);
        EXPECT_EQ (state.isNoteOn (1, noteOfA), c.plays) << "focus on " << c.focus;
        key ('a', false);
        afterGrace();
        EXPECT_FALSE (state.isNoteOn (1, noteOfA)) << "focus on " << c.focus;
    }
    EXPECT_EQ (count (true, noteOfA), 3);
    EXPECT_EQ (count (false, noteOfA), 3);
}

TEST_F (Keyboards, ScrollButtonsMoveByOctaves)
{
    struct Case
    {
        int from, delta, to;
    };
    for (const auto c : {Case{49, -1, 48}, Case{48, -1, 36}, Case{0, -1, 0}, Case{48, 1, 60}})
    {
        keyboard.setLowestVisibleKey (c.from);
        ASSERT_EQ ((int) keyboard.getLowestVisibleKey(), c.from);
        (c.delta < 0 ? keyboard.getScrollDownButton() : keyboard.getScrollUpButton()).clicked();
        EXPECT_EQ ((int) keyboard.getLowestVisibleKey(), c.to) << "from " << c.from << " by " << c.delta;
    }

    // Less than a whole note moves the first key without a new layout.
    keyboard.setLowestVisibleKey (48);
    const auto offset = keyboard.getXOffset();
    keyboard.setLowestVisibleKeyFloat (48.5f);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 48.5f);
    EXPECT_EQ (keyboard.getXOffset(), offset);
}

TEST_F (Keyboards, NotesFromAnotherThreadShowOnTheKey)
{
    ShownOnDesktop shown (keyboard);
    ASSERT_TRUE (pumpUntil ([this] { return keyboard.paints > 0; }));

    std::thread audio ([this] { state.noteOn (1, 64, 1.0f); });
    audio.join();
    // Painted when the display gets to it: a display shared by many tests may take a while.
    EXPECT_TRUE (pumpUntil ([this] { return keyboard.drawnDown.count (64) > 0; }, 30000));
    state.noteOff (1, 64, 0.0f);
}

TEST_F (Keyboards, Snapshot)
{
    state.noteOn (1, 60, 1.0f);
    state.noteOn (1, 61, 1.0f);
    saveSnapshot (keyboard, "VM_MidiKeyboardComponent");
    const auto image = render (keyboard);
    const auto held = image.getPixelAt (keyboard.getKeyStartPosition (60) + 3, 70);
    const auto free = image.getPixelAt (keyboard.getKeyStartPosition (62) + 3, 70);
    EXPECT_NE (held, free) << "a held key looks held";
    state.allNotesOff (1);
}

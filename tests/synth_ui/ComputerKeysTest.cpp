// The computer keys play the synthesizer whenever its window has the focus: at once when the window
// opens and is focused, and after a click on a knob moved the focus off the on-screen keyboard. The keys
// go to the window as the X server delivers them, and are read by the window's own event handling.

#include "SynthUiSupport.h"

#include "editor/AP_Editor.h"
#include "shared/MessageThreadPoller.h"
#include "support/WindowInput.h"
#include "synth/QuintaraSynthAP.h"

using namespace synthui;

namespace
{
/** Every note the keyboard state starts, in order. */
struct StartedNotes : public juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { notes.push_back (note); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    std::vector<int> notes;
};

struct ComputerKeys : public UiTest
{
    ComputerKeys() : synth (makeSynth())
    {
        synth->keyboardState.addListener (&started);
        editor.reset (dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded()));
        editor->setTopLeftPosition (10, 10);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    }

    ~ComputerKeys() override
    {
        synth->keyboardState.removeListener (&started);
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        Screen::closeAll();
        synth.reset();
        // What the instance handed to the message thread runs out before the next test looks at the poller.
        pumpUntil ([this] { return poller->getNumClients() <= pollerClientsBefore; }, 5000);
    }

    void* window() const { return editor->getPeer()->getNativeHandle(); }

    /** A key struck and let go; the note it played (-1 for none), once it has stopped again. */
    int strike (char key)
    {
        const auto before = started.notes.size();
        EXPECT_TRUE (quintara::test::sendKey (window(), key, true));
        const bool played = pumpUntil ([&] { return started.notes.size() > before; }, 2000);
        quintara::test::sendKey (window(), key, false);
        if (! played)
            return -1;
        const auto note = started.notes.back();
        EXPECT_TRUE (pumpUntil ([&] { return ! synth->keyboardState.isNoteOnForChannels (0xffff, note); }, 2000))
            << "the note of '" << key << "' does not stop when the key is let go";
        return note;
    }

    juce::SharedResourcePointer<MessageThreadPoller> poller;
    const int pollerClientsBefore = poller->getNumClients();
    std::unique_ptr<QuintaraSynthAP> synth;
    StartedNotes started;
    std::unique_ptr<AP_Editor> editor;
};
} // namespace

TEST_F (ComputerKeys, PlayWheneverTheWindowHasTheFocus)
{
    ASSERT_TRUE (quintara::test::focusWindow (window()));
    ASSERT_TRUE (pumpUntil ([this] { return editor->getPeer()->isFocused(); }, 3000)) << "the window has no focus";

    // A fresh start: nothing clicked yet.
    const auto a = strike ('a');
    EXPECT_GE (a, 0) << "keys are silent in a window just focused";

    // A knob clicked takes the focus off the keyboard; the keys still play, 'd' two tones above 'a'.
    auto* knob = findShownKnob (*editor->getContent());
    ASSERT_NE (knob, nullptr);
    clickThroughWindow (*knob);
    pumpUntil ([] { return false; }, 50);
    const auto d = strike ('d');
    EXPECT_GE (d, 0) << "keys are silent after a click on a knob";
    if (a >= 0 && d >= 0)
    {
        EXPECT_EQ (d - a, 4);
    }
}

TEST_F (ComputerKeys, AHeldKeyGoesOnWhenNothingInTheWindowHasTheFocus)
{
    // An effect picked from the rack's menu while a chord is held: the rack rebuilds its panel, the menu's box that
    // had the focus goes with it, and nothing in the window has the focus while the window still has it. The notes go
    // on; they are neither stopped nor struck again, and they stop when their keys are let go.
    ASSERT_TRUE (quintara::test::focusWindow (window()));
    ASSERT_TRUE (pumpUntil ([this] { return editor->getPeer()->isFocused(); }, 3000)) << "the window has no focus";
    ASSERT_TRUE (quintara::test::sendKey (window(), 'a', true));
    ASSERT_TRUE (pumpUntil ([&] { return ! started.notes.empty(); }, 2000));
    const auto note = started.notes.back();
    const auto struck = started.notes.size();

    juce::Component::unfocusAllComponents();
    pumpUntil ([] { return false; }, 400);
    EXPECT_TRUE (editor->getPeer()->isFocused());
    EXPECT_TRUE (synth->keyboardState.isNoteOnForChannels (0xffff, note)) << "the held note stopped";
    EXPECT_EQ (started.notes.size(), struck) << "the held note was struck again";

    quintara::test::sendKey (window(), 'a', false);
    EXPECT_TRUE (pumpUntil ([&] { return ! synth->keyboardState.isNoteOnForChannels (0xffff, note); }, 2000));
}

/*
 * Exercises the panels that tie incoming MIDI to a parameter: the monitor that lists recent
 * messages, the editor that maps the selected one, and the smaller learner panel. The fixture
 * supplies a short message history, presses are sent straight to the components, and a mapping is
 * then read back from the parameter. Button clicks and reactions to a deleted parameter arrive
 * through the message loop, so those checks pump it before looking. Several tests delete the
 * parameter while its panel is still open.
 */
#include "ParameterControlsSupport.h"

#include "editor/Screen.h"
#include "ui/MidiLearnerUI.h"
#include "ui/SettingsWindow.h"
#include "ui/VM_Slider.h"

using namespace uitest;

namespace
{
// Calls the handlers directly, with the press and release at one point, so the effect can be
// checked on the next line without pumping messages.
void pressAt (juce::Component& c, float x, float y)
{
    c.mouseDown (mouseEventAt (c, {x, y}, {x, y}));
    c.mouseUp (mouseEventAt (c, {x, y}, {x, y}));
}
} // namespace

struct MidiLearnPanels : public ParameterControls
{
    MidiLearnPanels()
    {
        // Oldest first: the monitor shows the newest at the top.
        recentMidi.addRecentMidi (juce::MidiMessage::controllerEvent (1, 7, 100));
        recentMidi.addRecentMidi (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90));
        recentMidi.addRecentMidi (juce::MidiMessage::programChange (1, 5));
    }

    // Panels are given a pointer to this. As a fixture member it outlives the panels made inside a
    // test body.
    RecentMidi recentMidi;
};

TEST_F (MidiLearnPanels, TheMonitorSelectsTheRowDrawnUnderThePress)
{
    MidiMonitor monitor;
    monitor.setSource (&recentMidi);
    monitor.setBounds (0, 0, 200, 200);
    EXPECT_TRUE (monitor.entryAtRow (0).isProgramChange());

    // Rows are 20 pixels apart: y = 45 is the third row (the controller), not the second.
    pressAt (monitor, 10.0f, 45.0f);
    EXPECT_TRUE (monitor.selected.isController());
    pressAt (monitor, 10.0f, 25.0f);
    EXPECT_TRUE (monitor.selected.isNoteOn());
    // 190 / 20 gives row 9, while the history holds three messages.
    pressAt (monitor, 10.0f, 190.0f); // an empty row keeps the choice
    EXPECT_TRUE (monitor.selected.isNoteOn());
}

TEST_F (MidiLearnPanels, LearnMapsControllersAndNotesOnlyAndAPressMarksFine)
{
    auto* p = addParam ("Cutoff");
    ParameterEditor editor (p);
    editor.monitor.setSource (&recentMidi);
    EXPECT_EQ (editor.getWidth(), 420);
    EXPECT_EQ (editor.getHeight(), 400);
    EXPECT_EQ (editor.learnButton.getButtonText(), "learn");

    // Two attempts that must add nothing, covered by the one size check below: first with no
    // selection, then with a message that is neither a controller nor a note.
    editor.learnSelected(); // nothing selected
    pressAt (editor.monitor, 10.0f, 5.0f); // the program change
    editor.learnSelected();
    EXPECT_EQ (p->midiMap.size(), 0);

    pressAt (editor.monitor, 10.0f, 45.0f); // the controller
    // Goes through the button this time. JUCE posts the click as a message, hence the wait, and
    // the size must be asserted before the first entry is read.
    editor.learnButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p->midiMap.size() == 1; }));
    EXPECT_TRUE (p->midiMap[0]->message.isController());

    // A press on a mapped row flips its fine flag, so the second press restores it. The later
    // press at y = 100 has no row to act on and must simply do nothing.
    pressAt (editor.mapList, 10.0f, 10.0f);
    EXPECT_TRUE (p->midiMap[0]->fine);
    pressAt (editor.mapList, 10.0f, 10.0f);
    EXPECT_FALSE (p->midiMap[0]->fine);
    pressAt (editor.mapList, 10.0f, 100.0f); // below the last row

    Backdrop window;
    window.setSize (420, 400);
    window.addAndMakeVisible (editor);
    saveSnapshot (window, "ParameterEditor");
    // The window does not own the editor, which is a local object, so it is detached once the
    // picture is taken.
    window.removeChildComponent (&editor);
}

TEST_F (MidiLearnPanels, TheEditorHidesItselfWhenItsParameterGoes)
{
    // Held here and not by the fixture's processor, so that it can be destroyed in the middle of
    // the test.
    auto p = std::make_unique<MidiParam> ("Temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    juce::Component window;
    auto* editor = new ParameterEditor (p.get());
    window.addAndMakeVisible (editor);
    p.reset();
    EXPECT_TRUE (pumpUntil ([&] { return !editor->isVisible(); }));
    // Learning is requested once more with the parameter gone, which must be harmless even though
    // the editor still exists.
    editor->learnSelected();
    delete editor;
}

TEST_F (MidiLearnPanels, TheLearnerPanelArmsAndClearsAndFollowsItsParameter)
{
    MidiLearnerUI none (nullptr);
    // The click is posted, so it may not arrive until a later pump; the panel stays in scope for
    // that.
    none.learnButton.triggerClick();
    EXPECT_TRUE (render (none).isValid());

    auto* p = addParam ("Resonance");
    MidiLearnerUI panel (p);
    EXPECT_EQ (panel.getWidth(), 300);
    EXPECT_EQ (panel.getHeight(), 150);
    panel.learnButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p->isMidiLearnEnabled(); }));
    panel.clearButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !p->isMidiLearnEnabled(); }));

    MidiMessageParsed entry (juce::MidiMessage::controllerEvent (1, 74, 64), (juce::MidiInput*) nullptr);
    p->mapMidiCommand (entry);
    Backdrop sheet;
    sheet.setSize (300, 150);
    sheet.addAndMakeVisible (panel);
    saveSnapshot (sheet, "MidiLearnerUI");

    auto other = std::make_unique<MidiParam> ("Temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    panel.setParam (other.get());
    other.reset();
    // No messages are pumped after the deletion, so the panel has to read null at once and cannot
    // depend on a later notice.
    EXPECT_EQ (panel.getParam(), nullptr);
    panel.learnButton.triggerClick();
    // The condition is never true, so the loop runs for its full wait and delivers the click to a
    // panel without a parameter.
    pumpUntil ([] { return false; }, 50);
}

TEST_F (MidiLearnPanels, TheKnobsParameterWindowOpensOverTheEditorAndClosesWithItsParameter)
{
    auto p = std::make_unique<MidiParam> ("Temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    Backdrop editorFrame;
    editorFrame.setSize (600, 500);
    VM_Slider knob (p.get());
    knob.setBounds (10, 10, 40, 40);
    editorFrame.addAndMakeVisible (knob);

    VM_Slider::myMenuCallback (VM_Slider::parameterSettingsItem, &knob);
    // Looks through the open screens by content type, since the menu callback hands back no
    // window. Null means none of them holds a settings window.
    auto findWindow = [&]() -> SettingsWindow*
    {
        for (auto* screen : Screen::getOpenScreens())
            if (auto* w = dynamic_cast<SettingsWindow*> (screen->getContent()))
                return w;
        return nullptr;
    };
    auto* window = findWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Parameter");
    // The window's scale multiplies the desktop's: 1.25 at a global factor of 1, 2.5 at a factor
    // of 2.
    EXPECT_FLOAT_EQ (window->getScale(), 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor());
    ASSERT_NE (dynamic_cast<ParameterEditor*> (window->getContent()), nullptr);

    p.reset();
    // Closing comes through the message loop, and the knob that opened the window is still alive
    // at this point.
    EXPECT_TRUE (pumpUntil ([&] { return Screen::getOpenScreens().isEmpty(); }));
}

// Instances of the synthesizer share one process, as a host makes them: one instance's editor is on
// the screen while another instance's editor opens, closes and the instance is removed, and a third is
// added. The first editor must paint and answer as before: its views move on the shared refresh clock,
// its window repaints, a knob and the main menu answer a click. And when JUCE shuts down with the last
// instance and starts again in the same process, no window opens before an editor is on the screen.

#include "SynthUiSupport.h"

#include "editor/AP_Editor.h"
#include "synth/QuintaraSynthAP.h"
#include "ui/RefreshClock.h"

#include <set>

using namespace synthui;

namespace
{
/** A synthesizer as a host makes one; its editor, when opened, is on a window of its own. */
struct Instance
{
    Instance() : synth (makeSynth()) {}
    ~Instance()
    {
        if (editor != nullptr)
            closeEditor();
    }

    void openEditor (juce::Point<int> at, int width)
    {
        editor.reset (dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded()));
        if (width > 0)
            editor->setSize (width, editor->getHeight() * width / editor->getWidth());
        editor->setTopLeftPosition (at);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        // The slide-ins finished.
        pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    }

    void closeEditor()
    {
        synth->editorBeingDeleted (editor.get());
        editor.reset();
    }

    QuintaraSynthUI& ui() const { return *dynamic_cast<QuintaraSynthUI*> (editor->getContent()); }

    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<AP_Editor> editor;
};

/** Lies over part of a view and counts the paints its window gives that part: only the window's
    own repaints reach it. */
struct PaintCounter : public juce::Component
{
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

/** Distinct colours on a grid over an image: a blank window has one or two. */
int coloursIn (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

struct InstancesSideBySide : public UiTest
{
    ~InstancesSideBySide() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return false; }, 50);
        Screen::closeAll();
    }
};
} // namespace

TEST_F (InstancesSideBySide, RemovingAnInstanceWhoseEditorWasOpenLeavesTheOtherEditorPaintingAndAnswering)
{
    Instance first;
    first.openEditor ({0, 0}, 0);

    // The second editor is the larger window: the refresh clock of every editor rides its frames.
    auto second = std::make_unique<Instance>();
    second->openEditor ({60, 40}, first.editor->getWidth() + 120);
    auto* secondWindow = second->editor.get();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // A clock at rest looks for the largest window when it wakes.
                                if (! RefreshClock::getInstance().isAwake())
                                    RefreshClock::getInstance().keepAwake();
                                return RefreshClock::getRiddenWindow() == secondWindow;
                            },
                            5000));

    // Closed while something moves, then removed; a third instance is added.
    RefreshClock::getInstance().keepAwake();
    second->closeEditor();
    EXPECT_EQ (RefreshClock::getRiddenWindow(), first.editor.get()) << "the clock waits on a window that went";
    second.reset();
    Instance third;
    pumpUntil ([] { return false; }, 200);

    // A note lights its key on the first editor's keyboard: the clock ticks the view, and the window
    // paints it.
    auto& keyboard = *first.ui().keyboard;
    PaintCounter counter;
    keyboard.addAndMakeVisible (counter);
    counter.setBounds (keyboard.getWhiteNotePos (60));
    pumpUntil ([] { return false; }, 100);
    const auto before = counter.paints;
    first.synth->keyboardState.noteOn (1, 60, 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return counter.paints > before; }, 2000)) << "the first editor's window paints no more";
    first.synth->keyboardState.noteOff (1, 60, 0.0f);
    keyboard.removeChildComponent (&counter);

    saveSnapshot (*first.editor, "InstancesSideBySide_FirstEditorAfterTheSecondWasRemoved");
    EXPECT_GT (coloursIn (render (*first.editor)), 50) << "the first editor renders blank";

    // A knob dragged through the window moves its parameter.
    auto* knob = findShownKnob (first.ui());
    ASSERT_NE (knob, nullptr);
    auto* param = knob->getMidiParam();
    const auto value = param->getValue();
    const auto centre = knob->getLocalBounds().getCentre();
    const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
    pointerThroughWindow (*knob, centre, down);
    pointerThroughWindow (*knob, centre.translated (0, value > 0.5f ? 40 : -40), down);
    pointerThroughWindow (*knob, centre.translated (0, value > 0.5f ? 40 : -40), {});
    EXPECT_NE (param->getValue(), value) << "the knob does not answer";

    // The main menu opens on a click.
    clickThroughWindow (first.editor->getLayout().menuButton);
    EXPECT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 2000))
        << "the menu does not open";
}

#if defined(QUINTARA_RESTART_PROBE_PATH)
// The probe shows an editor, shuts JUCE down with its last instance, starts it again with a new one and
// asks for a message window before and after an editor is on the screen again.
TEST (JuceRestart, NoWindowOpensBeforeAnEditorIsOnTheScreenAgain)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display to show an editor on";
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (QUINTARA_RESTART_PROBE_PATH));
    const auto output = probe.readAllProcessOutput();
    std::cout << output << std::endl;
    EXPECT_TRUE (probe.waitForProcessToFinish (120000));
    EXPECT_EQ (probe.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("restart probe:")) << "the probe ended early";
}
#endif

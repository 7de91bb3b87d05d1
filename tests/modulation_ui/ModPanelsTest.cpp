/*
 * Tests the containers around the modulator editors: the row of slots, the toolbar, the panel, the
 * mixer, the recorder and the window that hosts the panel. Typically a Processor is filled with
 * modulator types, a container is built on it, and pumpUntil runs the message loop until the
 * container has caught up with the processor. Presses then change the processor, which is read
 * back together with the container. Link mode, its target and the last touched knob live in
 * MySharedData, which the fixture clears after a test.
 */
#include <gtest/gtest.h>

#include "host/GainProcessor.h"
#include "modulation/ADSRMod.h"
#include "modulation/SeqMod.h"
#include "modulation_ui/ADSRModUI.h"
#include "modulation_ui/AutoModLayout.h"
#include "modulation_ui/AutomationRecorder.h"
#include "modulation_ui/BlankModUI.h"
#include "modulation_ui/MetaModUI.h"
#include "modulation_ui/ModMixer.h"
#include "modulation_ui/ModRow.h"
#include "modulation_ui/ModToolbar.h"
#include "editor/Screen.h"
#include "support/MessagePump.h"
#include "ui/SettingsWindow.h"
#include "support/UiTestHelpers.h"

using namespace quintara::test;

namespace
{
using T = AutoMod::MOD_TYPE;

/** A gain effect whose modulator slots hold the given types, in order. */
struct Processor
{
    // The number of slots is set first, so that setMod has a slot to fill at each index. The
    // numbers are MOD_TYPE values: {1, 3, 5} gives an LFO, an ADSR and a meta modulator in slots
    // 0, 1 and 2.
    explicit Processor (std::initializer_list<int> types)
    {
        p.setNumMods ((int) types.size());
        int i = 0;
        for (int t : types)
            p.setMod (i++, T (t));
    }

    // Looks the slot up anew on each call, because retyping or removing puts another object at the
    // same index; a reference kept from before would show the old one.
    juce::ReferenceCountedObjectPtr<AutoMod> mod (int i) { return p.getMod (i); }
    // Depths belong to a parameter, here the first one, and are indexed by modulator slot:
    // getModScalar (1) is the depth of slot 1 on it.
    ParameterValueObject& depths() { return *p.params[0]->getParam(); }

    GainProcessor p;
};

/** Finishes every running slide so that bounds are final. */
void finishAnimations()
{
    // Passing true moves the components to the ends of their slides instead of leaving them where
    // they were stopped.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAllAnimations (true);
}

/** A press on target seen by a global listener: originalComponent is the component first hit. */
juce::MouseEvent pressOn (juce::Component& target, juce::ModifierKeys mods, int timeOffsetMs)
{
    // The offset gives separate presses separate times, while one event handed to two panels keeps
    // a single time, so a repeat delivery can be told from a new press.
    const auto time = juce::Time (juce::Time::currentTimeMillis() + timeOffsetMs);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {2.0f, 2.0f},
                             mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, time, {2.0f, 2.0f}, time, 1, false);
}

/** A press at (x, y) of child, delivered to the panel that listens to its children. */
juce::MouseEvent pressAt (juce::Component& child, int x, int y)
{
    // The position is relative to the child, as JUCE delivers it to a parent that listens to its
    // children, so the corners pressed in the tests are corners of the child.
    const juce::Point<float> at ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &child, &child, now, at, now, 1, false);
}

/** Whether a slot's own painting (its face, without its children) leaves area untouched: one
    colour there, as the body is filled. */
bool faceLeavesClear (juce::Component& slot, juce::Rectangle<int> area)
{
    // The image starts transparent and gets just the slot's own paint, so whatever shows in the
    // area was drawn by the slot itself and not by a button.
    juce::Image face (juce::Image::ARGB, slot.getWidth(), slot.getHeight(), true);
    {
        juce::Graphics g (face);
        slot.paint (g);
    }
    // Clipped so that no pixel outside the image is read; an area that misses the face altogether
    // has nothing to compare and counts as clear.
    area = area.getIntersection (face.getBounds());
    const auto body = face.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (face.getPixelAt (x, y) != body)
                return false;
    return true;
}

// Keeps the shared data alive during a test and undoes what the test did to it. Link mode or a
// touched knob left set could otherwise be seen by the panels of the next test, wherever the
// shared data outlives this fixture.
struct ModPanels : public ::testing::Test
{
    void TearDown() override
    {
        shared->linkMode = false;
        shared->linkTarget = nullptr;
        shared->lastTouchedParam = nullptr;
        finishAnimations();
    }

    juce::SharedResourcePointer<MySharedData> shared;
};
} // namespace

//==================================================================================================
TEST_F (ModPanels, RowCentresPinnedSlotsAndNarrowsUnfocusedOnes)
{
    Processor proc ({1, 3, 5});
    ModRow row (&proc.p);
    row.setSize (1000, 210);
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 3; }));
    // Slots slide to their places, so the layout is run again and the slides are ended before
    // bounds are compared.
    row.resized();
    finishAnimations();

    // Three slots of 250 px with 2 px after each and the 20 px button make 3 * 252 + 20 = 776, and
    // half of the remaining 224 is the left margin of 112.
    const int xs[] = {112, 364, 616};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (row.slots[i]->getBounds(), juce::Rectangle<int> (xs[i], 0, 250, 210)) << i;
        ASSERT_NE (row.slots[i]->editor, nullptr);
        EXPECT_TRUE (row.slots[i]->editor->isVisible());
    }
    EXPECT_EQ (row.addButton.getBounds(), juce::Rectangle<int> (868, 0, 20, 210));
    saveSnapshot (row, "ModRow");

    // Unpinning the first slot focuses it (it stays wide); pressing the second slot's surface then
    // narrows the first to its face.
    row.slots[0]->lockButton.triggerClick();
    // The unpinning has to go through before the next press, since a pinned slot keeps its full
    // width even without the focus.
    pumpUntil ([&] { return ! row.slots[0]->isPinned(); });
    EXPECT_EQ (row.focusedMod.get(), proc.mod (0).get());
    row.mouseDown (pressAt (*row.slots[1], 100, 100));
    finishAnimations();
    EXPECT_EQ (row.slots[0]->getWidth(), 100);
    EXPECT_FALSE (row.slots[0]->editor->isVisible());
}

TEST_F (ModPanels, RowsOfOneToEightModulatorsKeepEverySlotAndThePlusInside)
{
    for (int count = 1; count <= 8; ++count)
    {
        SCOPED_TRACE (count);
        Processor proc ({});
        proc.p.setNumMods (count);
        for (int i = 0; i < count; ++i)
            proc.p.setMod (i, i % 2 == 0 ? T::LFO : T::ADSR);
        ModRow row (&proc.p);
        row.setSize (640, 210);
        ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == count; }));
        row.resized();
        finishAnimations();

        // Right edge of the slot before, starting at the row's left edge. Carrying it along checks
        // that no slot overlaps its neighbour, and after the loop it is the limit for the button.
        int right = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto b = row.slots[i]->getBounds();
            EXPECT_GE (b.getX(), right) << "slot " << i << " starts after the one before it";
            EXPECT_GE (b.getWidth(), 40) << i;
            right = b.getRight();
        }
        EXPECT_GE (row.slots[0]->getX(), 0);
        EXPECT_GE (row.addButton.getX(), right);
        EXPECT_LE (row.addButton.getRight(), row.getWidth()) << "the \"+\" stays reachable";
        // However squeezed, a slot's type label stays clear of its small buttons.
        for (auto* slot : row.slots)
            for (auto* button : {&slot->ioButton, &slot->lockButton, &slot->linkButton})
                EXPECT_TRUE (faceLeavesClear (*slot, button->getBounds()))
                    << AutoMod::getTypeLabel ((int) slot->mod->type.load()) << " over " << button->getName() << " in a slot "
                    << slot->getWidth() << " px wide";
        if (count == 5 || count == 8)
            saveSnapshot (row, "ModRow" + juce::String (count));
    }
}

TEST_F (ModPanels, RowResetsThenRemovesAndDepthsFollowTheirModulators)
{
    Processor proc ({1, 3, 4});
    // Different depths on slots 1 and 2 make it visible which one ends up where: once slot 1 is
    // removed, 0.25 has moved from index 2 to 1 and index 2 reads 0.
    proc.depths().setModScalar (1, 0.5f);
    proc.depths().setModScalar (2, 0.25f);
    ModRow row (&proc.p);
    row.setSize (1000, 210);
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 3; }));

    auto* slot = row.slots[1];
    slot->ioButton.triggerClick(); // off
    pumpUntil ([&] { return ! proc.mod (1)->enabled.load(); });
    EXPECT_FALSE (proc.mod (1)->enabled.load());

    slot->loadButton.triggerClick(); // reset to blank
    // The type can read blank before the row has dealt with the change, so the wait also covers
    // the changed flag being cleared. From here on the slot is looked up in the row again instead
    // of through the earlier pointer.
    ASSERT_TRUE (pumpUntil ([&] { return proc.mod (1)->type.load() == AutoMod::BLANK && ! proc.mod (1)->changed; }));
    EXPECT_EQ (row.slots[1]->mod.get(), proc.mod (1).get());
    EXPECT_NE (dynamic_cast<BlankModUI*> (row.slots[1]->editor.get()), nullptr);
    EXPECT_EQ (proc.depths().getModScalar (1), 0.5f) << "depths stay with the index";

    // The same button works in two stages: on a filled slot it resets to blank, on a blank one it
    // removes the slot.
    row.slots[1]->loadButton.triggerClick(); // remove
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 2; }));
    EXPECT_EQ (proc.depths().getModScalar (1), 0.25f);
    EXPECT_EQ (proc.depths().getModScalar (2), 0.0f);
    EXPECT_EQ ((int) row.slots[1]->mod->type.load(), 4);
    EXPECT_NE (dynamic_cast<SeqMod*> (row.slots[1]->mod.get()), nullptr);
}

TEST_F (ModPanels, TypePickerRetypesTheSlotAndItsButtonsFollowTheNewModulator)
{
    Processor proc ({0, 1});
    // Switching the old modulator off makes the last check count: the button comes on again
    // because it follows the new object, not because it was on before.
    proc.mod (0)->enabled = false;
    ModRow row (&proc.p);
    row.setSize (1000, 210);
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 2; }));
    EXPECT_FALSE (row.slots[0]->ioButton.getToggleState());

    auto* picker = dynamic_cast<BlankModUI*> (row.slots[0]->editor.get());
    ASSERT_NE (picker, nullptr);
    picker->buttons[1]->triggerClick(); // "adsr"
    // picker points to the editor that is being replaced, so it must not be used after this wait.
    ASSERT_TRUE (pumpUntil ([&] { return dynamic_cast<ADSRModUI*> (row.slots[0]->editor.get()) != nullptr; }));
    EXPECT_NE (dynamic_cast<ADSRMod*> (proc.mod (0).get()), nullptr);
    EXPECT_TRUE (row.slots[0]->ioButton.getToggleState()) << "the new modulator is enabled";
}

TEST_F (ModPanels, LinkModeAssignsKnobsOncePerPressAcrossPanels)
{
    Processor proc ({1, 3});
    ModRow row (&proc.p);
    ModToolbar toolbar (&proc.p);
    row.setSize (1000, 210);
    toolbar.setSize (700, 40);
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 2 && toolbar.selectors.size() == 2; }));

    VM_Slider knob (proc.p.params[0]);
    auto& depth = proc.depths();

    row.slots[1]->linkButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return shared->linkMode; }));
    EXPECT_EQ (shared->linkTarget.get(), proc.mod (1).get());
    EXPECT_EQ (shared->linkColour, proc.mod (1)->colour);

    // With shift held, each press flips the depth and link mode stays on; both panels hear the
    // press, the depth changes once.
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    for (int press = 0; press < 2; ++press)
    {
        // Both panels get the very same event. If each acted on it, the first press would take the
        // depth from 0 to 1 and back to 0, and the check for 1 would fail.
        const auto e = pressOn (knob, shift, press * 10);
        row.slots[1]->mouseDown (e);
        toolbar.selectors[1]->mouseDown (e);
        EXPECT_EQ (depth.getModScalar (1), press == 0 ? 1.0f : 0.0f) << press;
        EXPECT_TRUE (shared->linkMode);
    }
    // Flipping is not 1 - depth, which would leave 0.5 as it is: with shift held, a partial depth
    // goes to 0.
    depth.setModScalar (1, 0.5f);
    row.slots[1]->mouseDown (pressOn (knob, shift, 30));
    EXPECT_EQ (depth.getModScalar (1), 0.0f);

    // A press outside any knob changes nothing; one without a modifier sets full depth and ends.
    row.slots[1]->mouseDown (pressOn (toolbar, {}, 40));
    EXPECT_TRUE (shared->linkMode);
    // The depth stands at 0 before this press. Slot 0 is read as well, to show that the assignment
    // reaches the linked slot and not its neighbour.
    row.slots[1]->mouseDown (pressOn (knob, {}, 50));
    EXPECT_EQ (depth.getModScalar (1), 1.0f);
    EXPECT_EQ (depth.getModScalar (0), 0.0f);
    EXPECT_FALSE (shared->linkMode);
    EXPECT_EQ (shared->linkTarget.get(), nullptr);
    EXPECT_FALSE (row.slots[1]->linkButton.getToggleState());
}

TEST_F (ModPanels, ResettingTheLinkedModulatorEndsLinkMode)
{
    Processor proc ({1});
    ModRow row (&proc.p);
    row.setSize (1000, 210);
    ASSERT_TRUE (pumpUntil ([&] { return row.slots.size() == 1; }));
    row.slots[0]->linkButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return shared->linkMode; }));

    // The reset takes away the modulator that linkTarget refers to; staying in link mode would aim
    // the next knob press at an object that is no longer in the slot.
    row.slots[0]->loadButton.triggerClick();
    pumpUntil ([&] { return proc.mod (0)->type.load() == AutoMod::BLANK; });
    EXPECT_FALSE (shared->linkMode);
    EXPECT_EQ (shared->linkTarget.get(), nullptr);
}

//==================================================================================================
TEST_F (ModPanels, ToolbarLaysOutSelectorsAndPages)
{
    Processor proc ({1, 3, 4});
    ModToolbar toolbar (&proc.p);
    toolbar.setSize (700, 40);
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 3; }));

    EXPECT_EQ (toolbar.recorder.getBounds(), juce::Rectangle<int> (0, 20, 80, 20));
    // Selectors are 101 px wide and start 102 px apart from x = 84, to the right of the 80 px
    // recorder. The third ends at 288 + 101 = 389, and the add button follows 2 px later.
    const int xs[] = {84, 186, 288};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (toolbar.selectors[i]->getBounds(), juce::Rectangle<int> (xs[i], 0, 101, 40)) << i;
    EXPECT_EQ (toolbar.addButton.getBounds(), juce::Rectangle<int> (391, 0, 20, 40));
    EXPECT_TRUE (toolbar.addButton.isVisible());
    saveSnapshot (toolbar, "ModToolbar");

    // Eight selectors no longer fit: five of them end at 84 + 4 * 102 + 101 = 593, ahead of the
    // paging button at 599. The add button stays hidden until the last page.
    proc.p.setNumMods (8);
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 8; }));
    EXPECT_TRUE (toolbar.nextButton.isVisible());
    EXPECT_FALSE (toolbar.prevButton.isVisible());
    EXPECT_FALSE (toolbar.addButton.isVisible());
    EXPECT_EQ (toolbar.nextButton.getBounds(), juce::Rectangle<int> (599, 0, 15, 40));

    // One click more than there are steps to take: with five of eight showing, the first visible
    // index stops at 8 - 5 = 3.
    for (int step = 1; step <= 4; ++step)
        toolbar.nextButton.triggerClick();
    pumpUntil ([&] { return toolbar.firstVisible == 3; });
    EXPECT_EQ (toolbar.firstVisible, 3);
    EXPECT_FALSE (toolbar.nextButton.isVisible());
    EXPECT_TRUE (toolbar.prevButton.isVisible());
    EXPECT_TRUE (toolbar.addButton.isVisible());

    // Removals bring the page back to selectors that exist.
    proc.p.setNumMods (2);
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 2; }));
    EXPECT_EQ (toolbar.firstVisible, 0);
    EXPECT_TRUE (toolbar.selectors[0]->isVisible());
}

TEST_F (ModPanels, ToolbarPressesFocusAndActOnTheirCorners)
{
    Processor proc ({1, 3, 0});
    ModToolbar toolbar (&proc.p);
    toolbar.setSize (700, 40);
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 3; }));

    // A press on the body focuses the selector.
    toolbar.mouseDown (pressAt (*toolbar.selectors[1], 50, 30));
    EXPECT_EQ (toolbar.focusedIndex, 1);
    EXPECT_TRUE (toolbar.selectors[1]->getToggleState());
    EXPECT_FALSE (toolbar.selectors[0]->getToggleState());

    // Top-left switches the ADSR off; top-right then resets it to blank, and again removes it.
    const int right = toolbar.selectors[1]->getWidth() - 5;
    // The points (5, 5) and (width - 5, 5) hit the two small corners, while (50, 30) above counts
    // as the body. The toolbar receives the presses and finds the selector from the event.
    toolbar.mouseDown (pressAt (*toolbar.selectors[1], 5, 5));
    EXPECT_FALSE (proc.mod (1)->enabled.load());
    toolbar.mouseDown (pressAt (*toolbar.selectors[1], right, 5));
    EXPECT_EQ (proc.mod (1)->type.load(), AutoMod::BLANK);
    EXPECT_EQ (proc.p.getNumMods(), 3);
    // The selector still holds the old ADSR until the toolbar catches up, and the second press has
    // to meet the blank one to mean removal.
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors[1]->mod == proc.mod (1); }));
    toolbar.mouseDown (pressAt (*toolbar.selectors[1], right, 5));
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 2; }));
    EXPECT_EQ (proc.p.getNumMods(), 2);

    // The type menu's callback retypes the blank slot; a dismissed menu leaves it blank.
    myMenuCallback (0, proc.mod (1));
    EXPECT_FALSE (proc.mod (1)->changed.load());
    // JUCE reports 0 for a menu closed without a choice, which is why 0 changed nothing above; 6
    // is the type number of the curve modulator.
    myMenuCallback (6, proc.mod (1));
    EXPECT_EQ (proc.mod (1)->type.load(), AutoMod::CURVE);
}

TEST_F (ModPanels, AddFocusesTheNewModulatorBeforeATrailingMidiModulator)
{
    // Type 7 is the MIDI modulator at the end. The new slot goes in at index 1 and pushes it to 2,
    // so the focus has to land on 1 and not on the last selector.
    Processor proc ({1, 7});
    ModToolbar toolbar (&proc.p);
    toolbar.setSize (700, 40);
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 2; }));

    toolbar.addButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return toolbar.selectors.size() == 3; }));
    EXPECT_EQ (toolbar.focusedIndex, 1);
    EXPECT_EQ (proc.mod (1)->type.load(), AutoMod::BLANK);
    EXPECT_TRUE (toolbar.selectors[1]->getToggleState());
}

//==================================================================================================
TEST_F (ModPanels, ModulationPanelLayoutFocusAndDepth)
{
    Processor proc ({1, 3, 5});
    AutoModLayout panel (&proc.p, 0);
    ASSERT_TRUE (pumpUntil ([&] { return panel.selectors.size() == 3; }));
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 430, 210));

    // Index 5 is past the end of three modulators, so refreshUI has to bring it back to 2; the
    // visible editor and the depth slider must then agree with the corrected index.
    panel.focusedMod = 5;
    panel.refreshUI();
    EXPECT_EQ (panel.focusedMod, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (panel.editors[i]->isVisible(), i == 2) << i;
    EXPECT_EQ (panel.depthSlider.mod.get(), proc.mod (2).get()) << "the depth bars follow the focus";

    const int xs[] = {0, 83, 167};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (panel.selectors[i]->getBounds(), juce::Rectangle<int> (xs[i], 0, 82, 21)) << i;
    EXPECT_EQ (panel.editors[0]->getBounds(), juce::Rectangle<int> (4, 28, 348, 174));

    // The slider works in percent on both sides of zero, so -40 becomes a depth of -0.4 on the
    // focused slot, and slot 0 stays at 0.
    panel.depthSlider.setValue (-40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.depths().getModScalar (2), -0.4f);
    EXPECT_EQ (proc.depths().getModScalar (0), 0.0f);

    saveSnapshot (panel, "AutoModLayout");

    // The focused selector's on/off square and "X": off, blank, removed.
    const int right = panel.selectors[2]->getWidth() - 3;
    panel.mouseDown (pressAt (*panel.selectors[2], 3, 10));
    EXPECT_FALSE (proc.mod (2)->enabled.load());
    panel.mouseDown (pressAt (*panel.selectors[2], right, 10));
    ASSERT_TRUE (pumpUntil ([&] { return proc.mod (2)->type.load() == AutoMod::BLANK; }));
    // The processor changes first and the selector takes over the new object later, so both waits
    // are needed before the second press can mean removal.
    ASSERT_TRUE (pumpUntil ([&] { return panel.selectors[2]->mod == proc.mod (2); }));
    panel.mouseDown (pressAt (*panel.selectors[2], right, 10));
    ASSERT_TRUE (pumpUntil ([&] { return panel.selectors.size() == 2; }));

    // A narrow panel still lays out one selector.
    panel.setSize (120, 100);
    EXPECT_GT (panel.selectors[0]->getWidth(), 0);
}

TEST_F (ModPanels, ModulationPanelPagesToTheFocusedTabAndKeepsAPageTurnedByHand)
{
    Processor proc ({1, 2, 3, 4, 5, 6, 1, 3});
    AutoModLayout panel (&proc.p, 0);
    ASSERT_TRUE (pumpUntil ([&] { return panel.selectors.size() == 8; }));
    ASSERT_EQ (panel.getSlotsThatFit(), 4);
    // A tab counts as shown when it is visible, lies inside the panel and is not under a paging
    // button. A hidden button may still have bounds, so its width is taken as 0 and it cannot rule
    // a tab out.
    const auto tabShown = [&panel] (int i)
    {
        auto* tab = panel.selectors[i];
        return tab->isVisible() && panel.getLocalBounds().contains (tab->getBounds())
               && ! tab->getBounds().intersects (panel.nextButton.getBounds().withWidth (panel.nextButton.isVisible() ? 15 : 0))
               && ! tab->getBounds().intersects (panel.prevButton.getBounds().withWidth (panel.prevButton.isVisible() ? 15 : 0));
    };

    // Focused from outside (as "Mods" is opened on a modulator), each tab comes onto the strip.
    for (int i : {4, 5, 7, 0, 6})
    {
        // The order goes forwards to the very last tab, back to the first and forwards again, so
        // paging is tried in both directions and at both ends.
        panel.focusedMod = i;
        panel.refreshUI();
        EXPECT_TRUE (tabShown (i)) << AutoMod::getTypeLabel ((int) proc.mod (i)->type.load()) << " at " << i << " "
                                   << panel.selectors[i]->getBounds().toString() << " first " << panel.firstVisible
                                   << " next " << panel.nextButton.getBounds().toString() << panel.nextButton.isVisible()
                                   << " prev " << panel.prevButton.getBounds().toString() << panel.prevButton.isVisible();
    }

    // Turned back by hand, the page stays turned until the focus moves again.
    const int first = panel.firstVisible;
    ASSERT_TRUE (panel.prevButton.isVisible());
    panel.prevButton.triggerClick();
    pumpUntil ([&] { return panel.firstVisible == first - 1; });
    // A new layout at the same size must not pull the page back to the focused tab, which is still
    // 6.
    panel.resized();
    EXPECT_EQ (panel.firstVisible, first - 1);
    EXPECT_FALSE (tabShown (6));

    // A wider panel still shows the focused tab; a narrower one too.
    for (int width : {900, 300})
    {
        // The focused tab is off the strip when the first new width comes, so a changed width,
        // unlike the bare resized() above, has to bring it back.
        panel.setSize (width, 210);
        EXPECT_TRUE (tabShown (panel.focusedMod)) << width;
    }
}

TEST_F (ModPanels, ModulationPanelFollowsTheLastTouchedKnobAndOwnsItsPlaceholder)
{
    Processor proc ({1});
    // No parameter answers to index 7 here, so the panel falls back to a placeholder of its own
    // and the knob still has something to show.
    AutoModLayout panel (&proc.p, 7);
    EXPECT_EQ (panel.paramSlider.getMidiParam(), panel.placeholder.get());
    EXPECT_EQ (panel.paramSlider.getName(), "none");

    // Touching a knob is simulated by setting the shared pointer; the panel notices it while the
    // loop runs and moves from the placeholder to parameter 0.
    shared->lastTouchedParam = proc.p.params[0];
    ASSERT_TRUE (pumpUntil ([&] { return panel.focusedParam == 0; }));
    EXPECT_EQ (panel.paramSlider.getMidiParam(), proc.p.params[0]);
}

//==================================================================================================
TEST_F (ModPanels, MixerSlidersWriteTheirOwnSlot)
{
    Processor proc ({1, 3, 4});
    proc.depths().setModScalar (1, 0.35f);
    ModMixer mixer (&proc.p, 0);
    EXPECT_EQ (mixer.getWidth(), 100);
    EXPECT_EQ (mixer.getHeight(), 150);
    ASSERT_EQ (mixer.sliders.size(), 3);
    const int xs[] = {10, 38, 66};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (mixer.sliders[i]->getBounds(), juce::Rectangle<int> (xs[i], 10, 21, 106)) << i;
        EXPECT_EQ (mixer.modButtons[i]->getBounds(), juce::Rectangle<int> (xs[i], 120, 21, 26)) << i;
        EXPECT_EQ (mixer.modButtons[i]->getName(), "mod " + juce::String (i + 1));
    }
    EXPECT_NEAR (mixer.sliders[1]->getValue(), 35.0, 1e-4);
    saveSnapshot (mixer, "ModMixer");

    // Drag the second slider to its bottom through the mouse.
    auto& slider = *mixer.sliders[1];
    // The drag ends 20 px below the slider, so the value is held at its minimum, which is written
    // as a depth of -1.
    const auto bottom = juce::Point<float> (10.0f, (float) slider.getHeight() + 20.0f);
    slider.mouseDown (pressAt (slider, 10, 50));
    // withNewPosition moves the pointer but keeps the component and the place of the press, which
    // turns a press into a drag.
    slider.mouseDrag (pressAt (slider, 10, 50).withNewPosition (bottom));
    slider.mouseUp (pressAt (slider, 10, 50).withNewPosition (bottom));
    pumpUntil ([&] { return proc.depths().getModScalar (1) == -1.0f; }, 1000);
    EXPECT_EQ (proc.depths().getModScalar (1), -1.0f);
    EXPECT_EQ (proc.depths().getModScalar (0), 0.0f);
    EXPECT_EQ (proc.depths().getModScalar (2), 0.0f);

    proc.p.addMod (AutoMod::LFO);
    ASSERT_TRUE (pumpUntil ([&] { return mixer.sliders.size() == 4; }));
    EXPECT_EQ (mixer.getWidth(), 130);
}

TEST_F (ModPanels, ModSliderBarsShowTheOutput)
{
    juce::ReferenceCountedObjectPtr<AutoMod> m (new ADSRMod());
    auto state = m->getCurrentState();
    ASSERT_NE (state, nullptr);
    // Both 0.5 and -1 come back unchanged, so the bar's value is neither rescaled nor cut off
    // below zero.
    state->setLastValue (0.5f);
    EXPECT_FLOAT_EQ (ModSlider::latestOutput (*m), 0.5f);
    state->setLastValue (-1.0f);
    EXPECT_FLOAT_EQ (ModSlider::latestOutput (*m), -1.0f);
}

//==================================================================================================
namespace
{
// Reports a playing transport at 120 BPM and a position chosen by the test, so that the ring can
// be checked without a host or a running clock. ppq counts quarter notes and has to be set before
// the position is read.
struct FixedPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setPpqPosition (ppq);
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
    double ppq = 0.0;
};
} // namespace

TEST_F (ModPanels, RecorderRingClearAndLayout)
{
    Processor proc ({1, 4, 4});
    // Slots 1 and 2 are both sequencers and just the first is flagged as recorded. Clearing must
    // go by the flag and not by the type, so the LFO and the unflagged sequencer remain.
    dynamic_cast<SeqMod*> (proc.mod (1).get())->setWasRecorded (true);
    AutomationRecorder recorder (&proc.p);
    recorder.setSize (80, 20);
    EXPECT_EQ (recorder.recButton.getBounds(), juce::Rectangle<int> (12, 1, 18, 18));
    EXPECT_EQ (recorder.clearButton.getBounds(), juce::Rectangle<int> (30, 1, 18, 18));
    EXPECT_EQ (recorder.lengthSlider.getBounds(), juce::Rectangle<int> (49, 1, 18, 18));
    EXPECT_EQ (recorder.syncSlider.getBounds(), juce::Rectangle<int> (68, 1, 18, 18));
    EXPECT_EQ (recorder.lengthSlider.getName(), "Len");

    FixedPlayHead head;
    head.ppq = 5.5;
    proc.p.getInstancePlayHead().updateFromDAW (&head);
    recorder.recButton.triggerClick();
    pumpUntil ([&] { return proc.p.recordModulators.load(); });
    EXPECT_TRUE (proc.p.recordModulators.load());
    EXPECT_TRUE (recorder.recButton.showsRing());
    // With four quarter notes to the bar, 5.5 lies 1.5 into the second bar, and 1.5 / 4 = 0.375.
    EXPECT_FLOAT_EQ (recorder.recButton.barFraction(), 0.375f);
    EXPECT_EQ (recorder.recButton.ringColour(), juce::Colours::orange.withBrightness (0.55f));
    recorder.setSize (160, 40);
    saveSnapshot (recorder, "AutomationRecorder");

    // The button follows the processor's flag.
    proc.p.setRecordMods (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! recorder.recButton.getToggleState(); }));

    recorder.clearButton.triggerClick();
    pumpUntil ([&] { return proc.p.getNumMods() == 2; });
    ASSERT_EQ (proc.p.getNumMods(), 2);
    EXPECT_EQ (proc.mod (0)->type.load(), AutoMod::LFO);
    EXPECT_EQ (proc.mod (1)->type.load(), AutoMod::SEQUENCER);

    head.ppq = 0.0;
    proc.p.getInstancePlayHead().updateFromDAW (&head);
}

//==================================================================================================
TEST_F (ModPanels, TypePickerGridAndMetaKnob)
{
    AutoMod::Ptr blank (new AutoMod());
    BlankModUI picker (blank);
    picker.setSize (300, 200);
    const juce::Point<int> corners[] = {{0, 0}, {101, 0}, {202, 0}, {0, 102}, {101, 102}, {202, 102}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (picker.buttons[i]->getBounds(), juce::Rectangle<int> (corners[i].x, corners[i].y, 97, 97)) << i;
    saveSnapshot (picker, "BlankModUI");

    picker.setSize (600, 100); // sized by the height, centred horizontally
    // The height allows (100 - 4) / 2 = 48 px for each of two rows; three buttons and two gaps of
    // 4 px make 152, so the left margin is 224.
    EXPECT_EQ (picker.buttons[0]->getWidth(), 48);
    EXPECT_EQ (picker.buttons[0]->getX(), (600 - (3 * 48 + 8)) / 2);

    juce::ReferenceCountedObjectPtr<MetaMod> meta (new MetaMod());
    MetaModUI editor (meta.get());
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 400, 400));
    editor.setSize (348, 174);
    // The margins are (348 - 60) / 2 = 144 and (174 - 72) / 2 = 51.
    EXPECT_EQ (editor.knob.getBounds(), juce::Rectangle<int> (144, 51, 60, 72)) << "centred, its caption under the knob";
    EXPECT_TRUE (editor.knob.forceRotary);
    EXPECT_EQ (editor.knob.getMidiParam(), &meta->metaParam);
}

//==================================================================================================
TEST_F (ModPanels, ShowAutomationOpensTheModsWindowFocusedOnTheModulator)
{
    Processor proc ({1, 3, 4});
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setSize (800, 500);

    // Parameter 0 and modulator 1 have to arrive as the panel's focusedParam and focusedMod,
    // through the screen and the window around it.
    proc.p.showAutomation (proc.p.params[0], 1);
    ASSERT_EQ (Screen::getOpenScreens().size(), 1);
    auto* screen = Screen::getOpenScreens().getFirst();
    auto* window = dynamic_cast<SettingsWindow*> (screen->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Mods");
    EXPECT_FLOAT_EQ (window->getScale(), 1.25f);
    auto* panel = dynamic_cast<AutoModLayout*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->focusedMod, 1);
    EXPECT_EQ (panel->focusedParam, 0);
    saveSnapshot (*window, "ModsWindow");

    proc.p.editorBeingDeleted (editor.get());
    // The open screen goes with the editor, so screen, window and panel must not be used from here
    // on.
    editor.reset();
    EXPECT_TRUE (Screen::getOpenScreens().isEmpty()) << "the window's pop-ups close with it";
    // Messages still queued when the editor went are handled here, so that one reaching for a
    // deleted window fails in this test and not in a later one.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

#include "ui/UiTestSupport.h"

#include "editor/ChainUI.h"
#include "editor/CollapsingRow.h"
#include "editor/DynamicControl.h"
#include "editor/PadDetailsRow.h"
#include "editor/PluginRow.h"
#include "editor/Screen.h"
#include "editor/effectRow.h"
#include "host/EffectHost.h"
#include "host/GainProcessor.h"
#include "host/SlotTestProcessors.h"
#include "host/pluginManager.h"
#include "ui/SettingsWindow.h"

#include <future>

using namespace uitest;

namespace
{
// Runs the message loop for a fixed time. It suits checks that something does not happen, where
// there is no condition to wait for; pumpUntil is the choice when a change is expected, because it
// ends on that change.
void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A hosted plug-in stand-in with a number of parameters. */
struct ManyParameters : public hosttest::ScaleProcessor
{
    explicit ManyParameters (int n)
    {
        for (int i = 0; i < n; ++i)
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID ("p" + juce::String (i), 1), "Param " + juce::String (i), 0.0f, 1.0f, 0.5f));
    }
};

/** A hosted stand-in whose description marks it an instrument. */
struct Instrument : public hosttest::ScaleProcessor
{
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        // The base fills the description first and the flag is set afterwards, so the flag has the
        // last word whatever the base writes.
        ScaleProcessor::fillInPluginDescription (d);
        d.isInstrument = true;
    }
};

/** One of the system's own effects whose editor is 300 x 200 and tells whether its processor
    was still alive when the editor went. */
struct SizedEffect : public GainProcessor
{
    // Holds its own share of the processor's flag instead of a reference to the processor, so the
    // destructor can still read it when the processor has already gone.
    struct Editor : public juce::Component
    {
        explicit Editor (SizedEffect& fx)
            : alive (fx.alive)
        {
            setSize (300, 200);
        }
        ~Editor() override { outlivedProcessor = !*alive; }
        std::shared_ptr<bool> alive;
        // Static, because it is read after the editor is destroyed. Each editor's destructor
        // overwrites it and it lasts from test to test, so a test sets it to false before the step
        // it watches.
        static inline bool outlivedProcessor = false;
    };

    // Writes through the shared flag, which is how an editor still open at this moment learns that
    // its processor went first.
    ~SizedEffect() override { *alive = false; }
    juce::Component* createNativeUI() override { return new Editor (*this); }
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

/** A chain that offers custom controls, as a pad chain does. */
struct ChainWithControls : public EffectsHost
{
    // Passes no processor to the base, so the chain stands alone. The names given here decide both
    // how many controls are on offer and which indices createCustomControl accepts.
    explicit ChainWithControls (juce::StringArray controlNames = {"Pad"})
        : EffectsHost (nullptr)
        , names (controlNames)
    {
    }
    juce::StringArray getListOfControls() override { return names; }
    juce::Component* createCustomControl (int index) override
    {
        // Counted and recorded before the range check, so a request for an index that does not
        // exist, such as -1, is still visible to a test.
        ++asked;
        lastAsked = index;
        if (!juce::isPositiveAndBelow (index, names.size()))
            return nullptr;
        // The new component passes to the caller. Its width is read from controlWidth at this
        // moment, so a test that wants another width has to set it before the control is asked
        // for.
        auto* c = new juce::Component (names[index]);
        c->setSize (controlWidth, 80);
        return c;
    }
    juce::StringArray names;
    int controlWidth = 300;
    // The start value -100 differs from -1, which a failed name lookup asks for, so "never asked"
    // and "asked for -1" can be told apart.
    int asked = 0, lastAsked = -100;
};

juce::KeyPress deleteKey()
{
    return juce::KeyPress (juce::KeyPress::deleteKey);
}

/** A mouse release at a point of the component, pressed at another. */
juce::MouseEvent releaseAt (juce::Component& c, juce::Point<float> at, juce::Point<float> pressedAt)
{
    return mouseEventAt (c, at, pressedAt);
}

/** The palette's background, behind the rows of a snapshot. */
struct Canvas : public ColorShiftingComponent
{
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::backgroundColourId)); }
};

/** Shows a component on the palette's background for a snapshot, then hands it back. */
struct Backdrop : public ColorShiftingComponent
{
    // The old parent and bounds are taken in the initialiser list, before the body moves the
    // component; read any later they would describe the backdrop. The parent is kept as a plain
    // pointer and must outlive this object.
    explicit Backdrop (juce::Component& c)
        : content (c)
        , oldParent (c.getParentComponent())
        , oldBounds (c.getBounds())
    {
        // Ten pixels more each way leave a margin of 5 around the content, which sits at (5, 5).
        setSize (c.getWidth() + 10, c.getHeight() + 10);
        addAndMakeVisible (c);
        c.setTopLeftPosition (5, 5);
    }
    ~Backdrop() override
    {
        // Adding the content to its old parent also takes it off the backdrop. Without an old
        // parent it has to be removed explicitly.
        if (oldParent != nullptr)
            oldParent->addAndMakeVisible (content);
        else
            removeChildComponent (&content);
        // Comes after the change of parent, because the saved bounds are relative to the old
        // parent and not to the backdrop.
        content.setBounds (oldBounds);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::backgroundColourId)); }
    juce::Component& content;
    juce::Component* oldParent;
    juce::Rectangle<int> oldBounds;
};

// Fixture of the row tests. Its destructor body runs once the test's local rows and chains are
// destroyed, and before the base fixture is torn down. The final pump lets closing messages arrive
// while that base still exists.
struct Rows : public UiTest
{
    ~Rows() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        PluginWindow::closeAllCurrentlyOpenWindows();
        SettingsWindow::closeAllSettingsWindows();
        Screen::closeAll();
        pump (30);
    }

    /** Loads a processor into a slot through its holder and lets the slot's messages arrive. */
    static void install (PluginReferencer& slot, juce::AudioPluginInstance* p)
    {
        // The slot takes over the processor, so callers pass a new object and never delete it. A
        // pointer they keep is good for comparing only once the slot has been given another
        // effect.
        slot.getPluginEffect()->setPlugin (p);
        pump (30);
    }
};
} // namespace

//==================================================================================================
TEST_F (Rows, ABaseRowCollapsesAndExpandsByClicksOnlyInsideACollapsingRow)
{
    CollapsingRowUI strip (static_cast<EffectsHost*> (nullptr));
    DynamicControl item ("Item");
    // Added as a plain child and not through addToUIList: the strip owns what is in its list, and
    // this item lives on the stack.
    strip.addAndMakeVisible (item);
    item.setBounds (2, 2, 300, 120);
    EXPECT_EQ (item.rememberedWidth, 300);

    // True once the animation has ended, false if it is still running when the wait gives up.
    // Widths may be compared only after this, since they change during the animation.
    const auto waitForRest = [&item] { return pumpUntil ([&item] { return !item.isAnimating(); }); };

    // Released 15 pixels from the press: no click.
    item.mouseUp (releaseAt (item, {19.0f, 50.0f}, {19.0f, 65.0f}));
    EXPECT_FALSE (item.isAnimating());
    // At x 20 the row stays; at 19 it collapses.
    item.mouseUp (releaseAt (item, {20.0f, 50.0f}, {20.0f, 50.0f}));
    EXPECT_FALSE (item.isAnimating());
    item.mouseUp (releaseAt (item, {19.0f, 50.0f}, {19.0f, 50.0f}));
    EXPECT_TRUE (item.isAnimating());
    ASSERT_TRUE (waitForRest());
    EXPECT_EQ (item.getWidth(), DynamicControl::collapsedWidth);
    // Collapsing changes the width by itself, and that must not replace the remembered 300, or the
    // next click would have nothing to expand back to.
    EXPECT_EQ (item.rememberedWidth, 300);
    EXPECT_FALSE (item.resizeCorner.isVisible());

    // A collapsed row expands wherever it is clicked; a second click meanwhile only repaints.
    item.mouseUp (releaseAt (item, {10.0f, 100.0f}, {10.0f, 100.0f}));
    EXPECT_TRUE (item.isAnimating());
    item.mouseUp (releaseAt (item, {5.0f, 5.0f}, {5.0f, 5.0f}));
    ASSERT_TRUE (waitForRest());
    EXPECT_EQ (item.getWidth(), 300);

    // A click that lands on a child of the row does nothing.
    juce::Component child;
    item.addAndMakeVisible (child);
    child.setBounds (0, 0, 20, 20);
    auto onChild = mouseEventAt (child, {5.0f, 5.0f}, {5.0f, 5.0f});
    // The event names the child as its component although the row's handler receives it, which is
    // how a row hears of clicks on its children. The position (5, 5) would count as a click if it
    // were the row's own.
    item.mouseUp (onChild.getEventRelativeTo (&child));
    EXPECT_FALSE (item.isAnimating());

    // Resizing below 50 hides the corner and keeps the remembered width.
    item.setSize (49, 120);
    EXPECT_FALSE (item.resizeCorner.isVisible());
    EXPECT_EQ (item.rememberedWidth, 300);
    item.setSize (260, 49);
    EXPECT_EQ (item.rememberedWidth, 300);
    item.setSize (260, 120);
    EXPECT_EQ (item.rememberedWidth, 260);
    EXPECT_TRUE (item.resizeCorner.isVisible());
    // The corner is 12 pixels square and sits flush in the bottom right: 260 - 12 = 248 and 120 -
    // 12 = 108.
    EXPECT_EQ (item.resizeCorner.getBounds(), juce::Rectangle<int> (248, 108, 12, 12));

    // Outside a collapsing row clicks do nothing.
    juce::Component plain;
    // Adding the item here takes it out of the strip, since a component has one parent at a time.
    // The same click that collapsed it before now has no effect.
    plain.addAndMakeVisible (item);
    item.mouseUp (releaseAt (item, {5.0f, 50.0f}, {5.0f, 50.0f}));
    EXPECT_FALSE (item.isAnimating());
    EXPECT_EQ (item.getWidth(), 260);
}

TEST_F (Rows, ABaseRowConstructionTooltipsAndEnableButton)
{
    DynamicControl loose ("Loose");
    EXPECT_EQ (loose.getComponentID(), "Loose");
    EXPECT_EQ (loose.getBounds(), juce::Rectangle<int> (0, 0, 400, 100));
    EXPECT_EQ (loose.constrainer.getMinimumWidth(), 200);
    EXPECT_EQ (loose.constrainer.getMaximumHeight(), 300);
    EXPECT_EQ (loose.getEffectsHost(), nullptr);
    // A row without a chain still has a referencer, with a name of its own, so effectsRef can be
    // used without a null check while getEffectsHost() may return null.
    EXPECT_EQ (loose.effectsRef->name.toString(), "dynamic item");
    EXPECT_EQ (loose.getTooltip(), "Dynamic Control\n select a control to view");
    EXPECT_FALSE (loose.isInRow());

    EffectsHost chain (nullptr);
    DynamicControl following ("Following", &chain);
    EXPECT_EQ (following.getEffectsHost(), &chain);
    EXPECT_EQ (following.constrainer.getMinimumHeight(), 120);
    EXPECT_EQ (following.constrainer.getMaximumWidth(), 600);

    // The button is given the address of the chain's own enable value, so the chain has to outlive
    // the row; here it is declared first and destroyed last.
    following.addEnableButton (&chain.fxEnable);
    ASSERT_NE (following.enableButton, nullptr);
    EXPECT_EQ (following.enableButton->getName(), "enable");
    EXPECT_EQ (following.enableButton->getBounds(), juce::Rectangle<int> (2, 2, 16, 16));
    EXPECT_TRUE (following.enableButton->isVisible());
    // Hides the button and keeps the object, which is why the pointer can still be used on the
    // next line.
    following.setAlwaysEnabled();
    EXPECT_FALSE (following.enableButton->isVisible());
}

TEST_F (Rows, DeleteTakesAwayOnlyARowThatNobodyElseOwns)
{
    // Without a parent: nothing.
    auto* alone = new DynamicControl ("Alone");
    // A SafePointer turns null when its component is deleted, so it can show a deletion, or the
    // lack of one, without touching freed memory.
    juce::Component::SafePointer<DynamicControl> aloneRef (alone);
    EXPECT_FALSE (alone->keyPressed (deleteKey(), alone));
    pump();
    ASSERT_NE (aloneRef, nullptr);
    delete alone;

    // In a plain parent: removed at once, deleted from the message loop (not inside its callback).
    juce::Component holder;
    auto* row = new DynamicControl ("Row");
    holder.addAndMakeVisible (row);
    juce::Component::SafePointer<DynamicControl> rowRef (row);

    juce::Component child;
    row->addAndMakeVisible (child);
    row->keyPressed (deleteKey(), &child);
    EXPECT_EQ (row->getParentComponent(), &holder) << "a key from a child does nothing";

    // Backspace counts as delete here. The key's origin is the row itself, unlike the call above,
    // where it came from the child.
    row->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey), row);
    EXPECT_EQ (holder.getNumChildComponents(), 0);
    // Off its parent but still alive: keyPressed belongs to this object, so the deletion waits for
    // the loop to run after the call has returned.
    EXPECT_NE (rowRef, nullptr);
    row->removeChildComponent (&child);
    EXPECT_TRUE (pumpUntil ([&] { return rowRef == nullptr; }));

    // Inside a collapsing row, which owns its items: nothing.
    CollapsingRowUI strip (static_cast<EffectsHost*> (nullptr));
    auto* item = new DynamicControl ("Item");
    // From here the strip owns the item. If the row deleted itself, the strip's list would keep a
    // pointer to a dead component and delete it a second time.
    strip.addToUIList (item);
    item->keyPressed (deleteKey(), item);
    pump();
    EXPECT_EQ (item->getParentComponent(), &strip);
}

//==================================================================================================
TEST_F (Rows, TheControlSwitcherLaysItsNameButtonsInColumns)
{
    juce::StringArray names;
    for (int i = 0; i < 10; ++i)
        names.add ("C" + juce::String (i));
    ChainWithControls chain (names);
    ControlsContainer container (&chain);
    EXPECT_EQ (container.getComponentID(), "Controls");
    EXPECT_EQ (container.getName(), "Control");
    ASSERT_EQ (container.nameButtons.size(), 10);

    container.setSize (120, 150);
    for (int i = 0; i < 10; ++i)
    {
        // Six buttons fit in a column: from y 20 they end at 20 + 6 * 21 = 146, within 150, and a
        // seventh would end at 167. Button 7 is therefore in column 1, row 1, at x 90, y 41.
        auto* b = container.nameButtons[i];
        EXPECT_EQ (b->getWidth(), 70);
        EXPECT_EQ (b->getHeight(), 21);
        EXPECT_EQ (b->getX(), i < 6 ? 20 : 90) << i;
        EXPECT_EQ (b->getY(), 20 + 21 * (i % 6)) << i;
        EXPECT_TRUE (b->isVisible());
    }
    // The container sets its own width and ignores the 120 it was given: two columns of 70 with 20
    // on either side make 180.
    EXPECT_EQ (container.getWidth(), 180);
    EXPECT_EQ (container.clearButton.getWidth(), 0);

    // Lower than two rows of buttons: one button per column, never a division by zero.
    for (int h : {43, 30, 10, 0})
    {
        container.setSize (180, h);
        for (auto* b : container.nameButtons)
            EXPECT_GE (b->getHeight(), 1) << h;
        // With one button in each column, button 9 is in column 9, at 20 + 9 * 70 = 650. At height
        // 0 the space under the top 20 pixels is negative, yet a button still has to be at least 1
        // high.
        EXPECT_EQ (container.nameButtons[9]->getX(), 20 + 9 * 70) << h;
    }

    // A name button shows its control; the clear button takes it away again.
    container.setSize (180, 150);
    // triggerClick only posts the click, so its effect cannot be read on the next line and has to
    // be waited for.
    container.nameButtons[3]->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return container.control != nullptr; }));
    EXPECT_EQ (container.getName(), "C3");
    EXPECT_EQ (container.getComponentID(), "C3");
    // The control's 300 plus 25 gives 325. The layout then sizes the control from the container,
    // 325 - 30 = 295 wide and 150 - 25 = 125 high, so its own 300 x 80 does not last.
    EXPECT_EQ (container.getWidth(), 325);
    EXPECT_EQ (container.control->getBounds(), juce::Rectangle<int> (20, 20, 295, 125));
    EXPECT_EQ (container.clearButton.getBounds(), juce::Rectangle<int> (308, 2, 15, 15));
    EXPECT_FALSE (container.nameButtons[0]->isVisible());

    container.clearButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return container.control == nullptr; }));
    EXPECT_EQ (container.getName(), "Control");
    // The ID keeps the name of the last control while the name returns to "Control". To tell
    // whether a control is showing, look at the name or the pointer and not at the ID.
    EXPECT_EQ (container.getComponentID(), "C3");
}

TEST_F (Rows, TheControlSwitcherFindsControlsByNameAndTakesDelete)
{
    ChainWithControls chain ({"Pad", "Keys"});
    ControlsContainer container (&chain);

    // The String is spelled out to choose the lookup by name; there is also a version that takes
    // an index, used further down.
    container.setControlToView (juce::String ("keys"));
    EXPECT_EQ (chain.lastAsked, -1) << "only a case-insensitive match: the chain is asked for -1";
    EXPECT_EQ (container.control, nullptr);

    container.setControlToView (juce::String ("Keys"));
    ASSERT_NE (container.control, nullptr);
    EXPECT_EQ (container.getName(), "Keys");
    // An unknown name is not ignored: it takes away the control that was showing and leaves the
    // container empty.
    container.setControlToView (juce::String ("Nothing"));
    EXPECT_EQ (container.control, nullptr);
    EXPECT_EQ (container.getName(), "Control");

    // Delete: with a control it only clears; empty inside a collapsing row it is used and does
    // nothing; empty elsewhere it takes the container away.
    container.setControlToView (1);
    EXPECT_TRUE (container.keyPressed (deleteKey(), &container));
    EXPECT_EQ (container.control, nullptr);
    EXPECT_FALSE (container.keyPressed (juce::KeyPress ('a'), &container));

    CollapsingRowUI strip (static_cast<EffectsHost*> (nullptr));
    auto* owned = new ControlsContainer (&chain);
    strip.addToUIList (owned);
    // Returning true ends the key's journey, so it does not travel on to the parents even though
    // nothing was removed.
    EXPECT_TRUE (owned->keyPressed (deleteKey(), owned));
    pump();
    EXPECT_EQ (owned->getParentComponent(), &strip);

    juce::Component holder;
    auto* loose = new ControlsContainer (&chain);
    holder.addAndMakeVisible (loose);
    juce::Component::SafePointer<ControlsContainer> looseRef (loose);
    EXPECT_TRUE (loose->keyPressed (deleteKey(), loose));
    EXPECT_TRUE (pumpUntil ([&] { return looseRef == nullptr; }));

    // A container built on a control follows no chain and shows it.
    auto* control = new juce::Component ("Solo");
    control->setSize (200, 100);
    ControlsContainer single (control);
    EXPECT_EQ (single.getEffectsHost(), nullptr);
    EXPECT_EQ (single.control.get(), control);
    EXPECT_EQ (single.getName(), "Solo");
}

TEST_F (Rows, ControlSwitcherSnapshot)
{
    ChainWithControls chain ({"Pad", "Keys", "Faders", "Curves"});
    chain.setDisplayName ("Synth Effects");
    ControlsContainer empty (&chain);
    empty.setSize (120, 150);

    ChainWithControls showing ({"Pad"});
    // Must precede setControlToView, which is when the chain creates the component and reads this
    // width.
    showing.controlWidth = 150;
    ControlsContainer full (&showing);
    full.setSize (120, 150);
    full.setControlToView (0);

    Canvas both;
    // Widths are read back from the containers because they choose them in their own layout. The
    // extra 30 is 5 on the left, 20 between the two and 5 on the right.
    both.setSize (empty.getWidth() + full.getWidth() + 30, 160);
    both.addAndMakeVisible (empty);
    both.addAndMakeVisible (full);
    empty.setTopLeftPosition (5, 5);
    full.setTopLeftPosition (empty.getRight() + 20, 5);
    saveSnapshot (both, "ControlsContainer");
}

//==================================================================================================
TEST_F (Rows, ASlotRowShowsAHostedPluginsParametersInTwoLines)
{
    EffectsHost chain (nullptr);
    auto slot = chain.getPluginRef (0);
    install (*slot, new ManyParameters (10));

    EffectRowUI row (slot.get());
    row.setSize (250, 150);
    // At 250 x 150 there is room for two lines of four cells, 50 wide and 60 apart. Slider 5 is in
    // column 1 of the second line, at x 25 + 50 = 75 and y 95.
    ASSERT_EQ (row.quickControls.size(), 8) << "no slider is made for parameters 8 and 9";
    for (int i = 0; i < 8; ++i)
    {
        auto* s = row.quickControls[i];
        EXPECT_EQ (s->getBounds(), juce::Rectangle<int> (25 + 50 * (i % 4), i < 4 ? 35 : 95, 45, 35)) << i;
        EXPECT_EQ (s->getName(), "Param " + juce::String (i));
    }
    // The buttons and the meter are placed from the right and bottom edges: 250 - 17 = 233, 250 -
    // 32 = 218, and the meter at 250 - 15 = 235 and 150 - 50 = 100.
    EXPECT_EQ (row.loadButton.getBounds(), juce::Rectangle<int> (233, 2, 15, 15));
    EXPECT_EQ (row.viewButton.getBounds(), juce::Rectangle<int> (218, 2, 15, 15));
    EXPECT_EQ (row.levelMeter.getBounds(), juce::Rectangle<int> (235, 100, 10, 40));
    EXPECT_EQ (row.getName(), "Scale");

    row.setSize (500, 150);
    // The sliders depend on the size: the wider row makes the two that were missing. Slider 4
    // moves from x 25 to 230, five more than the plain pitch of 25 + 4 * 50 = 225 gives, and
    // slider 5 is 50 further on.
    ASSERT_EQ (row.quickControls.size(), 10);
    for (auto* s : row.quickControls)
        EXPECT_TRUE (s->isVisible());
    EXPECT_EQ (row.quickControls[4]->getX(), 230);
    EXPECT_EQ (row.quickControls[5]->getX(), 280);

    // The automation button widens the row by 250 and narrows it again.
    row.automationButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (row.getWidth(), 750);
    row.automationButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (row.getWidth(), 500);

    // Too low for a slider cell: none shows.
    for (int h : {51, 40, 10})
    {
        row.setSize (250, h);
        for (auto* s : row.quickControls)
            EXPECT_FALSE (s->isVisible()) << h;
    }
}

TEST_F (Rows, ASlotRowHoldsItsEffectsEditorAndLetsGoBeforeTheEffectGoes)
{
    EffectsHost chain (nullptr);
    auto slot = chain.getPluginRef (0);
    auto* first = new SizedEffect();
    install (*slot, first);

    EffectRowUI row (slot.get());
    ASSERT_NE (row.getEffectEditor(), nullptr);
    EXPECT_EQ (row.getEditorProcessor(), first);
    // The row takes its size from the editor, 20 more each way than 300 x 200. The limits follow
    // from the editor too: 210 x 140 is 0.7 times its size and 600 x 400 is twice its size.
    EXPECT_EQ (row.getBounds(), juce::Rectangle<int> (0, 0, 320, 220));
    EXPECT_EQ (row.constrainer.getMinimumWidth(), 210);
    EXPECT_EQ (row.constrainer.getMinimumHeight(), 140);
    EXPECT_EQ (row.constrainer.getMaximumWidth(), 600);
    EXPECT_EQ (row.constrainer.getMaximumHeight(), 400);
    // Inside the row the editor is fitted to what is left, 320 - 40 = 280 by 220 - 30 = 190, so it
    // ends up smaller than the size it asked for.
    EXPECT_EQ (row.getEffectEditor()->getBounds(), juce::Rectangle<int> (20, 22, 280, 190));
    EXPECT_TRUE (EffectRowUI::getLiveRows().contains (&row));
    EXPECT_TRUE (row.presetSelector.isVisible());
    EXPECT_EQ (row.getComponentID(), "Effect0");

    // Replacing the effect: the row drops the old editor before the old effect goes and keeps the
    // new effect loaded (nothing asks the slot to unload again).
    SizedEffect::Editor::outlivedProcessor = false;
    auto* second = new SizedEffect();
    install (*slot, second);
    EXPECT_FALSE (SizedEffect::Editor::outlivedProcessor);
    EXPECT_TRUE (slot->isLoaded());
    EXPECT_EQ (slot->getPluginEffect()->getPlugin(), second);
    EXPECT_EQ (row.getEditorProcessor(), second);
    // A second, longer wait gives a late unload message the chance to arrive; checking straight
    // after the replacement could miss it.
    pump (50);
    EXPECT_TRUE (slot->isLoaded());

    // Replaced from another thread: the old effect goes on the message thread, after its editor.
    auto* third = new SizedEffect();
    // The message loop keeps running while the worker replaces the effect. Blocking on the future
    // here could hang both threads if the worker needs the message thread.
    auto replacing = std::async (std::launch::async, [&] { slot->getPluginEffect()->setPlugin (third); });
    ASSERT_TRUE (pumpUntil ([&] { return replacing.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }));
    // The old effect may be gone by now, so its pointer is only compared and not followed. The
    // condition also holds during a moment in which the row has no editor.
    ASSERT_TRUE (pumpUntil ([&] { return row.getEditorProcessor() != second; }));
    EXPECT_FALSE (SizedEffect::Editor::outlivedProcessor);

    // Delete on the row removes the effect and keeps the row.
    ShownOnDesktop shown (row);
    row.grabKeyboardFocus();
    if (row.hasKeyboardFocus (false))
    {
        EXPECT_TRUE (row.keyPressed (deleteKey(), &row));
        ASSERT_TRUE (pumpUntil ([&] { return !slot->isLoaded(); }));
    }
    else
    {
        row.unloadEffect();
        ASSERT_TRUE (pumpUntil ([&] { return !slot->isLoaded(); }));
    }
    EXPECT_FALSE (SizedEffect::Editor::outlivedProcessor);
    EXPECT_EQ (row.getEffectEditor(), nullptr);
    EXPECT_FALSE (EffectRowUI::getLiveRows().contains (&row));
    EXPECT_FALSE (row.loadButton.getToggleState());
    EXPECT_FALSE (row.presetSelector.isVisible());
    EXPECT_EQ (row.getName(), "Effect");
    EXPECT_FALSE (row.keyPressed (deleteKey(), &row.loadButton)) << "a key from a child is not used";
}

TEST_F (Rows, PresetButtonsOpenTheirPanelsOnlyForTheSystemsOwnEffects)
{
    EffectsHost chain (nullptr);
    auto hostedSlot = chain.getPluginRef (0);
    auto nativeSlot = chain.getPluginRef (1);
    install (*hostedSlot, new ManyParameters (2));
    install (*nativeSlot, new GainProcessor());
    EffectRowUI hosted (hostedSlot.get()), native (nativeSlot.get());
    EXPECT_EQ (native.getTooltip(), "Effect Control\nAdd an effect here");
    // The qualified name calls the base version, past the override that the effect row uses for
    // its own tooltip.
    EXPECT_EQ (hosted.PluginRow::getTooltip(), "Plugin Row");

    hosted.browseButton.triggerClick();
    hosted.saveButton.triggerClick();
    // That no panel opens can only be shown by giving one time to appear.
    pump (50);
    EXPECT_TRUE (Screen::getOpenScreens().isEmpty());

    native.browseButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return Screen::getOpenScreens().size() == 1; }));
    auto* window = dynamic_cast<SettingsWindow*> (Screen::getOpenScreens().getFirst()->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Gain Presets");
    EXPECT_EQ (window->getScale(), 1.25f);
    // Closed here while the effect, its slot and the row still exist; the fixture would close it
    // only after they are gone.
    Screen::closeAll();
}

TEST_F (Rows, APluginRowOfAnInstrumentDarkensTowardsItsRightEdge)
{
    EffectsHost chain (nullptr);
    auto effectSlot = chain.getPluginRef (0);
    auto instrumentSlot = chain.getPluginRef (1);
    install (*effectSlot, new hosttest::ScaleProcessor());
    install (*instrumentSlot, new Instrument());

    PluginRow effect ("Row", effectSlot.get()), instrument ("Row", instrumentSlot.get());
    EXPECT_EQ (instrument.getTooltip(), "Plugin Row");
    EXPECT_EQ (instrument.getEffectsHost(), &chain);
    Canvas canvas;
    canvas.setSize (420, 110);
    // Both rows start at the canvas origin; the instrument row is moved right afterwards so that
    // they stand side by side with a gap of 10.
    for (auto* row : {&effect, &instrument})
    {
        canvas.addAndMakeVisible (row);
        row->setSize (200, 100);
    }
    instrument.setTopLeftPosition (210, 0);
    const auto image = render (canvas);
    // The samples at x 190 and 400 are the same spot in their rows, since 400 - 210 = 190, so the
    // two rows can be compared directly. The one at 215 is 5 pixels into the instrument row.
    const auto plainRight = image.getPixelAt (190, 60).getBrightness();
    const auto instrumentLeft = image.getPixelAt (215, 60).getBrightness();
    const auto instrumentRight = image.getPixelAt (400, 60).getBrightness();
    EXPECT_LT (instrumentRight, plainRight);
    EXPECT_LT (instrumentRight, instrumentLeft);
}

TEST_F (Rows, ClearingRowsForAProcessorOnlyDropsTheirEditors)
{
    EffectsHost chain (nullptr);
    auto slot = chain.getPluginRef (0);
    auto* fx = new SizedEffect();
    install (*slot, fx);
    EffectRowUI row (slot.get());
    // Slot 1 is made by asking for it and stays empty. It is the counterpart for the null call
    // below and for the count of live rows at the end.
    EffectRowUI other (chain.getPluginRef (1).get());
    ASSERT_NE (row.getEffectEditor(), nullptr);

    EffectRowUI::clearEffectRowsFor (nullptr);
    EXPECT_NE (row.getEffectEditor(), nullptr) << "null touches only rows of empty slots";

    EffectRowUI::clearEffectRowsFor (fx);
    // The result is not used here, because the check on the editor below reports a timeout with a
    // clearer message.
    pumpUntil ([&] { return row.getEffectEditor() != nullptr; });
    EXPECT_TRUE (slot->isLoaded()) << "the slot is not asked to remove its effect again";
    EXPECT_NE (row.getEffectEditor(), nullptr) << "a refresh on a still-loaded slot shows the editor again";
    // Only the row with a loaded effect counts as live; the one on the empty slot exists but is
    // not in the list.
    EXPECT_EQ (EffectRowUI::getLiveRows().size(), 1);
}

TEST_F (Rows, TheLoadButtonRemovesAnEffectOrOffersTheMenu)
{
    EffectsHost chain (nullptr);
    auto slot = chain.getPluginRef (0);
    install (*slot, new GainProcessor());
    EffectRowUI row (slot.get());
    ShownOnDesktop shown (row);

    row.loadButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !slot->isLoaded(); }));
    // dismissAllActiveMenus returns whether a menu was open, so it serves as the check here and
    // again after the second click.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu for a loaded slot";

    row.setSize (250, 150);
    row.loadButton.triggerClick();
    // The menu opens asynchronously, as a modal window (seconds on a display many tests share).
    pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 30000);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    const auto menu = row.buildEffectMenu();
    std::vector<juce::String> texts;
    // The iterator stays on the top level and does not enter submenus, so the last text is the
    // last entry of the main menu.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.push_back (it.getItem().text);
    ASSERT_GE (texts.size(), 2u);
    EXPECT_EQ (texts.back(), "Sort By");
}

TEST_F (Rows, TheMenuCallbackAndTheSlotItHoldsWhileTheMenuIsOpen)
{
    // The sort order is static and shared by all slots, so it is saved here and put back below, or
    // later tests would see the changed order.
    const auto before = PluginReferencer::getSortBy();
    auto chain = std::make_unique<EffectsHost> (nullptr);
    PluginReferencer::Ptr slot = chain->getPluginRef (0);

    EffectRowUI::myMenuCallback (1002, slot.get());
    EXPECT_EQ (PluginReferencer::getSortBy(), juce::KnownPluginList::sortByCategory);
    // 0 is what a popup menu reports when it is dismissed without a choice. Neither it, nor the
    // other numbers here, nor a null slot may load anything.
    EffectRowUI::myMenuCallback (0, slot.get());
    EffectRowUI::myMenuCallback (204, slot.get());
    EffectRowUI::myMenuCallback (12345, slot.get());
    EffectRowUI::myMenuCallback (7, nullptr);
    pump();
    EXPECT_FALSE (slot->isLoaded());
    PluginReferencer::setSortBy (before);

    // The open menu keeps its slot alive after the row and the chain are gone.
    juce::WeakReference<PluginReferencer> watched (slot.get());
    {
        auto row = std::make_unique<EffectRowUI> (slot.get());
        row->setSize (250, 150);
        ShownOnDesktop shown (*row);
        // Drops the test's own hold. The row, the chain and the open menu remain as holders, and
        // the first two go before the check, which leaves the menu alone.
        slot = nullptr;
        row->loadButton.triggerClick();
        // The menu opens asynchronously, as a modal window: on a display shared by many tests at once
        // that can take seconds.
        ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 30000));
        chain.reset();
    }
    EXPECT_NE (watched.get(), nullptr);
    // Dismissing ends the menu, but its callback and the slot it holds are released by a later
    // message, so the release is waited for.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (pumpUntil ([&] { return watched.get() == nullptr; }));
}

TEST_F (Rows, ARowOutlivesItsChainAndLetsGoOfTheEffectFirstWhenItGoes)
{
    auto chain = std::make_unique<EffectsHost> (nullptr);
    auto slot = chain->getPluginRef (0);
    install (*slot, new SizedEffect());
    auto row = std::make_unique<EffectRowUI> (slot.get());
    // With the test's hold gone, the row is what keeps the slot and its effect alive once the
    // chain is destroyed.
    slot = nullptr;
    EXPECT_EQ (row->getEffectsHost(), chain.get());

    chain.reset();
    EXPECT_EQ (row->getEffectsHost(), nullptr);
    // Laying out must work with no chain. There is nothing to compare; the call only has to come
    // through.
    row->resized();

    SizedEffect::Editor::outlivedProcessor = false;
    // The row's end also releases the slot and with it the effect, so the row has to delete its
    // editor before it lets go of the slot.
    row.reset();
    EXPECT_FALSE (SizedEffect::Editor::outlivedProcessor);
    EXPECT_TRUE (EffectRowUI::getLiveRows().isEmpty());
}

TEST_F (Rows, SlotRowSnapshot)
{
    EffectsHost chain (nullptr);
    chain.setDisplayName ("Synth Effects");
    auto emptySlot = chain.getPluginRef (0);
    auto gainSlot = chain.getPluginRef (1);
    install (*gainSlot, new GainProcessor());

    EffectRowUI empty (emptySlot.get()), gain (gainSlot.get());
    empty.setSize (250, 150);
    gain.setSize (250, 150);
    EXPECT_EQ (gain.getName(), "Gain");

    Canvas both;
    // The width is 5 + 250 + 10 + 250 + 5 = 520, which puts the second row at x 265.
    both.setSize (520, 160);
    both.addAndMakeVisible (empty);
    both.addAndMakeVisible (gain);
    empty.setTopLeftPosition (5, 5);
    gain.setTopLeftPosition (265, 5);
    saveSnapshot (both, "EffectRowUI");
}

//==================================================================================================
TEST_F (Rows, TheCollapsingRowLaysItsItemsSideBySide)
{
    juce::Component wide;
    wide.setSize (1000, 120);
    CollapsingRowUI strip (static_cast<EffectsHost*> (nullptr));
    EXPECT_EQ (strip.getName(), "collapsing row");
    wide.addAndMakeVisible (strip);
    strip.setSize (100, 100);
    for (int w : {50, 200, 200})
    {
        auto* c = new juce::Component();
        c->setSize (w, 30);
        strip.addToUIList (c);
    }
    // Each position builds on the item before: 2 + 50 + 4 = 56, then 56 + 200 + 2 = 258. The add
    // button follows 14 pixels after the last item, at 458 + 14 = 472, centred at (100 - 20) / 2 =
    // 40, and the strip ends 14 pixels after it, at 506.
    EXPECT_EQ (strip.getItem (0)->getBounds(), juce::Rectangle<int> (2, 2, 50, 98));
    EXPECT_EQ (strip.getItem (1)->getBounds(), juce::Rectangle<int> (56, 0, 200, 98));
    EXPECT_EQ (strip.getItem (2)->getBounds(), juce::Rectangle<int> (258, 0, 200, 98));
    EXPECT_EQ (strip.getAddButton().getBounds(), juce::Rectangle<int> (472, 40, 20, 20));
    EXPECT_EQ (strip.getWidth(), 506);
    EXPECT_EQ (strip.getAddButton().getTooltip(), "Add\nAdd another effect to this chain");

    juce::Component narrow;
    narrow.setSize (400, 120);
    narrow.addAndMakeVisible (strip);
    // A change of parent does not change the strip's size, so the layout is run by hand. The
    // strip's 506 do not fit into 400, and the items come out 90 high instead of 98.
    strip.resized();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (strip.getItem (i)->getHeight(), 90);
}

TEST_F (Rows, TheCollapsingRowBuildsAChainAndRemembersItsItemsWidths)
{
    EffectsHost chain (nullptr);
    chain.setDisplayName ("Synth Effects");
    for (int i = 0; i < 4; ++i)
        chain.getPluginRef (i);
    install (*chain.getPluginRef (0), new GainProcessor());

    juce::Component parent;
    parent.setSize (2000, 200);
    CollapsingRowUI strip (&chain);
    parent.addAndMakeVisible (strip);
    strip.setSize (100, 160);
    // The mix panel comes first, the control switcher second, then a row for each of the four
    // slots, so slot n is item n + 2.
    ASSERT_EQ (strip.getNumItems(), 6);
    EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (strip.getItem (0)), nullptr);
    EXPECT_NE (dynamic_cast<ControlsContainer*> (strip.getItem (1)), nullptr);
    EXPECT_NE (dynamic_cast<EffectRowUI*> (strip.getItem (5)), nullptr);
    EXPECT_EQ (strip.getEffectsHost(), &chain);
    {
        Backdrop backdrop (strip);
        saveSnapshot (backdrop, "CollapsingRowUI");
    }

    // Slot row 2 resized by its user comes back at that width.
    strip.getItem (3)->setSize (300, strip.getItem (3)->getHeight());
    strip.rebuildRowItems();
    // The item is fetched again because a rebuild may replace the components; a pointer from
    // before it must not be used.
    EXPECT_EQ (strip.getItem (3)->getWidth(), 300);

    // The add button appends a slot and its row.
    strip.getAddButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return chain.getNumSlots() == 5; }));
    ASSERT_EQ (strip.getNumItems(), 7);
    auto* added = dynamic_cast<EffectRowUI*> (strip.getItem (6));
    ASSERT_NE (added, nullptr);
    EXPECT_EQ (added->slot.get(), chain.getSlot (4).get());
    EXPECT_LT (added->getRight(), strip.getAddButton().getX());
}

TEST_F (Rows, ItemsReleasedOutsideTheWindowTearOff)
{
    EffectsHost chain (nullptr);
    chain.getPluginRef (0);
    install (*chain.getPluginRef (0), new GainProcessor());

    juce::Component window;
    window.setSize (800, 200);
    CollapsingRowUI strip (&chain);
    window.addAndMakeVisible (strip);
    strip.setSize (100, 150);
    ShownOnDesktop shown (window);

    auto* controls = strip.getItem (1);
    auto* slotRow = strip.getItem (2);
    const juce::Point<float> pressed (30.0f, 30.0f);
    // 5000 pixels to the right is far beyond the 800-pixel window, while the 40 of the first
    // release stay inside it.
    const auto outside = pressed + juce::Point<float> (5000.0f, 0.0f);

    // Released inside the window: nothing.
    strip.mouseUp (mouseEventAt (*controls, pressed + juce::Point<float> (40.0f, 0.0f), pressed));
    EXPECT_EQ (SettingsWindow::openSettingsWindows.size(), 0);

    // The strip handles the release on behalf of its items: the event's component tells it which
    // one was dragged. A slot row opens a plug-in window, the control switcher a settings window.
    strip.mouseUp (mouseEventAt (*slotRow, outside, pressed));
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 1);

    strip.mouseUp (mouseEventAt (*controls, outside, pressed));
    ASSERT_EQ (SettingsWindow::openSettingsWindows.size(), 1);
    auto* floating = SettingsWindow::openSettingsWindows.getFirst();
    EXPECT_EQ (floating->getTitle(), "Control");
    EXPECT_NE (dynamic_cast<ControlsContainer*> (floating->getContent()), nullptr);
    EXPECT_EQ (dynamic_cast<ControlsContainer*> (floating->getContent())->getEffectsHost(), &chain);
}

TEST_F (Rows, AControlsViewListsTheChainsControls)
{
    EffectsHost plain (nullptr);
    EffectsReferencer::Ptr ref (new EffectsReferencer (&plain));
    ControlsView view (ref.get());
    EXPECT_EQ (view.getName(), "controls view");
    EXPECT_EQ (view.getNumContainers(), 0);

    // Declared after the view and the referencer, so this chain is destroyed first while both
    // still follow it.
    ChainWithControls chain ({"Pad", "Keys"});
    chain.controlWidth = 100;
    // The view learns of the new chain by message. controlWidth is set before this because the
    // controls are created as a result of it.
    ref->setEffectsHost (&chain);
    ASSERT_TRUE (pumpUntil ([&] { return view.getNumContainers() == 2; }));
    view.setSize (300, 400);
    EXPECT_EQ (view.getContainer (0)->getName(), "Pad");
    EXPECT_EQ (view.getContainer (1)->getName(), "Keys");
    EXPECT_EQ (view.getContainer (1)->getHeight(), 20);
    EXPECT_EQ (view.getContainer (0)->getBounds().getX(), 5);
    // 5 pixels on either side leave 300 - 10 = 290; the same 5 separate one container from the
    // next.
    EXPECT_EQ (view.getContainer (0)->getWidth(), 290);
    EXPECT_EQ (view.getContainer (1)->getY(), view.getContainer (0)->getBottom() + 5);
    // The containers share the view's referencer object and do not hold one each.
    EXPECT_EQ (view.getContainer (0)->effectsRef.get(), ref.get());
}

//==================================================================================================
TEST_F (Rows, TheDetailsRowFollowsTheFocusUnlessLocked)
{
    GainProcessor a, b;
    // Each processor needs to be a master before it is asked for its chain, which is what the row
    // follows when that processor gets the focus.
    a.setAsMasterProcessor (true);
    b.setAsMasterProcessor (true);
    auto* chainA = a.getEffectsHost();
    auto* chainB = b.getEffectsHost();
    chainB->setName ("My.Chain 2");

    EffectsReferencer::Ptr ref (new EffectsReferencer());
    PadDetailsRow row (ref.get());
    EXPECT_EQ (row.getName(), "details row ");
    // The ID is a fixed prefix plus the referencer's name with characters such as spaces and dots
    // left out: "dynamic item" gives "dynamicitem", and "My.Chain 2" below gives "MyChain2".
    EXPECT_EQ (row.getComponentID(), "PadDetailsRowdynamicitem");
    // The viewport keeps a pixel of margin at the right as at the bottom; it places the collapsing
    // row at its own scroll origin, whatever x the row is given.
    EXPECT_EQ (row.getViewport().getBounds(), juce::Rectangle<int> (22, 2, 377, 117));
    EXPECT_EQ (row.getLockButton().getBounds(), juce::Rectangle<int> (2, 4, 18, 18));
    EXPECT_EQ (row.getCollapsingRow().getHeight(), 117);
    EXPECT_FALSE (row.resizeCorner.isVisible());
    EXPECT_TRUE (row.keyPressed (juce::KeyPress ('x'), &row));

    shared->setFocused (&a);
    ASSERT_TRUE (pumpUntil ([&] { return row.getCollapsingRow().getEffectsHost() == chainA; }));
    shared->setFocused (&b);
    ASSERT_TRUE (pumpUntil ([&] { return row.getCollapsingRow().getEffectsHost() == chainB; }));
    EXPECT_EQ (row.getComponentID(), "PadDetailsRowMyChain2");

    // An idle row rebuilds nothing.
    auto* firstItem = row.getCollapsingRow().getItem (0);
    pump (250);
    EXPECT_EQ (row.getCollapsingRow().getItem (0), firstItem);

    row.getLockButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ref->locked; }));
    shared->setFocused (&a);
    // The followed chain and the shown chain are separate. Under a lock the first still moves with
    // the focus while the strip stays on the second.
    ASSERT_TRUE (pumpUntil ([&] { return row.getFollowedChain() == chainA; }));
    EXPECT_EQ (row.getCollapsingRow().getEffectsHost(), chainB);

    row.getLockButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !ref->locked; }));
    pump (250);
    EXPECT_EQ (row.getCollapsingRow().getEffectsHost(), chainB) << "unlocking does not switch at once";
    // The first processor still has the focus, so setting it again would be no change. Going to
    // the other and back gives the row a fresh focus change to act on.
    shared->setFocused (&b);
    ASSERT_TRUE (pumpUntil ([&] { return row.getFollowedChain() == chainB; }));
    shared->setFocused (&a);
    ASSERT_TRUE (pumpUntil ([&] { return row.getCollapsingRow().getEffectsHost() == chainA; }));

    // The two processors are locals about to be destroyed, and the shared state outlives them, so
    // it must not keep a pointer to one.
    shared->setFocused (nullptr);
}

TEST_F (Rows, AKnownEffectDroppedOnTheDetailsRowLoadsIntoItsChain)
{
    EffectsHost chain (nullptr);
    chain.setDisplayName ("Synth Effects");
    install (*chain.getPluginRef (0), new GainProcessor());
    PadDetailsRow row (&chain);
    EXPECT_EQ (row.getComponentID(), "Control8");

    juce::String gainId;
    for (const auto& d : shared->knownPluginList.getTypes())
        if (d.name == "Gain" && d.category == "Native")
            gainId = d.createIdentifierString();
    ASSERT_TRUE (gainId.isNotEmpty());

    // The dropped description is read as a plug-in identifier. One that matches no known plug-in
    // adds no slot, so the chain is not left with an empty one.
    row.itemDropped ({"not a plug-in", nullptr, {}});
    EXPECT_EQ (chain.getNumSlots(), 1);
    row.itemDropped ({gainId, nullptr, {}});
    // The count has to be tested first: getPluginRef (1) would create the second slot by itself
    // and make the check meaningless.
    ASSERT_TRUE (pumpUntil ([&] { return chain.getNumSlots() == 2 && chain.getPluginRef (1)->isLoaded(); }));
    EXPECT_EQ (chain.getEffect (1)->getName(), "Gain");

    // No processor is given the focus in this test, so the strip is handed the chain directly
    // before the picture is taken.
    row.getCollapsingRow().setEffectsHost (&chain);
    saveSnapshot (row, "PadDetailsRow");
}

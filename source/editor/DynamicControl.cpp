/*
 * Draws and runs the panels that stand in an effects row: a base that collapses, expands and can
 * be taken away, and a switcher built on it that shows either one button per control name or a
 * single control. A click goes from mouseUp to animateTo, whose steps come back through resized;
 * rememberedWidth, updated there only at rest, is what a collapsed panel opens to. In the
 * switcher, whether control is null decides what resized lays out and what Delete does. The chain
 * is reached through effectsRef, which followReference can swap for another reference.
 */
#include "editor/DynamicControl.h"

#include "editor/CollapsingRow.h"
#include "host/EffectHost.h"
#include "ui/SettingsWindow.h"

namespace
{
const juce::Colour goldenrod{0xffdaa520};

bool isDeleteKey (const juce::KeyPress& key)
{
    // These key presses carry no modifiers, so Shift+Delete, for one, does not match.
    return key == juce::KeyPress (juce::KeyPress::deleteKey) || key == juce::KeyPress (juce::KeyPress::backspaceKey);
}

// Null when the default look and feel is not a StyleSheet; callers then go without icons.
StyleSheet* defaultStyle()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}
} // namespace

//==================================================================================================
DynamicControl::DynamicControl (juce::String name)
{
    setName (name);
    setComponentID (name);
    effectsRef = new EffectsReferencer();
    rememberedWidth = 400;

    {
        const juce::MessageManagerLock mml;
        addMouseListener (this, true);
        setRepaintsOnMouseActivity (true);
        setFocusContainerType (FocusContainerType::keyboardFocusContainer);
        setWantsKeyboardFocus (true);
        setInterceptsMouseClicks (true, false);
        setMouseClickGrabsKeyboardFocus (true);
        addKeyListener (this);
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        // The limits bind drags of the resize corner only. The animator and setSize do not consult
        // the constrainer, which is how a row can shrink to 20 pixels despite a minimum of 200.
        constrainer.setSizeLimits (200, 100, 500, 300);
        addAndMakeVisible (resizeCorner);
        resizeCorner.setWantsKeyboardFocus (false);
        setSize (400, 100);
        setBaseColorShift (baseHueShift, 1.05f);
    }
}

DynamicControl::DynamicControl (juce::String name, EffectsHost* host)
{
    effectsRef = new EffectsReferencer (host);
    setName (name);
    setComponentID (name);
    constrainer.setSizeLimits (200, 120, 600, 400);
    addAndMakeVisible (resizeCorner);

    removeMouseListener (this);
    addMouseListener (this, true);
    setRepaintsOnMouseActivity (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    rememberedWidth = 400;
    setSize (400, 100);
    setBaseColorShift (baseHueShift, 1.01f);
}

DynamicControl::~DynamicControl()
{
    // Stops without jumping to the target, so no last resize runs while the row is being
    // destroyed.
    animator.cancelAllAnimations (false);
    removeKeyListener (this);
    removeMouseListener (this);
}

//==================================================================================================
juce::String DynamicControl::getTooltip()
{
    return "Dynamic Control\n select a control to view";
}

EffectsHost* DynamicControl::getEffectsHost()
{
    return effectsRef != nullptr ? effectsRef->getEffectsHost() : nullptr;
}

void DynamicControl::setAlwaysEnabled()
{
    // Hides the button that exists now; one added later by addEnableButton is visible again.
    if (enableButton != nullptr)
        enableButton->setVisible (false);
}

void DynamicControl::addEnableButton (MidiParam* parameter)
{
    // Assigning destroys any earlier button, and a destroyed component leaves its parent by
    // itself. The resized call below gives the new one its place.
    enableButton = std::make_unique<VM_Button> (parameter);
    enableButton->setColour (juce::TextButton::buttonColourId, goldenrod.withAlpha (0.0f));
    enableButton->setColour (juce::TextButton::buttonOnColourId, goldenrod.withAlpha (0.75f));
    enableButton->setAlwaysOnTop (true);
    enableButton->setName ("enable");
    addAndMakeVisible (*enableButton);
    resized();
}

bool DynamicControl::isInRow() const
{
    return dynamic_cast<CollapsingRowUI*> (getParentComponent()) != nullptr;
}

bool DynamicControl::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Returns false even when the key takes the row away, so the key counts as unused and can
    // travel on.
    if (originatingComponent == this && isDeleteKey (key))
        deleteSoon();
    return false;
}

bool DynamicControl::deleteSoon()
{
    auto* parent = getParentComponent();
    if (parent == nullptr || isInRow())
        return false;

    // A floating window owns its content and closes (deleting it) when the content hides.
    if (dynamic_cast<SettingsWindow*> (parent) != nullptr)
    {
        setVisible (false);
        return true;
    }

    // Taken out first, so the row vanishes at once and the parent keeps no pointer to it while the
    // delete is pending.
    parent->removeChildComponent (this);
    juce::Component::SafePointer<DynamicControl> self (this);
    // If something else deletes the row before the message runs, the safe pointer is null and the
    // delete does nothing.
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
    return true;
}

//==================================================================================================
void DynamicControl::mouseDown (const juce::MouseEvent&)
{
    // The row also listens to its nested children, so a press on one of them focuses the chain as
    // well.
    if (auto* chain = getEffectsHost())
        chain->focus();
}

void DynamicControl::mouseUp (const juce::MouseEvent& e)
{
    // Up to 14 pixels of travel still count as a click; from 15 on, CollapsingRowUI takes the
    // gesture for a drag.
    if (e.getDistanceFromDragStart() > 14)
        return;
    auto* row = dynamic_cast<CollapsingRowUI*> (getParentComponent());
    if (row == nullptr || e.eventComponent != this)
        return;

    // Clicks are dropped while an animation runs; otherwise one could start a new animation from a
    // half-way width.
    if (animator.isAnimating())
    {
        row->repaint (getBounds());
        return;
    }

    // A 400 pixel row clicked at x = 12 shrinks to 20, and rememberedWidth stays 400. The next
    // click finds the width at 20 and animates back to 400. A click at x = 20 or beyond on an open
    // row does nothing.
    auto target = getBounds().withWidth (collapsedWidth);
    if (getWidth() == collapsedWidth)
        animateTo (target.withWidth (rememberedWidth));
    else if (e.x <= collapsedWidth - 1 && !animator.isAnimating (this))
        animateTo (target);
}

void DynamicControl::animateTo (juce::Rectangle<int> target)
{
    // The row itself is moved, not a proxy image, so each step reaches resized and the parent's
    // childBoundsChanged.
    animator.animateComponent (this, target, 1.0f, animationMs, false, 1.0, 0.1);
}

//==================================================================================================
void DynamicControl::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (w >= 50 && h >= 50)
    {
        // Without this test the steps of a collapse, say 210 on the way from 400 to 20, would
        // replace the width to return to. The final 20 is kept out by the 50 pixel minimum above.
        if (!animator.isAnimating (this))
            rememberedWidth = w;
        resizeCorner.setVisible (true);
    }
    else
        resizeCorner.setVisible (false);

    resizeCorner.setBounds (w - 12, h - 12, 12, 12);
    if (enableButton != nullptr)
        enableButton->setBounds (2, 2, 16, 16);
    repaint();
}

void DynamicControl::paint (juce::Graphics& g)
{
    paintRowBackground (g);
}

void DynamicControl::paintRowBackground (juce::Graphics& g)
{
    refreshColors();
    auto fill = findColour (StyleSheet::surfaceColourId);
    auto outline = findColour (StyleSheet::edgeColourId);
    // The two factors multiply: a panel on the desktop with the mouse over it gets 1.3 x 1.5 =
    // 1.95 times the brightness.
    if (isMouseOverOrDragging (true))
    {
        fill = fill.withMultipliedBrightness (1.3f);
        outline = outline.withMultipliedBrightness (1.3f);
    }
    if (isOnDesktop())
    {
        fill = fill.withMultipliedBrightness (1.5f);
        outline = outline.withMultipliedBrightness (1.5f);
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 4.0f, 1.0f);

    // Only the bare panel is drawn while the width is moving; the captions below are laid out for
    // a resting strip or open row.
    if (animator.isAnimating (this))
        return;

    g.setColour (findColour (StyleSheet::textQuarterHighlightColourId));
    const auto drawUpwards = [&g, this] (const juce::String& text)
    {
        const auto height = getHeight();
        const juce::Graphics::ScopedSaveState saved (g);
        // A quarter turn anticlockwise about (10, height - 10). At height 100 the box spanning x 2
        // to 82 and y 80 to 100 turns into a column spanning x 0 to 20 and y 18 to 98, read from
        // bottom to top. The saved state keeps the turn from affecting later drawing.
        g.addTransform (juce::AffineTransform::rotation (-1.57f, 10.0f, (float) (height - 10)));
        g.drawText (text, juce::Rectangle<int> (2, height - 20, height - 20, 20), juce::Justification::centred, true);
    };

    if (getWidth() >= collapsedWidth + 1)
    {
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        // Starts at x = 20, clear of the enable button, which ends at 18, and of the upward
        // caption. Ellipses are used only when a row has narrowed nameWidth below 100.
        g.drawText (getName(), juce::Rectangle<int> (20, 4, nameWidth, 15), juce::Justification::centredLeft,
                    nameWidth < 100);
        if (effectsRef != nullptr && effectsRef->getEffectsHost() != nullptr)
        {
            g.setFont (juce::Font (12.0f));
            drawUpwards (effectsRef->getEffectHostName());
        }
        return;
    }

    // A collapsed row shows its own name and falls back to the reference's when that is empty;
    // without a reference the empty name is used.
    const auto text = getName().isNotEmpty() || effectsRef == nullptr ? getName() : effectsRef->name.toString();
    g.setFont (juce::Font (12.0f));
    // A strip no taller than 20 pixels has no room for upward text, so the name is drawn level.
    if (getHeight() > collapsedWidth)
        drawUpwards (text);
    else
        g.drawText (text, juce::Rectangle<int> (0, 0, getWidth(), 20), juce::Justification::centred, true);
}

//==================================================================================================
ControlsContainer::ControlsContainer (EffectsHost* host)
    : DynamicControl ("Controls", host)
{
    setName ("Control");
    setBaseColorShift (baseHueShift, 1.06f);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    addAndMakeVisible (clearButton);
    clearButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                   | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    clearButton.addListener (this);
    if (auto* style = defaultStyle())
        clearButton.setImages (&style->closeIcon, nullptr, nullptr, nullptr, &style->closeIcon);
    clearButton.toFront (false);
    clearButton.setWantsKeyboardFocus (false);

    setAlwaysEnabled();
    addKeyListener (this);
    rememberedWidth = 120;

    if (host != nullptr)
    {
        // The name buttons are made here and nowhere else, so they show the list as it stood at
        // construction.
        const auto names = host->getListOfControls();
        auto* parent = getParentComponent();
        const auto base = (parent != nullptr ? parent->findColour (StyleSheet::controlColourId)
                                             : findColour (StyleSheet::controlColourId))
                              .withSaturation (0.2f);
        for (int i = 0; i < names.size(); ++i)
        {
            auto* b = nameButtons.add (new juce::TextButton (names[i]));
            b->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
            b->addListener (this);
            b->setWantsKeyboardFocus (false);
            // Each button's hue is 0.02 further round than the one before; the unpressed colour is
            // the same at 80 % brightness.
            const auto c = base.withRotatedHue (0.02f * (float) i);
            b->setColour (juce::TextButton::buttonColourId, c.withMultipliedBrightness (0.8f));
            b->setColour (juce::TextButton::buttonOnColourId, c);
            addAndMakeVisible (b);
        }
    }

    effectsRef->addChangeListener (this);
    setSize (120, 150);
}

ControlsContainer::ControlsContainer (juce::Component* controlToShow)
    : ControlsContainer (static_cast<EffectsHost*> (nullptr))
{
    setControlToView (controlToShow);
    setSize (120, 150);
}

ControlsContainer::~ControlsContainer()
{
    // The reference is counted and may outlive this panel, so it must not keep a listener that is
    // gone.
    effectsRef->removeChangeListener (this);
    removeKeyListener (this);
    control.reset();
}

void ControlsContainer::setControlToView (juce::Component* newControl)
{
    // A chain that builds no control for an index ends here, and the control in view stays.
    if (newControl == nullptr)
        return;

    setComponentID (newControl->getName());
    newControl->setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    newControl->setWantsKeyboardFocus (true);
    setName (newControl->getName());

    if (control != nullptr)
        removeChildComponent (control.get());
    // Deletes the previous control, so the pointer passed in must not be the one already in view.
    control.reset (newControl);
    addAndMakeVisible (*control);

    // A control 100 wide makes the panel 125 wide, and resized then gives the control 125 - 30 =
    // 95.
    setSize (control->getWidth() + 25, getHeight());
    copyAllExplicitColoursTo (*control);
    // Needed when the size did not change: setSize calls resized only for a new size, and the new
    // control would stay unplaced.
    resized();
}

void ControlsContainer::setControlToView (int index)
{
    if (auto* chain = getEffectsHost())
        setControlToView (chain->createCustomControl (index));
}

void ControlsContainer::setControlToView (juce::String controlName)
{
    auto* chain = getEffectsHost();
    const auto names = chain != nullptr ? chain->getListOfControls() : juce::StringArray();
    // Without a chain the list is empty, so this branch also keeps the code below from using a
    // null chain.
    if (!names.contains (controlName, true))
    {
        clearUI();
        return;
    }
    setControlToView (chain->createCustomControl (names.indexOf (controlName, false)));
}

void ControlsContainer::clearUI()
{
    if (control != nullptr)
        removeChildComponent (control.get());
    control.reset();
    setName ("Control");
    // With control null, resized brings the name buttons back.
    resized();
    repaint();
}

void ControlsContainer::followReference (EffectsReferencer* reference)
{
    if (reference == nullptr || reference == effectsRef.get())
        return;
    // The listener goes before the assignment, which may release the last count on the old
    // reference and delete it. Null was turned away above, so this method never leaves effectsRef
    // empty.
    effectsRef->removeChangeListener (this);
    effectsRef = reference;
    effectsRef->addChangeListener (this);
}

juce::String ControlsContainer::getTooltip()
{
    // With no control in view the cast gives null and the base's text is used.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (control.get()))
        return client->getTooltip();
    return DynamicControl::getTooltip();
}

void ControlsContainer::buttonClicked (juce::Button* b)
{
    if (b == &clearButton)
    {
        clearUI();
        resized();
        return;
    }
    // A button that is not a TextButton casts to null, which the list does not hold, so the index
    // is -1.
    const auto index = nameButtons.indexOf (dynamic_cast<juce::TextButton*> (b));
    if (index >= 0)
        setControlToView (index);
}

bool ControlsContainer::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    if (originatingComponent != this || !isDeleteKey (key))
        return false;

    // The first Delete empties the view and a second one takes the panel away, unless it stands in
    // a collapsing row. The key counts as used in each case.
    if (control != nullptr)
        clearUI();
    else if (!isInRow())
        deleteSoon();
    return true;
}

void ControlsContainer::resized()
{
    // The base goes first: it updates rememberedWidth and places the corner from the size before
    // this method may change the width.
    DynamicControl::resized();
    const auto w = getWidth(), h = getHeight();
    const auto n = nameButtons.size();

    if (n > 0 && control == nullptr)
    {
        clearButton.setSize (0, 0);
        // Five names at height 100: r starts at 20 and avail is 76, so 3 fit in a column and r
        // stretches to 25.33. Buttons 0 to 2 stand at x = 20 with y = 20, 45 and 70, buttons 3 and
        // 4 at x = 90, and the panel becomes 90 + 70 + 20 = 180 wide.
        auto r = juce::jlimit (minButtonHeight, maxButtonHeight, (float) (h / n));
        // Heights below two button rows would leave no room for a single row: every column still
        // takes at least one button.
        const auto avail = (float) juce::jmax (0, h - 24);
        for (int i = 0; i < n; ++i)
        {
            const auto perColumn = juce::jmax (1, (int) (avail / r));
            r = juce::jmax (1.0f, avail / (float) perColumn);
            auto* b = nameButtons.getUnchecked (i);
            b->setBounds ((i / perColumn) * nameButtonWidth + 20, (int) ((float) (i % perColumn) * r) + 20,
                          nameButtonWidth, (int) r);
            // Hidden at 50 pixels or less, so a collapsed strip shows its caption alone.
            b->setVisible (w > 50);
        }
        // A collapsed strip is left at its 20 pixels. For wider panels setSize calls this method
        // again, which ends once the width is the same.
        if (w > 25)
            setSize (nameButtons.getLast()->getRight() + 20, getHeight());
        return;
    }

    if (control != nullptr)
    {
        clearButton.setBounds (w - 17, 2, 15, 15);
        control->setBounds (20, 20, juce::jmax (0, w - 30), juce::jmax (0, h - 25));
        // The bounds just given leave the control 30 narrower than the panel, so this holds only
        // when the control made itself wider in its own resized. One that insists on 100 in a 110
        // wide panel widens the panel to 120. Below 51 the panel is left alone and can stay
        // collapsed.
        if (w >= 51 && w < control->getWidth() + 25)
            setSize (control->getWidth() + 20, getHeight());
        for (auto* b : nameButtons)
            b->setVisible (false);
    }
}

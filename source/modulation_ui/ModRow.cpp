/*
 * Shows a processor's modulators side by side, each in a slot with its own colours, buttons and
 * editor. rebuildEditors matches the slots to the modulator list by position, and is reached from
 * change messages, from a timer that looks for retyped or missing modulators, and once shortly
 * after construction. The row holds which modulator is focused, and resized turns that and the
 * pinned state into widths, which in turn decide whether a slot shows its editor or its face.
 * Slots are touched under the lock of their array, while the modulator lock is held just long
 * enough to look or copy.
 */
#include "modulation_ui/ModRow.h"

#include "host/InternalPlugin.h"
#include "ui/DirectDraw.h"

using ModSlots::fadeOut;
using ModSlots::setButtonImages;
using ModSlots::showNow;

//==================================================================================================
ModRow::ModContainer::ModContainer (juce::ReferenceCountedObjectPtr<AutoMod> m)
{
    mod = std::move (m);
    const auto colour = mod != nullptr ? mod->colour : juce::Colours::grey;

    // A style sheet per slot lets the buttons and the editor inside take the modulator's colour
    // without changing the rest of the interface.
    styleSheet = std::make_unique<StyleSheet>();
    styleSheet->buildColors (colour);
    setLookAndFeel (styleSheet.get());

    installEditor();

    const auto off = colour.withBrightness (0.66f).withSaturation (0.25f);
    const auto on = off.interpolatedWith (colour, 0.55f);

    setButtonImages (ioButton, *ModSlots::iconImage (0, off, 1.2f), *ModSlots::iconImage (0, on, 1.2f));
    addAndMakeVisible (ioButton);
    ioButton.setTooltip ("Enable/Disable Modulator");
    ioButton.setClickingTogglesState (true);
    ioButton.onClick = [this]
    {
        // Written straight into the modulator. The buttons are then sorted out again, because
        // which of them may show depends on this flag.
        if (mod != nullptr)
            mod->enabled = ioButton.getToggleState();
        updateButtonVisibility();
        repaint();
    };

    setButtonImages (loadButton, *ModSlots::iconImage (59, {}, 0.0f), *ModSlots::iconImage (24, {}, 0.0f));
    addAndMakeVisible (loadButton);
    loadButton.setTooltip ("Select Modulator Type");
    loadButton.onClick = [this] { loadClicked(); };

    setButtonImages (linkButton, *ModSlots::iconImage (87, off, 2.3f), *ModSlots::iconImage (87, on, 2.5f));
    addAndMakeVisible (linkButton);
    linkButton.setClickingTogglesState (true);
    linkButton.onClick = [this] { linkClicked(); };

    setButtonImages (lockButton, *ModSlots::iconImage (66, off, 1.5f), *ModSlots::iconImage (66, on, 1.7f));
    addAndMakeVisible (lockButton);
    lockButton.setClickingTogglesState (true);
    lockButton.setToggleState (true, juce::dontSendNotification);
    lockButton.onClick = [this]
    {
        if (auto* row = getRow())
            row->focusedMod = mod.get();
    };

    // The modulator is the one already held, so no second editor is made: this call sets the
    // button states and lays the slot out.
    setModulator (mod);

    // Mouse events from the whole desktop now arrive here, including those over the slot's buttons
    // and editor, which would otherwise go to these children alone.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    setColour (StyleSheet::baseColourId, colour);
    // Hidden until the mouse comes over the slot. A modulator without a type gets its load button
    // back at the next layout.
    for (auto* b : {&ioButton, &loadButton, &linkButton})
    {
        b->setVisible (false);
        b->setAlpha (0.0f);
    }
}

ModRow::ModContainer::~ModContainer()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    // The order matters: the look and feel is let go before the style sheet it points to is
    // destroyed, and the editor goes while mod still keeps its modulator alive.
    setLookAndFeel (nullptr);
    editor.reset();
    styleSheet.reset();
    mod = nullptr;
}

void ModRow::ModContainer::installEditor()
{
    if (editor != nullptr)
        removeChildComponent (editor.get());
    // The slot owns the editor it is given. A modulator may also give none, and the slot then
    // works with its face alone.
    editor.reset (mod != nullptr ? mod->getEditor() : nullptr);
    if (editor != nullptr)
        addChildComponent (*editor, 0); // below the buttons
}

void ModRow::ModContainer::setModulator (juce::ReferenceCountedObjectPtr<AutoMod> newMod)
{
    // Compared before the move below. The same modulator again means a refresh of the buttons and
    // the layout, without a new editor.
    const bool replaced = newMod != mod;
    // The old editor points into the old modulator: it keeps it alive until the editor is gone.
    const auto previous = mod;
    mod = std::move (newMod);
    if (replaced)
        installEditor();

    // The buttons follow the modulator they now stand for.
    ioButton.setToggleState (mod != nullptr && ModSlots::isActive (*mod), juce::dontSendNotification);
    loadButton.setToggleState (mod != nullptr && ModSlots::isTyped (*mod), juce::dontSendNotification);
    // On a plain refresh the link button keeps the state it has.
    if (replaced)
        linkButton.setToggleState (isLinkTarget(), juce::dontSendNotification);
    // Called directly because the size has not changed, yet the new editor and the load button
    // need their places.
    resized();
    repaint();
}

ModRow* ModRow::ModContainer::getRow() const { return dynamic_cast<ModRow*> (getParentComponent()); }

InternalPlugin* ModRow::ModContainer::getPanelProcessor()
{
    auto* row = findParentComponentOfClass<ModRow>();
    return row != nullptr ? row->processor : nullptr;
}

bool ModRow::ModContainer::isFocused() const
{
    auto* row = getRow();
    // The check for null matters: an empty slot in a row without a focus would otherwise compare
    // null with null and count as focused.
    return row != nullptr && mod != nullptr && row->focusedMod.get() == mod.get();
}

bool ModRow::ModContainer::showsEditor() const
{
    // Squeezed by a crowded row, a slot shows its face: an editor in less room cuts its captions.
    return (isFocused() || isPinned()) && getWidth() >= minimumEditorWidth;
}

bool ModRow::ModContainer::hasFrameToShow() const
{
    // Only the face's live value line moves: it shows while the editor is hidden and the modulator runs.
    return mod != nullptr && ModSlots::isActive (*mod) && ! showsEditor();
}

void ModRow::ModContainer::loadClicked()
{
    auto* row = getRow();
    if (mod == nullptr || row == nullptr)
        return;

    // Removal takes two clicks: the first turns a typed modulator blank, and a click on the blank
    // one takes its slot away.
    if (ModSlots::isTyped (*mod))
    {
        mod->setType (AutoMod::BLANK);
        if (isLinkTarget())
        {
            // Link mode cannot go on without a target: the knobs would keep ignoring their clicks.
            link().linkTarget = nullptr;
            link().linkMode = false;
        }
        // The type has changed but the slot still holds the old object; the rebuild exchanges it
        // and brings in the fitting editor.
        row->rebuildEditors();
        return;
    }

    // Looked up at the click, as earlier removals shift the positions.
    const int index = ModSlots::indexOf (*row->processor, mod.get());
    if (index >= 0)
        row->processor->removeMod (index);
}

void ModRow::ModContainer::updateButtonVisibility()
{
    const bool active = mod != nullptr && ModSlots::isActive (*mod);
    const bool typed = mod != nullptr && ModSlots::isTyped (*mod);

    // Children count too, so the buttons do not vanish when the mouse moves onto them. Link and
    // load share the top right corner: the first shows for an active modulator, the second for a
    // typed one that is switched off.
    if (isMouseOver (true))
    {
        showNow (ioButton, true);
        showNow (linkButton, active);
        showNow (loadButton, typed && ! mod->enabled.load());
        return;
    }

    fadeOut (ioButton);
    fadeOut (loadButton);
    // Once the mouse has left, the link button stays visible on the slot that is the link target,
    // so the user can still see which one that is.
    linkButton.setToggleState (isLinkTarget(), juce::dontSendNotification);
    if (linkButton.getToggleState() && active)
        showNow (linkButton, true);
    else
        fadeOut (linkButton);
}

void ModRow::ModContainer::mouseEnter (const juce::MouseEvent&) { updateButtonVisibility(); }

void ModRow::ModContainer::mouseExit (const juce::MouseEvent&) { updateButtonVisibility(); }

void ModRow::ModContainer::mouseDown (const juce::MouseEvent& e) { handleLinkPress (e); }

void ModRow::ModContainer::focusLost (FocusChangeType) { resized(); }

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    if (mod == nullptr)
        return;
    const bool focused = isFocused();
    // The last two arguments keep the face clear of the buttons: 39 pixels on the left, where the
    // lock button ends at 37, and 22 on the right.
    ModSlots::paintFace (g, getWidth(), getHeight(), *mod, focused, ! showsEditor() && ModSlots::isActive (*mod), nullptr,
                         lockButton.getRight() + 2, getWidth() - linkButton.getX() + 2);
}

void ModRow::ModContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    ioButton.setBounds (3, 3, 17, 17);
    lockButton.setBounds (20, 3, 17, 17);
    const int right = (int) ((float) w - 17.0f - 3.0f);
    linkButton.setBounds (right, 3, 17, 17);
    loadButton.setBounds (right, 3, 17, 17);

    // A modulator without a type has nothing else to offer, so its load button leaves the corner
    // for the middle: in a slot of 100 by 210 it sits at 40, 95.
    if (mod != nullptr && ! ModSlots::isTyped (*mod))
    {
        loadButton.setVisible (true);
        loadButton.setAlpha (1.0f);
        loadButton.setBounds (w / 2 - 10, h / 2 - 10, 20, 20);
    }

    if (editor != nullptr)
    {
        // Decided at each layout, because it depends on the width: while a slot is being widened
        // by the animation, the editor appears once there is room for it.
        editor->setVisible (showsEditor());
        editor->setBounds (4, 22, w - 8, h - 24);
    }
}

//==================================================================================================
ModRow::ModRow (InternalPlugin* p)
    : processor (p)
{
    addAndMakeVisible (addButton);
    // refreshUI updates existing slots but makes none. The slot for the new modulator comes from
    // rebuildEditors, through a change message or through the timer, which sees that the counts
    // differ.
    addButton.onClick = [this]
    {
        if (processor != nullptr)
            processor->addMod (AutoMod::BLANK);
        refreshUI();
    };
    addButton.setConnectedEdges (3);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgrey);
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    removeMouseListener (this);
    // With children included, a press on a slot also reaches mouseDown here.
    addMouseListener (this, true);

    // The slots are first built once the constructor has returned. The row may be deleted before
    // the message runs, and the safe pointer is then null.
    juce::Component::SafePointer<ModRow> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* row = self.getComponent())
            row->rebuildEditors();
    });

    setSize (430, 210);
    if (processor != nullptr)
    {
        processor->addChangeListener (this);
        processor->modChangeBroadcaster.addChangeListener (this);
    }
    ticker.start (100);
    refreshUI();
}

ModRow::~ModRow()
{
    // Nothing may call back into the row while it takes its slots apart, so the timer and both
    // registrations end first.
    ticker.stop();
    if (processor != nullptr)
    {
        processor->removeChangeListener (this);
        processor->modChangeBroadcaster.removeChangeListener (this);
    }
    const juce::ScopedLock sl (slots.getLock());
    while (! slots.isEmpty())
        slots.removeLast();
}

void ModRow::refreshUI()
{
    if (processor == nullptr || processor->isLoadingOrSaving())
        return;

    addButton.setVisible (true);
    {
        const juce::ScopedLock sl (slots.getLock());
        for (int i = 0; i < slots.size(); ++i)
        {
            auto* slot = slots.getUnchecked (i);
            slot->setVisible (true);
            // The modulator list may already be shorter than the row; such a slot keeps its colour
            // until the rebuild removes it.
            if (auto m = ModSlots::fetch (*processor, i))
                slot->setColour (juce::TextButton::buttonColourId, m->colour);
            slot->repaint();
        }
    }
    resized();
    repaint();
}

void ModRow::rebuildEditors()
{
    if (processor == nullptr || processor->isLoadingOrSaving())
        return;

    // Retyped modulators are replaced first; the views are then built from a copy of the list, so
    // no editor is ever constructed while the modulator lock is held.
    ModSlots::replaceRetyped (*processor);
    // The copy holds references, so a modulator removed meanwhile stays alive until its slot has
    // been dealt with.
    const auto mods = ModSlots::snapshot (*processor);

    {
        const juce::ScopedLock sl (slots.getLock());
        // Slots are reused by position. When B goes from A, B, C, the second slot is handed C and
        // the third is dropped below; the first is left alone and keeps its editor.
        for (int i = 0; i < mods.size(); ++i)
        {
            auto* m = mods.getObjectPointerUnchecked (i);
            if (i == slots.size())
                addAndMakeVisible (slots.add (new ModContainer (m)));
            else if (slots.getUnchecked (i)->mod.get() != m)
                slots.getUnchecked (i)->setModulator (m);
        }

        // Surplus slots go from the end, since those before it already hold the right modulators.
        while (slots.size() > mods.size())
        {
            removeChildComponent (slots.getLast());
            slots.removeLast();
        }

        for (int i = 0; i < slots.size(); ++i)
        {
            auto* slot = slots.getUnchecked (i);
            if (slot->getParentComponent() != this)
                addAndMakeVisible (slot);
            slot->setColour (juce::TextButton::buttonColourId, mods.getObjectPointerUnchecked (i)->colour);
        }
    }

    resized();
    repaint();
}

void ModRow::changeListenerCallback (juce::ChangeBroadcaster* b)
{
    if (processor != nullptr && (b == &processor->modChangeBroadcaster || b == processor))
        rebuildEditors();
}

void ModRow::timerCallback()
{
    if (processor == nullptr)
        return;

    bool due = false;
    int count = 0;
    {
        // The lock covers the search alone. The rebuild creates editors and therefore waits until
        // it has been released.
        const juce::ScopedLock sl (processor->modulators.getLock());
        count = processor->modulators.size();
        for (auto* m : processor->modulators)
            if (m != nullptr && m->changed.load())
            {
                due = true;
                break;
            }
    }
    if (due || count != slots.size())
        rebuildEditors();
}

void ModRow::mouseDown (const juce::MouseEvent& e)
{
    const juce::ScopedLock sl (slots.getLock());
    // The component that was pressed must be the slot itself; a press on one of its buttons or
    // inside its editor does not move the focus.
    for (auto* slot : slots)
        if (e.originalComponent == slot)
        {
            focusedMod = slot->mod.get();
            // resized takes the same lock again, which works because a critical section may be
            // entered repeatedly by the thread that holds it.
            resized();
            return;
        }
}

void ModRow::paint (juce::Graphics& g)
{
    refreshColors();
    const auto c = findColour (StyleSheet::surfaceColourId);
    // See-through, over the synthesizer's scope: each of its frames repaints parts of the row, which
    // then copies the gradient drawn once for its size and colour.
    auto& inputs = background.inputsFrom ({(float) getWidth(), (float) getHeight()});
    CachedLayer::addColour (inputs, c);
    if (background.needsDrawing (getWidth(), getHeight(), inputs))
    {
        juce::Graphics ig (background.image);
        // Fades from fully transparent at the top to the full surface colour at the bottom.
        ig.setGradientFill (juce::ColourGradient (c.withAlpha (0.0f), 0.0f, 0.0f, c, 0.0f, (float) getHeight(), false));
        ig.fillAll();
    }
    DirectDraw::drawImageAt (g, background.image, 0, 0);
}

void ModRow::resized()
{
    const juce::ScopedLock sl (slots.getLock());
    auto isWide = [] (ModContainer* s) { return s->isPinned() || s->isFocused(); };

    // Slots are 100 wide, 250 while pinned or focused, centred with the "+" after them. When they
    // do not fit, the narrow ones give up width first, then the pinned ones, and the focused one
    // last (each down to 40), so that every slot and the "+" stay inside the row and the
    // modulator the user is working on keeps its editor whole as long as the row allows.
    int numFocused = 0, numPinned = 0;
    // A slot both pinned and focused counts as focused, so it is not given room twice and is the
    // last to shrink.
    for (auto* s : slots)
    {
        numFocused += s->isFocused() ? 1 : 0;
        numPinned += isWide (s) && ! s->isFocused() ? 1 : 0;
    }
    const int numNarrow = slots.size() - numFocused - numPinned;
    // The 22 are the "+" with its gap, and each slot brings a gap of 2.
    const float room = (float) getWidth() - 22.0f - 2.0f * (float) slots.size();
    float focusedWidth = 250.0f, pinnedWidth = 250.0f, narrowWidth = 100.0f;
    // Reads the widths by reference, so each step below sees what the step before has already
    // saved.
    auto needed = [&] { return (float) numFocused * focusedWidth + (float) numPinned * pinnedWidth + (float) numNarrow * narrowWidth; };
    if (numNarrow > 0 && needed() > room)
        narrowWidth = juce::jmax (40.0f, (room - (float) numFocused * focusedWidth - (float) numPinned * pinnedWidth) / (float) numNarrow);
    if (numPinned > 0 && needed() > room)
        pinnedWidth = juce::jmax (40.0f, (room - (float) numFocused * focusedWidth - (float) numNarrow * narrowWidth) / (float) numPinned);
    // In a row of 430 with one focused and four narrow slots, room is 398 against 650 needed. The
    // narrow ones would get 37 and stop at 40; that still makes 410, so the focused one gives way
    // to 238.
    if (numFocused > 0 && needed() > room)
        focusedWidth = juce::jmax (40.0f, (room - (float) numPinned * pinnedWidth - (float) numNarrow * narrowWidth) / (float) numFocused);
    auto widthOf = [&] (ModContainer* s) { return s->isFocused() ? focusedWidth : isWide (s) ? pinnedWidth : narrowWidth; };

    float total = 20.0f;
    for (auto* s : slots)
        total += widthOf (s) + 2.0f;
    // Without slots, half of the 20 pixel "+" remains, which centres it alone.
    const float half = slots.isEmpty() ? 10.0f : total * 0.5f;

    // A row that is too full starts at the left edge and not outside it. In the example above
    // total is 428, so x is 1 and the "+" ends at 429.
    float x = juce::jmax (0.0f, (float) (getWidth() / 2) - half);
    const int H = getHeight();
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (auto* s : slots)
    {
        const int w = (int) widthOf (s);
        const juce::Rectangle<int> target ((int) x, 0, w, H);
        if (s->getBounds() == target)
        {
            // An earlier animation may still be on its way to another place, so it is stopped
            // before the bounds are set.
            animator.cancelAnimation (s, true);
            s->setBounds (target);
            // Equal bounds cause no layout by themselves, but the focus may have moved, and with
            // it the question of which slot shows its editor.
            s->resized();
        }
        else
        {
            animator.animateComponent (s, target, 1.0f, 333, false, 1.0, 0.5);
        }
        // Adds up the target widths and not the present ones, so the positions come out right
        // while other slots are still moving.
        x += (float) w + 2.0f;
    }
    addButton.setBounds ((int) x, 0, 20, H);
}

/*
 * Shows a processor's modulators as a paged row of compact buttons and keeps that row in step with
 * the processor's list. Change messages, the poll timer and the delayed first call lead to
 * rebuildEditors, which matches selectors to modulators by pointer and ends in refreshUI; that
 * updates focus and colours and has resized lay out the page. Presses on a selector reach the
 * toolbar through a nested mouse listener, and the toolbar decides from the position what was
 * meant. firstVisible and focusedIndex are shared by paging, layout and presses, and both count in
 * the processor's modulator order.
 */
#include "modulation_ui/ModToolbar.h"

#include "host/InternalPlugin.h"

using ModSlots::fadeOut;
using ModSlots::showNow;

ModToolbar::ModSelector::ModSelector (juce::ReferenceCountedObjectPtr<AutoMod> m)
    : juce::TextButton ("test")
    , watch (*this, 2, [this] (std::vector<float>& v)
             {
                 // The live trace every second tick of the refresh clock: 30 times a second.
                 if (mod != nullptr)
                     ModSlots::readFace (*mod, getToggleState(), ModSlots::isActive (*mod), v);
             })
{
    // The parameter is empty after this move, so everything below reads the member. The watch
    // callback tests for null because it is set up before this line.
    mod = std::move (m);
    const auto colour = mod != nullptr ? mod->colour : juce::Colours::grey;

    // paintFace gets this drawable on each paint, so the icon's outline is copied once here:
    // stroke only, with no fill.
    if (auto icon = ModSlots::iconImage (20, juce::Colours::grey, 2.0f))
    {
        addIcon.setPath (icon->getPath());
        addIcon.setFill (juce::Colours::transparentBlack);
        addIcon.setStrokeFill (juce::Colours::grey);
        addIcon.setStrokeType (icon->getStrokeType());
    }

    ModSlots::setButtonImages (ioButton, *ModSlots::iconImage (0, juce::Colours::grey, 1.3f),
                               *ModSlots::iconImage (0, colour.interpolatedWith (juce::Colours::white, 0.55f), 1.2f));
    // JUCE flips the toggle state before it calls onClick, so the handler below already reads the
    // new on/off value.
    ioButton.setClickingTogglesState (true);
    // Setting the state silently keeps construction from running onClick and writing to the
    // modulator.
    ioButton.setToggleState (mod != nullptr && ModSlots::isActive (*mod), juce::dontSendNotification);
    ioButton.onClick = [this]
    {
        if (mod != nullptr)
            mod->enabled = ioButton.getToggleState();
        updateButtonVisibility();
        repaint();
    };
    addAndMakeVisible (ioButton);

    configButton.setImages (ModSlots::iconImage (86, juce::Colours::white, 2.0f).get());
    configButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    configButton.onClick = [this]
    {
        // The automation view opens only for an active modulator. Its index is looked up at the
        // click, since rebuildEditors may have moved this selector to another place since it was
        // made.
        if (mod == nullptr || ! ModSlots::isActive (*mod))
            return;
        if (auto* processor = getPanelProcessor())
            ModSlots::openAutomation (*this, ModSlots::indexOf (*processor, mod.get()));
    };
    addAndMakeVisible (configButton);

    ModSlots::setButtonImages (linkButton, *ModSlots::iconImage (87, colour.withBrightness (0.5f).withSaturation (0.15f), 1.2f),
                               *ModSlots::iconImage (87, colour.withLightness (0.66f), 1.2f));
    linkButton.setClickingTogglesState (true);
    linkButton.onClick = [this] { linkClicked(); };
    addAndMakeVisible (linkButton);

    // As a global listener the selector gets enter, exit and press events from the whole desktop,
    // not just its own. That is how it notices the pointer moving onto or off its child buttons,
    // and how handleLinkPress sees presses on other components.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    for (auto* b : {&linkButton, &ioButton, &configButton})
        b->setVisible (false);
}

ModToolbar::ModSelector::~ModSelector()
{
    // The desktop keeps a plain pointer to the listener, so it has to be taken out before the
    // selector is gone.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    mod = nullptr;
}

InternalPlugin* ModToolbar::ModSelector::getPanelProcessor()
{
    // Null until the selector has been added to a toolbar, so callers must check the result; the
    // constructor can't use it.
    auto* toolbar = findParentComponentOfClass<ModToolbar>();
    return toolbar != nullptr ? toolbar->processor : nullptr;
}

void ModToolbar::ModSelector::updateButtonVisibility()
{
    const bool active = mod != nullptr && ModSlots::isActive (*mod);
    // Passing true counts the child buttons as part of the selector. Without it, moving onto "IO"
    // would count as leaving and the button would fade under the pointer.
    if (isMouseOver (true))
    {
        showNow (ioButton, true);
        showNow (linkButton, true);
        if (mod != nullptr && ModSlots::isTyped (*mod))
            showNow (configButton, true);
        return;
    }

    fadeOut (ioButton);
    fadeOut (configButton);
    // Away from the pointer the link button doubles as an indicator: it stays visible while this
    // modulator is the link target and fades otherwise. The state is set silently so that
    // linkClicked doesn't run.
    linkButton.setToggleState (isLinkTarget(), juce::dontSendNotification);
    if (linkButton.getToggleState())
        showNow (linkButton, true);
    else
        fadeOut (linkButton);
    juce::ignoreUnused (active);
}

void ModToolbar::ModSelector::mouseEnter (const juce::MouseEvent&) { updateButtonVisibility(); }

void ModToolbar::ModSelector::mouseExit (const juce::MouseEvent&) { updateButtonVisibility(); }

void ModToolbar::ModSelector::mouseDown (const juce::MouseEvent& e) { handleLinkPress (e); }

void ModToolbar::ModSelector::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The 15 px buttons sit 4 px from the edges, inside the 20 px corners that
    // ModToolbar::mouseDown tests. At a width of 100 the config button starts at 81 and that
    // corner at 80, so change both together.
    ioButton.setBounds (4, 4, 15, 15);
    configButton.setBounds ((int) (w - 15.0f - 4.0f), 4, 15, 15);
    linkButton.setBounds (4, (int) (h - 15.0f - 4.0f), 15, 15);
}

void ModToolbar::ModSelector::paint (juce::Graphics& g)
{
    if (mod == nullptr)
        return;
    // The last two arguments are the widths taken by the corner buttons, 21 px on either side: 4 +
    // 15 + 2.
    ModSlots::paintFace (g, getWidth(), getHeight(), *mod, getToggleState(), ModSlots::isActive (*mod), &addIcon,
                         ioButton.getRight() + 2, getWidth() - configButton.getX() + 2);
}

//==================================================================================================
ModToolbar::ModToolbar (InternalPlugin* p)
    : recorder (p)
    , processor (p)
{
    addAndMakeVisible (recorder);

    // Page size and selector count are passed as functions because both change after construction,
    // with the toolbar's size and with each rebuild.
    ModSlots::wirePageButtons (
        *this, nextButton, prevButton, addButton, firstVisible, [this] { return getSelectorsPerPage(); },
        [this] { return selectors.size(); }, processor,
        [this] (int added)
        {
            // The new modulator gets the focus, wherever the processor put it.
            focusedIndex = added;
            refreshUI();
        });
    for (auto* b : {&nextButton, &prevButton, &addButton})
    {
        addAndMakeVisible (b);
        b->getProperties().set ("square", true);
        b->getProperties().set ("alwaysOn", true);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgrey);
        b->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    // 3 is JUCE's connected-left plus connected-right flags, which draws both sides straight
    // instead of rounded.
    prevButton.setConnectedEdges (3);
    addButton.setConnectedEdges (3);

    // With true the toolbar also hears presses on nested children; mouseDown depends on this to
    // see the selectors' presses.
    addMouseListener (this, true);

    // The call runs later from the message queue, when the toolbar may already be deleted; the
    // safe pointer is null by then and the call does nothing.
    juce::Component::SafePointer<ModToolbar> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* toolbar = self.getComponent())
            toolbar->rebuildEditors();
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

ModToolbar::~ModToolbar()
{
    // The ticker and both broadcasters call into this object, so they are cut off before the
    // selectors are deleted.
    ticker.stop();
    if (processor != nullptr)
    {
        processor->removeChangeListener (this);
        processor->modChangeBroadcaster.removeChangeListener (this);
    }
    const juce::ScopedLock sl (selectors.getLock());
    while (! selectors.isEmpty())
        selectors.removeLast();
}

int ModToolbar::getSelectorsPerPage() const
{
    // Heights under 80 count as 80. One such square is kept free on either side, and each selector
    // needs 100 px: 430 x 80 leaves 430 - 160 - 8 = 262, so two fit. The result can be 0, and
    // resized repeats this arithmetic, so the two must stay equal.
    const float s = (float) juce::jmax (getHeight(), 80);
    const float available = (float) getWidth() - 2.0f * s - 8.0f;
    return juce::jmax (0, (int) (available / 100.0f));
}

void ModToolbar::refreshUI()
{
    if (processor == nullptr || processor->isLoadingOrSaving())
        return;

    // rebuildEditors ends by calling refreshUI again. This stops after one round only because the
    // counts then agree, so the snapshot it works from must hold as many modulators as getNumMods
    // reports.
    if (processor->getNumMods() != selectors.size())
    {
        rebuildEditors();
        return;
    }

    addButton.setVisible (true);
    {
        const juce::ScopedLock sl (selectors.getLock());
        for (int i = 0; i < selectors.size(); ++i)
        {
            auto* selector = selectors.getUnchecked (i);
            selector->setVisible (true);
            selector->setToggleState (i == focusedIndex, juce::dontSendNotification);
            if (auto m = ModSlots::fetch (*processor, i))
                selector->setColour (juce::TextButton::buttonColourId, m->colour);
            selector->repaint();
        }
    }
    resized();
    repaint();
}

void ModToolbar::rebuildEditors()
{
    if (processor == nullptr || processor->isLoadingOrSaving())
        return;

    // Replacement comes before the snapshot, so that the selectors are matched against the new
    // objects and not the retyped ones.
    ModSlots::replaceRetyped (*processor);
    const auto mods = ModSlots::snapshot (*processor);

    {
        const juce::ScopedLock sl (selectors.getLock());
        // After pass i the first i + 1 selectors match the modulators, and existing selectors are
        // moved rather than remade. With selectors A, B, C and modulators C, A, C moves to the
        // front, A is already in place, and B is left at the end.
        for (int i = 0; i < mods.size(); ++i)
        {
            auto* m = mods.getObjectPointerUnchecked (i);
            int found = -1;
            for (int j = 0; j < selectors.size(); ++j)
                if (selectors.getUnchecked (j)->mod.get() == m)
                {
                    found = j;
                    break;
                }

            if (found < 0)
                addAndMakeVisible (selectors.insert (i, new ModSelector (m)));
            else if (found != i)
                selectors.move (found, i);
        }

        // Whatever no modulator claimed has been pushed to the tail, so trimming from the end
        // removes just the stale selectors. removeLast deletes them, as the array owns them.
        while (selectors.size() > mods.size())
        {
            removeChildComponent (selectors.getLast());
            selectors.removeLast();
        }

        for (int j = 0; j < selectors.size(); ++j)
        {
            auto* selector = selectors.getUnchecked (j);
            if (selector->getParentComponent() != this)
                addAndMakeVisible (selector);
            selector->setColour (juce::TextButton::buttonColourId, mods.getObjectPointerUnchecked (j)->colour);
            // The handler captures its index by value, so it is assigned anew on every rebuild; a
            // moved selector would otherwise focus its old position.
            selector->onClick = [this, j]
            {
                focusedIndex = j;
                refreshUI();
            };
        }
    }

    // After removals the page must still show selectors.
    firstVisible = juce::jlimit (0, juce::jmax (0, selectors.size() - juce::jmax (1, getSelectorsPerPage())),
                                 firstVisible);
    refreshUI();
}

void ModToolbar::changeListenerCallback (juce::ChangeBroadcaster* b)
{
    // Change messages can be merged, so one may stand for several edits; the whole list is
    // compared instead of applying a single change.
    if (processor != nullptr && (b == &processor->modChangeBroadcaster || b == processor))
        rebuildEditors();
}

void ModToolbar::timerCallback()
{
    if (processor == nullptr)
        return;
    // The count is compared only while the last touched parameter belongs to this processor;
    // otherwise the tick ends here.
    auto* touched = shared->linkStateFor (this).lastTouchedParam.get();
    if (touched == nullptr || ! processor->params.contains (touched))
        return;
    if (! processor->isLoadingOrSaving() && processor->getNumMods() != selectors.size())
        rebuildEditors();
}

void ModToolbar::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    int n = -1;
    ModSelector* selector = nullptr;
    {
        const juce::ScopedLock sl (selectors.getLock());
        // Only a press that began on the selector itself matches. One on its "IO", "link" or
        // "config" button has that button as its origin and falls out below, so the corner actions
        // don't run on top of the button's own click.
        for (int i = 0; i < selectors.size(); ++i)
            if (e.originalComponent == selectors.getUnchecked (i))
            {
                n = i;
                selector = selectors.getUnchecked (i);
            }
    }
    if (selector == nullptr)
        return;

    // The event arrives in another component's coordinates, while the zones below are measured
    // from the selector's top-left corner.
    const auto at = e.getEventRelativeTo (selector).getMouseDownPosition();
    const int x = at.x, y = at.y, w = selector->getWidth(), h = selector->getHeight();
    auto m = ModSlots::fetch (*processor, n);
    if (m == nullptr)
        return;

    // A modulator without a type offers the type menu within 20 px of the centre: x from 30 to 70
    // at a width of 100. The menu is asynchronous, so the rest of this method runs while it is
    // open.
    if (! ModSlots::isTyped (*m) && std::abs (x - w / 2) <= 20 && std::abs (y - h / 2) <= 20)
        ModSlots::buildTypeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (selector),
                                                 juce::ModalCallbackFunction::create (myMenuCallback, m));

    selector->setToggleState (true, juce::dontSendNotification);

    if (x <= 20 && y <= 20)
        ModSlots::toggleFromCorner (*m);

    // The top-right corner has two meanings: it opens the automation of an active modulator, but
    // clears or removes an inactive one. A removal changes the count, which refreshUI below
    // answers with a rebuild.
    if (x >= w - 20 && y <= 20)
    {
        if (ModSlots::isActive (*m))
            ModSlots::openAutomation (*this, n);
        else
            ModSlots::clearOrRemove (*processor, n);
    }

    // The press focuses the selector (its click never comes: the selector keeps its presses).
    focusedIndex = n;
    refreshUI();
}

void ModToolbar::paint (juce::Graphics& g)
{
    refreshColors();
    const auto c = findColour (StyleSheet::surfaceColourId);
    g.setGradientFill (juce::ColourGradient (c.withAlpha (0.0f), 0.0f, 0.0f, c, 0.0f, (float) getHeight(), false));
    g.fillAll();

    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.66f));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("Recorder", juce::Rectangle<int> (recorder.getX(), 0, recorder.getWidth(), getHeight() / 2),
                juce::Justification::centred, true);
}

void ModToolbar::resized()
{
    const int W = getWidth(), H = getHeight();
    const float s = (float) juce::jmax (H, 80);
    // The recorder takes the lower half of the left square; paint writes its caption into the
    // upper half.
    recorder.setBounds (0, H / 2, (int) s, H / 2);

    const float available = (float) W - 2.0f * s - 8.0f;
    const int perPage = juce::jmax (0, (int) (available / 100.0f));
    // Too narrow for a single selector: the division by perPage below must not be reached, and
    // selectors and page buttons keep their earlier bounds.
    if (perPage == 0)
        return;

    const juce::ScopedLock sl (selectors.getLock());
    const int count = selectors.size();
    const float x0 = (float) recorder.getRight() + 4.0f;
    // The pager comes first because the page buttons and selectors below are placed from
    // firstVisible.
    pager.follow (focusedIndex, count, perPage, firstVisible);
    // The columns share the free width evenly: 262 px for two gives 131 each. The next button is
    // put at the right end of that span.
    const auto page = ModSlots::layOutPageButtons (
        count, perPage, firstVisible, {x0, available / (float) perPage}, prevButton, {(int) x0, 0, 15, H}, 17.0f,
        nextButton, {(int) (x0 + available - 15.0f - 2.0f), 0, 15, H}, addButton);
    ModSlots::placeSelectors (selectors, firstVisible, perPage, page, H);

    // "+" follows the last selector in the list, or sits at the left edge when there is none.
    addButton.setBounds (count > 0 ? selectors.getLast()->getRight() + 2 : 2, 0, 20, H);
}

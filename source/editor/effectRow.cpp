/*
 * Shows one effect slot as a row: an empty slot offers a menu of effects to load, a loaded one
 * shows the effect's own editor or sliders for its first parameters, with buttons for presets, the
 * plugin's window and removal. Changes arrive through the slot's change message or
 * clearEffectRowsFor and end in refreshUI, which drops an editor made for another processor and
 * calls resized, where a native effect's editor is created. Rows with an editor stand in a shared
 * list, through which the editor of a processor about to be deleted is found and destroyed first.
 */
#include "editor/effectRow.h"

#include "content/PresetBrowser.h"
#include "content/PresetPanel.h"
#include "editor/Screen.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "host/ProcessorViews.h"
#include "host/pluginManager.h"
#include "ui/SettingsWindow.h"

namespace
{
/** The rows that show an effect's editor. Touched on the message thread (or under its lock) only. */
juce::Array<EffectRowUI*>& liveRows()
{
    static juce::Array<EffectRowUI*> rows;
    return rows;
}

StyleSheet* defaultStyle()
{
    // Null when the default look and feel is not a StyleSheet, so callers test the result before
    // they take icons from it.
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

constexpr int allEdges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                         | juce::Button::ConnectedOnBottom;

/** A panel of a slot's effect belongs to that effect: it closes when the effect goes. */
void openPanel (const juce::String& title, juce::Component* panel, const juce::AudioProcessor* effect)
{
    // Nothing here keeps the pointer to the new screen. The effect handed over last is what
    // clearEffectRowsFor later passes to Screen::closeAllOf to close the panel.
    new Screen (new SettingsWindow (title, panel, 1.25f), nullptr, effect);
}
} // namespace

//==================================================================================================
EffectRowUI::EffectRowUI (PluginReferencer* slotToShow)
    : PluginRow ("Effect", slotToShow)
    , levelMeter (slotToShow->getPluginEffect(), "name")
    , presetSelector (slotToShow)
    , mixSlider (&slotToShow->getPluginEffect()->mix)
{
    // The engine clears the rows that show a processor before it deletes it.
    ProcessorViews::setClearer (&EffectRowUI::clearEffectRowsFor);

    // The initialisers above have already used the slot and its effect without a test, so a row
    // may only be built for a slot that has both. The later methods do allow for a missing effect.
    auto* holder = slot->getPluginEffect();
    auto* style = defaultStyle();

    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    setOpaque (false);
    setVisible (true);
    // With true, the row also hears mouse events that land on its children, at any depth.
    addMouseListener (this, true);
    addKeyListener (this);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    setName ("Effect");
    setComponentID ("Effect" + juce::String (getSlotIndex()));

    addAndMakeVisible (loadButton);
    loadButton.setButtonText ("load");
    loadButton.setConnectedEdges (allEdges);
    loadButton.addListener (this);
    if (style != nullptr)
        loadButton.setImages (&style->folderIcon, nullptr, nullptr, nullptr, &style->closeIcon);
    // The button leaves the keyboard focus to the row, which needs it for Delete and Backspace in
    // keyPressed.
    loadButton.setWantsKeyboardFocus (false);
    loadButton.setTooltip ("Load\nLoad a sample, or manage the library");

    addAndMakeVisible (viewButton);
    viewButton.setButtonText ("viewUI");
    viewButton.addListener (this);
    viewButton.setConnectedEdges (allEdges);
    if (style != nullptr)
        viewButton.setImages (&style->viewIcon, nullptr, nullptr, nullptr, &style->viewIcon);
    viewButton.setAlwaysOnTop (true);
    viewButton.setWantsKeyboardFocus (false);
    viewButton.setTooltip ("View Plugin\nView the UI");

    addAndMakeVisible (automationButton);
    automationButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // The state flips before the listener is called, so buttonClicked reads the new state, not the
    // old one.
    automationButton.setClickingTogglesState (true);
    automationButton.addListener (this);
    if (style != nullptr)
        automationButton.setImages (&style->sineIcon, nullptr, nullptr, nullptr, &style->sineIcon);
    automationButton.setTooltip ("Automation Control");
    automationButton.setWantsKeyboardFocus (false);

    rememberedWidth = 250;

    addAndMakeVisible (levelMeter);
    levelMeter.setSliderVisible (false);
    levelMeter.setWantsKeyboardFocus (false);
    addAndMakeVisible (presetSelector);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    if (style != nullptr)
        saveButton.setImages (&style->savePresetIcon);
    saveButton.setTooltip ("save preset");
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    addAndMakeVisible (browseButton);
    browseButton.addListener (this);
    if (style != nullptr)
        browseButton.setImages (&style->searchIcon);
    browseButton.setTooltip ("browse presets");
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    addAndMakeVisible (mixSlider);
    if (mixSlider.getName() != "%")
    {
        mixSlider.setName ("%");
        mixSlider.refreshLabel();
    }

    addEnableButton (&holder->enabled);
    slot->addChangeListener (this);
    // Comes last because it runs resized, which places the controls added above and, for a native
    // effect, creates the editor and may change the row's size.
    refreshUI();
}

EffectRowUI::~EffectRowUI()
{
    if (slot != nullptr)
        slot->removeChangeListener (this);
    // Without this, clearEffectRowsFor would reach a deleted row through the list.
    liveRows().removeAllInstancesOf (this);
    if (effectEditor != nullptr)
        removeChildComponent (effectEditor.get());
}

juce::Array<EffectRowUI*> EffectRowUI::getLiveRows()
{
    // Callers get a copy of the list, which they can walk while rows join or leave, but a pointer
    // in it may outlive its row.
    return liveRows();
}

//==================================================================================================
void EffectRowUI::dropEditor()
{
    if (effectEditor != nullptr)
    {
        removeChildComponent (effectEditor.get());
        effectEditor.reset();
    }
    // Forgetting the processor and leaving the list go with the editor's end: a listed row is one
    // that shows an editor. A second call finds nothing left to do and changes nothing.
    editorProcessor = nullptr;
    liveRows().removeFirstMatchingValue (this);
}

void EffectRowUI::refreshUI()
{
    auto* holder = slot->getPluginEffect();
    levelMeter.setAudioNode (holder);

    auto* processor = holder != nullptr ? holder->getPlugin() : nullptr;

    // An editor made for another processor than the one the slot holds now must not outlive it.
    if (effectEditor != nullptr && editorProcessor != processor)
        dropEditor();

    if (processor != nullptr)
    {
        // Only a first setting: the layout at the end hides these three again in a row of 141 to
        // 185 pixels, where they do not fit beside the name.
        presetSelector.setVisible (true);
        saveButton.setVisible (true);
        browseButton.setVisible (true);
    }
    else
    {
        dropEditor();
        automationButton.setToggleState (false, juce::dontSendNotification);
        presetSelector.setVisible (false);
        saveButton.setVisible (false);
        browseButton.setVisible (false);
        setName ("Effect");
    }

    loadButton.setToggleState (slot->isLoaded(), juce::dontSendNotification);
    // Called directly, since the content can change while the size does not. For a native effect
    // without an editor this is the step that makes one.
    resized();
}

void EffectRowUI::unloadEffect()
{
    // On an empty slot nothing is removed, and the call only brings the button and the row up to
    // date.
    if (auto* holder = slot->getPluginEffect(); holder != nullptr && holder->isLoaded())
        slot->removePlugin();
    loadButton.setToggleState (false, juce::dontSendNotification);
    refreshUI();
}

void EffectRowUI::clearEffectRowsFor (juce::AudioPluginInstance* processor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // The effect's panels (its presets, its modulation, its knobs' settings) go before it does.
    Screen::closeAllOf (processor);

    // The rows only let go of the editor: asking the slot to remove its effect again could unload
    // the effect that is replacing this one.
    const auto rows = liveRows();
    // The loop walks the copy because dropEditor takes rows out of the live list and refreshUI can
    // put them back. The check against the live list comes before the row is touched, so one
    // deleted in the meantime is skipped.
    for (int i = rows.size(); --i >= 0;)
    {
        auto* row = rows.getUnchecked (i);
        if (!liveRows().contains (row))
            continue;
        // A null processor stands for no particular effect: it matches the listed rows whose slot
        // no longer has a loaded one.
        const bool matches = processor != nullptr ? row->editorProcessor == processor
                                                  : row->slot->getPluginEffect() == nullptr
                                                        || !row->slot->getPluginEffect()->isLoaded();
        if (!matches)
            continue;
        row->dropEditor();
        if (!row->slot->isLoaded())
            row->loadButton.setToggleState (false, juce::dontSendNotification);
        row->refreshUI();
    }
}

juce::String EffectRowUI::getTooltip()
{
    // Without an editor the cast gives null, and the row's own text is used.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (effectEditor.get()))
        return client->getTooltip();
    return "Effect Control\nAdd an effect here";
}

void EffectRowUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    PluginRow::changeListenerCallback (source);
    refreshUI();
}

//==================================================================================================
void EffectRowUI::hideQuickControls()
{
    for (auto* s : quickControls)
        s->setVisible (false);
}

void EffectRowUI::resized()
{
    // This width is read before a new editor may resize the row; the second half of the method
    // reads the size afresh for that reason.
    const auto w0 = getWidth();
    auto* holder = slot->getPluginEffect();
    auto* processor = holder != nullptr ? holder->getPlugin() : nullptr;

    if (processor != nullptr)
    {
        juce::PluginDescription description;
        processor->fillInPluginDescription (description);
        setComponentID ("Effect" + juce::String (getSlotIndex()));
        setName (holder->getName());

        nameWidth = 100;
        if (getWidth() >= 51)
        {
            const auto w = getWidth();
            if (w >= 141)
            {
                // The selector and its two buttons stand centred; in a narrower row they move left
                // of the view button, and where that leaves no room beside the name they hide.
                const auto groupWidth = 100 + 17 + 17;
                // This is where the view button ends up further down: 17 pixels for the load
                // button at the right edge and 15 for its own width.
                const auto viewLeft = w - 32;
                // At w = 300, x is 100 and the selector is centred. At w = 200 the view button
                // pushes it from 50 to 34, which leaves 12 pixels for the name. At w = 180, x
                // would be 14, so the group hides and the name keeps its 100.
                const auto x = juce::jmin (w / 2 - 50, viewLeft - groupWidth);
                const bool fits = x >= 20;
                presetSelector.setBounds (x, 3, 100, 17);
                saveButton.setBounds (presetSelector.getRight(), 3, 17, 17);
                browseButton.setBounds (saveButton.getRight(), 3, 17, 17);
                for (auto* c : std::initializer_list<juce::Component*> {&presetSelector, &saveButton, &browseButton})
                    c->setVisible (fits);
                if (fits)
                    nameWidth = juce::jlimit (0, 100, x - 22);
            }
            automationButton.setVisible (false);
            automationButton.setBounds (viewButton.getX(), viewButton.getBottom(), 15, 15);
        }

        // Effects in this category bring their own editor; the others get a grid of sliders from
        // layoutHostedControls.
        if (description.category == "Native")
        {
            if (effectEditor == nullptr)
            {
                if (auto* fx = dynamic_cast<InternalPlugin*> (processor))
                {
                    effectEditor.reset (fx->createNativeUI());
                    // Noted so that refreshUI can tell when the slot holds another processor and
                    // this editor has to go.
                    editorProcessor = processor;
                }
                if (effectEditor != nullptr)
                {
                    liveRows().addIfNotAlreadyThere (this);
                    effectEditor->setFocusContainerType (FocusContainerType::keyboardFocusContainer);
                    effectEditor->setWantsKeyboardFocus (true);
                    copyAllExplicitColoursTo (*effectEditor);
                    const auto ew = effectEditor->getWidth(), eh = effectEditor->getHeight();
                    // The limits follow the editor's size as created: an editor of 300 x 200
                    // allows 210 to 600 across and 140 to 400 down, and the row itself becomes 320
                    // x 220.
                    constrainer.setSizeLimits ((int) (0.7 * ew), (int) (0.7 * eh), 2 * ew, 2 * eh);
                    rememberedWidth = (int) juce::jmin (ew + 20, 450);
                    // A change of size runs resized again before this returns. The inner call
                    // finds effectEditor set and so does not create a second one.
                    setSize (rememberedWidth, eh + 20);
                }
            }
            if (effectEditor != nullptr)
            {
                addAndMakeVisible (*effectEditor);
                effectEditor->setTopLeftPosition (20, 22);
                // A collapsed row leaves the editor's size alone. Otherwise the editor keeps 20
                // pixels free on either side and 8 below, and the lower bound of zero guards
                // against a negative size in a small row.
                if (getWidth() > collapsedWidth)
                    effectEditor->setSize (juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 30));
            }
            hideQuickControls();
        }
        else if (w0 >= 51)
            layoutHostedControls (*processor, *holder);
    }
    else if (w0 >= 51)
    {
        loadButton.setVisible (true);
        loadButton.setBounds (getWidth() / 2 - 10, getHeight() / 2 - 10, 20, 20);
        viewButton.setVisible (false);
        automationButton.setVisible (false);
        hideQuickControls();
        repaint();
    }
    else
    {
        viewButton.setVisible (false);
        loadButton.setVisible (false);
        loadButton.setBounds ((int) (rememberedWidth + 4.0), getHeight() / 2 - 10, 20, 20);
        hideQuickControls();
    }

    const auto w = getWidth(), h = getHeight();
    const bool loaded = slot->isLoaded();
    // These branches have the last word on the load and view buttons and replace what was set
    // above. The load button is placed before the view button, which takes its position from it.
    if (w >= 51 && loaded)
    {
        loadButton.setVisible (true);
        loadButton.setToggleState (true, juce::dontSendNotification);
        loadButton.setBounds (w - 17, 2, 15, 15);
        viewButton.setVisible (true);
        viewButton.setBounds (loadButton.getX() - 15, 2, 15, 15);
    }
    else if (w >= 51)
    {
        loadButton.setBounds (w / 2 - 15, h / 2 - 17, 30, 30);
        viewButton.setVisible (false);
        automationButton.setVisible (false);
    }
    else
    {
        viewButton.setVisible (false);
        loadButton.setVisible (false);
    }

    DynamicControl::resized();
    levelMeter.setBounds (w - 15, h - 50, 10, 40);

    // The mix fader stands in the right margin, above the level meter, while the slot holds an
    // effect and there is room for it.
    const auto mixHeight = h - 72;
    // The fader ends 2 pixels above the meter: at h = 200 it runs from 20 to 148 and the meter
    // starts at 150. It needs a row at least 92 high; otherwise empty bounds take it off the
    // screen.
    if (loaded && w >= 51 && mixHeight >= 20)
        mixSlider.setBounds (w - 17, 20, 14, mixHeight);
    else
        mixSlider.setBounds (0, 0, 0, 0);
}

void EffectRowUI::layoutHostedControls (juce::AudioPluginInstance& processor, PluginEffect& holder)
{
    const auto n = processor.getParameters().size();
    if (n == 0)
        return;

    const auto w = getWidth(), h = getHeight();
    // Two lines of sliders share the height. At w = 400 and h = 200, d is 100 and a cell 75 wide,
    // so four fit on a line; with ten parameters eight are shown, each 70 x 60.
    const auto d = h / 2;
    const auto cell = d - 25;
    // Rows too low for a slider cell show none (the cells would be empty or negative).
    if (cell <= 0 || d - 40 <= 0)
    {
        hideQuickControls();
        return;
    }
    // The test above keeps cell from being zero in this division. The second limit spreads few
    // parameters over both lines: three give two on the first line and one on the second.
    const auto perLine = juce::jmin ((w - 30) / cell, n / 2 + 1);
    if (perLine <= 0)
    {
        hideQuickControls();
        return;
    }
    const auto shown = juce::jmin (2 * perLine, n);

    for (int i = 0; i < shown; ++i)
    {
        auto* parameter = holder.getMidiParam (i);
        // The index rises by one from zero, so a slider that is missing is the next to be added
        // and lands at index i.
        if (i >= quickControls.size())
        {
            auto* s = quickControls.add (new VM_Slider (parameter));
            addAndMakeVisible (s);
        }
        auto* s = quickControls.getUnchecked (i);
        s->setVisible (true);
        const auto parameterName = parameter != nullptr ? parameter->getName (100) : juce::String();
        if (s->getName() != parameterName)
        {
            s->setName (parameterName);
            s->refreshLabel();
        }
        const auto column = i % perLine, line = i / perLine;
        // Every fourth column is followed by 5 extra pixels. In the example above, slider 5 is in
        // column 1 of the second line, at x = 100 and y = 120.
        s->setBounds (25 + column * cell + 5 * (column / 4), 35 + line * (d - 15), d - 30, d - 40);
    }
    // Sliders made while the row was wider stay in the list and are only hidden, ready for when it
    // widens again.
    for (int i = 2 * perLine; i < quickControls.size(); ++i)
        quickControls.getUnchecked (i)->setVisible (false);
}

//==================================================================================================
juce::PopupMenu EffectRowUI::buildEffectMenu()
{
    juce::PopupMenu menu;
    juce::KnownPluginList::addToMenu (menu, sharedData->getEffectsList(), PluginReferencer::getSortBy());
    menu.addSeparator();
    menu.addCommandItem (&sharedData->getCommandManager(), MySharedData::managePluginsCommand);

    juce::PopupMenu sortBy;
    const auto current = PluginReferencer::getSortBy();
    // Each id has to be firstSortId plus the number of its sort method: the tick here and
    // myMenuCallback both subtract firstSortId to get the method back.
    for (auto [id, text] : {std::pair<int, const char*> (1001, "ABC"), std::pair<int, const char*> (1002, "Category"),
                            std::pair<int, const char*> (1003, "Manufacturer"), std::pair<int, const char*> (1005, "Folder")})
        sortBy.addItem (id, text, true, (int) current == id - firstSortId);
    menu.addSubMenu ("Sort By", sortBy);
    return menu;
}

void EffectRowUI::myMenuCallback (int result, PluginReferencer* slotChosen)
{
    // Zero means the menu was dismissed. The manage command is carried out by the command manager
    // the item was added with, so nothing is left to do for it here.
    if (result == 0 || result == MySharedData::managePluginsCommand || slotChosen == nullptr)
        return;
    // Tested before loading, because any result that gets past this point is taken as the choice
    // of an effect. The new order shows when the menu is next built.
    if (result >= firstSortId && result <= lastSortId)
    {
        PluginReferencer::setSortBy ((juce::KnownPluginList::SortMethod) (result - firstSortId));
        return;
    }
    slotChosen->loadPlugin (result, true, false);
}

void EffectRowUI::buttonClicked (juce::Button* b)
{
    auto* holder = slot->getPluginEffect();

    if (b == &loadButton)
    {
        auto menu = buildEffectMenu();
        if (slot->isLoaded())
        {
            unloadEffect();
            return;
        }
        // The menu holds the slot while it is open: the chain may let go of it meanwhile.
        PluginReferencer::Ptr held (slot);
        // The call returns at once and the choice arrives later. The callback holds the slot but
        // not the row, so it still works if the row is deleted while the menu is open.
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loadButton),
                            [held] (int result) { myMenuCallback (result, held.get()); });
        if (slot->isLoaded())
            loadButton.setToggleState (true, juce::dontSendNotification);
    }
    else if (b == &viewButton)
    {
        // Holds a reference to the effect until its window has been opened.
        PluginEffect::Ptr keep (holder);
        if (auto* p = holder != nullptr ? holder->getPlugin() : nullptr)
            PluginWindow::getWindowFor (p, false, this);
    }
    else if (b == &automationButton)
    {
        const auto delta = automationButton.getToggleState() ? 250 : -250;
        setSize (juce::jmax (collapsedWidth, getWidth() + delta), getHeight());
        // Called as well because setSize does no layout when the size stays the same, as when a
        // collapsed row is asked to shrink further.
        resized();
    }
    else if (b == &saveButton)
    {
        // The preset panels work on an InternalPlugin, so for other effects the click opens
        // nothing.
        if (holder != nullptr && holder->isNativeEffect())
            if (auto* fx = holder->getInternalEffect())
                openPanel ("Save Preset", new PresetSavePanel (fx), fx);
        resized();
    }
    else if (b == &browseButton)
    {
        if (holder != nullptr && holder->isNativeEffect())
            if (auto* fx = holder->getInternalEffect())
                openPanel (fx->getName() + " Presets", new PresetBrowserLayout (fx), fx);
    }
}

bool EffectRowUI::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    const bool isDelete = key == juce::KeyPress (juce::KeyPress::deleteKey)
                          || key == juce::KeyPress (juce::KeyPress::backspaceKey);
    // The row itself must have the focus, not a child: Backspace typed into a text field of the
    // effect's editor must not remove the effect. False lets the key travel on to other handlers.
    if (originatingComponent != this || !hasKeyboardFocus (false) || !isDelete)
        return false;
    unloadEffect();
    return true;
}

//==================================================================================================
EffectRowUI* PluginReferencer::getEffectRowItem()
{
    // Each call makes a new row, and nothing here keeps it, so its lifetime is up to the caller.
    return new EffectRowUI (this);
}

/*
 * Shows a processor's modulators as a row of tabs with one visible editor, next to a parameter
 * knob and the depth that links the two. The selectors and editors arrays run in parallel: index i
 * in both stands for modulator i, and focusedMod and focusedParam say what the rest of the panel
 * shows. Changes to the modulator list go through rebuildEditors, which matches the arrays to the
 * processor and then calls refreshUI; changes of focus go straight to refreshUI, which rebinds the
 * controls and lays the panel out. A ticker also follows the parameter last touched elsewhere.
 */
#include "modulation_ui/AutoModLayout.h"

#include "host/InternalPlugin.h"
#include "modulation_ui/ModSlots.h"

namespace
{
/** A live trace is looked at every second tick of the refresh clock: 30 times a second. */
constexpr int liveFaceTicks = 2;
} // namespace

AutoModLayout::ModSelector::ModSelector (juce::ReferenceCountedObjectPtr<AutoMod> m)
    : mod (std::move (m))
    , watch (*this, liveFaceTicks, [this] (std::vector<float>& v)
             {
                 // The destructor clears mod before the watch member is destroyed, so the reader
                 // has to accept a null modulator.
                 if (mod != nullptr)
                     ModSlots::readFace (*mod, getToggleState(), true, v);
             })
{
    if (auto image = ModSlots::iconImage (0, juce::Colours::grey, 2.0f))
    {
        icon.setPath (image->getPath());
        // Only the outline of the icon is visible; paint() recolours that stroke to show whether
        // the modulator is active.
        icon.setFill (juce::Colours::transparentBlack);
        icon.setStrokeFill (juce::Colours::grey);
        icon.setStrokeType (image->getStrokeType());
    }
}

AutoModLayout::ModSelector::~ModSelector() { mod = nullptr; }

void AutoModLayout::ModSelector::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    if (H < 15 || W < 20 || mod == nullptr)
        return;

    const bool focused = getToggleState();
    const bool active = ModSlots::isActive (*mod);
    const auto surface = findColour (StyleSheet::surfaceColourId);
    const auto bounds = getLocalBounds().toFloat();

    if (focused)
    {
        g.setGradientFill (juce::ColourGradient (surface.withMultipliedBrightness (0.5f), 0.0f, 0.0f, surface, 0.0f,
                                                 (float) H, false));
        g.fillRoundedRectangle (bounds, 4.0f);
        juce::ColourGradient edge (findColour (StyleSheet::controlColourId), 0.0f, 0.0f, surface, 0.0f, (float) H, false);
        edge.addColour (0.6, findColour (StyleSheet::controlColourId).withAlpha (0.0f));
        g.setGradientFill (edge);
        g.drawRoundedRectangle (bounds, 4.0f, 1.2f);
    }
    else
    {
        g.setColour (surface.withMultipliedBrightness (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
        // Squares off the lower corners that the rounded fill leaves open, so an unfocused tab
        // ends in a straight edge.
        const int strip = juce::jmin (H, 4);
        g.fillRect (0, H - strip, W, strip);
    }

    icon.setStrokeFill (active ? mod->colour.withAlpha (0.66f) : juce::Colours::white.withAlpha (0.66f));
    // The icon sits in the middle of the H by H square at the left end, the same area that the
    // panel's mouseDown treats as the on/off switch.
    icon.drawWithin (g, juce::Rectangle<float> ((float) (H / 4), (float) (H / 4), (float) (H / 2), (float) (H / 2)),
                     juce::RectanglePlacement::stretchToFit, 0.5f);

    // Every typed modulator's tab is named, the MIDI one too.
    const int type = (int) mod->type.load();
    const float alpha = ! active ? 0.5f : (focused ? 0.66f : 0.33f);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (alpha));
    const juce::Font font (12.0f);
    const auto label = AutoMod::getTypeLabel (type);
    g.setFont (font);
    g.drawText (label, juce::Rectangle<int> (H, 0, W - 20, H), juce::Justification::centredLeft, true);

    // The trace takes the last third, or what the label leaves of it.
    const float traceX = juce::jmax ((float) (2 * W / 3), (float) H + font.getStringWidthFloat (label) + 4.0f);
    const float traceWidth = (float) W - 4.0f - traceX;
    if (active)
    {
        const auto values = mod->getLatestData();
        auto line = ModSlots::makeLiveLine (values, values.size() / 2);
        const auto b = line.getBounds();
        // A trace without width or height cannot be scaled to fill a rectangle, and under 8 px of
        // room there is nothing useful to show, so both cases draw no line.
        if (traceWidth >= 8.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f)
        {
            line.applyTransform (line.getTransformToScaleToFit (
                juce::Rectangle<float> (traceX, 2.0f, traceWidth, (float) (H - 4)), false));
            g.setColour (mod->colour);
            g.strokePath (line, juce::PathStrokeType (1.33f));
        }
    }
    else if (focused)
    {
        g.setColour (ModSlots::isTyped (*mod) ? juce::Colours::lightgrey : juce::Colours::darkgrey);
        g.setFont (juce::Font ((float) (H - 6)));
        // The "X" covers the H px at the right end, where the panel's mouseDown clears or removes
        // an inactive modulator.
        g.drawText ("X", juce::Rectangle<int> (W - H, 0, H, H), juce::Justification::centred, false);
    }
}

//==================================================================================================
AutoModLayout::AutoModLayout (InternalPlugin* p, int paramIndex)
    : plugin (p)
    , paramSlider (p != nullptr ? p->params[paramIndex] : nullptr)
    , depthSlider (p != nullptr ? ModSlots::fetch (*p, 0) : nullptr)
    , focusedParam (paramIndex)
{
    setName ("Mods");

    nextButton.getProperties().set ("square", true);
    nextButton.getProperties().set ("alwaysOn", true);
    prevButton.getProperties().set ("square", true);
    addButton.getProperties().set ("square", true);
    for (auto* b : {&nextButton, &prevButton})
    {
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgrey);
        b->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    for (auto* b : {&nextButton, &prevButton, &addButton})
        addAndMakeVisible (b);

    // The buttons read the slot and modulator counts through callbacks, so they work with the
    // values at the time of a click, not those at construction.
    ModSlots::wirePageButtons (
        *this, nextButton, prevButton, addButton, firstVisible, [this] { return getSlotsThatFit(); },
        [this] { return plugin != nullptr ? plugin->getNumMods() : 0; }, plugin,
        [this] (int added)
        {
            // The new modulator gets the focus, wherever the processor put it.
            focusedMod = added;
            refreshUI();
        });

    addAndMakeVisible (paramSlider);
    paramSlider.setAlwaysOnTop (true);

    addAndMakeVisible (paramBox);
    paramBox.setTextWhenNothingSelected ("params");
    // Item ids start at 1 because JUCE reserves 0 for "nothing selected". Items are added in
    // parameter order, so an item's index is also its parameter index.
    if (plugin != nullptr)
        for (int i = 0; i < plugin->params.size(); ++i)
            paramBox.addItem (plugin->params[i]->getName (100), i + 1);
    paramBox.onChange = [this]
    {
        const int i = paramBox.getSelectedItemIndex();
        auto* param = plugin != nullptr ? plugin->params[i] : nullptr;
        // Records the choice as the last touched parameter. Without it the next timerCallback
        // could find an older one and switch the panel back.
        shared->linkStateFor (this).lastTouchedParam = param;
        focusedParam = i;
        paramBox.setSelectedItemIndex (i, juce::dontSendNotification);
        refreshUI();
    };
    // The notification arrives through the message loop, after the constructor has returned, and
    // then runs onChange for the starting parameter.
    paramBox.setSelectedItemIndex (paramIndex, juce::sendNotificationAsync);
    paramBox.setAlwaysOnTop (true);

    addAndMakeVisible (depthSlider);
    // The slider works in percent and the parameter stores a factor, so 50 is written as 0.5 for
    // the focused modulator.
    depthSlider.onValueChange = [this]
    {
        if (auto* param = paramSlider.getMidiParam())
            if (auto* value = param->getParam())
                value->setModScalar (focusedMod, (float) depthSlider.getValue() / 100.0f);
        repaint();
    };

    // The panel may be deleted before the queued call runs; the safe pointer is null by then and
    // the call does nothing.
    juce::Component::SafePointer<AutoModLayout> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* panel = self.getComponent())
            panel->rebuildEditors();
    });

    paramBox.setSelectedItemIndex (paramIndex, juce::dontSendNotification);
    refreshUI();
    setSize (430, 210);
    if (plugin != nullptr)
    {
        plugin->addChangeListener (this);
        plugin->modChangeBroadcaster.addChangeListener (this);
    }
    // Listening to the children as well brings clicks on the selectors to this panel's mouseDown,
    // in addition to the buttons' own onClick.
    addMouseListener (this, true);
    ticker.start (100);
    refreshUI();
}

AutoModLayout::~AutoModLayout()
{
    // The ticker stops first so that no periodic look runs on a panel that is being taken apart.
    ticker.stop();
    if (plugin != nullptr)
    {
        plugin->removeChangeListener (this);
        plugin->modChangeBroadcaster.removeChangeListener (this);
    }
    const juce::ScopedLock sl (selectorLock);
    // Editors point into the modulators the selectors keep alive.
    editors.clear();
    selectors.clear();
    // Unbinds the knob while the placeholder, which it may be showing, still exists.
    paramSlider.setMidiParam (nullptr, false);
}

// Selects the entry without running paramBox.onChange, so the shared last-touched parameter stays
// as it was.
void AutoModLayout::setFocusedParam (int paramIndex)
{
    focusedParam = paramIndex;
    paramBox.setSelectedItemIndex (paramIndex, juce::dontSendNotification);
    refreshUI();
}

// Brings every control in line with focusedMod and focusedParam. It does nothing while the
// processor loads or saves. Bindings and names are compared before they are set, so repeated calls
// do not rebind a knob that is already right.
void AutoModLayout::refreshUI()
{
    if (plugin == nullptr || plugin->isLoadingOrSaving())
        return;

    const int count = plugin->getNumMods();
    // Wraps the focus in both directions. C++ keeps the sign of a remainder, hence the added
    // count: with 4 modulators, -1 becomes 3 and 4 becomes 0. With none, the index is left alone
    // because there is nothing to divide by.
    if (count > 0)
        focusedMod = ((focusedMod % count) + count) % count;

    auto focused = ModSlots::fetch (*plugin, focusedMod);
    if (focused != nullptr)
    {
        const auto base = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::baseColourId);
        // The shift is the hue distance from the default look's base colour to the focused
        // modulator's, so the panel takes on that modulator's hue.
        setBaseColorShift (focused->colour.getHue() - base.getHue(), 1.01f);
        refreshColors();
    }

    // rebuildEditors ends by calling refreshUI itself; that inner call finds matching counts and
    // does not rebuild again.
    if (count != selectors.size())
        rebuildEditors();

    // The depth bars show the focused modulator.
    if (depthSlider.mod != focused)
        depthSlider.mod = focused;

    auto* param = plugin->params[focusedParam];
    // An index that yields no parameter still leaves the knob bound to something: a placeholder
    // made on first need and reused afterwards.
    if (param == nullptr)
    {
        if (placeholder == nullptr)
            placeholder = std::make_unique<MidiParam> ("none", juce::NormalisableRange<float> (0.0f, 1.0f));
        if (paramSlider.getMidiParam() != placeholder.get())
            paramSlider.setMidiParam (placeholder.get(), true);
        if (paramSlider.getName() != "none")
        {
            paramSlider.setName ("none");
            paramSlider.refreshLabel();
        }
    }
    else
    {
        if (paramSlider.getMidiParam() != param)
            paramSlider.setMidiParam (param, true);
        if (paramSlider.getName() != param->getName (100))
        {
            paramSlider.setName (param->getName (100));
            paramSlider.refreshLabel();
        }
        // A stored factor of 0.25 shows as 25. Setting it silently keeps depthSlider.onValueChange
        // from writing the value straight back.
        if (auto* value = param->getParam())
            depthSlider.setValue (value->getModScalar (focusedMod) * 100.0, juce::dontSendNotification);
    }

    {
        const juce::ScopedLock sl (selectorLock);
        for (int i = 0; i < editors.size(); ++i)
        {
            auto* editor = editors.getUnchecked (i);
            if (editor == nullptr)
                continue;
            auto m = selectors[i] != nullptr ? selectors[i]->mod : nullptr;
            editor->setVisible (i == focusedMod);
            // Only typed modulators pass their on/off state to the editor; a blank one's editor
            // keeps its enabled state.
            if (m != nullptr && ModSlots::isTyped (*m) && editor->isEnabled() != ModSlots::isActive (*m))
                editor->setEnabled (ModSlots::isActive (*m));
            if (auto* selector = selectors[i])
            {
                selector->setToggleState (i == focusedMod, juce::dontSendNotification);
                // The tab, and for the focused modulator the depth slider too, takes the colours
                // set on the editor, so that they match.
                editor->copyAllExplicitColoursTo (*selector);
                selector->repaint();
            }
            if (i == focusedMod)
                editor->copyAllExplicitColoursTo (depthSlider);
        }
    }

    resized();
    repaint();
}

// Reorders the existing selectors and editors to match the processor instead of making new ones,
// so a modulator that stays keeps its editor. Matching is by object, not by position. Going from
// A, B, C to A, C moves C to index 1, which leaves A, C, B, and the surplus B is then dropped from
// the end.
void AutoModLayout::rebuildEditors()
{
    if (plugin == nullptr || plugin->isLoadingOrSaving())
        return;

    // Has to come before the snapshot, so that the list below already holds the replacements.
    ModSlots::replaceRetyped (*plugin);
    const auto mods = ModSlots::snapshot (*plugin);

    {
        const juce::ScopedLock sl (selectorLock);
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
            {
                // Both arrays are changed at the same index even when getEditor returns null; the
                // null entry keeps the later pairs aligned.
                auto* selector = selectors.insert (i, new ModSelector (m));
                auto* editor = editors.insert (i, m->getEditor());
                addAndMakeVisible (selector);
                if (editor != nullptr)
                    addChildComponent (editor);
            }
            else if (found != i)
            {
                selectors.move (found, i);
                editors.move (found, i);
            }
        }

        // After the loop the first mods.size() entries are in the processor's order, so whatever
        // no longer exists sits at the end.
        while (selectors.size() > mods.size())
        {
            // The selector's reference may be the last one keeping the modulator alive: its editor,
            // which points into the modulator, goes first.
            if (! editors.isEmpty())
                editors.removeLast();
            removeChildComponent (selectors.getLast());
            selectors.removeLast();
        }

        for (int j = 0; j < selectors.size(); ++j)
        {
            auto* selector = selectors.getUnchecked (j);
            if (selector->getParentComponent() != this)
                addAndMakeVisible (selector);
            selector->setColour (juce::TextButton::buttonColourId, mods.getObjectPointerUnchecked (j)->colour);
            // The handler captures a position, not a modulator, so it is set again on every
            // rebuild in case the tab has moved.
            selector->onClick = [this, j]
            {
                focusedMod = j;
                refreshUI();
            };
        }
    }

    // Called after the lock's scope has closed; refreshUI takes the lock itself where it needs it.
    refreshUI();
}

void AutoModLayout::changeListenerCallback (juce::ChangeBroadcaster* b)
{
    // The panel also listens to the processor itself, but only the modulator broadcaster leads to
    // a rebuild.
    if (plugin != nullptr && b == &plugin->modChangeBroadcaster)
        rebuildEditors();
}

void AutoModLayout::timerCallback()
{
    if (plugin == nullptr)
        return;
    auto* touched = shared->linkStateFor (this).lastTouchedParam.get();
    if (touched == nullptr)
        return;
    // A parameter that belongs to another processor is not found and gives -1, which leaves this
    // panel alone. The comparison with focusedParam avoids a full refresh on every tick.
    const int n = plugin->params.indexOf (touched);
    if (n >= 0 && n != focusedParam)
    {
        focusedParam = n;
        paramBox.setSelectedItemIndex (n, juce::dontSendNotification);
        refreshUI();
    }
}

void AutoModLayout::mouseDown (const juce::MouseEvent& e)
{
    if (plugin == nullptr)
        return;

    int n = -1;
    ModSelector* selector = nullptr;
    {
        const juce::ScopedLock sl (selectorLock);
        for (int i = 0; i < selectors.size(); ++i)
            if (e.originalComponent == selectors.getUnchecked (i))
            {
                n = i;
                selector = selectors.getUnchecked (i);
            }
    }
    // Only a tab that already has the focus reacts here. The first click on another tab just
    // focuses it through onClick; a later click can then switch, clear or remove.
    if (selector == nullptr || ! selector->getToggleState())
        return;

    auto m = ModSlots::fetch (*plugin, n);
    if (m == nullptr)
        return;

    // The event's coordinates are converted to the selector's own. On a tab 80 px wide and 20 px
    // high, x up to 20 toggles the modulator, and x from 60 on clears or removes it if it is
    // inactive.
    const int x = e.getEventRelativeTo (selector).getMouseDownX();
    const int W = selector->getWidth(), H = selector->getHeight();
    if (x <= H)
        ModSlots::toggleFromCorner (*m);
    if (! ModSlots::isActive (*m) && x >= W - H)
        ModSlots::clearOrRemove (*plugin, n);
    refreshUI();
}

// 70 px are set aside and each selector needs 80: a width of 430 gives 4 slots, and 389 gives 3.
int AutoModLayout::getSlotsThatFit() const { return juce::jmax (1, (getWidth() - 70) / 80); }

void AutoModLayout::resized()
{
    const int W = getWidth(), H = getHeight();
    // A panel narrower than 150 px still shows one selector (and never divides by zero).
    const int slots = getSlotsThatFit();
    // The row of tabs ends where the right-hand column begins. At a width of 430 that is 356 px,
    // or 89 for each of the 4 slots.
    const float a = (float) juce::jmax (0, W - 74);

    const juce::ScopedLock sl (selectorLock);
    const int c = selectors.size();
    // A panel opened on (or switched to) a modulator far down the row shows its tab.
    pager.follow (focusedMod, c, slots, firstVisible);
    const auto page = ModSlots::layOutPageButtons (c, slots, firstVisible, {0.0f, a / (float) slots}, prevButton,
                                                   {0, 0, 15, 20}, 15.0f, nextButton, {(int) a - 19, 0, 15, 20},
                                                   addButton);
    ModSlots::placeSelectors (selectors, firstVisible, slots, page, 21);
    // All editors share one rectangle because refreshUI shows just the focused one.
    for (auto* editor : editors)
        if (editor != nullptr)
            editor->setBounds (4, 28, juce::jmax (0, W - 82), juce::jmax (0, H - 36));

    // Puts the add button right behind the last selector, or at the left end when there are none.
    addButton.setBounds (c > 0 ? selectors.getLast()->getRight() + 2 : 2, 0, 20, 20);
    paramBox.setBounds (W - 70, 4, 66, 20);
    depthSlider.setBounds (W - 70, 28, 20, juce::jmax (0, H - 32));
    paramSlider.setBounds (W - 24, 28, 20, juce::jmax (0, H - 32));
}

void AutoModLayout::paint (juce::Graphics& g)
{
    refreshColors();
    const int W = getWidth(), H = getHeight();
    g.fillAll (findColour (StyleSheet::backgroundColourId));

    const juce::ScopedLock sl (selectorLock);
    if (selectors.isEmpty())
        return;
    // Modulators can have gone since the last refresh, so the focus is pulled back to the last
    // editor. The range check below covers an index that is still negative.
    if (focusedMod >= editors.size())
        focusedMod = editors.size() - 1;

    auto* focusedEditor = juce::isPositiveAndBelow (focusedMod, editors.size()) ? editors[focusedMod] : nullptr;
    const auto c = (focusedEditor != nullptr ? focusedEditor : static_cast<juce::Component*> (this))
                       ->findColour (StyleSheet::surfaceColourId);

    juce::ColourGradient gradient (c, 0.0f, (float) selectors[0]->getBottom(),
                                   c.withMultipliedBrightness (0.2f).withAlpha (0.5f), 0.0f, (float) (H / 2), false);
    // This stop falls between the two end colours and so becomes index 1, which recolour relies on
    // when it sets the colours 0, 1 and 2.
    gradient.addColour (0.25, c.withMultipliedBrightness (0.33f));
    // The first editor stands in for whichever is visible, since they all have the same bounds.
    if (auto* first = editors[0])
    {
        g.setGradientFill (gradient);
        g.fillRect (first->getBounds().expanded (8));
    }

    const float x0 = (float) (W - 74);
    const juce::Rectangle<float> column (x0, 0.0f, (float) W - x0, (float) H);
    auto recolour = [&gradient] (juce::Colour a, juce::Colour b, juce::Colour d)
    {
        gradient.setColour (0, a);
        gradient.setColour (1, b);
        gradient.setColour (2, d);
    };
    // The same gradient serves twice: first with opaque shades for the column's outline, then with
    // translucent ones for its fill, so the background shows through.
    recolour (c.withMultipliedLightness (1.5f), c.withMultipliedBrightness (0.66f), c.withMultipliedBrightness (0.33f));
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (column, 4.0f, 1.5f);
    recolour (c.withAlpha (0.45f), c.withAlpha (0.35f), c.withAlpha (0.15f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (column, 4.0f);
}

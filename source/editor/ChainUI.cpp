// The effects chain's side of its rack: the components it builds and the state it remembers for
// them. Kept with the editor code so that the chain itself includes no editor header.

#include "editor/ChainUI.h"

#include "editor/DynamicControl.h"
#include "editor/effectRow.h"

namespace
{
// Joins prefix and column index, so "width" and 3 give "width3". Saving and reloading both build
// their keys here and must use the same prefixes to find each other's values.
juce::Identifier indexedKey (const char* prefix, int i)
{
    return juce::String (prefix) + juce::String (i);
}
} // namespace

EffectsHost::EffectsMixUI::EffectsMixUI()
{
    setName ("FX Mix");
    // Only a starting size: reloadUIState replaces the width once one is stored for this column,
    // and keeps the height.
    setSize (50, 100);
}

void EffectsHost::EffectsMixUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::green);
}

//==================================================================================================
EffectsHost::UIArray EffectsHost::buildUIArray()
{
    // The order is fixed: mix column, controls column, then the slots. getControlComp counts
    // positions the same way, so a change here needs one there.
    UIArray items;
    items.add (new EffectsMixUI());
    items.add (new ControlsContainer (this));
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            items.add (slot->getEffectRowItem());
    return items;
}

EffectsHost::UIArray EffectsHost::getUIArray()
{
    auto items = buildUIArray();
    reloadUIState (items);
    return items;
}

juce::Component* EffectsHost::getControlComp (int position)
{
    if (position < 0)
        return nullptr;
    if (position == 0)
        return new EffectsMixUI();
    if (position == 1)
        return new ControlsContainer (this);
    // Two columns precede the slots, so position 5 asks for slot 3.
    auto slot = getSlot (position - 2);
    return slot != nullptr ? slot->getEffectRowItem() : nullptr;
}

void EffectsHost::saveUIState (juce::Array<juce::Component*> components)
{
    for (int i = 0; i < components.size(); ++i)
    {
        auto* c = components.getUnchecked (i);
        // The index still advances past a null entry, so later columns keep their own keys.
        if (c == nullptr)
            continue;
        uiState.setProperty (indexedKey ("width", i), c->getWidth(), nullptr);
        if (dynamic_cast<ControlsContainer*> (c) != nullptr)
            uiState.setProperty (indexedKey ("controlName", i), c->getName(), nullptr);
    }
}

void EffectsHost::reloadUIState (juce::Array<juce::Component*> components)
{
    for (int i = 0; i < components.size() && components.getUnchecked (i) != nullptr; ++i)
    {
        auto* c = components.getUnchecked (i);
        // With no stored width the component's current one is the fallback, leaving its size
        // unchanged.
        c->setSize ((int) uiState.getProperty (indexedKey ("width", i), c->getWidth()), c->getHeight());

        const auto nameKey = indexedKey ("controlName", i);
        // Without the hasProperty test, a container never saved would be told to view a control
        // with an empty name.
        if (auto* container = dynamic_cast<ControlsContainer*> (c); container != nullptr && uiState.hasProperty (nameKey))
            container->setControlToView (uiState[nameKey].toString());
    }
}

juce::PopupMenu EffectsHost::getEffectsAsMenu (int tickedId)
{
    juce::PopupMenu menu;
    for (int i = 0; i < getNumSlots(); ++i)
    {
        auto* holder = getEffect (i);
        if (holder == nullptr)
            continue;
        // A slot spans idsPerSlot ids: parameters beyond them would take the next slot's ids.
        juce::PopupMenu parameters;
        for (int j = juce::jmin (holder->getNumParams(), (int) idsPerSlot); --j >= 0;)
        {
            // Parameter 3 of slot 2 gets firstParameterId + 2 * idsPerSlot + 3. The slot index
            // counts empty slots too, so an id doesn't depend on which other slots are filled.
            const auto id = firstParameterId + idsPerSlot * i + j;
            parameters.addItem (id, holder->params[j]->getName (10), true, id == tickedId);
        }
        menu.addSubMenu (holder->getName(), parameters, true);
    }

    juce::PopupMenu addMenu;
    // KnownPluginList assigns these entries its own ids, which its getIndexChosenByMenu turns back
    // into an index into the same list of types.
    juce::KnownPluginList::addToMenu (addMenu, sharedData->knownPluginList.getTypes(), juce::KnownPluginList::sortByCategory);
    menu.addSubMenu ("Add Effect", addMenu);
    return menu;
}

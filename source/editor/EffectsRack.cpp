/*
 * Lays out a row of panels, each tied by its index to a slot of the chain that the referencer
 * points at. A change message from the referencer, or a new chain passed to setEffectHost, leads
 * to refreshUI, which re-points the panels already there and leaves their number alone. After
 * construction the row is grown or cut through setNumEffectsToView.
 */
#include "editor/EffectsRack.h"

#include "host/EffectHost.h"

EffectsRack::EffectsRack (EffectsHost* chain)
    : referencer (new EffectsReferencer())
{
    referencer->setEffectsHost (chain);
    setName ("Effects Rack");
    setComponentID ("Control" + juce::String (5));
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (false, true);

    if (chain != nullptr)
        for (int i = 0; i < 4; ++i)
            addAndMakeVisible (panels.add (new EffectPanel (chain->getPluginRef (i))));

    referencer->addChangeListener (this);
    refreshUI();
    // Comes last so that the resized call it causes finds the panels.
    setSize (400, 200);
}

EffectsRack::~EffectsRack()
{
    referencer->removeChangeListener (this);
    while (! panels.isEmpty())
        panels.removeLast();
    referencer = nullptr;
}

void EffectsRack::refreshUI()
{
    auto* chain = referencer != nullptr ? referencer->getEffectsHost() : nullptr;
    if (chain == nullptr)
        return;
    for (int i = panels.size(); --i >= 0;)
    {
        auto slot = chain->getPluginRef (i);
        panels[i]->setPluginReferencer (slot.get());
    }
}

void EffectsRack::setNumEffectsToView (int count)
{
    auto* chain = referencer != nullptr ? referencer->getEffectsHost() : nullptr;
    if (chain == nullptr)
        return;
    count = juce::jmax (0, count);
    // The size is read before the add, so going from 4 panels to 6 asks for slots 4 and 5.
    while (panels.size() < count)
        addAndMakeVisible (panels.add (new EffectPanel (chain->getPluginRef (panels.size()))));
    while (panels.size() > count)
        panels.removeLast();
}

void EffectsRack::setEffectHost (EffectsHost* chain)
{
    referencer->setEffectsHost (chain);
    refreshUI();
}

void EffectsRack::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == referencer.get())
        refreshUI();
}

void EffectsRack::resized()
{
    if (panels.isEmpty())
        return;
    // Kept fractional so that rounding does not build up: three panels in 400 pixels start at 0,
    // 133 and 266.
    const double w = (double) getWidth() / (double) panels.size();
    for (int i = 0; i < panels.size(); ++i)
        panels[i]->setBounds ((int) (w * i), 0, (int) w, getHeight());
}

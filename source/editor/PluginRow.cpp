/*
 * Shows one slot of a chain and listens to it from construction to destruction. A change from the
 * slot calls refreshUI, which does nothing here and is there for derived rows to override. The
 * chain is noted once, from the slot's holder at construction, and the lookups use it only while
 * the slot has a holder.
 */
#include "editor/PluginRow.h"

#include "host/EffectHost.h"

PluginRow::PluginRow (juce::String name, PluginReferencer* slotToShow)
    : DynamicControl (name)
    , slot (slotToShow)
{
    // Checked in debug builds only; the null tests below cover the rest.
    jassert (slotToShow != nullptr);
    setName (name);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    if (slot != nullptr)
        if (auto* holder = slot->getPluginEffect())
            chain = holder->host;
    setSize (collapsedWidth, 150);
    setBaseColorShift (baseHueShift, 1.0f);
    if (slot != nullptr)
        slot->addChangeListener (this);
}

PluginRow::~PluginRow()
{
    // The slot may live on after the row, so it must stop calling the row before the reference is
    // dropped.
    if (slot != nullptr)
        slot->removeChangeListener (this);
    slot = nullptr;
}

void PluginRow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

EffectsHost* PluginRow::getEffectsHost()
{
    if (slot == nullptr || slot->getPluginEffect() == nullptr)
        return nullptr;
    return chain.get();
}

int PluginRow::getSlotIndex() const
{
    auto* c = chain.get();
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;
    return c != nullptr && holder != nullptr ? c->getIndexOfHolder (holder) : -1;
}

void PluginRow::paint (juce::Graphics& g)
{
    if (isAnimating())
        return;

    refreshColors();
    // The counted reference keeps the holder alive until painting is done.
    PluginEffect::Ptr holder (slot != nullptr ? slot->getPluginEffect() : nullptr);
    if (holder == nullptr || !holder->isInstrument())
    {
        paintRowBackground (g);
        return;
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    // A small hue turn that grows with the width: 150 pixels give 0.01.
    const auto d = w / 15000.0f;
    const auto fill = findColour (StyleSheet::surfaceColourId);
    const auto edge = findColour (StyleSheet::edgeColourId);
    juce::ColourGradient gradient (fill, 0.0f, 0.0f, fill.withMultipliedBrightness (0.75f).withRotatedHue (d), w, 0.0f,
                                   false);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    gradient = juce::ColourGradient (edge, 0.0f, 0.0f, edge.withRotatedHue (d), w, 0.0f, false);
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 4.0f, 1.0f);
}

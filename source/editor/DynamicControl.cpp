#include "editor/DynamicControl.h"

#include "host/EffectHost.h"

void paintChainRowItem (juce::Graphics& g, ColorShiftingComponent& item)
{
    item.refreshColors();
    g.setColour (item.findColour (StyleSheet::surfaceColourId));
    g.fillRoundedRectangle (item.getLocalBounds().toFloat().reduced (1.0f), 4.0f);
    g.setColour (item.findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText (item.getName(), juce::Rectangle<int> (20, 4, 100, 15), juce::Justification::centredLeft, false);
}

ControlsContainer::ControlsContainer (EffectsHost* chain)
    : host (chain)
{
    setComponentID ("Controls");
    setName ("Control");
    setSize (200, 100);
}

ControlsContainer::~ControlsContainer() = default;

void ControlsContainer::setControlToView (juce::String controlName)
{
    std::unique_ptr<juce::Component> chosen (host != nullptr ? host->createControlWithName (controlName) : nullptr);
    if (chosen == nullptr)
    {
        clearUI();
        return;
    }
    control = std::move (chosen);
    addAndMakeVisible (*control);
    setName (controlName);
    resized();
}

void ControlsContainer::clearUI()
{
    control.reset();
    setName ("Control");
    repaint();
}

void ControlsContainer::paint (juce::Graphics& g)
{
    paintChainRowItem (g, *this);
}

void ControlsContainer::resized()
{
    if (control != nullptr)
        control->setBounds (getLocalBounds().reduced (20, 20));
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class EffectsHost;

/** The look of a chain-row item: a rounded panel in the palette with the item's name in italics. */
void paintChainRowItem (juce::Graphics& g, ColorShiftingComponent& item);

/** The chain-row item that shows one custom control of an effects chain at a time, chosen by name
    from the chain's list of controls. Its component name is the name of the control shown
    ("Control" while it shows none), which the chain remembers with its rack state. */
class ControlsContainer : public ColorShiftingComponent
{
public:
    explicit ControlsContainer (EffectsHost* chain);
    ~ControlsContainer() override;

    /** Shows the chain's control of that name; clears the container when the chain has none. */
    void setControlToView (juce::String controlName);
    void clearUI();

    void paint (juce::Graphics& g) override;
    void resized() override;

    EffectsHost* host;
    std::unique_ptr<juce::Component> control;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};

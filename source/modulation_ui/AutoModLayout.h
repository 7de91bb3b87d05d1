#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/** The modulation panel of one parameter of a processor: the modulators acting on it, one of them
    selected. The per-type editors build on it. */
class AutoModLayout : public juce::Component
{
public:
    AutoModLayout (InternalPlugin* processor, int parameterIndex);

    /** Rebuilds the panel from the processor's modulator slots. */
    void refreshUI();
    void paint (juce::Graphics& g) override;

    InternalPlugin* const processor;
    const int parameterIndex;
    int selectedModulator = 0;
    /** Slots whose modulator drives the parameter (a non-zero depth), as of the last refresh. */
    juce::Array<int> drivingSlots;
};

#pragma once

#include "host/InternalPlugin.h"
#include "ui/VM_Slider.h"

/** The knobs of an effect's editor: one VM_Slider per parameter of the processor, in parameter order
    (the first count of them when count is not negative), added to owner and shown; with
    refreshLabels each caption is read from its parameter at once. */
inline void addSliderPerParameter (InternalPlugin& processor, juce::Component& owner,
                                   juce::OwnedArray<VM_Slider>& sliders, bool refreshLabels, int count = -1)
{
    const int n = count < 0 ? processor.getNumParams() : juce::jmin (count, processor.getNumParams());
    for (int i = 0; i < n; ++i)
    {
        auto* slider = sliders.add (new VM_Slider (processor.getControlParameter (i)));
        owner.addAndMakeVisible (slider);
        if (refreshLabels)
            slider->refreshLabel();
    }
}

#pragma once

#include "ui/AutoFilterUI.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class DelayProcessor;

/** The delay's editor: a knob per parameter and, for each of the two lines, a graph of its filter and
    a graph of its LFO's wave. A line's filter graph drags its "Gain" upwards while the filter type
    uses it, else its "Res". Lays out only at 100 x 200 or more. The processor outlives it. */
class DelayUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    explicit DelayUI (DelayProcessor* processor);
    ~DelayUI() override;

    /** Re-links the filter graphs' handles, then lays out again. */
    void refreshUI();
    void resized() override;
    void buttonClicked (juce::Button*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshUI(); }

    /** A knob's caption from a parameter name: the line number and an "LFO " prefix dropped. */
    static juce::String captionOf (juce::String parameterName);

    DelayProcessor* processor;
    juce::OwnedArray<VM_Slider> knobs;
    juce::OwnedArray<FilterGraph> filterGraphs;
    /** One per line, on the line's LFO modulator; null where the line has no LFO to show. */
    std::array<std::unique_ptr<WaveGeneratorGraph>, 2> lfoGraphs;

private:
    bool gainAvailable (int line) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayUI)
};

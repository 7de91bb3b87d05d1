#pragma once

#include "effects/character/BitCrusher.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/VM_Slider.h"

/** The BitCrusher's editor: the crushed stereo output as a goniometer that also drags "Bits" (x)
    and "Rate Reduction" (y), the noise filter's response graph, the waveform of the filter's LFO,
    the "Noise Mode" switch and a knob or bar for every other shown parameter. Below 620 x 300 (the
    frame's "miniview") only the goniometer shows, filling the editor.

    Message thread only; the goniometer reads the processor's scope queues, which the audio thread
    fills without waiting. */
class BitCrusherUI : public ColorShiftingComponent, public juce::ChangeListener, public juce::Button::Listener
{
public:
    explicit BitCrusherUI (BitCrusherProcessor* processor);
    ~BitCrusherUI() override;

    /** Links the filter graph's Y to "Filter Gain" or "Filter Res", shows "Noise Mode" on the button
        and lays out again. */
    void refreshUI();
    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button* button) override;

    BitCrusherProcessor* processor;
    juce::OwnedArray<VM_Slider> sliders;
    Goniometer goniometer;
    std::unique_ptr<juce::Component> filterGraph;
    std::unique_ptr<juce::Component> lfoGraph;
    juce::DrawableButton noiseButton{"noise", juce::DrawableButton::ImageFitted};

private:
    bool gainShown() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherUI)
};

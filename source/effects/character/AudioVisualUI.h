#pragma once

#include "effects/character/AudioVisual.h"
#include "effects/character/OscScope.h"
#include "ui/ColorShiftingComponent.h"

/** The AudioVisual analyser's editor: one of three full-size views, chosen with a small selector at
    the top centre: "Input" (the oscilloscope of the processor's output), "FFT" (its analyser's
    spectrum) and "Histogram" (the measure-synchronous spectrogram of its frame history). The choice
    is not saved: every opened editor starts at "Input". Message thread only. */
class AudioVisualUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    enum ViewId
    {
        inputView = 1,
        fftView,
        histogramView
    };

    explicit AudioVisualUI (AudioVisualAP* processor);
    ~AudioVisualUI() override;

    void resized() override;
    /** Shows the view the selector names and hides the others. */
    void refreshUI();
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    AudioVisualAP* processor;
    std::unique_ptr<juce::Component> spectrumView;
    OscScope scope;
    std::unique_ptr<juce::Component> spectrogram;
    juce::ComboBox viewSelector{""};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualUI)
};

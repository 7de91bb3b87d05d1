#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/FFTUI.h"

class AutoFilterProcessor;

/**
    The magnitude response of an auto filter with the spectrum of its output on
   top. Dragging moves the cutoff (horizontally, on the mel scale) and the
   resonance (vertically). Message thread only.
*/
class FilterGraph : public juce::Component, public juce::ChangeListener, private juce::Timer
{
public:
    explicit FilterGraph (AutoFilterProcessor* processor);
    ~FilterGraph() override;

    void setFilter (AutoFilterProcessor* processor);
    void refreshUI();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The lowest attenuation the graph shows at its bottom edge, in dB. */
    static constexpr float rangeDb = 48.0f;

private:
    void timerCallback() override;
    void dragTo (juce::Point<float> position);

    AutoFilterProcessor* processor = nullptr;
    std::unique_ptr<FFTGraphView> spectrumView;
    juce::Path responsePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};

/** The auto filter's own editor: the graph and a slider per parameter, in
 * parameter order. */
class AutoFilterUI : public juce::Component, public juce::ChangeListener
{
public:
    explicit AutoFilterUI (AutoFilterProcessor* processor);
    ~AutoFilterUI() override;

    void refreshUI();
    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    FilterGraph graph;
    juce::OwnedArray<juce::Slider> sliders;

private:
    AutoFilterProcessor* processor;
    juce::OwnedArray<juce::SliderParameterAttachment> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterUI)
};

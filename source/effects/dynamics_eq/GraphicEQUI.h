#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/VM_Slider.h"

class GraphicEQProcessor;
class FFTGraphView;

/** One band of the graphic equaliser drawn as a translucent column; the editor handles the pointer, the slider
    keeps its binding, repaints, mouse-up and double-click reset. */
class EQSlider : public VM_Slider
{
public:
    explicit EQSlider (MidiParam* param);
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
};

/** The graphic equaliser's editor: the live spectrum with one column per band over it; pressing and sweeping
    the pointer across the columns draws the curve. Message thread only. */
class GraphicEQUI : public ColorShiftingComponent
{
public:
    explicit GraphicEQUI (GraphicEQProcessor* processor);
    ~GraphicEQUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override { handleMouse (e); }
    void mouseDrag (const juce::MouseEvent& e) override { handleMouse (e); }
    /** Sets the band under the pointer to the pointer's height. */
    void handleMouse (const juce::MouseEvent& e);

    GraphicEQProcessor* processor;
    juce::OwnedArray<EQSlider> sliders;
    std::unique_ptr<juce::Component> spectrumView;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQUI)
};

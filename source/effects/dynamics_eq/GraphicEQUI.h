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
    /** The scale over the columns: level lines with their dB, and the frequencies under the bands
        that hold them, drawn once into a layer of their own (again on a resize or a new palette). */
    void paintOverChildren (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override { handleMouse (e); }
    void mouseDrag (const juce::MouseEvent& e) override { handleMouse (e); }
    /** Sets the band under the pointer to the pointer's height. */
    void handleMouse (const juce::MouseEvent& e);

    GraphicEQProcessor* processor;
    juce::OwnedArray<EQSlider> sliders;
    std::unique_ptr<juce::Component> spectrumView;

    /** The frequencies the scale marks. */
    static constexpr float scaleFrequencies[] = {50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f};

private:
    void drawScale (juce::Graphics& g);

    juce::Image scaleLayer;
    juce::Colour scaleColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQUI)
};

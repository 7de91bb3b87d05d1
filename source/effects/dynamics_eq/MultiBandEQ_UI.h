#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class MultiBandEQProcessor;
class VM_Slider;

/** The MultiBand EQ's editor: the analyser's spectrum across the top and one gain knob per band below it
    ("Low", "Mid", "Mid Hi", "Hi"), with the panels' shine and bevel. Over the spectrum lie the bands' levels
    between their crossovers with a dB and frequency scale, so the graph shows the settings before any audio
    runs; it is drawn into a layer of its own when a band's level or a crossover changes. Message thread only. */
class MultiBandEQ_UI : public ColorShiftingComponent, private juce::ChangeListener
{
public:
    explicit MultiBandEQ_UI (MultiBandEQProcessor* processor);
    ~MultiBandEQ_UI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

    MultiBandEQProcessor* processor;

private:
    // Owns the four knobs; declared before the references to them, so it exists when they are made.
    juce::OwnedArray<VM_Slider> knobs;

public:
    VM_Slider& hiKnob;
    VM_Slider& midKnob;
    VM_Slider& midHiKnob;
    VM_Slider& lowKnob;
    std::unique_ptr<juce::Component> spectrumView;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void drawBands (juce::Graphics& g, juce::Rectangle<float> area);

    juce::Image bandsLayer;
    bool bandsDirty = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQ_UI)
};

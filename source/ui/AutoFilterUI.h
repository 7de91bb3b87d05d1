#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation_ui/AutoModLayout.h"
#include "ui/FFTUI.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"
#include "ui/XYControl.h"

class AutoFilterProcessor;

/**
    The magnitude response of an auto filter with the spectrum of its output on top. Dragging moves
    the cutoff (across) and the resonance (upwards); two selectors at the top right, which fade in
    while the pointer is over the graph, choose the response type and the slope. Follows the
    processor through its change messages. Message thread only; the processor must outlive it.
*/
class FilterGraph : public XY_Graph, public juce::ChangeListener
{
public:
    explicit FilterGraph (AutoFilterProcessor* processor);
    ~FilterGraph() override;

    void setFilter (AutoFilterProcessor* processor);
    /** Brings the selectors and the spectrum view in line with the processor. */
    void refreshUI();

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void resized() override;
    void refreshGraph() override;
    void paintInfo (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    AutoFilterProcessor* processor = nullptr;
    FFTGraphView spectrumView;
    VM_ComboBox orderSelector{"order"};
    VM_IconComboBox typeSelector{""};
    bool fadeSelectors = true;
    juce::ComponentAnimator animator;
    juce::Path responsePath;

    /** The slopes offered: filter orders 1, 2, 4 and 8 (12 dB per octave per stage). */
    static constexpr int orders[] = {1, 2, 4, 8};

protected:
    /** The processor's response curve, by a count of the different curves seen. Asks the
        processor to work out a moved design first. */
    void addPictureInputs (std::vector<float>& inputs) override;

private:
    void typeChosen();
    void orderChosen();

    /** True when the processor's response curve differs from the one last seen, which it becomes. */
    bool responseDiffers();
    /** The response last seen, and how many different ones were. */
    juce::Path responseSeen;
    juce::uint32 responsesSeen = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};

/** The auto filter's own editor: the graph, a control per parameter (in parameter order) and the
    modulation panel of the cutoff. Below 550 x 420 the graph covers the whole panel. */
class AutoFilterUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit AutoFilterUI (AutoFilterProcessor* processor);
    ~AutoFilterUI() override;

    void refreshUI();
    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    AutoFilterProcessor* processor;
    FilterGraph graph;
    AutoModLayout modLayout;
    juce::OwnedArray<VM_Slider> sliders;

private:
    VM_Slider* sliderAt (int index) const { return sliders[index]; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterUI)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ui/LimiterUI.h"
#include "ui/VM_Combobox.h"
#include "ui/XYControl.h"

class AudioLevelIndicator;
class FFTGraphView;
class VarnisEQAP;
class VM_Slider;

/**
    The frequency response of a Varnis EQ over the live spectra of its three analysers: the summed response, each
    band's response and two handles per band (where the band is set, and where modulation has it now). Dragging a
    handle moves the band's frequency and gain (or Q, for shapes without gain); a double-click adds a band; a right
    click opens the parameter menus of the dragged pair. A small options panel chooses which spectra show, their
    colouring and the analysis length.

    Repaints only when the EQ or the pointer changed something. Message thread only; the EQ's response curves are
    computed from the bands' last designs, so no reader waits on the audio thread.
*/
class ParaFreqGraph : public XY_Graph, public juce::ChangeBroadcaster, private juce::ChangeListener
{
public:
    class FFT_Graph_Options : public ColorShiftingComponent
    {
    public:
        explicit FFT_Graph_Options (VarnisEQAP* eq);
        ~FFT_Graph_Options() override;

        void refreshUI();
        void paint (juce::Graphics& g) override;
        void resized() override;

        VarnisEQAP* eq;
        std::function<void (int, int)> callback;
        juce::TextButton outButton{"Out"}, inOutButton{"In/Out"}, diffButton{"Diff"};
        juce::DrawableButton spectrumButton{"Spectrum", juce::DrawableButton::ImageFitted},
            monoButton{"Mono", juce::DrawableButton::ImageFitted}, highlightButton{"Highlight", juce::DrawableButton::ImageFitted};
        juce::TextButton shortButton{"S"}, mediumButton{"M"}, longButton{"L"};
        int displayMode = 1, colourMode = 2, lengthIndex = 1;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_Graph_Options)
    };

    explicit ParaFreqGraph (VarnisEQAP* eq);
    ~ParaFreqGraph() override;

    void setFocusedFilter (int band);
    int getFocusedFilter() const { return focusedFilter; }
    float getXforF (float frequency) const;
    float getYforGain (float dB) const;
    float getGainforY (float y) const;
    float getFilterY (int band) const;
    juce::Point<float> getFilterXY (int band, bool setValue) const;

    void refreshGraph() override;
    void paintInfo (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** Applies a display mode (0 out, 1 in/out, 2 difference) and a colour mode (0 spectrum, 1 mono, 2 highlight). */
    void applyViewModes (int display, int colour);
    /** The analysis length of an index: 50, 100 or 250 ms; 0 outside. */
    static float lengthMsFor (int index);

    static constexpr float displayRangeDb = 36.0f;

    VarnisEQAP* eq;
    int focusedFilter = 0;
    juce::TextButton infoButton{"i"}, fftButton{"fft"};
    FFT_Graph_Options options;
    bool highlight = false;
    std::function<void()> focusChangedCallback;
    std::unique_ptr<FFTGraphView> inputView, outputView, differenceView;

protected:
    /** A frame is due when the EQ or the pointer changed something, a curve waits for its new design, or a
        handle's parameter moved (by automation or modulation too). */
    bool hasFrameToShow() const override;
    /** Drains (or compares) what it shows at each paint itself. */
    bool rendersAtEveryPaint() const override { return true; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { markDirty(); }
    void markDirty();
    void showMenu();
    MidiParam* yParamOf (int band) const;
    bool gainEnabled (int band) const;

    /** One number that changes whenever any handle's parameter does. */
    double handleSignature() const;

    bool dirty = true;
    double paintedSignature = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParaFreqGraph)
};

/** The context-menu result handler of the frequency graph: ids from 10000 act on the X parameter, from 20000 on Y. */
void FreqGraphMenuCallback (int result, ParaFreqGraph* graph);

/**
    The Varnis EQ's own editor: the frequency graph, a band selector and a strip of the selected band's controls,
    a "Mix" knob, the output meter with the "Post Gain" fader, the limiter's controls and a button that widens the
    right-hand column. Below 800 x 400 only the graph shows. Message thread only.
*/
class VarnisEditor : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** The controls of the EQ's selected band: on/off, shape, slope, Freq/Gain/Q knobs, channels, remove. */
    class FilterBandControls : public ColorShiftingComponent, public juce::ChangeListener
    {
    public:
        explicit FilterBandControls (VarnisEQAP* eq);
        ~FilterBandControls() override;

        void refreshUI();
        void paint (juce::Graphics& g) override;
        void resized() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override {}

        /** The filter-type item ids in the type box's order (7 is shown as peak). */
        static constexpr int typeIds[] = {1, 2, 3, 4, 5, 6, 8};

        VarnisEQAP* eq;
        std::unique_ptr<VM_Slider> freqKnob, gainKnob, qKnob;
        juce::DrawableButton enableButton{"enable", juce::DrawableButton::ImageFitted};
        VM_ComboBox orderBox{"order"};
        VM_IconComboBox typeBox{""};
        juce::TextButton leftButton{"L"}, rightButton{"R"}, removeButton{"X"};

    private:
        int selectedBand() const;
        bool gainShown() const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBandControls)
    };

    /** The band selector: a circle in the selected band's colour with its number, and a list of all ten bands. */
    class FilterSelectorCombo : public VM_ComboBox
    {
    public:
        explicit FilterSelectorCombo (VarnisEQAP* eq);
        void showPopup() override;
        void paint (juce::Graphics& g) override;
        /** The list that showPopup opens. */
        juce::PopupMenu buildMenu() const;

        VarnisEQAP* eq;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterSelectorCombo)
    };

    explicit VarnisEditor (VarnisEQAP* eq);
    ~VarnisEditor() override;

    void refreshUI();
    /** Fills the gaps between the views with the deep background. */
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    VarnisEQAP* eq;
    ParaFreqGraph graph;
    std::unique_ptr<VM_Slider> mixKnob;
    FilterSelectorCombo bandSelector;
    std::unique_ptr<LimiterControl> limiterControl;
    FilterBandControls bandControls;
    std::unique_ptr<AudioLevelIndicator> meter;
    juce::TextButton columnToggle{">>"};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnisEditor)
};

/** The result handler of the band list: selects the chosen band, placing a free one at 800 Hz first. */
void myMenuCallback (int result, VarnisEditor::FilterSelectorCombo* selector);


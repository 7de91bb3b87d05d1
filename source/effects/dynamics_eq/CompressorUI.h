#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/dynamics_eq/CompressorGraphs.h"
#include "effects/dynamics_eq/VarnisEditor.h"
#include "ui/LevelIndicators.h"
#include "ui/RefreshClock.h"

class CompressorProcessor;
class VM_Button;
class VM_Slider;

/**
    The compressor's own editor: the gain-reduction history across the middle, the input meter (with the pre-gain
    fader) on the left, the output meter (post-gain fader, auto make-up, mix) on the right, and two optional panels
    chosen with the view toggles at the bottom left: the response panel (transfer curve, timing knobs, mode and
    detector buttons) and the input panel (detector EQ with its band strip, trigger source, audition, stereo
    options). Below 715 x 520 it shows only the two graphs.

    Message thread only. Mode, routing and audition go to the processor's atomics; the view toggles persist in the
    processor's machine-wide settings.
*/
class CompressorUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** A lamp whose brightness follows a level; kept for a saturation stage the compressor does not have.
        The shared refresh clock looks at the level (every third tick, as often as a 50 ms timer would)
        and the lamp repaints only when it moved and can be seen. */
    class ShaperLED : public juce::Component
    {
    public:
        explicit ShaperLED (const float* level);
        void paint (juce::Graphics& g) override;

    private:
        float brightness() const;
        const float* level;
        WatchedView watch;
    };

    explicit CompressorUI (CompressorProcessor* processor);
    ~CompressorUI() override;

    void refreshUI();
    void resized() override;
    void resized_mini();
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The sizes from which the full layout applies. */
    static constexpr int fullWidth = 715, fullHeight = 520;

    CompressorProcessor* processor;
    juce::OwnedArray<VM_Slider> knobs;
    std::unique_ptr<DynamicsCurveGraph> curveGraph;
    CompHistGraph histGraph;
    AudioLevelIndicator inputMeter, outputMeter;
    juce::DrawableButton historyToggle{"history", juce::DrawableButton::ImageFitted},
        responseToggle{"response", juce::DrawableButton::ImageFitted}, inputToggle{"input", juce::DrawableButton::ImageFitted};
    std::unique_ptr<VM_Button> autoReleaseButton;
    juce::TextButton peakButton{"Peak"}, rmsButton{"Rms"};
    std::unique_ptr<VM_Button> enableEqButton, autoMakeupButton;
    juce::TextButton softButton{"Soft"}, tradButton{"Trad"}, tapeButton{"Tape"}, compressButton{"Compress"},
        expandButton{"Expand"}, upButton{"Up"}, downButton{"Down"};
    /** The routing grid: rows name the detector used (Mid, Side), columns the part compressed (Mid, Side). */
    juce::TextButton midToMidButton{"M"}, midToSideButton{"S"}, sideToMidButton{"M"}, sideToSideButton{"S"};
    juce::TextButton stereoToggle;
    ShaperLED shaperLED;
    juce::TextButton auditionButton{"audition"};
    juce::ComboBox triggerSelector;
    std::unique_ptr<ParaFreqGraph> eqGraph;
    std::unique_ptr<VarnisEditor::FilterBandControls> bandControls;

private:
    void setMode (int newMode);
    /** Turns one routing button on or off: the column names the part compressed, the row the detector. */
    void route (bool compressMid, int detector, bool on);
    void placeRoutingGrid (int x, int w, int rowY);
    static void setParamFromEditor (MidiParam* p, float normalised);

    float ledLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorUI)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/dynamics_eq/LumbracGraphs.h"
#include "ui/LevelIndicators.h"
#include "ui/LimiterUI.h"

class LumbracAP;
class VM_Button;
class VM_Slider;

/**
    The Lumbrac shaper's editor: the level history with the transfer curve drawn over it along its level lines, a
    spectrum strip on which the crossovers of the processed band are dragged, input and output meters with the pre-
    and post-gain faders, auto make-up, mix, the limiter panel and two floating boxes, "Controls" and "Morph".
    Below 700 x 400 only the two graphs show.

    The editor only shows the bank and morph switches; they change on a user's click alone. Message thread only.
*/
class LumbracUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** A floating box that the pointer drags around by its own area. */
    class DraggableBox : public ColorShiftingComponent
    {
    public:
        explicit DraggableBox (juce::String title);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

        juce::ComponentDragger dragger;
    };

    class ControlContainer : public DraggableBox
    {
    public:
        explicit ControlContainer (LumbracAP* processor);
        void resized() override;

        juce::OwnedArray<VM_Slider> sliders;
    };

    class MorphContainer : public DraggableBox, public juce::ChangeBroadcaster
    {
    public:
        explicit MorphContainer (LumbracAP* processor);
        void resized() override;
        /** 0 when "A" is on, else 1. */
        int getSelectedBank() const { return aButton.getToggleState() ? 0 : 1; }
        /** Shows the processor's bank and morph switches without changing them. */
        void showState();

        LumbracAP* processor;
        std::unique_ptr<VM_Slider> morphKnob;
        juce::TextButton aButton{"A"}, bButton{"B"};
        juce::DrawableButton enabledButton{"enabled", juce::DrawableButton::ImageFitted};

    private:
        void selectBank (bool bankB);
    };

    /** The spectrum strip with the processed band between the two crossovers, dragged by its edges or its body. */
    class FFTBand : public SyncRepaintComponent
    {
    public:
        explicit FFTBand (LumbracAP* processor);
        void paint (juce::Graphics& g) override;
        void paint_line_at (juce::Graphics& g, float frequencyHz, bool labelled);
        void resized() override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        juce::Array<float> values;
        LumbracAP* processor;
        float loAtMouseDown = 0.0f, hiAtMouseDown = 1.0f;

    protected:
        bool hasFrameToShow() const override;

    private:
        float crossoverState() const;
        enum class Grip { none, lo, hi, band };
        Grip gripAt (float x) const;
        Grip grip = Grip::none;
        float paintedState = -1.0f;
    };

    explicit LumbracUI (LumbracAP* processor);
    ~LumbracUI() override;

    void refreshUI();
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    LumbracAP* processor;
    CurveGraph curveGraph;
    HistoryGraph historyGraph;
    AudioLevelIndicator inputMeter, outputMeter;
    std::unique_ptr<VM_Button> autoMakeupButton;
    juce::DrawableButton auditionButton{"audition", juce::DrawableButton::ImageFitted};
    std::unique_ptr<LimiterControl> limiterPanel;
    ControlContainer controls;
    MorphContainer morph;
    FFTBand spectrum;
    std::unique_ptr<VM_Slider> mixKnob;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumbracUI)
};

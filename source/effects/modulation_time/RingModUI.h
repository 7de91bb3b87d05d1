#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

class RingModProcessor;

/** The ring-modulated signal traced as a circle whose radius follows it, over a trail of earlier
    frames that rotates, zooms and fades; the trace's character wanders slowly (on the first beat of
    each measure while the transport plays). Dragging sets the carrier's "Freq" across and "Mix"
    upwards. Repaints only while its queue brings samples or the picture has not faded. */
class CircleScope : public XY_Graph
{
public:
    explicit CircleScope (RingModProcessor* processor);
    ~CircleScope() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void refreshGraph() override;

    /** The next angle step from the present one and a random number in [0, 1): a step that comes
        within 0.0001 of 0 reverses and grows tenfold, any other is kept within +-0.005. */
    static float nextAngleStep (float step, float r);

    RingModProcessor* processor;
    float angle = 0.0f;
    juce::Point<float> lastPoint;
    juce::Colour colour{juce::Colours::darkblue};
    juce::Array<float> samples;
    juce::AffineTransform feedbackTransform;
    float hueDrift = 0.0f;
    float saturation = 0.3f;
    float rotation = 0.03f;
    float fade = 0.75f;
    float zoom = 0.03f;
    float angleStep = 0.2f;
    /** Points of the last trace drawn (for tests and diagnostics). */
    int lastTracePoints = 0;

protected:
    bool hasFrameToShow() const override;
    /** Drains (or compares) what it shows at each paint itself. */
    bool rendersAtEveryPaint() const override { return true; }

private:
    void walk (float y);
    /** Frames drawn since the queue last brought a trace; the picture has faded after a few dozen. */
    int framesWithoutTrace = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircleScope)
};

/** The ring modulator's editor: the circle scope with "Mix" and "Freq" bars beside and under it, the
    carrier's wave and knobs, and three switchable columns for the embedded flanger, chorus and stereo
    widener. Below 620 x 400 the scope alone. The processor outlives it. */
class RingModUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    explicit RingModUI (RingModProcessor* processor);
    ~RingModUI() override;

    /** The carrier graph's wave selector follows the carrier; buttons and columns follow the members'
        "Enabled". */
    void refreshUI();
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    /** A wave picked in the carrier graph's selector, a carrier or a processor change: refreshes. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The carrier's wave: dragging sets "Freq" across and "Mix" upwards. */
    std::unique_ptr<WaveGeneratorGraph> carrierGraph;
    CircleScope circleScope;
    juce::TextButton flangerButton, chorusButton, stereoButton;
    juce::OwnedArray<VM_Slider> sliders;
    RingModProcessor* processor;

private:
    struct Column
    {
        juce::TextButton* button;
        int firstSlider, lastSlider;
    };
    std::array<Column, 3> columns() ;
    void setColumnEnabled (const Column& column, bool enabled);
    MidiParam& memberSwitch (const juce::TextButton* button);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingModUI)
};

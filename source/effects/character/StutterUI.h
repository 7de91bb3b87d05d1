#pragma once

#include "effects/character/Stutter.h"
#include "ui/LevelIndicators.h"
#include "ui/VM_Slider.h"

/** The Stutter's editor: the recorded measure as a level envelope with the grain, the playback head
    and the window and grain grids over it, the "Stutters" and "Thru" meters, one knob per shown
    parameter and the "Gate" and "Dynamics" switches. Message thread only. */
class StutterUI : public ColorShiftingComponent, public juce::Value::Listener, public juce::Button::Listener
{
public:
    /** The measure ring's envelope, drawn into an image a few columns at a time as the recording
        head moves; pressing and dragging places the grain ("Grain Position" = x / w) and sizes it
        ("Grain Length" = 1 - y / h). It reads the ring through the processor's published length and
        write position only; the ring's storage is replaced on the message thread alone. */
    class MeasureViewer : public ColorShiftingComponent, public juce::Timer, public juce::ChangeListener
    {
    public:
        explicit MeasureViewer (StutterProcessor* processor);
        ~MeasureViewer() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void timerCallback() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        StutterProcessor* processor;
        int drawnPosition = 0;
        juce::Image envelope{juce::Image::RGB, 300, 50, true};
        juce::Point<float> lastPoint;
        MidiParam* grainPosition = nullptr;
        MidiParam* grainLength = nullptr;
        MidiParam* enable = nullptr;
        int repaintRequests = 0;

    private:
        bool liveMode() const;
        /** Draws the envelope of the ring from the drawn position up to the write position. */
        void drawEnvelopeUpTo (int writePosition);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureViewer)
    };

    explicit StutterUI (StutterProcessor* processor);
    ~StutterUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void valueChanged (juce::Value&) override {}
    void buttonClicked (juce::Button*) override {}

    StutterProcessor* processor;
    juce::OwnedArray<VM_Slider> knobs;
    AudioLevelIndicator thruMeter;
    AudioLevelIndicator stuttersMeter;
    MeasureViewer viewer;
    juce::TextButton gateButton{"Gate"};
    juce::TextButton dynamicsButton{"Dynamics"};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterUI)
};

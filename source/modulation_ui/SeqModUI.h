#pragma once

#include "modulation/SeqMod.h"
#include "modulation_ui/AutoModUI.h"
#include "shared/MessageThreadPoller.h"
#include "ui/VM_Slider.h"

/** The step sequencer's editor: a graph the user draws the steps into, eight knobs that shape the
    sequence and "X", which sets every step to zero. Any press in it takes the sequencer out of the
    automation recorder's own recordings. The panel sets the size. */
class SeqModUI : public AutoModUI
{
public:
    /** The sequence drawn from the sequencer's steps, with the play position; a press or drag writes
        the step under the pointer. Repaints (every 50 ms at most) only when the steps or the play
        position moved or the pointer is over it. */
    class ModGraph : public ColorShiftingComponent
    {
    public:
        explicit ModGraph (SeqMod* mod);
        ~ModGraph() override;

        /** Writes the value under the current mouse position into the step there. */
        void updateAutoFromMouse();
        /** The same for a pointer position in the graph's pixels (the events' own position). */
        void updateAutoFromMouse (juce::Point<int> mouse);

        void paint (juce::Graphics& g) override;
        void resized() override {}
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        /** Repaints for a new position, steps or hover (every 50 ms, on the process's poller). */
        void timerCallback();
        PolledTimer ticker{[this] { timerCallback(); }};

        SeqMod* seqMod;

    private:
        /** What the last paint showed: a repaint is due only when something of it changed. */
        float shownPosition = -1.0f;
        juce::Array<float> shownSteps;
        bool shownHover = false;
        juce::Array<float> sampleSteps() const;
    };

    explicit SeqModUI (SeqMod* mod);
    ~SeqModUI() override;

    void paint (juce::Graphics&) override { refreshColors(); }
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    juce::SharedResourcePointer<MySharedData> sharedData;
    SeqMod* seqMod;
    VM_Slider stepsSlider, shapeSlider, amtSlider, destSlider, lenSlider, skewSlider, syncSlider, rangeSlider;
    juce::TextButton clearButton;
    ModGraph graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};

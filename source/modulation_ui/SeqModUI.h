#pragma once

#include "modulation_ui/ModParamControls.h"

class AutoMod;
class SeqMod;

/**
    Editor of a step sequencer: a graph of the sequence in which the user draws step values (a press or drag at
    (x, y) writes the value 2 * (1 - y / height) - 1 at position x / width), a clear button, and knobs for the
    sequencer's parameters. Shows the play position and whether the sequencer records.
*/
class SeqModUI : public juce::Component, private juce::Timer
{
public:
    explicit SeqModUI (SeqMod* mod);
    ~SeqModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    /** The drawing surface. */
    class Graph : public juce::Component
    {
    public:
        explicit Graph (SeqModUI& owner);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        void draw (juce::Point<float> p);
        SeqModUI& owner;
    };

    Graph& getGraph() { return graph; }
    juce::TextButton& getClearButton() { return clearButton; }

private:
    void timerCallback() override;

    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    SeqMod& seq;
    Graph graph{*this};
    juce::TextButton clearButton{"Clear"};
    ModParamKnob steps, shape, skew, dest, amt, len;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"

/** The most recent MIDI messages one instance received, newest at the top, one of them selectable: the
    instance it is given, else the one whose window shows it (nothing outside any). Repaints ten times a second. */
class MidiMonitor : public juce::Component, public juce::Timer
{
public:
    static constexpr int rowHeight = 20;
    static constexpr int numRows = 10;

    MidiMonitor();
    ~MidiMonitor() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void timerCallback() override { repaint(); }

    /** The history entry shown in row r (empty when there is none). */
    juce::MidiMessage entryAtRow (int row) const;
    /** Shows the messages of this ring (an instance's), which must outlive the monitor or be replaced first. */
    void setSource (const RecentMidi* ring) noexcept { source = ring; }

    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::MidiMessage selected;

private:
    struct History
    {
        juce::Array<juce::MidiMessage> slots;
        int position = 0; // the newest entry
        int count = 0;
    };
    History readHistory() const;
    const RecentMidi* source = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};

/** The "Parameter" panel of a knob: a two-thumb slider restricting the parameter's current range
    within its maximum range, the learned MIDI messages (a click marks one as fine), the monitor of
    recent messages and a "learn" button mapping the selected one. It holds its parameter by weak
    reference and hides itself (which closes the window showing it) when the parameter goes. */
class ParameterEditor : public juce::Component, private juce::Timer
{
public:
    /** The learned messages of a parameter, one row each, green while marked fine. */
    class MidiMapUI : public juce::Component
    {
    public:
        static constexpr int rowHeight = 22;

        explicit MidiMapUI (MidiParam* p);
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;

        juce::WeakReference<MidiParam> param;
    };

    explicit ParameterEditor (MidiParam* p);
    ~ParameterEditor() override;

    void resized() override;
    /** Maps the monitor's selected message when it is a controller or a note. */
    void learnSelected();

    juce::WeakReference<MidiParam> param;
    juce::Slider rangeSlider;
    juce::TextButton learnButton{"learn"};
    MidiMonitor monitor;
    MidiMapUI mapList;

private:
    void rangeChanged();
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};

/** A compact learn panel for one parameter: "Learn" and "Clear" beside the parameter's name and its
    mapping. Holds the parameter by weak reference; without one it draws nothing and ignores its
    buttons. */
class MidiLearnerUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    explicit MidiLearnerUI (MidiParam* p);
    ~MidiLearnerUI() override;

    void setParam (MidiParam* p);
    MidiParam* getParam() const { return param.get(); }

    void resized() override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* b) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

    juce::TextButton learnButton{"Learn"}, clearButton{"Clear"};

private:
    juce::WeakReference<MidiParam> param;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnerUI)
};

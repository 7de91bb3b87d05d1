#pragma once

#include "effects/character/ChanceSequenceUI.h"
#include "effects/character/DozozoZeziziz.h"
#include "ui/LevelIndicators.h"
#include "ui/VM_Slider.h"

/** The Dozozo Zeziziz's recording: the level profile of the two-measure recording across the
    width, the loop window and the read head placed by their position within one measure, and the
    caption "Input". Repaints every 100 ms while the processor's shown state moves.

    Message thread only. The recording is read through the processor's published length, which never
    exceeds the storage's capacity; the storage is only replaced on the message thread, so a paint
    never reads freed memory. */
class StutterViewer : public ColorShiftingComponent, public juce::Timer
{
public:
    explicit StutterViewer (GlitchProcessor* processor);
    ~StutterViewer() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    GlitchProcessor* processor;
    /** Repaints the timer has asked for (tests count them to see an idle view stay idle). */
    int repaintsAsked = 0;

private:
    /** What the view shows that can move between ticks. */
    double shownState() const;
    void paintProfile (juce::Graphics& g, float w, float h);

    double lastShownState = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterViewer)
};

/** The Dozozo Zeziziz's editor: the recording view, the chance pattern, the dry ("Thru") and wet
    ("Glitches") meters with their gain sliders, the "Grain" and "Pitch Shift" knob rows, the LFO's
    waveform with its knobs, the sweep filter's response graph with its knobs, and the envelope
    panel. Message thread only. */
class DozozoZezizizUI : public ColorShiftingComponent, public juce::SettableTooltipClient, public juce::ChangeListener
{
public:
    explicit DozozoZezizizUI (GlitchProcessor* processor);
    ~DozozoZezizizUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    GlitchProcessor* processor;
    StutterViewer viewer;
    ChanceSequenceUI pattern;
    juce::OwnedArray<VM_Slider> knobs;
    AudioLevelIndicator dryMeter;
    AudioLevelIndicator wetMeter;
    std::unique_ptr<juce::Component> filterGraph;
    std::unique_ptr<juce::Component> lfoGraph;
    std::unique_ptr<juce::Component> envelopePanel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DozozoZezizizUI)
};

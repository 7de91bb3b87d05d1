#pragma once

#include "effects/character/ProbabilitySequencer.h"
#include "shared/CustomPlayHead.h"
#include "ui/ColorShiftingComponent.h"

/** The pattern editor of a ProbabilitySequencer: sixteen bars whose heights are the steps' chances
    over four beat columns, the step that fired last highlighted, a line at the play position within
    the measure, and the captions "Measure" and "Chance". A click or drag sets the chance of the step
    under the pointer (step = trunc(min(x / W, 0.99) * N), chance = 1 - y / H clamped).

    Message thread only. Chances are written one whole atomic at a time into the sequencer's fixed
    sixteen steps, so the audio thread's draws see an old or a new value, never a torn one. A 100 ms
    timer repaints, but only when the play position, the fired step or a chance moved. */
class ChanceSequenceUI : public ColorShiftingComponent, public juce::Timer
{
public:
    /** The play head is the instance's whose position the view marks; none marks the measure's start. */
    explicit ChanceSequenceUI (ProbabilitySequencer* sequencer, const CustomPlayHead* playHead = nullptr);
    ~ChanceSequenceUI() override;

    void setSequencer (ProbabilitySequencer* newSequencer);
    ProbabilitySequencer* getSequencer() const noexcept { return sequencer; }

    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void setProbability (const juce::MouseEvent& e);

    /** The step a pointer at x of a width falls on, for a pattern of n steps. */
    static int stepAt (float x, float width, int n) noexcept;
    /** The chance a pointer at y of a height asks for, 0..1. */
    static float chanceAt (float y, float height) noexcept;

    /** Repaints the timer has asked for (tests count them to see an idle view stay idle). */
    int repaintsAsked = 0;

private:
    /** What the view shows that can change without the mouse: position, fired step, chances. */
    double shownState() const;

    const CustomPlayHead* playHead = nullptr;
    ProbabilitySequencer* sequencer = nullptr;
    double lastShownState = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChanceSequenceUI)
};

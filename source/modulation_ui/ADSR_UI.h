#pragma once

#include "modulation/ADSRMod.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnValues.h"
#include "ui/VM_Slider.h"

/** The envelope graph of an ADSRMod: the envelope's shape from its parameters, a dot where the
    running envelope is, and drags that bend the attack, decay and release curves and move the
    sustain level (one host gesture per drag). */
class ADSR_GenGraph : public SyncRepaintComponent, public juce::ChangeListener
{
public:
    explicit ADSR_GenGraph (ADSRMod* mod);
    ~ADSR_GenGraph() override;

    /** Recomputes the four segments' shares of the width from the parameters. */
    void updateShares();
    /** The segment at x with the latest shares: 1 attack, 2 decay, 3 sustain, 4 release, 0 past the end. */
    int segmentAt (float x) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

    float attackFrac = 0.0f, decayFrac = 0.0f, sustainFrac = 0.0f, releaseFrac = 0.0f;
    float dragStart[4] = {};
    int hoverSegment = 0;
    ADSRMod* mod;

protected:
    /** Only when the envelope's shape, its running position or the hovered segment moved. */
    bool hasFrameToShow() const override;

private:
    mutable DrawnValues drawn;
    /** The parameter a drag on a segment moves: slopes for the timed segments, the level for sustain. */
    MidiParam* paramOfSegment (int segment) const;
    MidiParam* gestureParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};

/** A compact envelope panel for an effect that owns an ADSRMod: the graph above the Attack, Decay,
    Sustain and Release knobs. */
class ADSR_ControlUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit ADSR_ControlUI (ADSRMod* mod);
    ~ADSR_ControlUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::OwnedArray<VM_Slider> knobs;
    ADSR_GenGraph graph;
    ADSRMod* mod;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_ControlUI)
};

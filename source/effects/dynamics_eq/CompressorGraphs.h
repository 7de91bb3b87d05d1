#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/dynamics_eq/LevelHistoryGraph.h"
#include "effects/dynamics_eq/PointTrail.h"
#include "ui/ColorShiftingComponent.h"

class CompressorProcessor;

/**
    A compressor's static transfer curve (output over input level, both on a -60..0 dB scale compressed toward 0 dB
    by a power of 1.5) over a fading trail of the detector's recent operating points, with level bars at its edges
    and a marker for the newest point. A press or drag sets the threshold from the height and the ratio from the
    horizontal position.

    Repaints only while points arrive, while their trail fades, or after the compressor changed. Message thread only;
    the compressor's envelope queues are its only link to the audio thread.
*/
class DynamicsCurveGraph : public SyncRepaintComponent, private juce::ChangeListener
{
public:
    explicit DynamicsCurveGraph (CompressorProcessor* compressor);
    ~DynamicsCurveGraph() override;

    float get_dB_for_prop (float p) const;
    float get_prop_for_db (float dB) const;
    float get_dB_for_X (float x) const;
    float get_X_for_db (float dB) const;
    float get_dB_for_Y (float y) const;
    float get_Y_for_db (float dB) const;

    /** Rebuilds the transfer curve in component coordinates. */
    void refreshCurve();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** Frames a trail takes to fade out after the last new point. */
    static constexpr int trailFrames = 45;

    PointTrail trail{0.97f, 0.2f};
    float minDb = -60.0f;
    float power = 1.5f;
    juce::Path curvePath;
    CompressorProcessor* compressor;

protected:
    bool hasFrameToShow() const override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void setFromPointer (juce::Point<float> p);

    int settleFrames = 1;
    bool hasLastPoint = false;
    float lastIn = -100.0f, lastOut = -100.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsCurveGraph)
};

/**
    The compressor's scrolling history: input and output levels below, the gain reduction in the strip at the top,
    the threshold line, and a background that shows level by level where the compressor acts. The threshold line
    can be dragged.
*/
class CompHistGraph : public LevelHistoryGraph
{
public:
    explicit CompHistGraph (CompressorProcessor* compressor);
    ~CompHistGraph() override;

    float getThresholdY() const;
    float get_Y_for_GR (float g) const override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    CompressorProcessor* compressor;
    /** The threshold's normalised value when a drag of its line began; -1 while none is under way. */
    float thresholdDragMarker = -1.0f;

protected:
    void drawTraces (juce::Graphics& g, const juce::Path& inShape, const juce::Path& inPath, const juce::Path& outShape,
                     const juce::Path& outPath, const juce::Path& gainPath) override;
    void paintBackground (juce::Graphics& g) override;
    void addBackgroundInputs (std::vector<float>& inputs) override;
    void paintAfterReadout (juce::Graphics& g) override;
    void paintGainScale (juce::Graphics& g) override;
    void paintOverlay (juce::Graphics& g) override;
    bool isNearOwnHandle (float y) const override;

private:
    float threshold() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompHistGraph)
};

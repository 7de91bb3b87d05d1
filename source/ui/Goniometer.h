#pragma once

#include "dsp/LockFreeQueue.h"
#include "shared/CustomPlayHead.h"
#include "ui/XYControl.h"

/** The stereo vector scope: each refresh drains the left and right sample queues that an effect's
    audio thread fills and plots the pairs (left across, right down) into a trail that fades, zooms
    and turns a little from frame to frame, stroking the new stretch in colours that follow the
    recent level. As an XY_Graph it also drags two parameters when its owner links them.

    Refreshes only when at least 20 new samples wait; the queues are its only link to the audio
    thread and nothing here locks. */
class Goniometer : public XY_Graph
{
public:
    /** The play head is the instance's whose bars move the trail; without one the trail wanders every refresh. */
    Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right, const CustomPlayHead* playHead = nullptr);
    ~Goniometer() override;

    void refreshGraph() override;
    void resized() override;

    /** Fewest new samples a refresh plots. */
    static constexpr int minSamplesPerRefresh = 20;

    const CustomPlayHead* playHead = nullptr;
    LockFreeQueue::Ptr leftQueue;
    LockFreeQueue::Ptr rightQueue;
    juce::Array<float> leftSamples;
    juce::Array<float> rightSamples;
    float levelAverage = 0.0f;
    float trailZoom = 1.05f;
    float trailRotation = 0.0f;
    float trailFade = 0.75f;

protected:
    bool hasFrameToShow() const override;
    /** Drains (or compares) what it shows at each paint itself. */
    bool rendersAtEveryPaint() const override { return true; }

private:
    /** Moves what waits in queue into the start of samples, dropping the oldest surplus first. */
    static void drain (LockFreeQueue& queue, juce::Array<float>& samples);
    void wanderTrail();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Goniometer)
};

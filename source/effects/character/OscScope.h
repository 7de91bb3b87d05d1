#pragma once

#include "host/InternalPlugin.h"
#include "ui/ColorShiftingComponent.h"

/** An oscilloscope on any processor: the newest 1000 samples that its "out" node passed (left
    channel, after the node's gain) as a free-running trace with a fading afterglow, coloured by
    level, under a sheen and a screen-lit bevel. Positive samples are drawn upward.

    Repainted from the vertical blank (at most maxFps times a second), and only when new samples
    wait in the node's queue: a silent, stopped processor costs no frames. The scope is the queue's
    single reader while it exists. Message thread only. */
class OscScope : public SyncRepaintComponent
{
public:
    static constexpr int ringSize = 1000;

    explicit OscScope (InternalPlugin* processor);
    ~OscScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Drains the queue into the ring (only its newest ringSize samples are kept). */
    void readSamples();

    juce::Image traceImages[2]{juce::Image (juce::Image::ARGB, 500, 100, true),
                               juce::Image (juce::Image::ARGB, 500, 100, true)};
    bool alternate = false;
    InternalPlugin* processor;
    float glow = 0.8f;
    float walkSpeed;
    juce::Random random{juce::Time::currentTimeMillis()};
    juce::Array<float> ring;
    int writeIndex = 0;

    /** Frames drawn with new content (tests count them to see an idle scope stay idle). */
    int framesDrawn = 0;

protected:
    bool hasFrameToShow() const override;

private:
    /** The "out" node feeds its queue while the scope shows it. */
    AudioNode::MeterReader reader;

    /** The newest 1000 samples as a path, oldest on the left, y = -sample; empty when flat. */
    juce::Path buildTrace() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscScope)
};

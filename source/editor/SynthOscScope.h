#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class QuintaraSynthAP;

/** The oscilloscope behind the whole synth editor: the newest stretch of the synthesizer's output
    (one queued sample per pixel) drawn as a line over a trail of earlier frames that grow outward
    and fade. It draws only when new samples arrived; with processing stopped, or once a running
    synthesizer has sent nothing but silence long enough for the trail to fade, it rests.

    It reads the synthesizer's scope queue (one writer, the audio thread) on the message thread and
    gives the synthesizer a queue of twice its width when resized: the synthesizer swaps a new queue
    in, it never resizes one the audio thread writes. */
class SynthOscScope : public SyncRepaintComponent
{
public:
    explicit SynthOscScope (QuintaraSynthAP* synth);
    ~SynthOscScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Image imageA{juce::Image::ARGB, 200, 50, true};
    juce::Image imageB{juce::Image::ARGB, 200, 50, true};
    bool frontIsB = false;
    QuintaraSynthAP* synth = nullptr;
    juce::Array<float> ring;
    int ringPosition = 0;
    /** Frames drawn so far (each one a read of new samples). */
    int framesDrawn = 0;
    /** Frames drawn in a row from silent samples; at framesToRest the scope rests until a sample
        that is not silent arrives. */
    int silentFrames = 0;

protected:
    bool hasFrameToShow() const override;

private:
    /** Reads the queue into the ring and draws a new frame into the back image; false when fewer
        than 11 samples were ready. */
    bool drawNewFrame();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthOscScope)
};

/** A debug panel of 800 x 500 in the background colour, repainted every 2 s; the synth editor's
    debug button "Wave" opens it in an overlay. */
class SynthDebugUI : public ColorShiftingComponent, public juce::Timer
{
public:
    explicit SynthDebugUI (QuintaraSynthAP* synth);
    ~SynthDebugUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void timerCallback() override { repaint(); }

    juce::Image canvas{juce::Image::ARGB, 1000, 300, true};
    std::unique_ptr<juce::Graphics> canvasGraphics;
    QuintaraSynthAP* synth = nullptr;
    /** The curve the panel would draw; nothing fills it yet. */
    juce::Path curve;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthDebugUI)
};

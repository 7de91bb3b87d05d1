#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

#include <vector>

class QuintaraSynthAP;

/** The oscilloscope behind the whole synth editor: the newest stretch of the synthesizer's output
    (one queued sample per pixel) drawn as a line over a trail of earlier frames that grow outward
    and fade. It draws only when new samples arrived; with processing stopped, or once a running
    synthesizer has sent nothing but silence long enough for the trail to fade, it rests.

    It reads the synthesizer's scope queue (one writer, the audio thread) on the message thread and
    gives the synthesizer a queue of twice its width when resized: the synthesizer swaps a new queue
    in, it never resizes one the audio thread writes.

    The scope lies behind the whole editor, so a frame must not cost a repaint of the window. The
    trail of earlier frames is kept at half the resolution (a blurred echo loses nothing by it) and
    shown enlarged, with the newest trace drawn sharp over it; and a frame repaints only the parts of
    the scope that the panels in front do not hide with opaque pixels. Those parts are found by
    painting the panels once whenever their layout has settled after a change. */
class SynthOscScope : public SyncRepaintComponent
{
public:
    explicit SynthOscScope (QuintaraSynthAP* synth);
    ~SynthOscScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The trail of earlier frames, at half the scope's size (front and back in turn). */
    juce::Image imageA{juce::Image::ARGB, 100, 25, true};
    juce::Image imageB{juce::Image::ARGB, 100, 25, true};
    bool frontIsB = false;
    QuintaraSynthAP* synth = nullptr;
    juce::Array<float> ring;
    int ringPosition = 0;
    /** Frames drawn so far (each one a read of new samples). */
    int framesDrawn = 0;
    /** Frames drawn in a row from silent samples; at framesToRest the scope rests until a sample
        that is not silent arrives. */
    int silentFrames = 0;

    /** The parts of the scope a frame repaints: all of it until the panels in front have been
        looked at, then what they leave uncovered. */
    const juce::RectangleList<int>& getExposedArea() const noexcept { return exposed; }
    /** Looks at the panels in front again now (tests; the clock does it once their layout settles). */
    void updateExposedArea();

    /** Writes source enlarged to twice its size into the area of target, with the pixels JUCE's
        smooth resampling gives for that scale; false (nothing written) unless both are ARGB. */
    static bool enlargeTwice (const juce::Image& source, juce::Image& target, juce::Rectangle<int> area);
    /** One frame of the trail: back (the frame before last) moves down a pixel, front (the last) is
        drawn over it enlarged by a tenth about a point a pixel and a half above the middle, and fade
        is laid over the whole. Both images have the same size. */
    void stepTrail (const juce::Image& front, juce::Image& back, juce::Colour fade);

protected:
    /** Whether new samples wait. When they do, the scope asks for the frame itself, only where it
        can be seen, and answers false so that the whole of it is not repainted. */
    bool hasFrameToShow() const override;

private:
    /** Reads the queue into the ring and draws a new frame into the back image; false when fewer
        than 11 samples were ready. */
    bool drawNewFrame();
    bool samplesWaiting() const;
    /** The bounds, visibility and transparency of everything in front, folded into numbers: the
        exposed area is looked for again when they change. Filled into layout. */
    void frontLayout (std::vector<float>& layout) const;

    /** The size the trail stands for (the scope's size at its last resize). */
    int fullWidth = 200, fullHeight = 50;
    /** The outline of the newest trace's line in the scope's own coordinates, stroked once and
        filled sharp over the trail and then, a frame later, into the trail; and its colours. */
    juce::Path lastTraceOutline;
    /** The newest samples as a line, before it is stroked. */
    juce::Path tracePoints;
    juce::ColourGradient lastTraceFill;
    /** The trail enlarged with the newest trace over it, at the scope's size, ready to be copied; valid
        where displayValid says (a frame brings up to date only the parts that can be seen). */
    juce::Image display{juce::Image::ARGB, 200, 50, true};
    juce::RectangleList<int> displayValid;
    void renderDisplay (juce::RectangleList<int> area);
    /** Fills the last trace's outline, scaled, into g. */
    void fillTrace (juce::Graphics& g, const juce::AffineTransform& scale) const;
    /** The picture of the frame before, and where it was valid: a frame drawn at the clock's tick
        repaints only the pixels it changed (with a note held, the trail moves in a band across the
        middle while the rest has long faded to the background). */
    juce::Image previousDisplay{juce::Image::ARGB, 200, 50, true};
    juce::RectangleList<int> previousValid;
    /** Where display differs from previousDisplay within area (all of it where the frame before was
        not valid): for each run of changed rows of a part, the columns from its first to its last
        changed pixel. */
    juce::RectangleList<int> changedSincePrevious (const juce::RectangleList<int>& area) const;
    juce::RectangleList<int> exposed;
    bool exposedKnown = false;
    /** The source pixels of the trail's enlargement, kept between frames. */
    std::vector<int> columnIndex, rowIndex;
    std::vector<juce::uint32> columnShare, rowShare;
    /** The source pixel after each column's, and each column's share once for each channel. */
    std::vector<int> columnNext;
    std::vector<juce::uint16> columnShareLanes;
    /** Two rows of the last frame grown sideways, reused from row to row of a trail step. */
    std::vector<juce::uint32> grownRows;
    std::vector<float> lastFrontLayout, newFrontLayout;
    int steadyFrames = 0;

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

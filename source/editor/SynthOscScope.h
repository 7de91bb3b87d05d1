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
    shown enlarged, with the newest trace drawn sharp over it (a line drawn column by column, with no
    outline to stroke and fill); and a frame repaints only the parts of the scope that the panels in
    front do not hide with opaque pixels, and of those only the open middle, where alone the trail is
    kept up to date: the narrow gaps between panels show the colour behind. Those parts are found by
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
    /** The exposed parts that are open enough to show the trail, which gets a new picture at every
        frame; the rest of the exposed area (the narrow gaps between panels) shows the colour behind. */
    const juce::RectangleList<int>& getOpenArea() const noexcept { return openArea; }
    /** Looks at the panels in front again now (tests; the clock does it once their layout settles). */
    void updateExposedArea();

    /** Writes source enlarged to twice its size into the area of target, with the pixels JUCE's
        smooth resampling gives for that scale, laid over background (none when it is transparent);
        false (nothing written) unless both are ARGB. */
    static bool enlargeTwice (const juce::Image& source, juce::Image& target, juce::Rectangle<int> area,
                              juce::Colour background = {});

    /** The one opaque colour the editor paints behind the scope, found when the panels in front are
        looked at; transparent where what lies behind is not one opaque colour. While there is one
        the scope's picture holds it under the trail and the scope is opaque: nothing behind it is
        painted at a frame, and the picture is copied, not blended. */
    juce::Colour getBackdrop() const noexcept { return backdrop; }
    /** One frame of the trail: back (the frame before last) moves down a pixel, front (the last) is
        drawn over it enlarged by a tenth about a point a pixel and a half above the middle, and fade
        is laid over the whole. Both images have the same size. Only the pixels within area change
        (all of them when it is left out); the row above it is read as it is. */
    void stepTrail (const juce::Image& front, juce::Image& back, juce::Colour fade,
                    juce::Rectangle<int> area = {0, 0, 1 << 20, 1 << 20});

    /** Draws a line through heights ys (one every step pixels from the left edge, in a picture of
        scale 1) into the part clip of target, at sx target pixels to one of the picture across and
        sy down: thickness high, antialiased, filled with the vertical gradient fill. The line is
        drawn column by column: in each the part of the line that crosses it is a slanted band whose
        coverage of each row is worked out exactly, which for a trace with a sample at every pixel
        costs a fraction of stroking an outline and filling it. colours is scratch space. */
    static void drawLine (juce::Image& target, juce::Rectangle<int> clip, const std::vector<float>& ys, float step,
                          float sx, float sy, float thickness, const juce::ColourGradient& fill,
                          std::vector<juce::uint32>& colours);

protected:
    /** Whether new samples wait. When they do, the scope asks for the frame itself, only where it
        can be seen, and answers false so that the whole of it is not repainted. */
    bool hasFrameToShow() const override;

private:
    /** The rows, from top to before end, that a line through ys (at sy target pixels to one of the
        picture down, thickness high) can reach within the rows from rowsFrom to before rowsTo, and
        the fill's colour in each (premultiplied, colours[0] for row top): what drawLine works out
        before it draws, kept for the many parts of one frame. */
    struct LineRows
    {
        int top = 0, end = 0;
        std::vector<juce::uint32> colours;
    };
    static void layOutRows (LineRows& rows, int rowsFrom, int rowsTo, const std::vector<float>& ys, float sy, float thickness,
                            const juce::ColourGradient& fill);
    /** drawLine's drawing, in rows laid out for the same ys, sy, thickness and fill. */
    static void drawLineInRows (juce::Image& target, juce::Rectangle<int> clip, const std::vector<float>& ys, float step,
                                float sx, float sy, float thickness, const LineRows& rows);

    /** Reads the queue into the ring and draws a new frame into the back image; false when fewer
        than 11 samples were ready. */
    bool drawNewFrame();
    bool samplesWaiting() const;
    /** The bounds, visibility and transparency of everything in front, folded into numbers: the
        exposed area is looked for again when they change. Filled into layout. */
    void frontLayout (std::vector<float>& layout) const;
    /** Takes out of the open area every panel in front (c or within it) that it only grazes. */
    void leaveOutGrazedPanels (juce::Component& c);

    /** The size the trail stands for (the scope's size at its last resize). */
    int fullWidth = 200, fullHeight = 50;
    /** The newest trace: its height at each sample in the scope's own coordinates (samples
        traceStep apart from the left edge), drawn sharp over the trail and then, a frame later,
        into the trail; and its colours. */
    std::vector<float> traceY;
    float traceStep = 1.0f;
    bool hasTrace = false;
    juce::ColourGradient lastTraceFill;
    /** The rows the newest trace reaches and their colours, laid out once for all the parts a frame
        draws it in: for the trace of traceVersion, at rowsScale, in a target rowsHeight high. */
    LineRows traceRows;
    int traceVersion = 0, rowsVersion = -1, rowsHeight = -1;
    float rowsScale = 0.0f;
    /** The trail enlarged with the newest trace over it, at the scope's size, ready to be copied; valid
        where displayValid says (a frame brings up to date only the parts that can be seen). */
    juce::Image display{juce::Image::ARGB, 200, 50, true};
    juce::RectangleList<int> displayValid;
    /** Brings the picture up to date within area: the trail and the newest trace in the open area,
        the colour behind in the gaps (openOnly: area lies in the open area). */
    void renderDisplay (const juce::RectangleList<int>& area, bool openOnly = false);
    /** The parts renderDisplay draws into, kept between frames. */
    juce::RectangleList<int> renderParts;
    /** Draws the last trace into the part clip of target, at sx target pixels to one of the scope
        across and sy down: a line traceThickness high, antialiased, in the trace's colours. */
    void drawTrace (juce::Image& target, juce::Rectangle<int> clip, float sx, float sy);
    /** The picture of the frame before, and where it was valid: a frame drawn at the clock's tick
        repaints only the pixels it changed (with a note held, the trail moves in a band across the
        middle while the rest has long faded to the background). */
    juce::Image previousDisplay{juce::Image::ARGB, 200, 50, true};
    juce::RectangleList<int> previousValid;
    /** Puts into changed where display differs from previousDisplay within area (all of it where the
        frame before was not valid): for each run of changed rows of a part, the columns from its first
        to its last changed pixel. */
    void findChangedSincePrevious (const juce::RectangleList<int>& area);
    juce::RectangleList<int> changed, known;
    juce::RectangleList<int> exposed, openArea, gaps;
    /** Lists a paint works in, kept between paints so that their storage is reused. */
    juce::RectangleList<int> scratch[2];
    juce::Colour backdrop;
    /** The scope's own background colour when the backdrop was looked for: it changes with the palette. */
    juce::Colour paletteAtBackdrop;
    /** Paints what the parents draw behind the scope (their own paint, from the nearest opaque one
        inward) and takes its colour if it is one opaque colour all over; transparent otherwise. */
    juce::Colour findBackdrop();
    /** Takes colour as the backdrop: the scope turns opaque or see-through with it, and the picture
        is drawn again where it was made with another. */
    void setBackdrop (juce::Colour colour);
    /** The part of the trail kept up to date (in its own pixels): all of it until the panels in
        front have been looked at, then what the open area shows, with the middle it grows out of. */
    juce::Rectangle<int> trailArea;
    juce::Rectangle<int> keptTrail() const;
    bool exposedKnown = false;
    /** Takes from area (in the scope's coordinates; the scope lies at scopeInParent in c's parent)
        the parts of c and its descendants that are opaque and drawn in full, within parentClip (the
        part of c's parent that is drawn, in the scope's coordinates). */
    static void subtractOpaqueParts (const juce::Component& c, juce::Point<int> scopeInParent,
                                     juce::RectangleList<int>& area, juce::Rectangle<int> parentClip);
    /** The source pixels of the trail's enlargement, kept between frames. */
    std::vector<int> columnIndex, rowIndex;
    std::vector<juce::uint32> columnShare, rowShare;
    /** The source pixel after each column's, and each column's share once for each channel. */
    std::vector<int> columnNext;
    std::vector<juce::uint16> columnShareLanes;
    /** For each run of eight columns: the first source pixel and each column's pixel counted from
        it, where all eight and their next pixels lie within nine pixels of the row (else -1). */
    std::vector<int> runFirst;
    std::vector<juce::int32> runOffsets;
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

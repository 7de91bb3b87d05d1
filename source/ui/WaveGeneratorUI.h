#pragma once

#include "dsp/WaveGenerator.h"
#include "ui/VM_Combobox.h"
#include "ui/XYControl.h"

#include <utility>
#include <vector>

/** The live waveform view of a wave-table oscillator shared with an LFO: the wave around the
    oscillator's present phase (100 samples per pixel), lit before the present and dark after it, so
    the picture runs with the oscillator. A small wave selector shows in the top-right corner while
    the pointer is over the graph and switches the oscillator's wave type. Linked to two parameters
    (rate and depth of an LFO), the pointer drags them and the drawn curve follows the Y parameter.

    The generator is shared by counted reference. Its phase and phase step are read without a lock:
    a slightly stale value only shifts the picture. Message thread only. */
class WaveGeneratorGraph : public XY_Graph, public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (WaveGenerator::Ptr generator);
    ~WaveGeneratorGraph() override;

    /** Follows another generator (null allowed) and shows its wave type in the selector. */
    void setWaveGenerator (WaveGenerator::Ptr generator);
    /** Moves the selector to the generator's wave type, without echoing it back to the generator. */
    void refreshUI();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void refreshGraph() override;

    WaveGenerator::Ptr generator;
    WaveformComboBox waveSelector{"wave"};
    /** One entry per horizontal pixel: its size is the number of curve points. */
    juce::Array<float> points;
    /** The curve through the points, kept between frames so that drawing it again allocates nothing. */
    juce::Path curve;

protected:
    /** The curve's samples and the palette it is drawn in. */
    void addPictureInputs (std::vector<float>& inputs) override;
    bool picturesAreOpaque() const override;

private:
    /** The curve's n values around the generator's present phase, scaled by the Y parameter. */
    void sampleWave (float* values, int n) const;

    /** Gives the generator the selector's wave type (nothing when it has it already: the same type
        again would only render its tables anew). */
    void takePickedWave();

    /** Set when a pick was taken at once (the selector's onChange); its later change message then
        has nothing left to do, and must not undo a wave loaded in between. */
    bool pickTaken = false;
    /** The type the graph last put into the selector or took from it: a selector that shows another
        holds a pick not yet taken. */
    int shownType = -1;

    /** The numbers the scrolling picture is drawn from besides the phase: size, palette, depth, the
        phase the width spans and a sum of the wave's table. */
    void readShape (std::vector<float>& out) const;
    /** The strip's column shown at the left of the drawn width for the generator's present phase. */
    int stripOffset() const;
    bool stripShows (const std::vector<float>& forShape) const { return strip.usable && forShape == strip.shape; }
    /** Draws the strip for the present wave: its area over a whole cycle and a width more, and the
        coverage of its two lines. Leaves it unusable when it would be too large (a very slow wave). */
    void drawStrip (const std::vector<float>& shape);
    /** The picture from the strip at the given column: the area copied, the lines coloured where
        they lie. */
    void showStrip (int offset);
    /** The picture drawn whole from the points. */
    void drawPoints();

    /** A wave that scrolls at a steady rate is drawn once over a whole cycle and shown through a
        window that moves with the phase: a frame copies the window and colours the lines in it,
        instead of filling and stroking the curve again. */
    struct Strip
    {
        juce::Image area, line, litLine;
        /** Per column, the rows either line covers (first, last). */
        std::vector<std::pair<int, int>> rows;
        std::vector<float> shape;
        float radiansPerPixel = 0.0f;
        bool usable = false;
    };
    Strip strip;
    std::vector<float> shapeNow, lastShape;
    /** Frames the shape has stayed the same for: a strip is drawn only for one that holds. */
    int steadyFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};

/** Fits a curve into the component (its bounds widened to cover valueRange vertically), fills the
    area between the curve and its zero line, strokes the curve and returns the transform it used:
    the identity, drawing nothing, for a component 19 pixels wide or less or a curve without width.
    The two trailing values are not used. */
juce::AffineTransform paintAsGraph (juce::Graphics& g, juce::Component* c, const juce::Path& curve,
                                    juce::Range<float> valueRange, float, float);

#pragma once

#include "dsp/WaveGenerator.h"
#include "ui/VM_Combobox.h"
#include "ui/XYControl.h"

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};

/** Fits a curve into the component (its bounds widened to cover valueRange vertically), fills the
    area between the curve and its zero line, strokes the curve and returns the transform it used:
    the identity, drawing nothing, for a component 19 pixels wide or less or a curve without width.
    The two trailing values are not used. */
juce::AffineTransform paintAsGraph (juce::Graphics& g, juce::Component* c, const juce::Path& curve,
                                    juce::Range<float> valueRange, float, float);

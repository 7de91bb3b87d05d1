#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/ScreenPlacement.h"

class FFTProcessor;
class FFT_History;
class FFT_Frame;

/**
    The live spectrum of an analyser: its mel-scale curve over a fading trail of earlier curves. The
    refresh clock drives it (at most maxFps frames a second): each frame fetches the curve when the
    analyser has a quarter of a transform of new samples waiting, moves the activity and fades the
    trail; paint only draws. A silent view stops once its trail has faded away, and a view shown
    the same curve frame after frame stops once its trail has settled. Reads the analyser only
    through its message-thread getters.
*/
class FFTGraphView : public SyncRepaintComponent
{
public:
    explicit FFTGraphView (FFTProcessor* analyser);
    ~FFTGraphView() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Bands asked of the analyser at a width: the next power of two at or above half of it,
        kept within 256..1024. */
    static int bandsForWidth (int width);

    void setFadeMultiple (float f) { fadeMultiple = f; }
    /** Fetches the newest curve when the analyser has enough new samples, and scales it to the trail. */
    void update();
    /** One frame: update, then the activity and the trail move on. True when what paint draws
        changed; false, doing nothing, while the view rests. */
    bool advanceFrame();

    FFTProcessor* processor;
    juce::Image trail{juce::Image::ARGB, 500, 300, true};
    juce::Array<float> points;
    juce::Path curve;
    bool active = false;
    float activity = 0.0f;
    float activityMax = 100.0f;
    juce::ColourGradient gradient;
    /** Set by an owner that colours the view itself (the EQ graph): the view then keeps the gradient
        it was given instead of deriving its own on every resize and theme change. */
    bool ownerSetsGradient = false;
    float fadeMultiple = 0.9f;
    bool differenceMode = false;
    bool updated = false;

protected:
    bool hasFrameToShow() const override;

private:
    void rebuildGradient();
    /** Frames since the view fell silent; once the trail's alpha has faded below one step the view rests. */
    int silentFrames = 0;
    int framesToFadeOut() const;
    /** Frames in a row that drew the same curve at the same activity: once the trail has had as many
        as it takes to fade out, it holds only that curve and the view rests until another comes. */
    int sameFrames = 0;
    juce::Array<float> lastPoints;
    float lastActivity = -1.0f;
    bool lastActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};

/**
    A frame history drawn as a picture of one column per frame, frequency upwards, with a marker at
    the current frame, a frequency grid and light-dependent bevels. Only the columns of frames
    completed since the last paint are drawn; the picture is re-scaled only when its size changes.
*/
class Spectrogram : public SyncRepaintComponent
{
public:
    explicit Spectrogram (FFT_History* history);
    ~Spectrogram() override;

    void mouseMove (const juce::MouseEvent&) override {}
    void mouseEnter (const juce::MouseEvent&) override {}
    void mouseExit (const juce::MouseEvent&) override {}
    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The frequency grid: lines from 20 Hz to 20 kHz, labels at 100, 1000 and 10000. */
    void paintInfo (juce::Graphics& g);
    /** The value a column shows at height fraction t (0 bottom, 1 top), per the view selector. */
    float getSpectralDataForY (FFT_Frame* frame, float t);
    void setFocusedFrame (FFT_Frame* frame) { focusedFrame = frame; }

    /** Draws the columns of the frames completed since the last call into the picture (the clock
        calls it on each frame); true when it drew any. */
    bool drawNewColumns();

    FFT_History* history;
    juce::Image picture{juce::Image::ARGB, 500, 200, true};
    juce::ComboBox viewSelector;
    juce::SharedResourcePointer<MySharedData> sharedData;
    FFT_Frame* focusedFrame = nullptr;
    int lastDrawnFrame = 0;

protected:
    /** The clock's frame: true when new columns were drawn. */
    bool hasFrameToShow() const override;

private:
    void drawColumn (int column, int frameCount);
    ScreenPlacement placement{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spectrogram)
};

enum class Edge
{
    top = 0,
    right = 1,
    bottom = 2,
    left = 3
};

/** The thin band along one edge of a component that a light-shaded bevel fills, moved slightly
    towards the centre of the component's monitor. The last argument is not used. */
juce::Path getBevelPath (juce::Component* c, Edge e, float);
/** The same band from a placement already known: the component's screen bounds, its scale and the
    centre of its monitor. */
juce::Path bevelPath (juce::Rectangle<float> screen, float scale, juce::Point<float> monitorCentre, Edge e);

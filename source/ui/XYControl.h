#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/InternalPlugin.h"
#include "shared/ParameterReferencer.h"
#include "host/EffectsReferencer.h"
#include "ui/CachedLayer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnValues.h"
#include "ui/RefreshClock.h"
#include "ui/ScreenPlacement.h"
#include "ui/VM_Slider.h"

#include <vector>

/** The base of every live graph: a vertical-blank repainted component that renders its picture into
    a cached image in refreshGraph, shows that image scaled to its size, lets the pointer drag an X
    and a Y parameter across it, marks their positions (and modulated positions) with circles and
    lays a faint highlight over the whole. It greys out while its processor is switched off.

    The picture is rendered again only when what it is drawn from changed (addPictureInputs): a
    paint for any other reason (a child's repaint, the window uncovered) shows the cached image.

    Processor and parameters are held by weak reference: once they are destroyed the graph behaves
    as if none were set. Message thread only. */
class XY_Graph : public SyncRepaintComponent
{
public:
    XY_Graph (InternalPlugin* plugin, int xIndex, int yIndex);
    ~XY_Graph() override;

    /** Renders the current picture into firstImage (or secondImage). */
    virtual void refreshGraph() = 0;
    /** Draws text or marks over the graph after the image and the indicators. */
    virtual void paintInfo (juce::Graphics&) {}

    void linkXY (MidiParam* x, MidiParam* y);
    /** The processor and its parameters at the two indices; an index outside the parameter array
        gives no parameter, no processor clears all three. */
    void linkXY (InternalPlugin* p, int xIndex, int yIndex);

    void paint (juce::Graphics& g) override;
    void paint_XY_Indicators (juce::Graphics& g);
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** True when the graph shows live content: enabled and its processor (if any is alive) on. */
    bool isActive();

    juce::Time lastPaintTime{0};
    float framesPerSecond = 0.0f;
    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> plugin;
    juce::WeakReference<MidiParam> xParam;
    juce::WeakReference<MidiParam> yParam;
    bool showIndicators = true;
    juce::Image firstImage{juce::Image::ARGB, 600, 600, true};
    juce::Image secondImage{juce::Image::ARGB, 600, 600, true};
    bool showSecondImage = false;

protected:
    /** True when the picture's inputs or the indicators differ from those last shown: a graph
        whose processor sends nothing new repaints nothing, and renders nothing to find that out. */
    bool hasFrameToShow() const override;

    /** Appends the numbers the picture of refreshGraph is drawn from, beyond those every graph's
        picture depends on (its size, its palette, its being active, the X and Y values): a
        processor's curve generation, an oscillator's samples. The graph renders again only when
        they changed since its last rendering. */
    virtual void addPictureInputs (std::vector<float>&) {}
    /** True for a graph that decides at each paint itself what to render (a scope draining a
        sample queue): refreshGraph then runs at every paint, and the graph's own hasFrameToShow
        says when frames are due. */
    virtual bool rendersAtEveryPaint() const { return false; }
    /** True for a graph whose pictures fill all of it with opaque colours: its background is then
        not filled first. */
    virtual bool picturesAreOpaque() const { return false; }

    /** Rescales both images to the component's size. */
    void rescaleImages();
    /** The faint coloured highlight laid over the whole graph. */
    void paintHighlight (juce::Graphics& g);

private:
    /** Reads the picture's inputs now; true when they differ from those of the last rendering (or
        there was none). */
    bool pictureIsStale();

    mutable DrawnValues drawn;
    std::vector<float> currentInputs, renderedInputs, askedInputs, highlightInputs;
    CachedLayer highlight;
    bool pictureRendered = false;
    ScreenPlacement placement{*this};

    /** Sets X from x / w and Y from 1 - y / h (Y only when bound), each clamped to 0..1. */
    void setFromPosition (juce::Point<float> position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};

/** A self-contained X-Y pad: a square of glowing gradients with a position circle and two small
    sliders along its edges, driving two parameters: its own private "X" and "Y", or the first two
    parameters of the effects chain an EffectsReferencer follows, or any two given to linkXY.

    A press or drag at (x, y) sets X to x / w and Y to 1 - y / h, each within 0..1, inside a gesture
    on both parameters from press to release: the circle is drawn exactly where the pointer is. The
    sliders fade out while the pad is held. Message thread only. */
class XY : public ColorShiftingComponent, public juce::Value::Listener, public juce::ChangeListener
{
public:
    XY();
    ~XY() override;

    /** Follows the chain of ref (null allowed; the reference is counted). */
    void setFXRef (EffectsReferencer* ref);
    /** Takes the followed chain's name and its parameters 0 and 1. */
    void refreshUI();
    void linkXY (MidiParam* x, MidiParam* y);
    /** Sets the parameters from a position in pad pixels, as a press there does. */
    void setXY (float x, float y);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueChanged (juce::Value&) override { repaint(); }

    EffectsReferencer::Ptr fxRef;
    MidiParam* xParam = nullptr;
    MidiParam* yParam = nullptr;
    juce::ComponentAnimator animator;
    juce::Value pressed{juce::var (0)};
    std::unique_ptr<VM_Slider> xSlider, ySlider;

private:
    /** Rebinds both parameters and sliders; the private parameters go once outside ones are bound. */
    void bind (MidiParam* x, MidiParam* y);
    void endGestures();

    std::unique_ptr<MidiParam> privateX, privateY;
    /** The parameters a press started gestures on, so that the release ends exactly those. */
    juce::WeakReference<MidiParam> gestureX, gestureY;
    /** The point follows values set where nothing tells the pad (a host's automation, on its audio thread):
        looked at on every second tick of the refresh clock, the pad repaints when they moved. */
    WatchedView valueWatch{*this, 2, [this] (std::vector<float>& v) { readShown (v); }};
    void readShown (std::vector<float>& v) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY)
};

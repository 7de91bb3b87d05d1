#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/InternalPlugin.h"
#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"

/** The base of every live graph: a vertical-blank repainted component that renders its picture into
    a cached image in refreshGraph, shows that image scaled to its size, lets the pointer drag an X
    and a Y parameter across it, marks their positions (and modulated positions) with circles and
    lays a faint highlight over the whole. It greys out while its processor is switched off.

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
    /** Rescales both images to the component's size. */
    void rescaleImages();
    /** The faint coloured highlight laid over the whole graph. */
    void paintHighlight (juce::Graphics& g);

private:
    /** Sets X from x / w and Y from 1 - y / h (Y only when bound), each clamped to 0..1. */
    void setFromPosition (juce::Point<float> position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};

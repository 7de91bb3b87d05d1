#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "dsp/LockFreeQueue.h"
#include "ui/CachedLayer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ScreenPlacement.h"

#include <vector>

class InternalPlugin;

/**
    The scrolling level history the compressor and the Lumbrac shaper share: from right to left the input and output
    levels in the lower area and the gain in a strip at the top, from three sample queues the processor fills on
    the audio thread while the transport plays. Only the new columns are drawn; the older history is scrolled
    inside a backing image. An overlay shows the scales, a readout under the pointer and the separator between
    strip and area, which can be dragged; a zoom control sets how fast the history runs.

    The two graphs differ in their scales, colours, background and gain labels: the subclasses give those.
    Message thread only; the queues are read without locks, the history rate is an atomic the audio thread reads.
*/
class LevelHistoryGraph : public SyncRepaintComponent
{
public:
    /** The magnifier that sets the history rate by dragging. */
    class ZoomButton : public juce::Component
    {
    public:
        ZoomButton (std::atomic<float>& rate, float ratePerPixel);
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        static constexpr float minRate = 20.0f, maxRate = 2000.0f;
        std::atomic<float>& historyRate;
        float ratePerPixel;
        float rateAtMouseDown = 100.0f;
    };

    struct Sources
    {
        InternalPlugin* processor;
        LockFreeQueue* inQueue;
        LockFreeQueue* outQueue;
        LockFreeQueue* gainQueue;
        std::atomic<float>* historyRate;
    };

    LevelHistoryGraph (Sources sources, float defaultSeparator, int minNewValues, float zoomRatePerPixel,
                       float levelBottomMargin);
    ~LevelHistoryGraph() override;

    /** Reads what the queues hold and draws the new columns into the backing image. */
    void refreshGraph();
    virtual void paintInfo (juce::Graphics& g);
    /** Sets the full-redraw flag and asks for a frame. */
    void triggerRefresh();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override { triggerRefresh(); }

    /** The top of the level area (the separator), in pixels. */
    float getSeparatorY() const { return separatorProp * (float) getHeight(); }
    /** y of a level in dB: 0 dB 10 px under the strip, -60 dB levelBottomMargin px above the bottom. */
    float get_Y_for_dB (float v) const;
    /** The level at a height (inverse of get_Y_for_dB, limited to the level area). */
    float get_dB_for_Y (int y) const;
    /** y of a gain in dB within the strip. */
    virtual float get_Y_for_GR (float g) const = 0;

    bool isInfoOn() const { return infoButton.getToggleState(); }

    InternalPlugin* processor;
    LockFreeQueue* inQueue;
    LockFreeQueue* outQueue;
    LockFreeQueue* gainQueue;
    juce::SharedResourcePointer<MySharedData> shared;
    juce::Image image{juce::Image::ARGB, 400, 400, true};
    juce::Array<float> inRing, outRing, gainRing;
    int historySize = 500;
    int writeIndex = 0;
    float lastInY = 100.0f, lastOutY = 100.0f, lastGainY = 100.0f;
    bool fullRedraw = true;
    float lowestLevel = -60.0f;
    float separatorProp;
    bool separatorDrag = false;
    ZoomButton zoom;
    juce::TextButton infoButton{"i"};

protected:
    bool hasFrameToShow() const override;
    bool isPlaying() const;
    bool mouseIsDown() const;

    /** The fills and strokes of the new columns' shapes, into the backing image. */
    virtual void drawTraces (juce::Graphics& g, const juce::Path& inShape, const juce::Path& inPath,
                             const juce::Path& outShape, const juce::Path& outPath, const juce::Path& gainPath) = 0;
    /** The background under the image. */
    virtual void paintBackground (juce::Graphics& g) = 0;
    /** Appends the numbers paintBackground draws from besides the graph's size, separator and
        palette (a compressor's curve settings, a glow level): the cached background is drawn again
        only when they change. */
    virtual void addBackgroundInputs (std::vector<float>& inputs) = 0;
    /** Marks drawn over the readout (the compressor's threshold line). */
    virtual void paintAfterReadout (juce::Graphics&) {}
    virtual void paintGainScale (juce::Graphics& g) = 0;
    /** Whether the pointer at y should drag something of the subclass. */
    virtual bool isNearOwnHandle (float) const { return false; }
    /** Anything besides the queues that wants a frame. */
    virtual bool wantsFrame() const { return false; }
    virtual void paintOverlay (juce::Graphics&) {}

    /** The grid line of a gain in dB across the graph. */
    void drawGainLine (juce::Graphics& g, float gainDb, float alpha);
    /** One scale number, centred in a 20 x 20 box at x 0 whose top is 10 px above y. */
    static void drawScaleLabel (juce::Graphics& g, const juce::String& text, float y);
    bool nearSeparator (const juce::MouseEvent& e) const;

    /** Moves what the queues hold into the rings (only while the transport plays and the pointer
        does not hold the graph); true when it took any. The columns taken wait for the next drawing. */
    bool takeNewValues();
    /** True while every column in view holds the same levels as the one before it. */
    bool showsOnlyUnchangedValues() const;

    int minNewValues;
    float levelBottomMargin;
    /** Columns taken from the queues and not drawn yet. */
    int pendingColumns = 0;
    /** Values in a row, the newest last, equal in all three rings to the one before. */
    int unchangedRun = 0;
    int lastMouseX = -1;
    bool mouseOver = false;

private:
    /** The background and the sheen change far less often than the history scrolls: each is drawn
        once into a layer of its own and drawn again only when what it is drawn from changed. */
    void updateBackgroundLayer();
    void updateShineLayer();

    CachedLayer backgroundLayer, shineLayer;
    std::vector<float> layerInputs;
    ScreenPlacement placement{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelHistoryGraph)
};

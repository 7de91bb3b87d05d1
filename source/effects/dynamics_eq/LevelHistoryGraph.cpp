/*
 * Keeps a scrolling record of input, output and gain levels, one ring entry per pixel column, and
 * paints it with its scales and readout. takeNewValues moves queued values into the three rings at
 * a common writeIndex and counts them in pendingColumns; refreshGraph then scrolls the backing
 * image and draws just those columns. Values can be taken either by hasFrameToShow or during
 * paint, and pendingColumns carries them from one to the other. When fullRedraw is set, the whole
 * image is drawn again from the rings. paint stacks the cached background, the history image, the
 * info overlay and the cached sheen, in that order.
 */
#include "effects/dynamics_eq/LevelHistoryGraph.h"

#include <cmath>

#include "effects/dynamics_eq/PanelDrawing.h"
#include "host/InternalPlugin.h"
#include "ui/DirectDraw.h"

namespace
{
float clamp01 (float v)
{
    return juce::jlimit (0.0f, 1.0f, v);
}

/** The magnifier with a plus sign, when the look-and-feel is not the style sheet. */
juce::Path fallbackZoomIcon()
{
    // The shape lives in a space of about 15 by 15 units; the caller scales it to its box.
    juce::Path p;
    p.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
    p.startNewSubPath (8.0f, 8.0f);
    p.lineTo (15.0f, 15.0f);
    p.startNewSubPath (5.0f, 2.0f);
    p.lineTo (5.0f, 8.0f);
    p.startNewSubPath (2.0f, 5.0f);
    p.lineTo (8.0f, 5.0f);
    return p;
}
} // namespace

//==================================================================================================
LevelHistoryGraph::ZoomButton::ZoomButton (std::atomic<float>& rate, float perPixel)
    : historyRate (rate),
      ratePerPixel (perPixel)
{
    setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
}

void LevelHistoryGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
    // The drag is measured from this value and not from the last step, so limiting the rate on the
    // way does not shift the result when the pointer comes back.
    rateAtMouseDown = historyRate.load();
}

void LevelHistoryGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    // Dragging right or up raises the rate. From 100 with 2 per pixel, 30 pixels right and 10 up
    // give 100 + 60 + 20 = 180.
    const auto rate = rateAtMouseDown + ratePerPixel * (float) offset.x - ratePerPixel * (float) offset.y;
    historyRate.store (juce::jlimit (minRate, maxRate, rate));
    repaint();
}

void LevelHistoryGraph::ZoomButton::paint (juce::Graphics& g)
{
    const double w = getWidth();
    const double a = (historyRate.load() - 100.0) / 2000.0;
    // The icon grows with the rate: in a 22-pixel button the radius is 5.5 at a rate of 100 and
    // about 10.3 at 2000, still inside the half width of 11.
    const auto r = (float) (0.25 * w + 0.23 * a * w);
    const juce::Rectangle<float> box ((float) w / 2.0f - r, (float) w / 2.0f - r, 2.0f * r, 2.0f * r);
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()); sheet != nullptr && !sheet->zoomInIcon.getPath().isEmpty())
    {
        sheet->zoomInIcon.drawWithin (g, box, juce::RectanglePlacement::stretchToFit, 1.0f);
        return;
    }
    auto icon = fallbackZoomIcon();
    g.setColour (juce::Colours::white);
    g.strokePath (icon, juce::PathStrokeType (1.0f), icon.getTransformToScaleToFit (box, false));
}

//==================================================================================================
LevelHistoryGraph::LevelHistoryGraph (Sources s, float defaultSeparator, int minNew, float zoomRatePerPixel,
                                      float bottomMargin)
    : processor (s.processor),
      inQueue (s.inQueue),
      outQueue (s.outQueue),
      gainQueue (s.gainQueue),
      separatorProp (defaultSeparator),
      zoom (*s.historyRate, zoomRatePerPixel),
      minNewValues (minNew),
      levelBottomMargin (bottomMargin)
{
    // These starting rings serve until the first resize to at least 30 by 30 pixels, which refills
    // them to match the width.
    inRing.insertMultiple (0, lowestLevel, historySize);
    outRing.insertMultiple (0, lowestLevel, historySize);
    gainRing.insertMultiple (0, 1.0f, historySize);

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    infoButton.setTooltip ("info");
    infoButton.setClickingTogglesState (true);
    infoButton.setColour (juce::TextButton::buttonColourId, juce::Colours::lightblue);
    infoButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightblue);
    infoButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    infoButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    const bool infoOn = processor != nullptr ? (bool) processor->settingsTree.getProperty ("infoEnabled", true) : true;
    infoButton.setToggleState (infoOn, juce::dontSendNotification);
    infoButton.onClick = [this] { repaint(); };
    addAndMakeVisible (infoButton);
    addAndMakeVisible (zoom);

    if (processor != nullptr)
        separatorProp = juce::jlimit (0.1f, 0.7f, (float) processor->settingsTree.getProperty ("graph_separator_prop", defaultSeparator));
    // Being opaque obliges paint to cover every pixel, which the background fill does.
    setOpaque (true);
}

LevelHistoryGraph::~LevelHistoryGraph()
{
    if (processor != nullptr)
    {
        // Saved under the names the constructor reads, so a reopened graph comes back with the
        // same overlay state and split.
        processor->setSetting ("infoEnabled", infoButton.getToggleState());
        processor->setSetting ("graph_separator_prop", separatorProp);
    }
}

bool LevelHistoryGraph::isPlaying() const
{
    // Without a processor, or when the play head gives no position, the transport counts as
    // stopped and the history stands still.
    if (auto position = processor != nullptr ? processor->getInstancePlayHead().getPosition()
                                             : juce::Optional<juce::AudioPlayHead::PositionInfo>())
        return position->getIsPlaying();
    return false;
}

bool LevelHistoryGraph::mouseIsDown() const
{
    return isMouseButtonDown();
}

bool LevelHistoryGraph::hasFrameToShow() const
{
    // Returning here leaves the queues alone; refreshGraph empties them when the frame is painted.
    if (fullRedraw || wantsFrame())
        return true;
    // The new levels are taken on the clock; a history of unchanging levels (a steady silence)
    // scrolls the same picture, so it waits, its columns kept for the next drawing.
    auto& self = const_cast<LevelHistoryGraph&> (*this);
    // The order matters: takeNewValues updates unchangedRun, which the second test reads. The
    // rings change even when the answer is false, hence the cast in a const method.
    return self.takeNewValues() && !showsOnlyUnchangedValues();
}

void LevelHistoryGraph::triggerRefresh()
{
    // Besides redrawing every column, the flag makes hasFrameToShow ask for a frame and lets
    // takeNewValues ignore its minimum count.
    fullRedraw = true;
    repaint();
}

float LevelHistoryGraph::get_Y_for_dB (float v) const
{
    const auto h = (float) getHeight();
    const auto t = getSeparatorY();
    // The power of 2/3 gives levels near 0 dB more room. With height 300, the separator at 60 and
    // a bottom margin of 10, the span is 220, and -7.5 dB gives 0.125^(2/3) = 0.25, so y is 70 +
    // 55 = 125. Levels outside 0 to -60 dB sit on the ends.
    return t + 10.0f + (h - t - 10.0f - levelBottomMargin) * std::pow (clamp01 (v / -60.0f), 2.0f / 3.0f);
}

float LevelHistoryGraph::get_dB_for_Y (int y) const
{
    const auto h = (float) getHeight();
    const auto t = getSeparatorY();
    const auto span = h - t - 10.0f - levelBottomMargin;
    // jmax keeps the upper limit from falling below the lower one when the graph is too low for a
    // level area.
    const auto limited = std::round (juce::jlimit (t + 10.0f, juce::jmax (t + 10.0f, h - levelBottomMargin), (float) y));
    if (span <= 0.0f)
        return 0.0f;
    // The power 1.5 undoes the 2/3 of get_Y_for_dB: in the example there, y 125 gives 0.25^1.5 =
    // 0.125 and so -7.5 dB.
    return -60.0f * std::pow (clamp01 ((limited - t - 10.0f) / span), 1.5f);
}

//==================================================================================================
bool LevelHistoryGraph::takeNewValues()
{
    const bool mayAdvance = !mouseIsDown() && isPlaying();
    // The input queue's fill stands for all three. It has to exceed minNewValues, so the graph
    // advances in batches and not for each value, unless a full redraw is due.
    if (!mayAdvance || inQueue == nullptr || outQueue == nullptr || gainQueue == nullptr
        || !(inQueue->getNumReady() > minNewValues || fullRedraw))
        return false;

    const int a = inQueue->readToArray (&inRing, writeIndex);
    const int b = gainQueue->readToArray (&gainRing, writeIndex);
    const int c = outQueue->readToArray (&outRing, writeIndex);
    // The three rings share one writeIndex, so they advance by the smallest count: reads of 5, 5
    // and 4 move the history on by 4.
    const int d = (a == b && b == c) ? a : juce::jmin (a, b, c);
    if (historySize <= 0 || d <= 0)
        return false;

    for (int k = 0; k < d; ++k)
    {
        const int j = (writeIndex + k) % historySize;
        // Adding historySize - 1 steps back one entry without going negative: from 0 in a ring of
        // 500 it gives 499.
        const int before = (j + historySize - 1) % historySize;
        const bool same = j < inRing.size() && j < outRing.size() && j < gainRing.size() && before < inRing.size()
                          && before < outRing.size() && before < gainRing.size() && inRing[j] == inRing[before]
                          && outRing[j] == outRing[before] && gainRing[j] == gainRing[before];
        // One differing value in one ring restarts the count. The cap keeps a long silence from
        // overflowing it.
        unchangedRun = same ? juce::jmin (unchangedRun + 1, 1 << 20) : 0;
    }
    writeIndex = (writeIndex + d) % historySize;
    // More columns than the graph is wide could not be shown, so the count stops there.
    pendingColumns = juce::jmin (pendingColumns + d, historySize);
    return true;
}

bool LevelHistoryGraph::showsOnlyUnchangedValues() const
{
    // Every column in view and the one before them hold the same levels: scrolling draws the same
    // picture again.
    return unchangedRun > historySize;
}

void LevelHistoryGraph::refreshGraph()
{
    // Adds whatever has arrived since hasFrameToShow last took values; pendingColumns must be read
    // after this call to include both.
    takeNewValues();
    const int d = pendingColumns;
    pendingColumns = 0;

    const int iw = image.getWidth(), ih = image.getHeight();
    int w = d;
    if (fullRedraw)
    {
        w = iw;
        fullRedraw = false;
    }
    // With nothing new the image stays as it is and is simply painted again.
    if (w <= 0 || historySize <= 0)
        return;
    w = juce::jmin (w, iw);

    if (w < iw)
    {
        // Scrolls left by the number of new columns. With a width of 400 and 3 new columns,
        // columns 3 to 399 move to 0 to 396, and 397 to 399 are cleared for drawing.
        image.moveImageSection (0, 0, w, 0, iw - w, ih);
        image.clear ({iw - w, 0, w, ih});
    }
    else
    {
        image.clear (image.getBounds());
    }

    auto entry = [this] (const juce::Array<float>& ring, int j) { return j < ring.size() ? ring[j] : 0.0f; };

    juce::Path inPath, outPath, gainPath;
    // Each line starts one column before the new ones, at the height where the previous call
    // ended, so the new piece joins the old without a gap. The last heights are members for this
    // reason.
    const auto startX = (float) (iw - w - 1);
    inPath.startNewSubPath (startX, lastInY);
    outPath.startNewSubPath (startX, lastOutY);
    gainPath.startNewSubPath (startX, lastGainY);
    for (int k = 0; k < w; ++k)
    {
        // The second modulo brings negative indices back into the ring: writeIndex 2, d 5 and k 0
        // in a ring of 400 give -3 and then 397.
        const int j = ((writeIndex - d + k) % historySize + historySize) % historySize;
        const auto x = (float) (iw - w + k);
        lastInY = get_Y_for_dB (entry (inRing, j));
        lastOutY = get_Y_for_dB (entry (outRing, j));
        lastGainY = get_Y_for_GR (entry (gainRing, j));
        inPath.lineTo (x, lastInY);
        outPath.lineTo (x, lastOutY);
        gainPath.lineTo (x, lastGainY);
    }

    // Turns an open line into an area by running down to the image's bottom edge and back under
    // its start. The gain has no such area and is passed on as a line only.
    auto closeDown = [ih] (const juce::Path& path) {
        auto shape = path;
        const auto b = path.getBounds();
        shape.lineTo (b.getRight(), (float) ih);
        shape.lineTo (b.getX(), (float) ih);
        shape.closeSubPath();
        return shape;
    };

    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawTraces (g, closeDown (inPath), inPath, closeDown (outPath), outPath, gainPath);
}

//==================================================================================================
void LevelHistoryGraph::paint (juce::Graphics& g)
{
    frameDue = false;
    // Has to run before the image is drawn below, or the new columns would appear a frame late.
    refreshGraph();
    refreshColors();
    // A layer gives the very pixels of drawing directly only where the graph is drawn unscaled
    // (a window resized to another scale draws directly).
    const bool unscaled = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (unscaled)
    {
        updateBackgroundLayer();
        g.setOpacity (1.0f);
        DirectDraw::drawImageAt (g, backgroundLayer.image, 0, 0);
    }
    else
    {
        g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
        paintBackground (g);
    }
    // The history image is transparent where no trace was drawn, so the background shows through
    // it; the opacity is reset so that both are drawn in full.
    g.setOpacity (1.0f);
    DirectDraw::drawImageAt (g, image, 0, 0);
    paintInfo (g);
    if (unscaled)
    {
        updateShineLayer();
        // An image is drawn at the opacity of the colour last set (by paintInfo).
        g.setOpacity (1.0f);
        DirectDraw::drawImageAt (g, shineLayer.image, 0, 0);
    }
    else
    {
        paintShine (g, this);
    }
    paintOverlay (g);
}

void LevelHistoryGraph::updateBackgroundLayer()
{
    // A component can have no size yet, but an image needs at least one pixel each way.
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    // layerInputs is scratch space shared with updateShineLayer, so each fills it afresh. Anything
    // paintBackground comes to depend on must be added to this list, or a change of it would leave
    // the old picture standing.
    layerInputs.clear();
    layerInputs.insert (layerInputs.end(), {(float) w, (float) h, separatorProp});
    for (auto id : {StyleSheet::darkBackgroundColourId, StyleSheet::backgroundColourId, StyleSheet::surfaceColourId,
                    StyleSheet::highlightColourId, StyleSheet::controlColourId, StyleSheet::textColourId})
        CachedLayer::addColour (layerInputs, findColour (id));
    addBackgroundInputs (layerInputs);
    if (!backgroundLayer.needsDrawing (w, h, layerInputs, findColour (StyleSheet::darkBackgroundColourId).isOpaque()))
        return;
    juce::Graphics g (backgroundLayer.image);
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    paintBackground (g);
}

void LevelHistoryGraph::updateShineLayer()
{
    // The sheen leans by the graph's place on its monitor.
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    const auto screen = placement.getScreenBounds();
    const auto monitor = placement.getMonitorArea();
    layerInputs.clear();
    // The place on the screen is among the inputs, so moving the window has the sheen drawn again
    // even when the size stays the same.
    layerInputs.insert (layerInputs.end(), {(float) w, (float) h, (float) screen.getX(), (float) screen.getY(),
                                            (float) screen.getWidth(), (float) screen.getHeight(), (float) monitor.getX(),
                                            (float) monitor.getY(), (float) monitor.getWidth(), (float) monitor.getHeight()});
    CachedLayer::addColour (layerInputs, findColour (StyleSheet::controlColourId));
    if (!shineLayer.needsDrawing (w, h, layerInputs))
        return;
    juce::Graphics g (shineLayer.image);
    paintShine (g, this);
}

void LevelHistoryGraph::drawScaleLabel (juce::Graphics& g, const juce::String& text, float y)
{
    g.drawText (text, juce::Rectangle<float> (0.0f, y - 10.0f, 20.0f, 20.0f), juce::Justification::centred, false);
}

void LevelHistoryGraph::drawGainLine (juce::Graphics& g, float gainDb, float alpha)
{
    g.setColour (findColour (StyleSheet::controlColourId).withAlpha (alpha));
    const auto y = get_Y_for_GR (gainDb);
    g.drawLine (4.0f, y, (float) getWidth() - 4.0f, y);
}

void LevelHistoryGraph::paintInfo (juce::Graphics& g)
{
    const bool down = mouseIsDown();
    // Holding the button down shows the overlay even with the info button off.
    if (!isInfoOn() && !down)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto t = getSeparatorY();
    const auto text = findColour (StyleSheet::textColourId);

    // Readout under the pointer.
    if ((down || (!isPlaying() && mouseOver)) && lastMouseX > 0 && historySize > 0)
    {
        // writeIndex is the oldest column and belongs at x 0; the newest is at the right edge.
        // With width and ring of 400 and writeIndex 10, x 399 gives 409 and wraps to 9, the entry
        // last written. The modulo also covers a pointer dragged past the right edge.
        const int j = ((writeIndex + historySize + lastMouseX - getWidth()) % historySize + historySize) % historySize;
        g.setFont (12.0f);
        const auto mx = (float) lastMouseX;
        auto box = [&] (const juce::String& label, float value, float y, juce::Colour dot) {
            y = std::floor (y);
            g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.6f));
            g.fillRoundedRectangle (mx + 3.0f, y, 80.0f, 20.0f, 6.0f);
            g.setColour (dot);
            g.fillEllipse (mx - 2.0f, y - 2.0f, 4.0f, 4.0f);
            g.drawText (label + juce::String (value, 1) + " dB", juce::Rectangle<float> (mx + 3.0f, y, 80.0f, 20.0f),
                        juce::Justification::centred, false);
        };
        const auto bright = text.withMultipliedBrightness (1.2f);
        const auto inV = j < inRing.size() ? inRing[j] : 0.0f;
        const auto outV = j < outRing.size() ? outRing[j] : 0.0f;
        const auto gainV = j < gainRing.size() ? gainRing[j] : 0.0f;
        box ("IN ", inV, get_Y_for_dB (inV), bright);
        box ("OUT ", outV, get_Y_for_dB (outV), bright);
        box ("GR ", gainV, get_Y_for_GR (gainV), findColour (StyleSheet::highlightColourId));
    }

    paintAfterReadout (g);

    // Scale strip.
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.8f));
    // Painted after the readout, so the strip covers whatever part of it reaches into the left 22
    // pixels.
    g.fillRect (0.0f, 0.0f, juce::jmin (w, 22.0f), h);
    g.setFont (10.0f);

    // Separator and its grip.
    g.setColour (findColour (StyleSheet::darkBackgroundColourId));
    g.drawLine (0.0f, t, w, t, 6.0f);
    g.setColour (juce::Colours::lightblue.withAlpha (0.7f));
    g.drawLine (2.0f, t - 2.0f, 10.0f, t - 3.0f);
    g.drawLine (2.0f, t + 2.0f, 10.0f, t + 3.0f);
    g.drawLine (2.0f, t, 18.0f, t);
    g.drawLine (10.0f, t - 3.0f, 18.0f, t - 2.0f);
    g.drawLine (10.0f, t + 3.0f, 18.0f, t + 2.0f);

    // Level grid.
    const auto control = findColour (StyleSheet::controlColourId);
    for (auto v : {0.0f, -1.0f, -3.0f, -6.0f, -9.0f, -12.0f, -18.0f, -24.0f, -36.0f, -48.0f, -60.0f})
    {
        // The lines at -9, -18, -36 and -60 dB are the fainter ones.
        const bool strong = v >= -3.0f || v == -6.0f || v == -12.0f || v == -24.0f || v == -48.0f;
        g.setColour (control.withAlpha (strong ? 0.2f : 0.1f));
        const auto y = get_Y_for_dB (v);
        g.drawLine (4.0f, y, w - 4.0f, y);
    }

    // Level labels.
    g.setColour (text);
    float previousTop = -1.0e6f;
    bool first = true;
    for (auto v : {0.0f, 1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f})
    {
        const auto top = get_Y_for_dB (-v) - 10.0f;
        // A label closer than about its text height to the last one drawn is left out. In a level
        // area of 100 pixels, 1 dB lies 6.5 pixels below 0 dB and is dropped, while 3 dB at 13.6
        // pixels is kept.
        if (!first && top <= previousTop + 10.0f)
            continue;
        drawScaleLabel (g, juce::String (v), top + 10.0f);
        previousTop = top;
        first = false;
    }

    paintGainScale (g);
}

//==================================================================================================
void LevelHistoryGraph::resized()
{
    // Below this size the image, the rings and the button positions all stay as they were.
    if (getWidth() < 30 || getHeight() < 30)
        return;

    if (image.getWidth() != getWidth() || image.getHeight() != getHeight())
        image = image.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
    // One ring entry per pixel column, so a resize discards the history. The rings, writeIndex,
    // pendingColumns and unchangedRun describe the same columns and must be reset together.
    historySize = getWidth();
    writeIndex = 0;
    pendingColumns = 0;
    inRing.clearQuick();
    inRing.insertMultiple (0, lowestLevel, historySize);
    outRing.clearQuick();
    outRing.insertMultiple (0, lowestLevel, historySize);
    gainRing.clearQuick();
    gainRing.insertMultiple (0, 0.0f, historySize);
    // Each ring holds one value throughout.
    unchangedRun = historySize;
    zoom.setBounds (getWidth() - 25, 3, 22, 22);
    infoButton.setBounds (getWidth() - 50, 4, 22, 22);
    fullRedraw = true;
    repaint();
}

bool LevelHistoryGraph::nearSeparator (const juce::MouseEvent& e) const
{
    // The grip is drawn with the overlay, so with the info button off the separator cannot be
    // caught. The zone is 10 pixels above and below the line, within the left 30 pixels.
    return isInfoOn() && std::abs (e.position.y - getSeparatorY()) < 10.0f && e.position.x < 30.0f;
}

void LevelHistoryGraph::mouseMove (const juce::MouseEvent& e)
{
    mouseOver = true;
    lastMouseX = e.x;
    setMouseCursor (nearSeparator (e) || isNearOwnHandle (e.position.y) ? juce::MouseCursor::UpDownResizeCursor
                                                                         : juce::MouseCursor::NormalCursor);
    // With the info button off, hovering shows no readout, so there is nothing to repaint.
    if (isInfoOn())
        repaint();
}

void LevelHistoryGraph::mouseExit (const juce::MouseEvent& e)
{
    SyncRepaintComponent::mouseExit (e);
    mouseOver = false;
    repaint();
}

void LevelHistoryGraph::mouseDown (const juce::MouseEvent& e)
{
    lastMouseX = e.x;
    // Decided once at the press, so the drag goes on when the pointer leaves the grip. While the
    // button is held, takeNewValues takes nothing and the history stands still under the readout.
    separatorDrag = nearSeparator (e);
    repaint();
}

void LevelHistoryGraph::mouseDrag (const juce::MouseEvent& e)
{
    lastMouseX = e.x;
    if (separatorDrag)
    {
        // In a height of 300, y 90 gives 0.3, while y 270 would give 0.9 and is held at 0.7.
        separatorProp = juce::jlimit (0.1f, 0.7f, e.position.y / (float) juce::jmax (1, getHeight()));
        // The heights of all columns depend on the separator, so the traces already in the image
        // no longer fit.
        fullRedraw = true;
        if (auto* parent = getParentComponent())
            parent->resized();
    }
    repaint();
}

void LevelHistoryGraph::mouseUp (const juce::MouseEvent&)
{
    separatorDrag = false;
    // Clears the readout and overlay that were shown only because the button was down.
    repaint();
}

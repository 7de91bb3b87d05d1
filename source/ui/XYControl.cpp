/*
 * Shows two parameters as a point on a plane and lets the pointer drag them. XY_Graph puts a
 * cached picture behind the point: unless a graph renders at every paint, paint has refreshGraph
 * draw it anew when the numbers it depends on differ from those of the last rendering.
 * hasFrameToShow makes the same comparison ahead of a paint, to tell whether one is worth asking
 * for. XY paints gradients directly instead, and works on two parameters of its own until bind
 * gives it others. In both, a press opens a gesture on each parameter, dragging writes values and
 * the release closes the gestures.
 */
#include "ui/XYControl.h"
#include "ui/RefreshClock.h"
#include "ui/DirectDraw.h"

namespace
{
// A null plugin or an index outside its parameters gives null, so an index of -1 leaves an axis
// unlinked.
MidiParam* parameterAt (InternalPlugin* p, int index)
{
    return p != nullptr && juce::isPositiveAndBelow (index, p->getNumParams()) ? p->getControlParameter (index) : nullptr;
}

void drawIndicator (juce::Graphics& g, juce::Point<float> centre, juce::Colour c, juce::Rectangle<float> area)
{
    // A value at an end of its range puts the handle at the graph's edge: it is moved in so that
    // it shows whole, not cut in half by the edge.
    constexpr float half = 6.0f;
    // In an area less than 12 pixels wide or high the lower limit would pass the upper one, which
    // jlimit does not allow. In one 100 pixels wide, a centre at 0 moves to 6 and one at 100 to
    // 94.
    if (area.getWidth() > 2.0f * half && area.getHeight() > 2.0f * half)
        centre = {juce::jlimit (area.getX() + half, area.getRight() - half, centre.x),
                  juce::jlimit (area.getY() + half, area.getBottom() - half, centre.y)};
    const auto box = juce::Rectangle<float> (10.0f, 10.0f).withCentre (centre);
    g.setColour (c.withAlpha (0.6f));
    g.fillEllipse (box);
    g.setColour (c);
    g.drawEllipse (box, 1.3f);
}
} // namespace

XY_Graph::XY_Graph (InternalPlugin* p, int xIndex, int yIndex)
    : plugin (p)
{
    setOpaque (true);
    // Both indices have to be given, and the plugin must not be loading or saving; otherwise
    // neither parameter is looked up here and linkXY has to supply them.
    if (p != nullptr && xIndex != -1 && yIndex != -1 && !p->isLoadingOrSaving())
    {
        xParam = parameterAt (p, xIndex);
        yParam = parameterAt (p, yIndex);
    }
}

XY_Graph::~XY_Graph() = default;

// Leaves the plugin as it was, so isActive goes on following the one set before.
void XY_Graph::linkXY (MidiParam* x, MidiParam* y)
{
    xParam = x;
    yParam = y;
}

// Replaces the plugin too, so the active state follows p from here on. An index out of range
// unlinks its axis.
void XY_Graph::linkXY (InternalPlugin* p, int xIndex, int yIndex)
{
    plugin = p;
    xParam = parameterAt (p, xIndex);
    yParam = parameterAt (p, yIndex);
}

bool XY_Graph::isActive()
{
    if (!isEnabled())
        return false;
    auto* p = plugin.get();
    // A graph without a plugin, such as the wave graph, counts as active whenever the component is
    // enabled.
    return p == nullptr || p->enabledParam.getParamValue() != 0.0f;
}

void XY_Graph::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Off the display, or under 20 pixels either way, the background is all that gets drawn.
    const bool drawsPicture = RefreshClock::isOnDisplay (*this) && w >= 20 && h >= 20;
    // A picture that covers the whole graph in opaque colours leaves nothing of a background to show.
    if (! (drawsPicture && isActive() && picturesAreOpaque()))
        g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    // Images are drawn at the opacity of the current fill, so it is made full for both branches
    // below.
    g.setOpacity (1.0f);
    if (! drawsPicture)
        return;

    if (isActive())
    {
        if (rendersAtEveryPaint())
            refreshGraph();
        else if (pictureIsStale())
        {
            refreshGraph();
            // pictureIsStale has just filled currentInputs. The swap records them as the inputs of
            // this picture and leaves the older vector to be refilled, without copying.
            renderedInputs.swap (currentInputs);
            pictureRendered = true;
        }
        // Chosen after the rendering, which may replace the image, as the wave graph does when its
        // size has changed.
        const auto& image = showSecondImage ? secondImage : firstImage;
        DirectDraw::drawImageFitted (g, image, getLocalBounds());
        if (showIndicators)
            paint_XY_Indicators (g);
    }
    else
    {
        // The grey picture is rendered in colour again once the graph is active.
        pictureRendered = false;
        firstImage.desaturate();
        DirectDraw::drawImageFitted (g, showSecondImage ? secondImage : firstImage, getLocalBounds());
    }

    paintInfo (g);

    if (sharedData->debugUI)
    {
        // While a button is held the clock is left alone, so the figure stays at its last value.
        // Paints 20 ms apart give 50; two paints at the same instant give 0 instead of a division
        // by zero.
        if (!isMouseButtonDown())
        {
            const auto now = juce::Time::getCurrentTime();
            const auto seconds = (now - lastPaintTime).inSeconds();
            framesPerSecond = seconds > 0.0 ? (float) (1.0 / seconds) : 0.0f;
            lastPaintTime = now;
        }
        if (framesPerSecond > 1.0f)
        {
            g.setColour (juce::Colours::white);
            g.setFont (30.0f);
            g.drawText ("FPS " + juce::String ((int) framesPerSecond), juce::Rectangle<int> (10, 35, 100, 30),
                        juce::Justification::centredLeft, true);
        }
    }

    // The highlight changes only with the graph's size, palette and place: a layer of its own
    // where the graph is drawn unscaled (it then gives the very pixels of drawing it directly).
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        // The place on the screen belongs to the inputs because paintHighlight aims its light by
        // it: moving the window alone makes the layer out of date.
        const auto screen = placement.getScreenBounds();
        const auto monitor = placement.getMonitorArea();
        highlightInputs.clear();
        highlightInputs.insert (highlightInputs.end(), {(float) screen.getX(), (float) screen.getY(), (float) screen.getWidth(),
                                                        (float) screen.getHeight(), (float) monitor.getX(), (float) monitor.getY(),
                                                        (float) monitor.getWidth(), (float) monitor.getHeight()});
        CachedLayer::addColour (highlightInputs, findColour (StyleSheet::controlColourId));
        if (highlight.needsDrawing (w, h, highlightInputs))
        {
            juce::Graphics layer (highlight.image);
            paintHighlight (layer);
        }
        // An image is drawn at the opacity of the colour last set (by paintInfo, say).
        g.setOpacity (1.0f);
        DirectDraw::drawImageAt (g, highlight.image, 0, 0);
    }
    else
    {
        paintHighlight (g);
    }
}


// Fills currentInputs with size, values, palette and whatever a subclass adds, then compares them
// with renderedInputs, which it leaves untouched. A missing parameter counts as -1, a number
// outside the 0 to 1 that the axes show.
bool XY_Graph::pictureIsStale()
{
    currentInputs.clear();
    auto* x = xParam.get();
    auto* y = yParam.get();
    currentInputs.insert (currentInputs.end(), {(float) getWidth(), (float) getHeight(), x != nullptr ? x->getValue() : -1.0f,
                                                y != nullptr ? y->getValue() : -1.0f});
    for (auto id : {StyleSheet::darkBackgroundColourId, StyleSheet::highlightColourId, StyleSheet::controlColourId,
                    StyleSheet::textColourId})
        CachedLayer::addColour (currentInputs, findColour (id));
    addPictureInputs (currentInputs);
    // An inactive paint clears pictureRendered, which forces a rendering even though the inputs
    // are equal.
    return !pictureRendered || currentInputs != renderedInputs;
}

bool XY_Graph::hasFrameToShow() const
{
    // The calls below are not const: asking rewrites currentInputs and askedInputs. The same
    // picture inputs are therefore not reported twice running.
    auto& self = const_cast<XY_Graph&> (*this);
    const bool active = self.isActive();
    // A frame is asked once for a set of inputs: until its paint comes they stay stale.
    bool newPicture = active && getWidth() >= 20 && getHeight() >= 20 && !rendersAtEveryPaint() && self.pictureIsStale()
                      && self.currentInputs != askedInputs;
    // newPicture can be true only if pictureIsStale ran just now, so currentInputs is fresh here.
    if (newPicture)
        self.askedInputs = currentInputs;
    auto* x = xParam.get();
    auto* y = yParam.get();
    const bool modulated = x != nullptr && y != nullptr && (x->isAutomating() || y->isAutomating());
    // Evaluated before the return, not inside it, so that it runs even when newPicture is already
    // true. For a graph that renders at every paint, newPicture stays false and this list alone
    // decides.
    const bool newValues = drawn.changed ({active ? 1.0f : 0.0f, showSecondImage ? 1.0f : 0.0f, showIndicators ? 1.0f : 0.0f,
                                x != nullptr ? x->getValue() : -1.0f, y != nullptr ? y->getValue() : -1.0f,
                                modulated ? x->getVisualModValue() : 0.0f, modulated ? y->getVisualModValue() : 0.0f,
                                modulated ? 1.0f : 0.0f, sharedData->debugUI ? 1.0f : 0.0f});
    return newPicture || newValues;
}

void XY_Graph::paintHighlight (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto c = findColour (StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);

    const auto screen = placement.getScreenBounds().toFloat();
    const auto centre = screen.getPosition() + juce::Point<float> (screen.getWidth() / 2.0f, screen.getHeight() / 2.0f);
    const auto monitor = placement.getMonitorArea();
    const auto monitorCentreX = (float) (monitor.getX() + monitor.getWidth() / 2);
    // Turns the light towards the middle of the monitor's width at screen height 0. A graph
    // straight below that point gets a full turn, so its light is directly above; one 500 pixels
    // right of it and 500 down is lit from the upper left.
    const auto theta = std::atan2 (centre.x - monitorCentreX, -centre.y) + juce::MathConstants<float>::pi;

    // In a graph of 200 by 100 lit from above, r is 62.5 and the light's centre lies at (100,
    // -12.5), just outside the top edge.
    const auto r = (float) juce::jmin (w / 2, h / 2) * 1.25f;
    const juce::Point<float> from ((float) (w / 2) + r * std::sin (theta), (float) (h / 2) - r * std::cos (theta));
    const auto reach = (float) juce::jmax (w / 2, h / 2) * 0.9f;

    // The bright tint fades out by 0.4 of the radius, the stretch to 0.6 is clear, and from there
    // a dark tint grows towards the rim.
    juce::ColourGradient shine (c.withAlpha (0.05f), from,
                                c.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                from + juce::Point<float> (reach, reach), true);
    shine.addColour (0.4, c.withAlpha (0.0f).withRotatedHue (0.1f));
    shine.addColour (0.6, c.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (shine);
    g.fillAll();
}

void XY_Graph::paint_XY_Indicators (juce::Graphics& g)
{
    auto* x = xParam.get();
    auto* y = yParam.get();
    if (x == nullptr || y == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto xv = x->getValue();
    const auto yv = y->getValue();
    // Screen rows grow downwards, so y is turned over: 0.75 in a graph 200 high lies at row 50.
    const juce::Point<float> base (xv * w, (1.0f - yv) * h);
    const auto indicator = findColour (StyleSheet::highlightColourId);
    const bool roomForCircles = w >= 10.0f && h >= 10.0f;

    if (!x->isAutomating() && !y->isAutomating())
    {
        if (roomForCircles)
            drawIndicator (g, base, indicator, {w, h});
        return;
    }

    // With modulation the set value keeps a grey handle, while the coloured one below marks where
    // the modulation has taken it.
    if (roomForCircles)
        drawIndicator (g, base, indicator.withSaturation (0.0f), {w, h});

    const auto modColour = x->modColour.interpolatedWith (y->modColour, 0.5f);
    const auto m = modColour.withMultipliedAlpha (0.33f);
    // The sum may leave the range: 0.9 with an offset of 0.3 is shown at 1.
    const auto mx = juce::jlimit (0.0f, 1.0f, xv + x->getVisualModValue());
    const auto my = juce::jlimit (0.0f, 1.0f, yv + y->getVisualModValue());
    const juce::Point<float> modulated (mx * w, (1.0f - my) * h);
    if (roomForCircles)
        drawIndicator (g, modulated, m, {w, h});

    const juce::Line<float> link (base, modulated);
    // The line starts 7 pixels from either centre, clear of the circles of radius 5. Handles 30
    // pixels apart get a line of 16; at 14 or less nothing would remain between the ends.
    if (link.getLength() > 14.0f)
    {
        g.setColour (m);
        g.drawLine (juce::Line<float> (link.getPointAlongLine (7.0f), link.getPointAlongLine (link.getLength() - 7.0f)), 1.0f);
    }
}

// An inactive graph renders nothing, so these stretched copies are what it shows after a change of
// size. An active one is drawn anew at its next paint that shows a picture.
void XY_Graph::rescaleImages()
{
    firstImage = firstImage.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
    secondImage = secondImage.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
}

void XY_Graph::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
        rescaleImages();
}

// A drag can leave the graph, hence the limits, and the size is taken as at least 1 to keep the
// division valid. In a graph of 200 by 100, the position (50, 25) gives x 0.25 and y 0.75.
void XY_Graph::setFromPosition (juce::Point<float> position)
{
    const auto w = (float) juce::jmax (1, getWidth());
    const auto h = (float) juce::jmax (1, getHeight());
    if (auto* x = xParam.get())
        x->updateValue (juce::jlimit (0.0f, 1.0f, position.x / w), true, 0.0);
    if (auto* y = yParam.get())
        y->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - position.y / h), true, 0.0);
}

void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    auto* x = xParam.get();
    // Without an x parameter the press does nothing, even when y is linked; dragging and releasing
    // test x in the same way.
    if (x == nullptr)
        return;
    // The gestures open before the first value is written, so the jump to the pressed point
    // belongs to them.
    x->startGesture();
    if (auto* y = yParam.get())
        y->startGesture();
    setFromPosition (e.position);
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NoCursor);
    if (xParam != nullptr)
        setFromPosition (e.position);
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    // Comes before the test for x because mouseDrag hides the pointer whether or not a parameter
    // is linked.
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    auto* x = xParam.get();
    if (x == nullptr)
        return;
    x->endGesture();
    if (auto* y = yParam.get())
        y->endGesture();
}

//==================================================================================================
XY::XY()
{
    // The sliders lie on the pad but take no clicks: a press on one of them is a press on the pad.
    setInterceptsMouseClicks (true, false);
    setRepaintsOnMouseActivity (true);
    privateX = std::make_unique<MidiParam> ("X", juce::NormalisableRange<float> (0.0f, 1.0f));
    privateY = std::make_unique<MidiParam> ("Y", juce::NormalisableRange<float> (0.0f, 1.0f));
    xParam = privateX.get();
    yParam = privateY.get();
    xSlider = std::make_unique<VM_Slider> (xParam);
    ySlider = std::make_unique<VM_Slider> (yParam);
    addAndMakeVisible (*xSlider);
    addAndMakeVisible (*ySlider);
    pressed.addListener (this);
    refreshUI();
}

XY::~XY()
{
    valueWatch.stopRefreshing();
    // The order matters from here: gestures end while their parameters still exist, fades stop
    // before the sliders they act on are destroyed, and the sliders go before the pad's own
    // parameters they may point at.
    endGestures();
    pressed.removeListener (this);
    if (fxRef != nullptr)
        fxRef->removeChangeListener (this);
    animator.cancelAllAnimations (false);
    xSlider.reset();
    ySlider.reset();
    privateX.reset();
    privateY.reset();
    fxRef = nullptr;
}

void XY::setFXRef (EffectsReferencer* ref)
{
    if (fxRef != nullptr)
        fxRef->removeChangeListener (this);
    fxRef = ref;
    if (fxRef != nullptr)
        fxRef->addChangeListener (this);
    refreshUI();
}

void XY::bind (MidiParam* x, MidiParam* y)
{
    // Change messages that bring the same pair stop here, so they do not cut short a drag in
    // progress.
    if (x == xParam && y == yParam)
        return;
    endGestures();
    xParam = x;
    yParam = y;
    xSlider->setMidiParam (x, true);
    ySlider->setMidiParam (y, true);
    // Once outside parameters are bound the pad's own go.
    if (x != privateX.get() && y != privateY.get())
    {
        // Released only after the pad and both sliders have been given the new pair, since they
        // pointed at these until then.
        privateX.reset();
        privateY.reset();
    }
    repaint();
}

void XY::refreshUI()
{
    auto* chain = fxRef != nullptr ? fxRef->getEffectsHost() : nullptr;
    // Without an effects host the present parameters stay bound, so passing null to setFXRef does
    // not empty the pad.
    if (chain == nullptr)
        return;
    setName (chain->getDisplayName());
    bind (chain->getMidiParam (0), chain->getMidiParam (1));
    xSlider->linkedArray = chain;
    ySlider->linkedArray = chain;
}

void XY::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void XY::linkXY (MidiParam* x, MidiParam* y)
{
    bind (x, y);
}

void XY::setXY (float x, float y)
{
    const auto w = (float) juce::jmax (1, getWidth());
    const auto h = (float) juce::jmax (1, getHeight());
    if (xParam != nullptr)
        xParam->updateValue (juce::jlimit (0.0f, 1.0f, x / w), true, 0.0);
    if (yParam != nullptr)
        yParam->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - y / h), true, 0.0);
}

// Ends the gestures on the parameters remembered at the press, not on the present ones, so a bind
// in the middle of a drag closes what was opened. Clearing them makes a second call, such as the
// release after that bind, do nothing.
void XY::endGestures()
{
    if (auto* x = gestureX.get())
        x->endGesture();
    if (auto* y = gestureY.get())
        y->endGesture();
    gestureX = nullptr;
    gestureY = nullptr;
}

void XY::mouseDown (const juce::MouseEvent& e)
{
    // A press that began on another component only fades the sliders and repaints.
    if (e.originalComponent == this)
    {
        // A further press before the release would otherwise overwrite the remembered parameters
        // and leave their gestures open.
        endGestures();
        gestureX = xParam;
        gestureY = yParam;
        if (xParam != nullptr)
            xParam->startGesture();
        if (yParam != nullptr)
            yParam->startGesture();
        setXY (e.position.x, e.position.y);
        pressed = true;
    }
    animator.fadeOut (xSlider.get(), 1000);
    animator.fadeOut (ySlider.get(), 1000);
    repaint();
}

void XY::mouseDrag (const juce::MouseEvent& e)
{
    if (e.originalComponent == this)
        setXY (e.position.x, e.position.y);
    repaint();
}

void XY::mouseUp (const juce::MouseEvent&)
{
    endGestures();
    pressed = false;
    animator.fadeIn (xSlider.get(), 2000);
    animator.fadeIn (ySlider.get(), 2000);
}

void XY::paint (juce::Graphics& g)
{
    refreshColors();
    if (xParam == nullptr || yParam == nullptr || xParam->getParam() == nullptr || yParam->getParam() == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto xv = xParam->getValue();
    const auto yv = yParam->getValue();
    const auto text = findColour (StyleSheet::textColourId);
    const auto c1 = text.withRotatedHue (-0.05f);
    const auto c2 = text.withRotatedHue (0.1f);
    // Distance from the middle: 0 at 0.5, 0.5 at 0.75 and 1 at either end, so the colour shifts
    // alike to both sides.
    const auto t = 2.0f * std::abs (xv - 0.5f);
    const auto c = c1.interpolatedWith (c2, t);
    const juce::Point<float> at (xv * w, (1.0f - yv) * h);
    // The point opposite the handle through the centre: in a pad of 200 by 100, values of 0.25 and
    // 0.75 put the handle at (50, 25) and this at (150, 75).
    const juce::Point<float> mirrored ((1.0f - xv) * w, yv * h);

    // The outer point is fixed, so the glow's radius is the handle's distance from it and changes
    // as the handle moves.
    juce::ColourGradient glow (c.withAlpha (0.2f), at, c.withAlpha (0.0f),
                               {(float) (getWidth() * 2 / 3), (float) (getHeight() / 3)}, true);
    glow.addColour (0.1, c.withAlpha (0.5f));
    g.setGradientFill (glow);
    g.fillAll();

    juce::ColourGradient rim (c.withAlpha (0.3f), mirrored, c.withAlpha (0.1f),
                              {(float) (getWidth() / 2), (float) (getHeight() / 2)}, true);
    rim.addColour (0.1, c.withAlpha (0.6f));
    g.setGradientFill (rim);
    g.drawRect (juce::Rectangle<float> (2.0f, 2.0f, w - 4.0f, h - 4.0f), 3.0f);

    // With x in the middle this is c2 against the glow's c1; towards either end both turn into c2.
    const auto c3 = c2.interpolatedWith (c, t);
    juce::ColourGradient counter (c3.withAlpha (0.1f), mirrored, c3.withAlpha (0.0f),
                                  {(float) (getWidth() / 3), (float) (getHeight() * 2 / 3)}, true);
    counter.addColour (0.2, c3.withAlpha (0.0f));
    g.setGradientFill (counter);
    g.fillAll();

    g.setColour (findColour (StyleSheet::highlightColourId));
    g.drawEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (at), 1.0f);
    g.setColour (findColour (StyleSheet::controlColourId));
    g.drawRect (getLocalBounds(), 1);
}

// Appends to v without clearing it. A parameter that paint would refuse to draw counts as -1.
void XY::readShown (std::vector<float>& v) const
{
    for (auto* p : {xParam, yParam})
        v.push_back (p != nullptr && p->getParam() != nullptr ? p->getValue() : -1.0f);
}

void XY::resized()
{
    // The y slider runs down the left edge. The x slider starts at 15, where the y slider's width
    // ends, and keeps 5 pixels free at the right and below.
    ySlider->setBounds (5, 5, 10, getHeight() - 15);
    xSlider->setBounds (15, getHeight() - 15, getWidth() - 20, 10);
}

#include "editor/SynthOscScope.h"

#include "synth/QuintaraSynthAP.h"
#include "ui/RefreshClock.h"

#include <cmath>

SynthOscScope::SynthOscScope (QuintaraSynthAP* s)
    : synth (s)
{
    ring.insertMultiple (0, 0.0f, 200);
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

SynthOscScope::~SynthOscScope() = default;

void SynthOscScope::resized()
{
    const int w = getWidth(), h = getHeight();
    exposedKnown = false;
    exposed.clear();
    exposed.add (getLocalBounds());
    if (w < 60 || h < 20)
        return;
    fullWidth = w;
    fullHeight = h;
    lastTrace.clear();
    display = juce::Image (juce::Image::ARGB, w, h, true);
    displayValid.clear();
    imageA = imageA.rescaled ((w + 1) / 2, (h + 1) / 2, juce::Graphics::mediumResamplingQuality);
    imageB = imageB.rescaled ((w + 1) / 2, (h + 1) / 2, juce::Graphics::mediumResamplingQuality);
    ring.clearQuick();
    ring.insertMultiple (0, 0.0f, w);
    ringPosition = 0;
    if (synth != nullptr)
        synth->setScopeQueueSize (2 * w);
}

namespace
{
/** Frames of unchanged, silent samples after which the trail has faded into the background for
    good (each frame lays 10 % of the background over it: 0.9^60 is far below one step of 255). */
constexpr int framesToRest = 60;

/** Frames the layout in front must stay the same before the panels are looked at again. */
constexpr int framesToSettle = 10;

/** The grid, in pixels, in which the panels in front are looked at: a cell is hidden only when
    every pixel of it is opaque. */
constexpr int coverCell = 8;

bool isSilent (const juce::Array<float>& samples)
{
    for (auto v : samples)
        if (std::abs (v) > 1.0e-6f)
            return false;
    return true;
}

void addLayout (std::vector<float>& out, const juce::Component& c)
{
    const auto b = c.getBounds();
    out.insert (out.end(), {(float) b.getX(), (float) b.getY(), (float) b.getWidth(), (float) b.getHeight(),
                            c.isVisible() ? 1.0f : 0.0f, c.getAlpha(), c.isTransformed() ? 1.0f : 0.0f});
    if (c.isVisible())
        for (auto* child : c.getChildren())
            addLayout (out, *child);
}
} // namespace

bool SynthOscScope::samplesWaiting() const
{
    if (synth == nullptr)
        return false;
    auto queue = synth->getScopeQueue();
    if (queue == nullptr || queue->getNumReady() <= 10)
        return false;
    if (silentFrames < framesToRest)
        return true;

    // At rest: a running synthesizer keeps sending silence, which would only draw the same flat
    // line over a faded picture. The samples are taken without drawing; the scope wakes with the
    // first one that is not silent.
    auto& self = const_cast<SynthOscScope&> (*this);
    const int read = queue->readToArray (&self.ring, self.ringPosition);
    if (self.ring.size() > 0)
        self.ringPosition = (self.ringPosition + read) % self.ring.size();
    if (isSilent (ring))
        return false;
    self.silentFrames = 0;
    return true;
}

std::vector<float> SynthOscScope::frontLayout() const
{
    std::vector<float> layout {(float) getWidth(), (float) getHeight()};
    if (auto* parent = getParentComponent())
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
            addLayout (layout, *parent->getChildComponent (i));
    return layout;
}

void SynthOscScope::updateExposedArea()
{
    exposed.clear();
    exposedKnown = true;
    auto* parent = getParentComponent();
    const int w = getWidth(), h = getHeight();
    if (parent == nullptr || w <= 0 || h <= 0)
    {
        exposed.add (getLocalBounds());
        return;
    }

    // Everything in front, painted as it is now onto a clear image: where it is opaque the scope
    // cannot be seen. A panel that is faded or transformed is taken to hide nothing.
    juce::Image cover (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (cover);
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
        {
            auto* c = parent->getChildComponent (i);
            if (!c->isVisible() || c->getAlpha() < 1.0f || c->isTransformed() || !c->getBounds().intersects (getBounds()))
                continue;
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (c->getPosition() - getPosition());
            if (g.reduceClipRegion (c->getLocalBounds()))
                c->paintEntireComponent (g, false);
        }
    }

    const juce::Image::BitmapData pixels (cover, juce::Image::BitmapData::readOnly);
    for (int y0 = 0; y0 < h; y0 += coverCell)
    {
        const int y1 = juce::jmin (h, y0 + coverCell);
        int runStart = -1;
        for (int x0 = 0; x0 <= w; x0 += coverCell)
        {
            bool hidden = x0 < w;
            for (int y = y0; hidden && y < y1; ++y)
                for (int x = x0; hidden && x < juce::jmin (w, x0 + coverCell); ++x)
                    hidden = pixels.getPixelColour (x, y).getAlpha() == 255;
            if (!hidden && x0 < w && runStart < 0)
                runStart = x0;
            if ((hidden || x0 >= w) && runStart >= 0)
            {
                exposed.add (juce::Rectangle<int> (runStart, y0, juce::jmin (w, x0) - runStart, y1 - y0));
                runStart = -1;
            }
        }
    }
    exposed.consolidate();
}

bool SynthOscScope::hasFrameToShow() const
{
    if (!samplesWaiting())
        return false;

    auto& self = const_cast<SynthOscScope&> (*this);
    // The layout in front is watched at every frame; once it has stayed the same for a moment the
    // panels are looked at again. Until then a frame repaints the whole scope, as it must.
    auto layout = frontLayout();
    if (layout != lastFrontLayout)
    {
        self.lastFrontLayout = std::move (layout);
        self.steadyFrames = 0;
        self.exposedKnown = false;
    }
    else if (!exposedKnown && ++self.steadyFrames >= framesToSettle)
    {
        self.updateExposedArea();
    }

    if (!exposedKnown)
        return true;

    self.lastRepaintTime = clock ? clock() : RefreshClock::now();
    self.frameDue = true;
    for (const auto& r : exposed)
        self.repaint (r);
    return false;
}

bool SynthOscScope::drawNewFrame()
{
    auto queue = synth != nullptr ? synth->getScopeQueue() : nullptr;
    const int n = ring.size();
    if (queue == nullptr || n == 0 || queue->getNumReady() <= 10)
        return false;

    const int read = queue->readToArray (&ring, ringPosition);
    ringPosition = (ringPosition + read) % n;
    silentFrames = isSilent (ring) ? juce::jmin (silentFrames + 1, framesToRest) : 0;

    juce::Path path;
    path.preallocateSpace (3 * (n + 2));
    path.startNewSubPath (0.0f, ring[ringPosition]);
    int k = ringPosition - 1;
    float m = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        if (k < 0)
            k = n - 1;
        path.lineTo ((float) i, ring[k]);
        --k;
    }
    for (auto v : ring)
        m = juce::jmax (m, v);
    path.startNewSubPath (0.0f, 0.1f);
    path.startNewSubPath (0.0f, -0.1f);

    if (path.isEmpty() || path.getBounds().getWidth() <= 0.01f)
        return false;

    auto& back = frontIsB ? imageA : imageB;
    auto& front = frontIsB ? imageB : imageA;
    const int W = fullWidth, H = fullHeight;
    const int tw = back.getWidth(), th = back.getHeight();
    const auto toTrail = juce::AffineTransform::scale ((float) tw / (float) W, (float) th / (float) H);
    path.scaleToFit (0.0f, 0.4f * (float) H, (float) W, 0.2f * (float) H, false);

    // The trace shown sharp in the last frame joins the trail before the trail grows and fades.
    if (!lastTrace.isEmpty())
    {
        juce::Graphics g (front);
        g.addTransform (toTrail);
        g.setGradientFill (lastTraceFill);
        g.strokePath (lastTrace, juce::PathStrokeType (1.4f));
    }

    back.moveImageSection (0, 1, 0, 0, tw, th);
    {
        juce::Graphics g (back);
        g.drawImageTransformed (front, juce::AffineTransform::scale (1.1f, 1.1f, (float) tw / 2.0f, (float) th / 2.0f - 1.5f));
        g.setColour (findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.1f));
        g.fillAll();
    }

    m = juce::jlimit (0.0f, 1.0f, m);
    const auto c1 = findColour (StyleSheet::textColourId).withRotatedHue (0.4f * m).withSaturation (0.7f * m + 0.3f).withAlpha (0.7f);
    const auto c2 = c1.withRotatedHue (0.1f);
    juce::ColourGradient gradient (c1, 0.0f, (float) H / 2.0f - 25.0f, c2, 0.0f, (float) H / 2.0f + 25.0f, false);
    gradient.addColour (0.5, c1.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
    lastTrace = std::move (path);
    lastTraceFill = gradient;

    frontIsB = ! frontIsB;
    ++framesDrawn;
    displayValid.clear();
    if (exposedKnown)
        renderDisplay (exposed);
    return true;
}

void SynthOscScope::renderDisplay (juce::RectangleList<int> area)
{
    area.clipTo (display.getBounds());
    if (area.isEmpty())
        return;
    const auto& front = frontIsB ? imageB : imageA;
    for (const auto& r : area)
        display.clear (r);
    // One pass over all the parts: the trace's outline is built once.
    juce::Graphics g (display);
    g.reduceClipRegion (area);
    if (front.getWidth() > 0 && front.getHeight() > 0)
        g.drawImageTransformed (front, juce::AffineTransform::scale ((float) fullWidth / (float) front.getWidth(),
                                                                     (float) fullHeight / (float) front.getHeight()));
    if (!lastTrace.isEmpty())
    {
        g.setGradientFill (lastTraceFill);
        g.strokePath (lastTrace, juce::PathStrokeType (1.4f));
    }
    displayValid.add (area);
}

void SynthOscScope::paint (juce::Graphics& g)
{
    refreshColors();
    // A new frame when the clock asked for one, or when the whole view is painted (a snapshot, a
    // window shown); a widget in front repainting its own area shows the last frame again, so
    // that the picture neither runs ahead nor tears where the widget lies.
    const bool wholeView = g.getClipBounds().contains (getLocalBounds());
    if (frameDue || wholeView)
    {
        frameDue = false;
        drawNewFrame();
    }
    // The picture at its own size, inside a one-pixel margin: a copy of pixels, brought up to date
    // first where the last frame did not reach (a part that has just come into view).
    const int w = juce::jmin (getWidth(), display.getWidth()) - 2, h = juce::jmin (getHeight(), display.getHeight()) - 2;
    if (w <= 0 || h <= 0)
        return;
    const auto inner = juce::Rectangle<int> (1, 1, w, h);
    // Only the parts that are out of date, can be seen and are being painted: behind the opaque
    // pixels of the panels in front (where a widget repainting itself asks the scope for its
    // area) the picture is covered whatever it holds.
    juce::RectangleList<int> missing (g.getClipBounds().getIntersection (inner));
    missing.subtract (displayValid);
    if (exposedKnown)
        missing.clipTo (exposed);
    juce::RectangleList<int> needed;
    for (const auto& r : missing)
        if (g.clipRegionIntersects (r))
            needed.add (r);
    if (!needed.isEmpty())
        renderDisplay (needed);
    g.drawImage (display, 1, 1, w, h, 1, 1, w, h);
}

//==================================================================================================
SynthDebugUI::SynthDebugUI (QuintaraSynthAP* s)
    : canvasGraphics (std::make_unique<juce::Graphics> (canvas))
    , synth (s)
{
    setName ("Synth Debug");
    setOpaque (true);
    startTimer (2000);
    setSize (800, 500);
}

SynthDebugUI::~SynthDebugUI()
{
    stopTimer();
    canvasGraphics.reset();
}

void SynthDebugUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

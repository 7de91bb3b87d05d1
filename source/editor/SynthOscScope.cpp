#include "editor/SynthOscScope.h"

#include "synth/QuintaraSynthAP.h"
#include "ui/RefreshClock.h"

#include <cmath>
#include <vector>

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

namespace
{
/** Draws src into the part r of dst through a scaling (bilinear, premultiplied ARGB): the destination
    pixel centre x + 0.5 takes the source point (x + 0.5) * step + offset, clamped to the source's
    outermost pixel centres. With over, src is laid over what dst holds; otherwise it replaces it.
    The same picture as the renderer's transformed image at medium quality without its general
    per-pixel work: a scope frame resamples its whole trail and a quarter of the window, and a
    frame that takes long keeps a click waiting behind it. */
void resampleInto (const juce::Image& src, juce::Image& dst, juce::Rectangle<int> r,
                   juce::Point<double> step, juce::Point<double> offset, bool over)
{
    r = r.getIntersection (dst.getBounds());
    const int sw = src.getWidth(), sh = src.getHeight();
    if (r.isEmpty() || sw <= 0 || sh <= 0)
        return;
    const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (dst, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                 over ? juce::Image::BitmapData::readWrite : juce::Image::BitmapData::writeOnly);
    // Positions in 16.16 fixed point.
    const auto fixedAt = [] (int d, double stepOf, double offsetOf, int limit) {
        const double u = juce::jlimit (0.0, (double) (limit - 1), ((double) d + 0.5) * stepOf + offsetOf - 0.5);
        return (juce::int64) (u * 65536.0);
    };
    std::vector<int> x0 (static_cast<size_t> (r.getWidth())), x1 (x0.size()), wx (x0.size());
    for (int i = 0; i < r.getWidth(); ++i)
    {
        const auto u = fixedAt (r.getX() + i, step.x, offset.x, sw);
        x0[(size_t) i] = (int) (u >> 16) * in.pixelStride;
        x1[(size_t) i] = juce::jmin ((int) (u >> 16) + 1, sw - 1) * in.pixelStride;
        wx[(size_t) i] = (int) ((u >> 8) & 255);
    }
    for (int j = 0; j < r.getHeight(); ++j)
    {
        const auto v = fixedAt (r.getY() + j, step.y, offset.y, sh);
        const int y0 = (int) (v >> 16), wy = (int) ((v >> 8) & 255);
        const auto* row0 = in.getLinePointer (y0);
        const auto* row1 = in.getLinePointer (juce::jmin (y0 + 1, sh - 1));
        auto* o = out.getLinePointer (j);
        for (int i = 0; i < r.getWidth(); ++i, o += out.pixelStride)
        {
            const int fx = wx[(size_t) i];
            const int w00 = (256 - fx) * (256 - wy), w01 = fx * (256 - wy), w10 = (256 - fx) * wy, w11 = fx * wy;
            const auto* p00 = row0 + x0[(size_t) i];
            const auto* p01 = row0 + x1[(size_t) i];
            const auto* p10 = row1 + x0[(size_t) i];
            const auto* p11 = row1 + x1[(size_t) i];
            juce::uint32 p[4];
            for (int c = 0; c < 4; ++c)
                p[c] = (juce::uint32) (p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11 + 32768) >> 16;
            if (over)
            {
                // Premultiplied: what lies under keeps the part the new pixel's alpha leaves.
                const juce::uint32 keep = 256 - p[juce::PixelARGB::indexA];
                for (int c = 0; c < 4; ++c)
                    o[c] = (juce::uint8) juce::jmin<juce::uint32> (255, p[c] + ((o[c] * keep) >> 8));
            }
            else
            {
                for (int c = 0; c < 4; ++c)
                    o[c] = (juce::uint8) p[c];
            }
        }
    }
}
} // namespace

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
        // The last frame enlarged by 10 % about a point just above the centre: source = (x - c) / 1.1 + c.
        constexpr double zoom = 1.1;
        const double cx = (double) tw / 2.0, cy = (double) th / 2.0 - 1.5;
        resampleInto (front, back, back.getBounds(), {1.0 / zoom, 1.0 / zoom}, {cx - cx / zoom, cy - cy / zoom}, true);
        juce::Graphics g (back);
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
    // The enlarged trail replaces what each part held; the newest trace goes over it in one pass
    // (its outline is built once).
    for (const auto& r : area)
    {
        if (front.getWidth() > 0 && front.getHeight() > 0 && front.getFormat() == display.getFormat())
            resampleInto (front, display, r,
                          {(double) front.getWidth() / display.getWidth(), (double) front.getHeight() / display.getHeight()},
                          {}, false);
        else
            display.clear (r);
    }
    juce::Graphics g (display);
    g.reduceClipRegion (area);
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

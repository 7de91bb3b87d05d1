#include "editor/SynthOscScope.h"

#include "dsp/CpuFeatures.h"
#include "synth/QuintaraSynthAP.h"
#include "ui/DirectDraw.h"
#include "ui/RefreshClock.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The vector kernels' lambdas return AVX vectors within this file only: no call crosses a differently built
// boundary, so the ABI note for such returns does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

SynthOscScope::SynthOscScope (QuintaraSynthAP* s)
    : synth (s)
{
    ring.insertMultiple (0, 0.0f, 200);
    // The scope lies behind the whole editor: each frame repaints the window wherever the trail
    // moved, through every panel in front. Twelve frames a second (every fifth tick of a 60 Hz
    // clock, every fifth of a 50 Hz one) show a trail that fades over seconds as a glow in the
    // background, at less than half the cost of thirty; the views a musician reads (meters, knobs,
    // graphs) keep their own rates.
    maxFps = 12.4f;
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
    openArea = exposed;
    gaps.clear();
    if (w < 60 || h < 20)
        return;
    fullWidth = w;
    fullHeight = h;
    hasTrace = false;
    display = juce::Image (juce::Image::ARGB, w, h, true);
    displayValid.clear();
    previousDisplay = juce::Image (juce::Image::ARGB, w, h, true);
    previousValid.clear();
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
    every pixel of it is opaque. Fine enough that a gap's cells reach little into an opaque widget
    beside it: a cell that does makes the widget paint itself again at each refresh of the gap (the
    keyboard, a graph, a slot's face along its edge), which cost more than the trail in the gap. */
constexpr int coverCell = 4;

/** The side, in cells, of the uncovered square a cell must lie in for the scope to count as open
    there (40 pixels). */
constexpr int openRun = 10;

/** The margin, in trail pixels, kept around the part of the trail that is shown: the enlargement
    reads a pixel beyond each shown one. */
constexpr int trailMargin = 2;

/** The width of the newest trace's line, in the scope's pixels. */
constexpr float traceThickness = 1.4f;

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

void SynthOscScope::frontLayout (std::vector<float>& layout) const
{
    layout.clear();
    layout.insert (layout.end(), {(float) getWidth(), (float) getHeight()});
    if (auto* parent = getParentComponent())
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
            addLayout (layout, *parent->getChildComponent (i));
}

juce::Colour SynthOscScope::findBackdrop()
{
    const int w = getWidth(), h = getHeight();
    std::vector<juce::Component*> behind;
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        behind.push_back (p);
        if (p->isOpaque())
            break;
    }
    if (behind.empty() || w <= 0 || h <= 0)
        return {};

    // The parents' own paint only (what they draw over their children comes after the scope), the
    // outermost first, into a picture of the scope's area.
    juce::Image picture (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (picture);
        for (auto it = behind.rbegin(); it != behind.rend(); ++it)
        {
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (-(*it)->getLocalPoint (this, juce::Point<int>()));
            if (g.reduceClipRegion ((*it)->getLocalBounds()))
                (*it)->paint (g);
        }
    }
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    const auto first = *reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (0));
    if ((first >> 24) != 0xffu)
        return {};
    for (int y = 0; y < h; ++y)
    {
        const auto* row = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));
        for (int x = 0; x < w; ++x)
            if (row[x] != first)
                return {};
    }
    return juce::Colour (first);
}

void SynthOscScope::setBackdrop (juce::Colour colour)
{
    paletteAtBackdrop = findColour (StyleSheet::backgroundColourId);
    if (colour == backdrop)
        return;
    backdrop = colour;
    // The pictures made over the old colour are made again.
    displayValid.clear();
    previousValid.clear();
    setOpaque (backdrop.isOpaque());
    repaint();
}

void SynthOscScope::updateExposedArea()
{
    setBackdrop (findBackdrop());
    exposed.clear();
    exposedKnown = true;
    auto* parent = getParentComponent();
    const int w = getWidth(), h = getHeight();
    openArea.clear();
    gaps.clear();
    if (parent == nullptr || w <= 0 || h <= 0)
    {
        exposed.add (getLocalBounds());
        openArea = exposed;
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

    // A cell is hidden only when every pixel of it is opaque.
    const int cols = (w + coverCell - 1) / coverCell, rows = (h + coverCell - 1) / coverCell;
    std::vector<char> hidden ((size_t) (cols * rows), 0);
    const juce::Image::BitmapData pixels (cover, juce::Image::BitmapData::readOnly);
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx)
        {
            bool all = true;
            for (int y = cy * coverCell; all && y < juce::jmin (h, (cy + 1) * coverCell); ++y)
                for (int x = cx * coverCell; all && x < juce::jmin (w, (cx + 1) * coverCell); ++x)
                    all = pixels.getPixelColour (x, y).getAlpha() == 255;
            hidden[(size_t) (cy * cols + cx)] = all ? 1 : 0;
        }

    // A cell is open when it lies in a square of openRun cells a side that is uncovered all over:
    // the strips between panels (and their rounded corners) show only slivers of the trail, which
    // need no new picture at every frame.
    const auto at = [cols] (int cx, int cy) { return (size_t) (cy * cols + cx); };
    // Uncovered cells above and to the left of each corner, for the count of any square at once.
    std::vector<int> sums ((size_t) ((cols + 1) * (rows + 1)), 0);
    const auto sumAt = [&sums, cols] (int cx, int cy) -> int& { return sums[(size_t) (cy * (cols + 1) + cx)]; };
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx)
            sumAt (cx + 1, cy + 1) = sumAt (cx, cy + 1) + sumAt (cx + 1, cy) - sumAt (cx, cy) + (hidden[at (cx, cy)] ? 0 : 1);
    std::vector<char> open ((size_t) (cols * rows), 0);
    for (int cy = 0; cy + openRun <= rows; ++cy)
        for (int cx = 0; cx + openRun <= cols; ++cx)
            if (sumAt (cx + openRun, cy + openRun) - sumAt (cx, cy + openRun) - sumAt (cx + openRun, cy) + sumAt (cx, cy) == openRun * openRun)
                for (int y = cy; y < cy + openRun; ++y)
                    std::memset (open.data() + at (cx, y), 1, (size_t) openRun);

    // The trail shows in the largest open stretch alone (the middle of the editor): it grows out of
    // the middle, so a patch elsewhere would show the newest trace with no trail behind it.
    {
        std::vector<int> label ((size_t) (cols * rows), 0), stack;
        int best = 0, bestSize = 0;
        for (int start = 0, next = 1; start < cols * rows; ++start)
        {
            if (open[(size_t) start] == 0 || label[(size_t) start] != 0)
                continue;
            int size = 0;
            stack.assign (1, start);
            label[(size_t) start] = next;
            while (! stack.empty())
            {
                const int cell = stack.back();
                stack.pop_back();
                ++size;
                const int cx = cell % cols, cy = cell / cols;
                const auto visit = [&] (int x, int y)
                {
                    if (x < 0 || y < 0 || x >= cols || y >= rows)
                        return;
                    const auto i = at (x, y);
                    if (open[i] != 0 && label[i] == 0)
                    {
                        label[i] = next;
                        stack.push_back ((int) i);
                    }
                };
                visit (cx - 1, cy);
                visit (cx + 1, cy);
                visit (cx, cy - 1);
                visit (cx, cy + 1);
            }
            if (size > bestSize)
            {
                bestSize = size;
                best = next;
            }
            ++next;
        }
        for (size_t i = 0; i < open.size(); ++i)
            open[i] = label[i] == best && best != 0 ? 1 : 0;
    }

    const auto addRuns = [&] (juce::RectangleList<int>& out, auto&& wanted)
    {
        for (int cy = 0; cy < rows; ++cy)
        {
            const int y0 = cy * coverCell, y1 = juce::jmin (h, y0 + coverCell);
            for (int cx = 0; cx < cols;)
            {
                if (! wanted (cx, cy))
                {
                    ++cx;
                    continue;
                }
                int end = cx;
                while (end < cols && wanted (end, cy))
                    ++end;
                out.add (juce::Rectangle<int> (cx * coverCell, y0, juce::jmin (w, end * coverCell) - cx * coverCell, y1 - y0));
                cx = end;
            }
        }
        out.consolidate();
    };
    addRuns (exposed, [&] (int cx, int cy) { return ! hidden[at (cx, cy)]; });
    openArea.clear();
    addRuns (openArea, [&] (int cx, int cy) { return open[at (cx, cy)] != 0; });
    for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
        leaveOutGrazedPanels (*parent->getChildComponent (i));
    gaps = exposed;
    gaps.subtract (openArea);
    // The gaps showed the trail until now.
    for (const auto& r : gaps)
        repaint (r);
}

void SynthOscScope::leaveOutGrazedPanels (juce::Component& c)
{
    // The grid's cells reach a pixel or two over a panel's edge where its rounded or see-through
    // border leaves them uncovered. A frame repainting there paints that whole panel again (the
    // oscillators, the modulator row, the search box) for a sliver nobody looks at: a panel the open
    // stretch only grazes is left out of it, and that sliver shows the colour behind, as the gaps do.
    if (! c.isVisible() || openArea.isEmpty())
        return;
    const auto bounds = getLocalArea (&c, c.getLocalBounds());
    juce::RectangleList<int> shared (openArea);
    if (! shared.clipTo (bounds))
        return;
    // Grazed: the open area meets the panel in strips along its edges, a fraction of the panel. A
    // large see-through panel that the trail shows through in earnest keeps its part of the area.
    juce::int64 overlap = 0;
    bool strips = true;
    for (const auto& r : shared)
    {
        overlap += (juce::int64) r.getWidth() * r.getHeight();
        strips = strips && juce::jmin (r.getWidth(), r.getHeight()) < 2 * coverCell;
    }
    if (strips && overlap * 4 < (juce::int64) bounds.getWidth() * bounds.getHeight())
    {
        openArea.subtract (bounds);
        return;
    }
    for (auto* child : c.getChildren())
        leaveOutGrazedPanels (*child);
}

bool SynthOscScope::hasFrameToShow() const
{
    if (!samplesWaiting())
        return false;

    auto& self = const_cast<SynthOscScope&> (*this);
    // The layout in front is watched at every frame; once it has stayed the same for a moment the
    // panels are looked at again. Until then a frame repaints the whole scope, as it must.
    // Read into a vector kept between frames (the two swap on a change): no frame allocates for it.
    frontLayout (self.newFrontLayout);
    if (newFrontLayout != lastFrontLayout)
    {
        std::swap (self.lastFrontLayout, self.newFrontLayout);
        self.steadyFrames = 0;
        self.exposedKnown = false;
    }
    else if (!exposedKnown && ++self.steadyFrames >= framesToSettle)
    {
        self.updateExposedArea();
    }

    if (!exposedKnown)
        return true;

    // The frame is drawn now, at the tick, so that only the pixels it changed are repainted: the
    // window behind and in front of the scope (background, panels, sheen) is drawn again only there.
    self.lastRepaintTime = clock ? clock() : RefreshClock::now();
    if (self.drawNewFrame())
    {
        self.findChangedSincePrevious (openArea);
        for (const auto& r : changed)
            self.repaint (r);
    }
    RefreshClock::getInstance().keepAwake();
    return false;
}

void SynthOscScope::findChangedSincePrevious (const juce::RectangleList<int>& area)
{
    // Into lists kept between frames: a frame allocates none.
    changed.clear();
    for (const auto& r : area)
        changed.addWithoutMerging (r);
    changed.subtract (previousValid);
    known.clear();
    const auto both = display.getBounds().getIntersection (previousDisplay.getBounds());
    for (const auto& r : area)
        for (const auto& valid : previousValid)
            if (const auto part = r.getIntersection (valid).getIntersection (both); ! part.isEmpty())
                known.addWithoutMerging (part);
    if (known.isEmpty())
        return;

    const juce::Image::BitmapData now (display, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData before (previousDisplay, juce::Image::BitmapData::readOnly);
    for (const auto& r : known)
    {
        int runStart = -1, left = r.getWidth(), right = -1;
        for (int y = r.getY(); y <= r.getBottom(); ++y)
        {
            int first = -1, last = -1;
            if (y < r.getBottom())
            {
                const auto* a = reinterpret_cast<const juce::uint32*> (now.getPixelPointer (r.getX(), y));
                const auto* b = reinterpret_cast<const juce::uint32*> (before.getPixelPointer (r.getX(), y));
                const int n = r.getWidth();
                int i = 0;
                if (std::memcmp (a, b, (size_t) n * sizeof (juce::uint32)) != 0)
                {
                    while (a[i] == b[i])
                        ++i;
                    int j = n - 1;
                    while (a[j] == b[j])
                        --j;
                    first = i;
                    last = j;
                }
            }
            if (first >= 0)
            {
                runStart = runStart < 0 ? y : runStart;
                left = juce::jmin (left, first);
                right = juce::jmax (right, last);
            }
            else if (runStart >= 0)
            {
                changed.add (juce::Rectangle<int> (r.getX() + left, runStart, right - left + 1, y - runStart));
                runStart = -1;
                left = r.getWidth();
                right = -1;
            }
        }
    }
    changed.consolidate();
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

    // The trace's heights, one per sample from the newest back, fitted into the middle fifth of
    // the scope (a quiet signal is not blown up: the fit spans at least -0.1 to 0.1). Kept between
    // frames: its storage is reused.
    if (n < 2)
        return false;
    const int W = fullWidth, H = fullHeight;
    traceY.resize ((size_t) n);
    float lo = -0.1f, hi = 0.1f, m = 0.0f;
    for (int i = 0, k = ringPosition; i < n; ++i, --k)
    {
        const float v = ring[k < 0 ? (k += n) : k];
        traceY[(size_t) i] = v;
        lo = juce::jmin (lo, v);
        hi = juce::jmax (hi, v);
        m = juce::jmax (m, v);
    }
    for (auto& y : traceY)
        y = 0.4f * (float) H + (y - lo) * 0.2f * (float) H / (hi - lo);
    traceStep = (float) W / (float) (n - 1);
    ++traceVersion;

    auto& back = frontIsB ? imageA : imageB;
    auto& front = frontIsB ? imageB : imageA;
    const int tw = back.getWidth(), th = back.getHeight();

    // Only the part of the trail the open area shows is kept up to date.
    const auto kept = keptTrail();
    if (kept != trailArea)
    {
        // What lies outside the new part is cleared once: nothing draws there afterwards, and the
        // part's edge reads it as empty.
        for (auto* image : {&imageA, &imageB})
        {
            juce::RectangleList<int> outside (image->getBounds());
            outside.subtract (kept);
            for (const auto& r : outside)
                image->clear (r);
        }
        trailArea = kept;
    }

    // This frame's trace joins the trail at the trail's scale (in the colours of the frame before), so
    // that it has grown and faded once when the frame shows it sharp over the trail.
    if (hasTrace)
        drawTrace (front, trailArea, (float) tw / (float) W, (float) th / (float) H);

    // The trail moves down a pixel, the last frame grows over it and the background fades in a tenth.
    stepTrail (front, back, findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.1f), trailArea);

    m = juce::jlimit (0.0f, 1.0f, m);
    const auto c1 = findColour (StyleSheet::textColourId).withRotatedHue (0.4f * m).withSaturation (0.7f * m + 0.3f).withAlpha (0.7f);
    const auto c2 = c1.withRotatedHue (0.1f);
    // The same three stops at every frame, their colours and places set in the gradient kept: no
    // frame allocates for it.
    if (lastTraceFill.getNumColours() != 3)
    {
        lastTraceFill = juce::ColourGradient (c1, 0.0f, 0.0f, c2, 0.0f, 1.0f, false);
        lastTraceFill.addColour (0.5, c1);
    }
    lastTraceFill.point1 = {0.0f, (float) H / 2.0f - 25.0f};
    lastTraceFill.point2 = {0.0f, (float) H / 2.0f + 25.0f};
    lastTraceFill.setColour (0, c1);
    lastTraceFill.setColour (1, c1.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
    lastTraceFill.setColour (2, c2);
    ++traceVersion;
    hasTrace = true;

    frontIsB = ! frontIsB;
    ++framesDrawn;
    // The picture shown so far is kept to find what the new one changes.
    std::swap (display, previousDisplay);
    std::swap (displayValid, previousValid);
    displayValid.clear();
    // The open area gets its new picture; the gaps show the background alone, drawn when they
    // are painted.
    if (exposedKnown)
        renderDisplay (openArea, true);
    return true;
}

juce::Rectangle<int> SynthOscScope::keptTrail() const
{
    const auto& image = frontIsB ? imageB : imageA;
    const auto all = image.getBounds();
    if (! exposedKnown)
        return all;
    const auto shown = openArea.getBounds();
    if (shown.isEmpty())
        return {};
    // The open area at the trail's scale, with the middle the trail grows out of: a pixel of the
    // grown frame is read from nearer the middle than itself.
    const juce::Rectangle<int> middle (all.getWidth() / 2 - trailMargin, all.getHeight() / 2 - 2 - trailMargin,
                                       2 * trailMargin, 2 * trailMargin);
    const auto part = juce::Rectangle<int>::leftTopRightBottom (shown.getX() / 2, shown.getY() / 2,
                                                                (shown.getRight() + 1) / 2, (shown.getBottom() + 1) / 2);
    return part.expanded (trailMargin).getUnion (middle).getIntersection (all);
}

void SynthOscScope::subtractOpaqueParts (const juce::Component& c, juce::Point<int> scopeInParent,
                                         juce::RectangleList<int>& area, juce::Rectangle<int> parentClip)
{
    // Only what is drawn in full: a faded or transformed widget hides nothing.
    if (!c.isVisible() || c.getAlpha() < 1.0f || c.isTransformed() || area.isEmpty())
        return;
    // In the scope's coordinates, as far as the parents let it be drawn.
    const auto shown = (c.getBounds() - scopeInParent).getIntersection (parentClip);
    if (!area.intersectsRectangle (shown))
        return;
    if (c.isOpaque())
    {
        area.subtract (shown);
        return;
    }
    const auto origin = scopeInParent - c.getPosition();
    for (auto* child : c.getChildren())
        subtractOpaqueParts (*child, origin, area, shown);
}

namespace
{
using PixelSums::evenBytes;
using PixelSums::over;

/** a and b mixed, b taking f / 256. */
inline juce::uint32 mix (juce::uint32 a, juce::uint32 b, juce::uint32 f) noexcept
{
    const juce::uint32 g = 256u - f;
    const juce::uint32 rb = (((a & evenBytes) * g + (b & evenBytes) * f) >> 8) & evenBytes;
    const juce::uint32 ag = ((((a >> 8) & evenBytes) * g + ((b >> 8) & evenBytes) * f) >> 8) & evenBytes;
    return rb | (ag << 8);
}

/** For each target column (or row) of a zoom about centre, the source pixel before it and the
    share (in 256ths) of the one after it, at the edges the edge pixel. */
void zoomTaps (int n, float zoom, float centre, std::vector<int>& index, std::vector<juce::uint32>& share)
{
    index.resize ((size_t) n);
    share.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float at = ((float) i + 0.5f - centre) / zoom + centre - 0.5f;
        const auto lo = (int) std::floor (at);
        auto f = (juce::uint32) juce::jlimit (0, 255, (int) ((at - (float) lo) * 256.0f));
        int first = lo;
        if (lo < 0)
        {
            first = 0;
            f = 0;
        }
        else if (lo >= n - 1)
        {
            first = n - 1;
            f = 0;
        }
        index[(size_t) i] = first;
        share[(size_t) i] = f;
    }
}
} // namespace

#if defined(__SSE2__)
namespace
{
// The same sums as mix above, two pixels to a register with each channel in a 16-bit lane.
using PixelSums::keepUnder;
using PixelSums::overLanes;
using PixelSums::widenHigh;
using PixelSums::widenLow;

/** a and b mixed, b taking f / 256 (f in every lane). */
inline __m128i mixLanes (__m128i a, __m128i b, __m128i f) noexcept
{
    const auto g = _mm_sub_epi16 (_mm_set1_epi16 (256), f);
    return _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (a, g), _mm_mullo_epi16 (b, f)), 8);
}
} // namespace
#endif

#if defined(__x86_64__)
namespace
{
/** One row of the trail's step (the grown rows mixed by fy, over the older trail, the veil over
    both) eight pixels at a time, with the lane sums of the four-pixel loop: the same pixels.
    Returns how many it did. */
__attribute__ ((target ("avx2"))) int stepRowWide (juce::uint32* out, const juce::uint32* upper, const juce::uint32* lower,
                                                 const juce::uint32* older, int w, juce::uint32 fy, juce::uint32 veil) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto share = _mm256_set1_epi16 ((short) fy), keepShare = _mm256_sub_epi16 (_mm256_set1_epi16 (256), share);
    const auto veilLanes = _mm256_unpacklo_epi8 (_mm256_set1_epi32 ((int) veil), zero);
    const auto veilKeep = PixelSums::keepUnderWide (veilLanes);
    const auto step = [&] (__m256i u, __m256i l, __m256i o) __attribute__ ((target ("avx2")))
    {
        using namespace PixelSums;
        const auto g = _mm256_srli_epi16 (_mm256_add_epi16 (_mm256_mullo_epi16 (u, keepShare), _mm256_mullo_epi16 (l, share)), 8);
        return overLanesWide (veilLanes, overLanesWide (g, o, keepUnderWide (g)), veilKeep);
    };
    int x = 0;
    for (; x + 8 <= w; x += 8)
    {
        const auto u = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (upper + x));
        const auto l = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lower + x));
        const auto o = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (older + x));
        const auto lo = step (_mm256_unpacklo_epi8 (u, zero), _mm256_unpacklo_epi8 (l, zero), _mm256_unpacklo_epi8 (o, zero));
        const auto hi = step (_mm256_unpackhi_epi8 (u, zero), _mm256_unpackhi_epi8 (l, zero), _mm256_unpackhi_epi8 (o, zero));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + x), _mm256_packus_epi16 (lo, hi));
    }
    return x;
}
} // namespace
#endif

#if defined(__x86_64__)
namespace
{
/** The last frame's row in grown sideways, eight columns a step where the run's source pixels lie
    within nine pixels of the row (picked out of two loads of eight instead of one by one), with the
    sums of mix. Returns the first column it did not do. */
__attribute__ ((target ("avx2"))) int growRowWide (juce::uint32* row, const juce::uint32* in, int w, const int* runFirst,
                                                 const juce::int32* runOffsets, const juce::uint16* shareLanes) noexcept
{
    const auto full = _mm256_set1_epi16 (256);
    const auto mixHalf = [&] (__m128i a, __m128i b, const juce::uint16* f) __attribute__ ((target ("avx2")))
    {
        const auto share = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (f));
        const auto keep = _mm256_sub_epi16 (full, share);
        return _mm256_srli_epi16 (_mm256_add_epi16 (_mm256_mullo_epi16 (_mm256_cvtepu8_epi16 (a), keep),
                                                    _mm256_mullo_epi16 (_mm256_cvtepu8_epi16 (b), share)), 8);
    };
    int x = 0;
    for (; x + 8 <= w; x += 8)
    {
        const int first = runFirst[x / 8];
        if (first < 0)
            break;
        const auto offsets = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (runOffsets + x));
        const auto a = _mm256_permutevar8x32_epi32 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (in + first)), offsets);
        const auto b = _mm256_permutevar8x32_epi32 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (in + first + 1)), offsets);
        const auto lo = mixHalf (_mm256_castsi256_si128 (a), _mm256_castsi256_si128 (b), shareLanes + 4 * x);
        const auto hi = mixHalf (_mm256_extracti128_si256 (a, 1), _mm256_extracti128_si256 (b, 1), shareLanes + 4 * x + 16);
        // packus works within halves: pixels 0 1 4 5 | 2 3 6 7, put back in order.
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (row + x),
                             _mm256_permute4x64_epi64 (_mm256_packus_epi16 (lo, hi), _MM_SHUFFLE (3, 1, 2, 0)));
    }
    return x;
}
} // namespace
#endif

void SynthOscScope::stepTrail (const juce::Image& front, juce::Image& back, juce::Colour fade, juce::Rectangle<int> area)
{
    const int w = back.getWidth(), h = back.getHeight();
    if (w <= 0 || h <= 0 || front.getWidth() != w || front.getHeight() != h || front.getFormat() != juce::Image::ARGB
        || back.getFormat() != juce::Image::ARGB)
        return;
    area = area.getIntersection (back.getBounds());
    if (area.isEmpty())
        return;
    // The columns from x0 to x1 of the rows of area; the wide loops of a grown row start at a
    // multiple of eight.
    const int x0 = area.getX(), x1 = area.getRight(), run0 = x0 & ~7;
    // One pass instead of three over the image: each pixel takes the older trail one row above it,
    // the last frame enlarged by a tenth about a point a pixel and a half above the middle (smoothly
    // resampled) over that, and the fading colour over both.
    if ((int) columnIndex.size() != w || (int) rowIndex.size() != h)
    {
        zoomTaps (w, 1.1f, (float) w / 2.0f, columnIndex, columnShare);
        zoomTaps (h, 1.1f, (float) h / 2.0f - 1.5f, rowIndex, rowShare);
        columnNext.resize ((size_t) w);
        columnShareLanes.resize (4 * (size_t) w);
        for (size_t x = 0; x < (size_t) w; ++x)
        {
            columnNext[x] = juce::jmin (w - 1, columnIndex[x] + 1);
            for (size_t lane = 0; lane < 4; ++lane)
                columnShareLanes[4 * x + lane] = (juce::uint16) columnShare[x];
        }
        runFirst.assign ((size_t) (w / 8), -1);
        runOffsets.assign (8 * (size_t) (w / 8), 0);
        for (size_t run = 0; run < runFirst.size(); ++run)
        {
            const int first = columnIndex[8 * run];
            bool fits = first + 8 < w;
            for (size_t k = 0; k < 8; ++k)
            {
                const int at = columnIndex[8 * run + k];
                fits = fits && at - first < 8 && columnNext[8 * run + k] == at + 1;
                runOffsets[8 * run + k] = at - first;
            }
            runFirst[run] = fits ? first : -1;
        }
    }
    const juce::uint32 veil = fade.getPixelARGB().getNativeARGB();
    const auto level = allowedSimdLevel();
    juce::ignoreUnused (level);
    const juce::Image::BitmapData src (front, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (back, juce::Image::BitmapData::readWrite);

    // The last frame's rows grown sideways, each once: neighbouring rows of the trail read the same
    // two rows of the last frame. Two are kept, by the row of the last frame they hold.
    grownRows.resize (2 * (size_t) w);
    int grownIndex[2] = {-1, -1};
    const auto grown = [&] (int sy, int keep) -> const juce::uint32*
    {
        const int slot = grownIndex[0] == sy ? 0 : grownIndex[1] == sy ? 1 : grownIndex[0] == keep ? 1 : 0;
        auto* row = grownRows.data() + (size_t) slot * (size_t) w;
        if (grownIndex[slot] != sy)
        {
            grownIndex[slot] = sy;
            const auto* in = reinterpret_cast<const juce::uint32*> (src.getLinePointer (sy));
            int x = x0;
#if defined(__x86_64__)
            if (level >= SimdLevel::avx2)
                x = run0 + growRowWide (row + run0, in, x1 - run0, runFirst.data() + run0 / 8, runOffsets.data() + run0,
                                        columnShareLanes.data() + 4 * (size_t) run0);
#endif
#if defined(__SSE2__)
            for (; level >= SimdLevel::sse2 && x + 4 <= x1; x += 4)
            {
                const auto* i0 = columnIndex.data() + x;
                const auto* n0 = columnNext.data() + x;
                const auto a = _mm_set_epi32 ((int) in[i0[3]], (int) in[i0[2]], (int) in[i0[1]], (int) in[i0[0]]);
                const auto b = _mm_set_epi32 ((int) in[n0[3]], (int) in[n0[2]], (int) in[n0[1]], (int) in[n0[0]]);
                const auto* f = columnShareLanes.data() + 4 * (size_t) x;
                const auto lo = mixLanes (widenLow (a), widenLow (b), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (f)));
                const auto hi = mixLanes (widenHigh (a), widenHigh (b), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (f + 8)));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + x), _mm_packus_epi16 (lo, hi));
            }
#endif
            for (; x < x1; ++x)
            {
                const int sx = columnIndex[(size_t) x];
                row[x] = mix (in[sx], in[juce::jmin (w - 1, sx + 1)], columnShare[(size_t) x]);
            }
        }
        return row;
    };

    // From the bottom up: a row reads the older trail's row above it before that row is written.
    for (int y = area.getBottom() - 1; y >= area.getY(); --y)
    {
        const int sy = rowIndex[(size_t) y];
        const int sy1 = juce::jmin (h - 1, sy + 1);
        const auto fy = rowShare[(size_t) y];
        const auto* lower = grown (sy1, -1);
        const auto* upper = grown (sy, sy1);
        auto* out = reinterpret_cast<juce::uint32*> (dst.getLinePointer (y));
        const auto* older = reinterpret_cast<const juce::uint32*> (dst.getLinePointer (juce::jmax (0, y - 1)));
        int x = x0;
#if defined(__x86_64__)
        if (level >= SimdLevel::avx2)
            x = x0 + stepRowWide (out + x0, upper + x0, lower + x0, older + x0, x1 - x0, fy, veil);
#endif
#if defined(__SSE2__)
        const auto share = _mm_set1_epi16 ((short) fy);
        const auto veilLanes = widenLow (_mm_cvtsi32_si128 ((int) veil));
        const auto veilBoth = _mm_unpacklo_epi64 (veilLanes, veilLanes);
        const auto veilKeep = keepUnder (veilBoth);
        for (; level >= SimdLevel::sse2 && x + 4 <= x1; x += 4)
        {
            const auto u = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (upper + x));
            const auto l = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (lower + x));
            const auto o = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (older + x));
            const auto step = [&] (__m128i uu, __m128i ll, __m128i oo)
            {
                const auto g = mixLanes (uu, ll, share);
                return overLanes (veilBoth, overLanes (g, oo, keepUnder (g)), veilKeep);
            };
            const auto lo = step (widenLow (u), widenLow (l), widenLow (o));
            const auto hi = step (widenHigh (u), widenHigh (l), widenHigh (o));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + x), _mm_packus_epi16 (lo, hi));
        }
#endif
        for (; x < x1; ++x)
            out[x] = over (veil, over (mix (upper[x], lower[x], fy), older[x]));
    }
}

#if defined(__SSE2__)
namespace
{
/** enlargeTwice for processors with SSE2: the same sums, each channel in a 16-bit lane. */
void enlargeRowsTwoAtATime (const juce::Image::BitmapData& src, const juce::Image::BitmapData& dst, juce::Rectangle<int> area,
                            int sw, int sh, juce::uint32 under)
{
    // In two steps with the same sum: down the column (3 near + 1 far, per source pixel) and then
    // across (3 of the column sum + 1 of its neighbour's), each channel in a 16-bit lane. The row is
    // built whole for the source pixels the area reaches, one pixel of the neighbours on each side.
    const int first = area.getX() / 2, last = (area.getRight() - 1) / 2;
    const int count = last - first + 1;
    // Column sums of source pixels first - 1 ... last + 1 (edge pixels repeated), four lanes each, in
    // storage kept between frames (painting runs on the message thread only; not thread_local, whose
    // destructors would keep a host from unloading the plug-in while its message thread lives).
    static std::vector<juce::uint16> columns;
    static std::vector<juce::uint32> row;
    columns.resize (4 * (size_t) (count + 2) + 8);
    row.resize (2 * (size_t) count + 4);
    const auto three = _mm_set1_epi16 (3), rounding = _mm_set1_epi16 (8);
    // The colour under the trail, in lanes, for the rows laid over it.
    const auto underLanes = widenLow (_mm_set1_epi32 ((int) under));
    const auto overUnder = [underLanes] (__m128i p)
    { return _mm_packus_epi16 (overLanes (widenLow (p), underLanes, keepUnder (widenLow (p))),
                               overLanes (widenHigh (p), underLanes, keepUnder (widenHigh (p)))); };
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const int ny = juce::jlimit (0, sh - 1, (y & 1) != 0 ? y / 2 + 1 : y / 2 - 1);
        const auto* near = reinterpret_cast<const juce::uint32*> (src.getLinePointer (y / 2));
        const auto* far = reinterpret_cast<const juce::uint32*> (src.getLinePointer (ny));
        auto* sums = columns.data();
        const auto columnSum = [&] (int i, int px)
        {
            px = juce::jlimit (0, sw - 1, px);
            const auto a = widenLow (_mm_cvtsi32_si128 ((int) near[px]));
            const auto c = widenLow (_mm_cvtsi32_si128 ((int) far[px]));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (sums + 4 * i), _mm_add_epi16 (_mm_mullo_epi16 (a, three), c));
        };
        columnSum (0, first - 1);
        int i = 0;
        for (; i + 2 <= count; i += 2)
        {
            const auto a = widenLow (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (near + first + i)));
            const auto c = widenLow (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (far + first + i)));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (sums + 4 * (i + 1)), _mm_add_epi16 (_mm_mullo_epi16 (a, three), c));
        }
        for (; i < count; ++i)
            columnSum (i + 1, first + i);
        columnSum (count + 1, last + 1);

        // Target pixels 2 (first + i) and 2 (first + i) + 1, two source pixels at a time.
        for (i = 0; i < count; i += 2)
        {
            const auto left = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sums + 4 * i));
            const auto mid = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sums + 4 * (i + 1)));
            const auto right = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (sums + 4 * (i + 2)));
            const auto centre = _mm_add_epi16 (_mm_mullo_epi16 (mid, three), rounding);
            const auto even = _mm_srli_epi16 (_mm_add_epi16 (centre, left), 4);
            const auto odd = _mm_srli_epi16 (_mm_add_epi16 (centre, right), 4);
            const auto packed = _mm_packus_epi16 (even, odd); // e0 e1 o0 o1
            auto pixels = _mm_shuffle_epi32 (packed, _MM_SHUFFLE (3, 1, 2, 0));
            if (under != 0)
                pixels = overUnder (pixels);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (row.data() + 2 * i), pixels);
        }
        std::memcpy (dst.getLinePointer (y - area.getY()), row.data() + (area.getX() - 2 * first),
                     (size_t) area.getWidth() * sizeof (juce::uint32));
    }
}
} // namespace
#endif

#if defined(__x86_64__)
namespace
{
/** One target row of enlargeTwice for processors with AVX2, four source pixels (eight target pixels)
    a step, written straight into the row: the same sums as the loops below. Covers the target pixels
    from x on while whole steps fit with their neighbours inside the source row; returns where it
    stopped (x itself when x is odd or its source pixel lies at the left edge). */
__attribute__ ((target ("avx2"))) int enlargeRowWide (juce::uint32* out, const juce::uint32* near, const juce::uint32* far,
                                                    int x, int end, int sw, juce::uint32 under) noexcept
{
    if ((x & 1) != 0 || x < 2)
        return x;
    using namespace PixelSums;
    const auto three = _mm256_set1_epi16 (3), rounding = _mm256_set1_epi16 (8);
    const auto underLanes = _mm256_cvtepu8_epi16 (_mm_set1_epi32 ((int) under));
    const auto widen = [] (const juce::uint32* p) __attribute__ ((target ("avx2")))
    { return _mm256_cvtepu8_epi16 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p))); };
    // Column sums (3 near + 1 far) of the four source pixels from i + offset.
    const auto sums = [&] (int i) __attribute__ ((target ("avx2")))
    { return _mm256_add_epi16 (_mm256_mullo_epi16 (widen (near + i), three), widen (far + i)); };
    for (; x + 8 <= end && x / 2 + 4 < sw; x += 8)
    {
        const int i = x / 2;
        const auto centre = _mm256_add_epi16 (_mm256_mullo_epi16 (sums (i), three), rounding);
        const auto even = _mm256_srli_epi16 (_mm256_add_epi16 (centre, sums (i - 1)), 4);
        const auto odd = _mm256_srli_epi16 (_mm256_add_epi16 (centre, sums (i + 1)), 4);
        // Pixel by pixel (64 bits each): e0 o0 | e2 o2 and e1 o1 | e3 o3, packed in order.
        auto first = _mm256_unpacklo_epi64 (even, odd), second = _mm256_unpackhi_epi64 (even, odd);
        if (under != 0)
        {
            first = overLanesWide (first, underLanes, keepUnderWide (first));
            second = overLanesWide (second, underLanes, keepUnderWide (second));
        }
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + x), _mm256_packus_epi16 (first, second));
    }
    return x;
}
} // namespace
#endif

bool SynthOscScope::enlargeTwice (const juce::Image& source, juce::Image& target, juce::Rectangle<int> area,
                                  juce::Colour background)
{
    if (source.getFormat() != juce::Image::ARGB || target.getFormat() != juce::Image::ARGB)
        return false;
    const int sw = source.getWidth(), sh = source.getHeight();
    area = area.getIntersection (target.getBounds()).getIntersection ({0, 0, 2 * sw, 2 * sh});
    if (area.isEmpty())
        return true;

    // A target pixel's centre lies a quarter of a source pixel from the nearest source centre: it
    // takes 3/4 of that pixel and 1/4 of the neighbour on its side, in both directions (weights 9, 3,
    // 3 and 1 in sixteenths, rounded to nearest), and the edge pixel where there is no neighbour.
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                       juce::Image::BitmapData::writeOnly);
    const juce::uint32 under = background.getPixelARGB().getNativeARGB();
#if defined(__x86_64__)
    const bool wide = allowedSimdLevel() >= SimdLevel::avx2;
#else
    const bool wide = false;
#endif
#if defined(__SSE2__)
    if (processorHasSse2() && ! wide)
    {
        enlargeRowsTwoAtATime (src, dst, area, sw, sh, under);
        return true;
    }
#endif
    // Two colour channels are summed at once in the halves of a 32-bit word.
    constexpr juce::uint32 mask = 0x00ff00ffu, half = 0x00080008u;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const int ny = juce::jlimit (0, sh - 1, (y & 1) != 0 ? y / 2 + 1 : y / 2 - 1);
        const auto* near = reinterpret_cast<const juce::uint32*> (src.getLinePointer (y / 2));
        const auto* far = reinterpret_cast<const juce::uint32*> (src.getLinePointer (ny));
        auto* out = reinterpret_cast<juce::uint32*> (dst.getLinePointer (y - area.getY())) - area.getX();
        int x = area.getX();
        const auto pixelAt = [&] (int at)
        {
            const int px = at / 2;
            const int nx = juce::jlimit (0, sw - 1, (at & 1) != 0 ? px + 1 : px - 1);
            const juce::uint32 a = near[px], b = near[nx], c = far[px], d = far[nx];
            const juce::uint32 rb = (9 * (a & mask) + 3 * (b & mask) + 3 * (c & mask) + (d & mask) + half) >> 4;
            const juce::uint32 ag = (9 * ((a >> 8) & mask) + 3 * ((b >> 8) & mask) + 3 * ((c >> 8) & mask) + ((d >> 8) & mask) + half) >> 4;
            const juce::uint32 pixel = (rb & mask) | ((ag & mask) << 8);
            out[at] = under != 0 ? PixelSums::over (pixel, under) : pixel;
        };
        // The left edge pixel by pixel up to an even column, the middle eight at a time where the
        // processor can, the rest pixel by pixel.
#if defined(__x86_64__)
        if (wide)
        {
            for (; x < area.getRight() && ((x & 1) != 0 || x < 2); ++x)
                pixelAt (x);
            x = enlargeRowWide (out, near, far, x, area.getRight(), sw, under);
        }
#endif
        for (; x < area.getRight(); ++x)
            pixelAt (x);
    }
    return true;
}



namespace
{
/** The integral, from minus infinity to u, of the share of a pixel row a band of height t centred on
    0 covers below u: the running coverage of a line's cross-section. */
inline float bandIntegral (float u, float t) noexcept
{
    const float h = 0.5f * t;
    if (u <= -h)
        return 0.0f;
    if (u <= h)
        return 0.5f * (u + h) * (u + h);
    return 0.5f * t * t + t * (u - h);
}

#if defined(__x86_64__)
/** bandIntegral (y - lo, height) - bandIntegral (y - hi, height), over rise, for y = from, from + 1,
    ... into out, eight at a time: the same operations on each value as the plain one (its branches
    taken as limits), so the same bits. Returns how many it did, a multiple of eight. */
__attribute__ ((target ("avx"))) int coverageWide (float* out, int from, int count, float lo, float hi, float height,
                                                 float rise) noexcept
{
    const auto zero = _mm256_setzero_ps(), half = _mm256_set1_ps (0.5f), t = _mm256_set1_ps (height);
    const auto h = _mm256_set1_ps (0.5f * height), low = _mm256_set1_ps (lo), high = _mm256_set1_ps (hi);
    const auto over = _mm256_set1_ps (rise), steps = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const auto integral = [&] (__m256 u) __attribute__ ((target ("avx")))
    {
        const auto across = _mm256_min_ps (_mm256_max_ps (_mm256_add_ps (u, h), zero), t);
        return _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (half, across), across),
                              _mm256_mul_ps (t, _mm256_max_ps (_mm256_sub_ps (u, h), zero)));
    };
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const auto y = _mm256_add_ps (_mm256_set1_ps ((float) (from + i)), steps);
        _mm256_storeu_ps (out + i, _mm256_div_ps (_mm256_sub_ps (integral (_mm256_sub_ps (y, low)), integral (_mm256_sub_ps (y, high))),
                                                  over));
    }
    return i;
}
#endif

/** a with every channel scaled by share / 256. */
inline juce::uint32 scaled (juce::uint32 a, juce::uint32 share) noexcept
{
    using PixelSums::evenBytes;
    return (((a & evenBytes) * share >> 8) & evenBytes) | ((((a >> 8) & evenBytes) * share) & ~evenBytes);
}
} // namespace

void SynthOscScope::drawTrace (juce::Image& target, juce::Rectangle<int> clip, float sx, float sy)
{
    // The rows and their colours once for the trace and scale, not again for every part of the frame.
    if (rowsVersion != traceVersion || rowsScale != sy || rowsHeight != target.getHeight())
    {
        layOutRows (traceRows, 0, target.getHeight(), traceY, sy, traceThickness, lastTraceFill);
        rowsVersion = traceVersion;
        rowsScale = sy;
        rowsHeight = target.getHeight();
    }
    drawLineInRows (target, clip, traceY, traceStep, sx, sy, traceThickness, traceRows);
}

void SynthOscScope::drawLine (juce::Image& target, juce::Rectangle<int> clip, const std::vector<float>& ys, float step,
                              float sx, float sy, float thickness, const juce::ColourGradient& fill,
                              std::vector<juce::uint32>& colours)
{
    clip = clip.getIntersection (target.getBounds());
    if (ys.size() < 2 || clip.isEmpty() || sy <= 0.0f)
        return;
    LineRows rows;
    rows.colours.swap (colours);
    layOutRows (rows, clip.getY(), clip.getBottom(), ys, sy, thickness, fill);
    drawLineInRows (target, clip, ys, step, sx, sy, thickness, rows);
    rows.colours.swap (colours);
}

void SynthOscScope::layOutRows (LineRows& rows, int rowsFrom, int rowsTo, const std::vector<float>& ys, float sy,
                                float thickness, const juce::ColourGradient& fill)
{
    rows.top = rows.end = rowsFrom;
    if (ys.empty() || sy <= 0.0f)
        return;
    const float t = thickness * sy;
    float top = ys[0], bottom = ys[0];
    for (auto y : ys)
    {
        top = juce::jmin (top, y);
        bottom = juce::jmax (bottom, y);
    }
    rows.top = juce::jmax (rowsFrom, (int) std::floor (top * sy - 2.0f * t) - 1);
    rows.end = juce::jmin (rowsTo, (int) std::ceil (bottom * sy + 2.0f * t) + 1);
    if (rows.top >= rows.end)
        return;
    // The fill's colour by row, premultiplied, for the rows the line can reach.
    rows.colours.resize ((size_t) (rows.end - rows.top));
    const auto from = fill.point1.y, to = fill.point2.y;
    for (int r = rows.top; r < rows.end; ++r)
    {
        const float y = ((float) r + 0.5f) / sy;
        const double at = to != from ? juce::jlimit (0.0, 1.0, (double) ((y - from) / (to - from))) : 0.0;
        rows.colours[(size_t) (r - rows.top)] = fill.getColourAtPosition (at).getPixelARGB().getNativeARGB();
    }
}

void SynthOscScope::drawLineInRows (juce::Image& target, juce::Rectangle<int> clip, const std::vector<float>& ys, float step,
                                    float sx, float sy, float thickness, const LineRows& rows)
{
    const int n = (int) ys.size();
    clip = clip.getIntersection (target.getBounds());
    if (n < 2 || clip.isEmpty() || target.getFormat() != juce::Image::ARGB || sx <= 0.0f || sy <= 0.0f)
        return;

    // The line is drawn column by column: in each, the part of the line that crosses it is a
    // slanted band whose coverage of each row is worked out exactly (a band of the line's height
    // across the column, swept from the lowest to the highest point the line reaches there). The
    // joints between the samples, a pixel or less apart, need nothing more.
    const float t = thickness * sy;
    const int firstRow = juce::jmax (clip.getY(), rows.top);
    const int endRow = juce::jmin (clip.getBottom(), rows.end);
    if (firstRow >= endRow)
        return;
    const auto& colours = rows.colours;

    const juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
    const auto heightAt = [&ys, n] (float sample)
    {
        const int i = juce::jlimit (0, n - 2, (int) sample);
        const float f = juce::jlimit (0.0f, 1.0f, sample - (float) i);
        return ys[(size_t) i] + f * (ys[(size_t) i + 1] - ys[(size_t) i]);
    };
    const float samplesPerColumn = 1.0f / (sx * juce::jmax (1.0e-3f, step));
#if defined(__x86_64__)
    const bool wide = allowedSimdLevel() >= SimdLevel::avx;
#endif
    for (int c = clip.getX(); c < clip.getRight(); ++c)
    {
        const float s0 = (float) c * samplesPerColumn;
        if (s0 >= (float) (n - 1))
            break;
        const float s1 = juce::jmin ((float) (n - 1), s0 + samplesPerColumn);
        const float reach = (s1 - s0) / samplesPerColumn;
        float a = heightAt (s0), b = heightAt (s1);
        float lo = juce::jmin (a, b), hi = juce::jmax (a, b);
        for (int k = (int) s0 + 1; (float) k < s1; ++k)
        {
            lo = juce::jmin (lo, ys[(size_t) k]);
            hi = juce::jmax (hi, ys[(size_t) k]);
        }
        lo *= sy;
        hi *= sy;
        const float rise = hi - lo;
        const float height = t * std::sqrt (1.0f + rise * rise);
        const auto covered = [=] (float y)
        {
            return rise > 1.0e-3f ? (bandIntegral (y - lo, height) - bandIntegral (y - hi, height)) / rise
                                  : juce::jlimit (0.0f, height, y - lo + 0.5f * height);
        };
        const int r0 = juce::jmax (firstRow, (int) std::floor (lo - 0.5f * height));
        const int r1 = juce::jmin (endRow, (int) std::ceil (hi + 0.5f * height));
        // The running coverage at the rows' edges, a stretch of rows at a time: a steep column (a high
        // note's trace climbs and falls through dozens of rows in one) works them out eight at once.
        constexpr int stretch = 64;
        float edges[stretch + 1];
        for (int from = r0; from < r1; from += stretch)
        {
            const int rowsHere = juce::jmin (stretch, r1 - from);
            int done = 0;
#if defined(__x86_64__)
            if (wide && rise > 1.0e-3f)
                done = coverageWide (edges, from, rowsHere + 1, lo, hi, height, rise);
#endif
            for (int k = done; k <= rowsHere; ++k)
                edges[k] = covered ((float) (from + k));
            for (int k = 0; k < rowsHere; ++k)
            {
                const float share = juce::jlimit (0.0f, 1.0f, (edges[k + 1] - edges[k]) * reach);
                const auto amount = (juce::uint32) (share * 256.0f + 0.5f);
                if (amount == 0)
                    continue;
                const int r = from + k;
                auto* pixel = reinterpret_cast<juce::uint32*> (data.getPixelPointer (c, r));
                *pixel = PixelSums::over (scaled (colours[(size_t) (r - rows.top)], amount), *pixel);
            }
        }
    }
}

void SynthOscScope::renderDisplay (const juce::RectangleList<int>& parts, bool openOnly)
{
    // A frame's open area lies in the picture already. It is nearly one box, cut into bands where
    // the panels' corners reach into it: enlarged band by band, the ends of every row of every band
    // took the pixel-by-pixel way. Drawn as one box, the few pixels of the box outside the area get a
    // picture too, but are not counted as up to date: a paint brings them up to date before it
    // shows them.
    if (openOnly)
    {
        const auto box = parts.getBounds().getIntersection (display.getBounds());
        std::int64_t inParts = 0;
        for (const auto& r : parts)
            inParts += (std::int64_t) r.getWidth() * r.getHeight();
        renderParts.clear();
        if (4 * inParts >= 3 * (std::int64_t) box.getWidth() * box.getHeight())
            renderParts.add (box);
    }
    else
    {
        renderParts = parts;
        renderParts.clipTo (display.getBounds());
        if (exposedKnown)
        {
            // The gaps between the panels show the colour behind alone: slivers of a moving trail
            // there drew the panels along their edges again at every frame, for little to see.
            juce::RectangleList<int> inGaps (renderParts);
            inGaps.subtract (openArea);
            for (const auto& r : inGaps)
                display.clear (r, backdrop);
            displayValid.add (inGaps);
            renderParts.clipTo (openArea);
        }
    }
    const auto& area = openOnly && renderParts.isEmpty() ? parts : renderParts;
    if (area.isEmpty())
        return;
    const auto& front = frontIsB ? imageB : imageA;
    // The trail at twice its size, written straight over each part (what drawing it enlarged over a
    // cleared part gives, at a fraction of the cost; of a side of odd length the last half pixel is
    // left out instead of squeezing the whole); any other ratio is drawn enlarged.
    bool enlarged = false;
    const auto isHalf = [] (int half, int full) { return 2 * half == full || 2 * half == full + 1; };
    if (front.getWidth() > 0 && isHalf (front.getWidth(), fullWidth) && isHalf (front.getHeight(), fullHeight))
    {
        enlarged = true;
        for (const auto& r : area)
            enlarged = enlargeTwice (front, display, r, backdrop);
    }
    if (!enlarged)
        for (const auto& r : area)
            display.clear (r, backdrop);
    if (!enlarged && front.getWidth() > 0 && front.getHeight() > 0)
    {
        juce::Graphics g (display);
        g.reduceClipRegion (area);
        g.drawImageTransformed (front, juce::AffineTransform::scale ((float) fullWidth / (float) front.getWidth(),
                                                                     (float) fullHeight / (float) front.getHeight()));
    }
    // Part by part: the line costs only the columns and rows of each part, and the trace crosses
    // the whole width where the open parts are far apart.
    if (hasTrace)
        for (const auto& r : area)
            drawTrace (display, r, 1.0f, 1.0f);
    displayValid.add (openOnly ? parts : area);
}

void SynthOscScope::paint (juce::Graphics& g)
{
    refreshColors();
    // A new frame when the clock asked for one here (until the panels in front have been looked at,
    // the tick repaints the whole scope and the frame is drawn now; after that the tick draws it), or
    // when the whole view is painted (a snapshot, a window shown); a widget in front repainting its
    // own area shows the last frame again, so that the picture neither runs ahead nor tears there.
    // A new palette reaches the scope with the panels behind it: the colour behind is looked for again.
    if (exposedKnown && findColour (StyleSheet::backgroundColourId) != paletteAtBackdrop)
        setBackdrop (findBackdrop());
    const bool wholeView = g.getClipBounds().contains (getLocalBounds());
    if (frameDue || wholeView)
    {
        frameDue = false;
        drawNewFrame();
    }
    // The picture at its own size, inside a one-pixel margin: a copy of pixels, brought up to date
    // first where the last frame did not reach (a part that has just come into view).
    const int w = juce::jmin (getWidth(), display.getWidth()) - 2, h = juce::jmin (getHeight(), display.getHeight()) - 2;
    if (isOpaque())
    {
        // Opaque, the scope paints all of its area: the margin in the colour behind it.
        auto& margin = scratch[0];
        margin.clear();
        margin.add (getLocalBounds());
        if (w > 0 && h > 0)
            margin.subtract (juce::Rectangle<int> (1, 1, w, h));
        g.setColour (backdrop);
        for (const auto& r : margin)
            if (DirectDraw::clipIntersects (g, r))
                g.fillRect (r);
    }
    if (w <= 0 || h <= 0)
        return;
    const auto inner = juce::Rectangle<int> (1, 1, w, h);
    // Where an opaque widget in front paints itself the picture would be covered at once (a meter
    // in a panel repainting its level): that part is left out.
    if (auto* parent = getParentComponent())
    {
        auto& shown = scratch[0];
        shown.clear();
        shown.add (g.getClipBounds());
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
            subtractOpaqueParts (*parent->getChildComponent (i), getPosition(), shown, parent->getLocalBounds() - getPosition());
        auto& hidden = scratch[1];
        hidden.clear();
        hidden.add (g.getClipBounds());
        hidden.subtract (shown);
        for (const auto& r : hidden)
            g.excludeClipRegion (r);
        if (g.isClipEmpty())
            return;
    }
    // Only the parts that are out of date, can be seen and are being painted: behind the opaque
    // pixels of the panels in front (where a widget repainting itself asks the scope for its
    // area) the picture is covered whatever it holds.
    // In lists kept between paints: a paint allocates none of them.
    auto& missing = scratch[0];
    missing.clear();
    missing.add (g.getClipBounds().getIntersection (inner));
    missing.subtract (displayValid);
    if (exposedKnown)
        missing.clipTo (exposed);
    auto& needed = scratch[1];
    needed.clear();
    for (const auto& r : missing)
        if (DirectDraw::clipIntersects (g, r))
            needed.add (r);
    if (!needed.isEmpty())
        renderDisplay (needed);
    if (!exposedKnown)
    {
        DirectDraw::drawImage (g, display, 1, 1, inner);
        return;
    }
    // Part by part: the renderer fits each drawing to the clip line by line, which for the whole
    // picture against the many parts of a frame's clip costs more than the copy itself.
    for (const auto& r : exposed)
    {
        const auto part = r.getIntersection (inner);
        if (!part.isEmpty() && DirectDraw::clipIntersects (g, part))
            DirectDraw::drawImage (g, display, part.getX(), part.getY(), part);
    }
    // Behind the panels' opaque pixels (a widget in front repainting itself) the last picture is
    // drawn as it is, in case the widget's pixels there are no longer opaque.
    auto& covered = scratch[0];
    covered.clear();
    covered.add (g.getClipBounds().getIntersection (inner));
    covered.subtract (exposed);
    bool coveredPainted = false;
    for (const auto& r : covered)
        coveredPainted = coveredPainted || DirectDraw::clipIntersects (g, r);
    if (coveredPainted)
    {
        juce::Graphics::ScopedSaveState save (g);
        if (g.reduceClipRegion (covered))
            DirectDraw::drawImage (g, display, 1, 1, inner);
    }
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

#include "ui/DirectDraw.h"

#include "dsp/CpuFeatures.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// The vector kernels' lambdas return AVX vectors within this file only: no call crosses a differently built
// boundary, so the ABI note for such returns does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// What this file reads of the software renderer (its saved state, clip regions and fill) and the edge-table
// walk PathCoverage repeats are JUCE 7.0.5's. The build sets QUINTARA_DIRECT_DRAW to 1 only with that
// version; with any other (or built without it) every drawing goes through juce::Graphics.
#ifndef QUINTARA_DIRECT_DRAW
 #define QUINTARA_DIRECT_DRAW 0
#endif
#if QUINTARA_DIRECT_DRAW
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "ui/DirectDraw.cpp reaches into the software renderer of JUCE 7.0.5 and copies its edge-table code: "
               "check that code against this JUCE version, or build this file with QUINTARA_DIRECT_DRAW=0 to "
               "draw everything through juce::Graphics");
#endif

namespace
{
/** The switch back to Graphics: on unless the environment says QUINTARA_DIRECT_DRAW=0. */
std::atomic<bool>& directDrawingOn()
{
    static std::atomic<bool> on{ QUINTARA_DIRECT_DRAW != 0
                                 && juce::String (std::getenv ("QUINTARA_DIRECT_DRAW")).trim() != "0" };
    return on;
}

std::atomic<int> drawingsDoneHere{ 0 };

#if QUINTARA_DIRECT_DRAW
using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleListRegion = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/** The software renderer's current state: its target image, offset, fill and clip are public members
    of the state, the stack that holds it a protected member of the renderer. */
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer
{
    static SavedState* of (juce::LowLevelGraphicsSoftwareRenderer& renderer) noexcept
    {
        auto& stack = renderer.*(&RendererState::stack);
        return stack.operator->();
    }
};

/** Where the drawing can be done here: the target, the offset of g's origin on it and the clip in
    target pixels. */
struct Reach
{
    SavedState* state = nullptr;
    const juce::RectangleList<int>* clip = nullptr;
};

/** The renderer's state and its clip, where g is the software renderer at a plain offset with a clip
    of rectangles (whatever it fills with and draws into). */
Reach clipOf (juce::Graphics& g)
{
    if (! directDrawingOn().load (std::memory_order_relaxed))
        return {};
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return {};
    auto* state = RendererState::of (*renderer);
    if (state == nullptr || state->clip == nullptr || !state->transform.isOnlyTranslated)
        return {};
    auto* region = dynamic_cast<RectangleListRegion*> (state->clip.get());
    if (region == nullptr)
        return {};
    return { state, &region->clip };
}

Reach reach (juce::Graphics& g)
{
    const auto r = clipOf (g);
    if (r.state == nullptr || r.state->fillType.colour.getAlpha() != 255 || r.state->image.getFormat() != juce::Image::ARGB)
        return {};
    return r;
}

#if defined(__x86_64__)
/** The sums of blendRow below, eight pixels a step: the lanes are unpacked and packed within each
    half of the register, so the pixels come back in their order. Returns how many it did. */
__attribute__ ((target ("avx2"))) int blendRowWide (juce::uint32* dest, const juce::uint32* src, int n) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto blendLanes = [] (__m256i s, __m256i d) __attribute__ ((target ("avx2")))
    { return PixelSums::overLanesWide (s, d, PixelSums::keepUnderWide (s)); };
    // Over a pixel, an opaque one gives itself and a clear one (all channels 0) leaves it: the sums
    // give exactly that, so eight such pixels at once are copied or passed over instead. Most pixels of
    // a window's images are one or the other (a scope's faded trail, a panel's see-through margins).
    const auto alphas = _mm256_set1_epi32 ((int) 0xff000000u);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto s = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (src + i));
        if (_mm256_testz_si256 (s, s))
            continue;
        if (_mm256_testc_si256 (s, alphas))
        {
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), s);
            continue;
        }
        const auto d = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (dest + i));
        const auto lo = blendLanes (_mm256_unpacklo_epi8 (s, zero), _mm256_unpacklo_epi8 (d, zero));
        const auto hi = blendLanes (_mm256_unpackhi_epi8 (s, zero), _mm256_unpackhi_epi8 (d, zero));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), _mm256_packus_epi16 (lo, hi));
    }
    return i;
}
#endif

/** One row of ARGB source over ARGB target. */
void blendRow (juce::uint32* dest, const juce::uint32* src, int n) noexcept
{
    int i = 0;
    const auto level = allowedSimdLevel();
    juce::ignoreUnused (level);
#if defined(__x86_64__)
    if (level >= SimdLevel::avx2)
        i = blendRowWide (dest, src, n);
#endif
#if defined(__SSE2__)
    // Two pixels to a register with each channel in a 16-bit lane: every intermediate fits in 16
    // bits, so the sums are those of PixelSums::over to the bit.
    using namespace PixelSums;
    const auto blend = [] (__m128i s, __m128i d) { return overLanes (s, d, keepUnder (s)); };
    if (level >= SimdLevel::sse2)
        for (; i + 4 <= n; i += 4)
        {
            const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
            const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i),
                              _mm_packus_epi16 (blend (widenLow (s), widenLow (d)), blend (widenHigh (s), widenHigh (d))));
        }
#endif
    for (; i < n; ++i)
        dest[i] = PixelSums::over (src[i], dest[i]);
}

/** One row of RGB source onto ARGB target: the pixels opaque. The source steps by its bitmap's own
    pixel stride, which is not 3 for every image type. */
void copyRow (juce::uint32* dest, const juce::uint8* src, int n, int pixelStride) noexcept
{
    for (int i = 0; i < n; ++i, src += pixelStride)
    {
        const juce::PixelRGB* p = reinterpret_cast<const juce::PixelRGB*> (src);
        dest[i] = 0xff000000u | ((juce::uint32) p->getRed() << 16) | ((juce::uint32) p->getGreen() << 8)
                  | (juce::uint32) p->getBlue();
    }
}
/** A path's coverage laid out as the renderer's edge table lays it out, for one clip rectangle:
    each edge's crossings of the pixel lines in 1/256 pixel, then each line's crossings in order of
    position with their windings summed into levels. Iterated as an edge table is. */
class PathCoverage
{
public:
    static constexpr int scale = 256;

    /** False when the area is too large to key a crossing by line and position in 32 bits. */
    bool layOut (juce::Rectangle<int> area, const juce::Path& path, const juce::AffineTransform& transform)
    {
        if (area.getWidth() >= (1 << xBits) / scale || area.getHeight() >= (1 << (32 - xBits)))
            return false;
        bounds = area;
        crossings.clear();
        const int leftLimit = scale * bounds.getX(), topLimit = scale * bounds.getY();
        const int rightLimit = scale * bounds.getRight(), heightLimit = scale * bounds.getHeight();
        // The steps of the renderer's edge table, crossing by crossing.
        juce::PathFlatteningIterator iter (path, transform);
        while (iter.next())
        {
            auto y1 = juce::roundToInt (iter.y1 * 256.0f);
            auto y2 = juce::roundToInt (iter.y2 * 256.0f);
            if (y1 == y2)
                continue;
            y1 -= topLimit;
            y2 -= topLimit;
            const auto startY = y1;
            int direction = -1;
            if (y1 > y2)
            {
                std::swap (y1, y2);
                direction = 1;
            }
            y1 = juce::jmax (y1, 0);
            y2 = juce::jmin (y2, heightLimit);
            if (y1 >= y2)
                continue;
            const double startX = 256.0f * iter.x1;
            const double multiplier = (iter.x2 - iter.x1) / (iter.y2 - iter.y1);
            const auto stepSize = juce::jlimit (1, 256, 256 / (1 + (int) std::abs (multiplier)));
            do
            {
                const auto step = juce::jmin (stepSize, y2 - y1, 256 - (y1 & 255));
                auto x = juce::roundToInt (startX + multiplier * ((y1 + (step >> 1)) - startY));
                x = juce::jlimit (leftLimit, rightLimit - 1, x);
                crossings.push_back ({ ((juce::uint32) (y1 / scale) << xBits) | (juce::uint32) (x - leftLimit), direction * step });
                y1 += step;
            } while (y1 < y2);
        }
        sortCrossings();
        nonZeroWinding = path.isUsingNonZeroWinding();
        return true;
    }

    template <class Callback>
    void iterate (Callback& callback) const
    {
        // The renderer's levels of a line, then its walk over them (same sums, same calls).
        size_t i = 0;
        while (i < crossings.size())
        {
            const auto row = crossings[i].key >> xBits;
            line.clear();
            int level = 0;
            while (i < crossings.size() && (crossings[i].key >> xBits) == row)
            {
                const auto x = crossings[i].key & xMask;
                level += crossings[i].winding;
                for (++i; i < crossings.size() && crossings[i].key == ((row << xBits) | x); ++i)
                    level += crossings[i].winding;
                auto corrected = std::abs (level);
                if (corrected / scale)
                {
                    if (nonZeroWinding)
                        corrected = 255;
                    else
                    {
                        corrected &= 511;
                        if (corrected / scale)
                            corrected = 511 - corrected;
                    }
                }
                line.push_back ({ (int) x + scale * bounds.getX(), corrected });
            }
            line.back().level = 0;
            walkLine (callback, bounds.getY() + (int) row);
        }
    }

private:
    static constexpr int xBits = 20;
    static constexpr juce::uint32 xMask = (1u << xBits) - 1;
    struct Crossing
    {
        juce::uint32 key; // line, then position in 1/256 pixel from the area's left
        int winding;
    };
    struct Item
    {
        int x, level;
    };

    void sortCrossings()
    {
        // Three passes of a radix sort on the key: the order of crossings at the same place does
        // not matter, their windings are summed.
        sorted.resize (crossings.size());
        for (int shift = 0; shift < 32; shift += 11)
        {
            std::array<juce::uint32, 2048> counts {};
            for (const auto& c : crossings)
                ++counts[(c.key >> shift) & 2047];
            juce::uint32 sum = 0;
            for (auto& n : counts)
                sum += std::exchange (n, sum);
            for (const auto& c : crossings)
                sorted[counts[(c.key >> shift) & 2047]++] = c;
            crossings.swap (sorted);
        }
    }

    template <class Callback>
    void walkLine (Callback& callback, int y) const
    {
        int numPoints = (int) line.size();
        if (--numPoints <= 0)
            return;
        const auto* item = line.data();
        int x = item->x;
        int levelAccumulator = 0;
        callback.setEdgeTableYPos (y);
        for (; --numPoints >= 0; )
        {
            const int level = item->level;
            ++item;
            const int endX = item->x;
            const int endOfRun = endX / scale;
            if (endOfRun == x / scale)
                levelAccumulator += (endX - x) * level;
            else
            {
                levelAccumulator += (0x100 - (x & 0xff)) * level;
                levelAccumulator /= scale;
                x /= scale;
                if (levelAccumulator > 0)
                {
                    if (levelAccumulator >= 255)
                        callback.handleEdgeTablePixelFull (x);
                    else
                        callback.handleEdgeTablePixel (x, levelAccumulator);
                }
                if (level > 0)
                {
                    const int numPix = endOfRun - ++x;
                    if (numPix > 0)
                        callback.handleEdgeTableLine (x, numPix, level);
                }
                levelAccumulator = (endX & 0xff) * level;
            }
            x = endX;
        }
        levelAccumulator /= scale;
        if (levelAccumulator > 0)
        {
            x /= scale;
            if (levelAccumulator >= 255)
                callback.handleEdgeTablePixelFull (x);
            else
                callback.handleEdgeTablePixel (x, levelAccumulator);
        }
    }

    juce::Rectangle<int> bounds;
    bool nonZeroWinding = true;
    std::vector<Crossing> crossings, sorted;
    mutable std::vector<Item> line;
};
#endif
} // namespace

namespace DirectDraw
{
bool isBuiltIn() noexcept { return QUINTARA_DIRECT_DRAW != 0; }

void setEnabled (bool shouldDrawHere) noexcept { directDrawingOn().store (shouldDrawHere && isBuiltIn()); }

bool isEnabled() noexcept { return directDrawingOn().load(); }

int drawingsDone() noexcept { return drawingsDoneHere.load(); }

#if ! QUINTARA_DIRECT_DRAW
void fillPath (juce::Graphics& g, const juce::Path& path) { g.fillPath (path); }

bool reaches (juce::Graphics&) { return false; }

bool clipIntersects (juce::Graphics& g, juce::Rectangle<int> area) { return g.clipRegionIntersects (area); }

void drawImage (juce::Graphics& g, const juce::Image& image, int x, int y, juce::Rectangle<int> source)
{
    source = source.getIntersection (image.getBounds());
    if (! source.isEmpty())
        g.drawImage (image, x, y, source.getWidth(), source.getHeight(), source.getX(), source.getY(),
                     source.getWidth(), source.getHeight());
}
#else
void fillPath (juce::Graphics& g, const juce::Path& path)
{
    auto* renderer = directDrawingOn().load (std::memory_order_relaxed)
                         ? dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext())
                         : nullptr;
    auto* state = renderer != nullptr ? RendererState::of (*renderer) : nullptr;
    auto* region = state != nullptr ? dynamic_cast<RectangleListRegion*> (state->clip.get()) : nullptr;
    if (region == nullptr || region->clip.getNumRectangles() != 1 || !state->fillType.isGradient()
        || state->image.getFormat() != juce::Image::ARGB)
    {
        g.fillPath (path);
        return;
    }
    // What the renderer's fillPath and fillShape do, with the edge table laid out here.
    const auto trans = state->transform.getTransformWith ({});
    const auto clipRect = region->clip.getBounds();
    if (!path.getBoundsTransformed (trans).getSmallestIntegerContainer().intersects (clipRect))
        return;
    // Its buffers are kept between frames. Painting runs on the message thread only: not thread_local,
    // whose destructor would keep a host from unloading the plug-in while its message thread lives.
    static PathCoverage coverage;
    if (!coverage.layOut (clipRect, path, trans))
    {
        g.fillPath (path);
        return;
    }
    auto gradient = *(state->fillType.gradient);
    gradient.multiplyOpacity (state->fillType.getOpacity());
    auto t = state->transform.getTransformWith (state->fillType.transform).translated (-0.5f, -0.5f);
    const bool isIdentity = t.isOnlyTranslation();
    if (isIdentity)
    {
        gradient.point1.applyTransform (t);
        gradient.point2.applyTransform (t);
        t = {};
    }
    state->fillWithGradient (coverage, gradient, t, isIdentity);
    ++drawingsDoneHere;
}

bool reaches (juce::Graphics& g) { return reach (g).state != nullptr; }

bool clipIntersects (juce::Graphics& g, juce::Rectangle<int> area)
{
    // The renderer's own answer for a clip of rectangles at a plain offset, asked of the list itself.
    if (const auto r = clipOf (g); r.state != nullptr)
        return r.clip->intersectsRectangle (area + r.state->transform.offset);
    return g.clipRegionIntersects (area);
}
#endif

void drawImageFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    if (image.getWidth() == area.getWidth() && image.getHeight() == area.getHeight())
        drawImageAt (g, image, area.getX(), area.getY());
    else if (image.isValid())
        g.drawImage (image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
}

#if QUINTARA_DIRECT_DRAW
void drawImage (juce::Graphics& g, const juce::Image& image, int x, int y, juce::Rectangle<int> source)
{
    source = source.getIntersection (image.getBounds());
    if (source.isEmpty())
        return;
    const auto format = image.getFormat();
    const auto r = reach (g);
    if (r.state == nullptr || (format != juce::Image::ARGB && format != juce::Image::RGB))
    {
        g.drawImage (image, x, y, source.getWidth(), source.getHeight(), source.getX(), source.getY(),
                     source.getWidth(), source.getHeight());
        return;
    }

    auto& target = r.state->image;
    const auto at = juce::Point<int> (x, y) + r.state->transform.offset;
    const auto placed = source.withPosition (at).getIntersection (target.getBounds());
    if (placed.isEmpty())
        return;
    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const auto shift = source.getPosition() - at;
    ++drawingsDoneHere;
    for (const auto& part : *r.clip)
    {
        const auto area = part.getIntersection (placed);
        for (int row = area.getY(); row < area.getBottom(); ++row)
        {
            auto* dest = reinterpret_cast<juce::uint32*> (to.getPixelPointer (area.getX(), row));
            const auto* src = from.getPixelPointer (area.getX() + shift.x, row + shift.y);
            if (format == juce::Image::ARGB)
                blendRow (dest, reinterpret_cast<const juce::uint32*> (src), area.getWidth());
            else
                copyRow (dest, src, area.getWidth(), from.pixelStride);
        }
    }
}
#endif
} // namespace DirectDraw

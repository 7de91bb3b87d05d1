#include "ui/DirectDraw.h"

#include "dsp/CpuFeatures.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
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

Reach reach (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return {};
    auto* state = RendererState::of (*renderer);
    if (state == nullptr || state->clip == nullptr || !state->transform.isOnlyTranslated
        || state->fillType.colour.getAlpha() != 255 || state->image.getFormat() != juce::Image::ARGB)
        return {};
    auto* region = dynamic_cast<RectangleListRegion*> (state->clip.get());
    if (region == nullptr)
        return {};
    return { state, &region->clip };
}

#if defined(__x86_64__)
/** The sums of blendRow below, eight pixels a step: the lanes are unpacked and packed within each
    half of the register, so the pixels come back in their order. Returns how many it did. */
__attribute__ ((target ("avx2"))) int blendRowWide (juce::uint32* dest, const juce::uint32* src, int n) noexcept
{
    const auto zero = _mm256_setzero_si256();
    const auto full = _mm256_set1_epi16 (256);
    const auto top = _mm256_set1_epi16 (255);
    const auto blendLanes = [&] (__m256i s, __m256i d) __attribute__ ((target ("avx2"))) {
        const auto keep = _mm256_sub_epi16 (full, _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (s, 0xff), 0xff));
        return _mm256_min_epi16 (_mm256_add_epi16 (s, _mm256_srli_epi16 (_mm256_mullo_epi16 (d, keep), 8)), top);
    };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto s = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (src + i));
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
#if defined(__x86_64__)
    if (processorHasAvx2())
        i = blendRowWide (dest, src, n);
#endif
#if defined(__SSE2__)
    // Two pixels to a register with each channel in a 16-bit lane: every intermediate fits in 16
    // bits, so the sums are those of PixelSums::over to the bit.
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    const auto top = _mm_set1_epi16 (255);
    const auto blendLanes = [&] (__m128i s, __m128i d) {
        const auto keep = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (s, 0xff), 0xff));
        return _mm_min_epi16 (_mm_add_epi16 (s, _mm_srli_epi16 (_mm_mullo_epi16 (d, keep), 8)), top);
    };
    for (; i + 4 <= n; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
        const auto lo = blendLanes (_mm_unpacklo_epi8 (s, zero), _mm_unpacklo_epi8 (d, zero));
        const auto hi = blendLanes (_mm_unpackhi_epi8 (s, zero), _mm_unpackhi_epi8 (d, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_packus_epi16 (lo, hi));
    }
#endif
    for (; i < n; ++i)
        dest[i] = PixelSums::over (src[i], dest[i]);
}

/** One row of RGB source onto ARGB target: the pixels opaque. */
void copyRow (juce::uint32* dest, const juce::uint8* src, int n) noexcept
{
    for (int i = 0; i < n; ++i, src += 3)
    {
        const juce::PixelRGB* p = reinterpret_cast<const juce::PixelRGB*> (src);
        dest[i] = 0xff000000u | ((juce::uint32) p->getRed() << 16) | ((juce::uint32) p->getGreen() << 8)
                  | (juce::uint32) p->getBlue();
    }
}
} // namespace

namespace DirectDraw
{
bool reaches (juce::Graphics& g) { return reach (g).state != nullptr; }

void drawImageFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    if (image.getWidth() == area.getWidth() && image.getHeight() == area.getHeight())
        drawImageAt (g, image, area.getX(), area.getY());
    else if (image.isValid())
        g.drawImage (image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
}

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
                copyRow (dest, src, area.getWidth());
        }
    }
}
} // namespace DirectDraw

#pragma once

#include <juce_graphics/juce_graphics.h>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__)
 #include <immintrin.h>
#endif

/** Pixel sums with JUCE's own rounding and clamping, shared by the code that writes pixels itself. */
namespace PixelSums
{
constexpr juce::uint32 evenBytes = 0x00ff00ffu;

/** a over b, premultiplied ARGB: what juce::PixelARGB::blend gives. */
inline juce::uint32 over (juce::uint32 a, juce::uint32 b) noexcept
{
    const juce::uint32 keep = 0x100u - (a >> 24);
    juce::uint32 rb = (a & evenBytes) + ((((b & evenBytes) * keep) >> 8) & evenBytes);
    juce::uint32 ag = ((a >> 8) & evenBytes) + (((((b >> 8) & evenBytes) * keep) >> 8) & evenBytes);
    rb = (rb | (0x01000100u - ((rb >> 8) & evenBytes))) & evenBytes;
    ag = (ag | (0x01000100u - ((ag >> 8) & evenBytes))) & evenBytes;
    return rb | (ag << 8);
}

#if defined(__SSE2__)
// The same sums with each channel in a 16-bit lane, two pixels to a register: every intermediate
// fits in 16 bits, so the results are over's to the bit.
inline __m128i widenLow (__m128i v) noexcept { return _mm_unpacklo_epi8 (v, _mm_setzero_si128()); }
inline __m128i widenHigh (__m128i v) noexcept { return _mm_unpackhi_epi8 (v, _mm_setzero_si128()); }

/** 256 minus each pixel's alpha, in all four lanes of the pixel. */
inline __m128i keepUnder (__m128i a) noexcept
{
    return _mm_sub_epi16 (_mm_set1_epi16 (256), _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (a, 0xff), 0xff));
}

/** a over b (keep: 256 minus a's alpha in every lane), clamped to 255. */
inline __m128i overLanes (__m128i a, __m128i b, __m128i keep) noexcept
{
    return _mm_min_epi16 (_mm_add_epi16 (a, _mm_srli_epi16 (_mm_mullo_epi16 (b, keep), 8)), _mm_set1_epi16 (255));
}
#endif

#if defined(__x86_64__)
// The same again, four pixels to a register, for code built for AVX2 (callers ask the processor).
__attribute__ ((target ("avx2"))) inline __m256i keepUnderWide (__m256i a) noexcept
{
    return _mm256_sub_epi16 (_mm256_set1_epi16 (256), _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (a, 0xff), 0xff));
}

__attribute__ ((target ("avx2"))) inline __m256i overLanesWide (__m256i a, __m256i b, __m256i keep) noexcept
{
    return _mm256_min_epi16 (_mm256_add_epi16 (a, _mm256_srli_epi16 (_mm256_mullo_epi16 (b, keep), 8)), _mm256_set1_epi16 (255));
}
#endif
} // namespace PixelSums

/** Draws an image unscaled, as Graphics::drawImage does at its own size, writing the pixels itself
    where the context is the software renderer at a whole-pixel offset with a clip of rectangles: the
    renderer turns every such drawing into an edge table the size of the image, fits it to the clip
    line by line and blends pixel by pixel, which for a window-sized overlay repainted in many small
    parts costs far more than the pixels themselves. Every other context (scaled, rotated, faded,
    clipped to a path, another renderer or pixel format) is drawn by Graphics. The pixels are the
    same to the bit. Message thread only, like all painting. */
namespace DirectDraw
{
/** The area of image given by source, drawn with its top-left at (x, y) in g's coordinates. */
void drawImage (juce::Graphics& g, const juce::Image& image, int x, int y, juce::Rectangle<int> source);

/** The whole image with its top-left at (x, y). */
inline void drawImageAt (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    drawImage (g, image, x, y, image.getBounds());
}

/** The image stretched to fill area, as Graphics::drawImage with RectanglePlacement::stretchToFit
    draws it: unscaled, and so by drawImage above, where the image has the area's size. */
void drawImageFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area);

/** Fills a path with g's gradient, as Graphics::fillPath does, laying out the outline's edges itself
    where the context is the software renderer clipped to one rectangle: the renderer sorts each
    line's crossings on its own, which for an outline that crosses a line hundreds of times (a
    dense trace) costs more than its pixels; here all crossings are sorted at once by their line
    and position. The coverage and the pixels are the renderer's own, to the bit. Anything else (a
    solid colour or image fill, a clip of many parts, another renderer) is filled by Graphics. */
void fillPath (juce::Graphics& g, const juce::Path& path);

/** Whether any of area (in g's coordinates) lies in g's clip, as Graphics::clipRegionIntersects answers,
    without the copy of area into a list of its own that the software renderer makes for each question. */
bool clipIntersects (juce::Graphics& g, juce::Rectangle<int> area);

/** False where drawImage would leave the drawing to Graphics (for tests). */
bool reaches (juce::Graphics& g);

/** Whether this build writes pixels itself at all: only against the JUCE version the renderer code here
    was written for; any other draws everything through Graphics. */
bool isBuiltIn() noexcept;

/** The run-time switch back to Graphics (on at start unless the environment sets QUINTARA_DIRECT_DRAW=0;
    never on where it is not built in). */
void setEnabled (bool shouldDrawHere) noexcept;
bool isEnabled() noexcept;

/** How many drawings (images and path fills) were done here rather than by Graphics so far (for tests). */
int drawingsDone() noexcept;
} // namespace DirectDraw

#include "ui/BufferedImage.h"
#include "ui/DirectDraw.h"

#include "support/SimdLevels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
/** RGB pixels kept in four bytes each (as some platforms keep them): the bitmap's pixel stride is 4. */
class FourByteRGB : public juce::ImagePixelData
{
public:
    FourByteRGB (int w, int h) : juce::ImagePixelData (juce::Image::RGB, w, h), pixels ((size_t) (4 * w * h), true) {}

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }
    Ptr clone() override
    {
        auto* copy = new FourByteRGB (width, height);
        std::memcpy (copy->pixels, pixels, (size_t) (4 * width * height));
        return *copy;
    }
    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }
    void initialiseBitmapData (juce::Image::BitmapData& b, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
    {
        b.pixelFormat = pixelFormat;
        b.pixelStride = 4;
        b.lineStride = 4 * width;
        b.data = pixels + 4 * x + b.lineStride * y;
        b.size = (size_t) (4 * width * height - 4 * x - b.lineStride * y);
    }

private:
    juce::HeapBlock<juce::uint8> pixels;
};

/** An image of random pixels: premultiplied, so that no channel exceeds the alpha. fourByteRGB: an RGB image
    whose pixels take four bytes. */
juce::Image randomImage (juce::Image::PixelFormat format, int w, int h, int seed, bool fourByteRGB = false)
{
    juce::Random random (seed);
    juce::Image image = fourByteRGB ? juce::Image (*new FourByteRGB (w, h)) : juce::Image (format, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Every alpha occurs, with the ends (clear and opaque) often.
            const int pick = random.nextInt (6);
            const auto a = (juce::uint8) (pick == 0 ? 0 : pick == 1 ? 255 : random.nextInt (256));
            const auto channel = [&] { return (juce::uint8) random.nextInt (a + 1); };
            const juce::PixelARGB p (a, channel(), channel(), channel());
            if (format == juce::Image::ARGB)
                *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = p;
            else
                reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y))->set (p);
        }
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

struct Case
{
    const char* name;
    std::function<void (juce::Graphics&)> setUp; // the state the drawing is made in
    bool drawnHere;                               // whether the context is one the pixels are written in
};
} // namespace

// The overlay and the pictures drawn this way must give the pixels Graphics gives, in every state a
// paint can leave the context in: the states it cannot reach are left to Graphics.
TEST (DirectDraw, GivesTheVeryPixelsOfGraphicsInEveryStateOfTheContext)
{
    const Case cases[] = {
        { "plain", [] (juce::Graphics&) {}, true },
        { "moved origin", [] (juce::Graphics& g) { g.setOrigin (7, -5); }, true },
        { "clipped to parts",
          [] (juce::Graphics& g)
          {
              juce::RectangleList<int> parts;
              parts.add ({ 3, 4, 40, 9 });
              parts.add ({ 20, 30, 50, 21 });
              parts.add ({ 61, 2, 5, 70 });
              g.reduceClipRegion (parts);
              g.excludeClipRegion ({ 25, 35, 6, 6 });
          },
          true },
        { "clip off the target", [] (juce::Graphics& g) { g.setOrigin (-30, 50); }, true },
        { "faded", [] (juce::Graphics& g) { g.setOpacity (0.5f); }, false },
        { "scaled", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, false },
        { "clipped to a path",
          [] (juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse (5.5f, 3.0f, 60.0f, 41.3f);
              g.reduceClipRegion (p);
          },
          false },
    };
    ASSERT_TRUE (DirectDraw::isBuiltIn()) << "built against the JUCE it was written for, it must write pixels itself";
    ASSERT_TRUE (DirectDraw::isEnabled());
    const auto target = randomImage (juce::Image::ARGB, 90, 80, 1);
    struct Source
    {
        const char* name;
        juce::Image::PixelFormat format;
        bool fourByteRGB;
    };
    for (const auto& kind : { Source { " ARGB ", juce::Image::ARGB, false }, Source { " RGB ", juce::Image::RGB, false },
                              Source { " RGB in four bytes ", juce::Image::RGB, true } })
        for (const auto& c : cases)
            for (const auto source : { juce::Rectangle<int> (0, 0, 70, 60), juce::Rectangle<int> (9, 11, 33, 40) })
            {
                SCOPED_TRACE (juce::String (c.name) + kind.name + source.toString());
                const auto image = randomImage (kind.format, 70, 60, 2, kind.fourByteRGB);
                auto byGraphics = target.createCopy(), byHand = target.createCopy();
                {
                    juce::Graphics g (byGraphics);
                    c.setUp (g);
                    g.drawImage (image, 12, 6, source.getWidth(), source.getHeight(), source.getX(), source.getY(),
                                 source.getWidth(), source.getHeight());
                }
                const int before = DirectDraw::drawingsDone();
                {
                    juce::Graphics g (byHand);
                    c.setUp (g);
                    EXPECT_EQ (DirectDraw::reaches (g), c.drawnHere);
                    DirectDraw::drawImage (g, image, 12, 6, source);
                }
                EXPECT_EQ (DirectDraw::drawingsDone() - before, c.drawnHere ? 1 : 0) << "drawn by the wrong path";
                EXPECT_TRUE (samePixels (byGraphics, byHand));
                EXPECT_FALSE (samePixels (byGraphics, target)) << "the drawing left the target as it was";

                // Switched back to Graphics at run time: the same pixels, by Graphics.
                if (c.drawnHere)
                {
                    DirectDraw::setEnabled (false);
                    auto switchedOff = target.createCopy();
                    const int beforeOff = DirectDraw::drawingsDone();
                    {
                        juce::Graphics g (switchedOff);
                        c.setUp (g);
                        EXPECT_FALSE (DirectDraw::reaches (g));
                        DirectDraw::drawImage (g, image, 12, 6, source);
                    }
                    DirectDraw::setEnabled (true);
                    EXPECT_EQ (DirectDraw::drawingsDone(), beforeOff);
                    EXPECT_TRUE (samePixels (byGraphics, switchedOff));
                }
            }
}

// The blend takes eight pixels a step (AVX2), four (SSE2) or one: every width gives the plain loop's pixels,
// rows of any length (the clip's parts end each row at another place).
TEST (DirectDraw, EveryLoopWidthBlendsThePlainLoopsPixels)
{
    const auto target = randomImage (juce::Image::ARGB, 90, 80, 5);
    // Random pixels, and the same with runs that are clear, opaque, and clear or opaque but for one
    // pixel (which the wider loops may copy or pass over whole only when every pixel of a run allows).
    auto runs = randomImage (juce::Image::ARGB, 77, 61, 6);
    {
        const juce::Image::BitmapData data (runs, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < runs.getHeight(); ++y)
            for (int x = 0; x < runs.getWidth(); ++x)
            {
                auto& p = *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
                const int run = (x / 16) % 4;
                if (run == 0 || (run == 2 && x % 16 != 7))
                    p.setARGB (0, 0, 0, 0);
                else if (run == 1 || run == 3)
                    p.setARGB ((juce::uint8) (run == 3 && x % 16 == 9 ? 254 : 255), p.getRed(), p.getGreen(), p.getBlue());
                else
                    p.setARGB (1, 1, 0, 0);
            }
    }
    for (const auto& image : {randomImage (juce::Image::ARGB, 77, 61, 6), runs})
    {
        auto drawAt = [&] (SimdLevel level)
        {
            quintara::test::ScopedSimdLimit limit (level);
            auto out = target.createCopy();
            juce::Graphics g (out);
            juce::RectangleList<int> parts;
            for (int k = 0; k < 9; ++k)
                parts.add ({ 2 + k, 3 + 8 * k, 1 + 9 * k, 7 });
            g.reduceClipRegion (parts);
            const int before = DirectDraw::drawingsDone();
            DirectDraw::drawImage (g, image, 1, 2, image.getBounds());
            EXPECT_EQ (DirectDraw::drawingsDone() - before, 1);
            return out;
        };
        const auto plain = drawAt (SimdLevel::scalar);
        EXPECT_FALSE (samePixels (plain, target));
        for (const auto level : quintara::test::everySimdLevel)
            EXPECT_TRUE (samePixels (drawAt (level), plain)) << quintara::test::nameOf (level);
    }
}

// A picture fitted to a view of its own size is copied unscaled; one of another size is stretched as
// Graphics stretches it.
TEST (DirectDraw, AFittedPictureIsTheOneGraphicsStretchesAtAnySize)
{
    const auto target = randomImage (juce::Image::ARGB, 90, 80, 3);
    for (const auto size : { juce::Point<int> (60, 50), juce::Point<int> (45, 70) })
    {
        SCOPED_TRACE (size.toString());
        const auto image = randomImage (juce::Image::ARGB, size.x, size.y, 4);
        const juce::Rectangle<int> area (10, 20, 60, 50);
        auto byGraphics = target.createCopy(), byHand = target.createCopy();
        {
            juce::Graphics g (byGraphics);
            g.drawImage (image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
        {
            juce::Graphics g (byHand);
            DirectDraw::drawImageFitted (g, image, area);
        }
        EXPECT_TRUE (samePixels (byGraphics, byHand));
    }
}

// A component buffered in an image (a knob, a button over the scope) shows what JUCE's own buffer shows:
// drawn in parts of a window at its size, in a scaled window, see-through or opaque, faded, and again after
// it repainted part of itself. At its size the copy is written here.
TEST (DirectDraw, ABufferedComponentShowsWhatJucesBufferShows)
{
    struct Painted : juce::Component
    {
        juce::Colour fill = juce::Colours::orange.withAlpha (0.6f);
        void paint (juce::Graphics& g) override
        {
            // Opaque, it paints every pixel, as it promises.
            if (isOpaque())
                g.fillAll (juce::Colours::maroon);
            g.setColour (fill);
            g.fillEllipse (getLocalBounds().toFloat().reduced (3.5f));
            g.setColour (juce::Colours::white.withAlpha (0.8f));
            g.drawLine (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 2.3f);
        }
    };
    struct Window : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::darkgreen, 0.0f, 0.0f, juce::Colours::navy, 90.0f, 80.0f, false));
            g.fillAll();
        }
    };
    const auto render = [] (bool ours, bool opaque, float alpha, float scale, bool repaintPart, int& drawnHere)
    {
        Window window;
        Painted knob;
        window.setSize (90, 80);
        window.addAndMakeVisible (knob);
        knob.setBounds (17, 11, 53, 47);
        knob.setOpaque (opaque);
        knob.setAlpha (alpha);
        if (ours)
            BufferedImage::bufferComponent (knob);
        else
            knob.setBufferedToImage (true);
        juce::Image out (juce::Image::ARGB, juce::roundToInt (90 * scale), juce::roundToInt (80 * scale), true);
        const auto paintParts = [&]
        {
            juce::Graphics g (out);
            g.addTransform (juce::AffineTransform::scale (scale));
            juce::RectangleList<int> parts;
            parts.add ({ 0, 0, 90, 30 });
            parts.add ({ 25, 30, 40, 50 });
            g.reduceClipRegion (parts);
            window.paintEntireComponent (g, false);
        };
        paintParts();
        if (repaintPart)
        {
            knob.fill = juce::Colours::cyan.withAlpha (0.5f);
            knob.repaint (10, 10, 20, 20);
        }
        const int before = DirectDraw::drawingsDone();
        paintParts();
        drawnHere = DirectDraw::drawingsDone() - before;
        return out;
    };
    for (const bool opaque : { false, true })
        for (const float alpha : { 1.0f, 0.5f })
            for (const float scale : { 1.0f, 1.5f })
                for (const bool repaintPart : { false, true })
                {
                    SCOPED_TRACE (juce::String (opaque ? "opaque" : "see-through") + " alpha " + juce::String (alpha)
                                  + " scale " + juce::String (scale) + (repaintPart ? " part repainted" : ""));
                    int byJuce = 0, byHand = 0;
                    const auto juces = render (false, opaque, alpha, scale, repaintPart, byJuce);
                    const auto ours = render (true, opaque, alpha, scale, repaintPart, byHand);
                    EXPECT_TRUE (samePixels (juces, ours));
                    EXPECT_EQ (byHand > 0, alpha == 1.0f && scale == 1.0f) << "copied by the wrong path";
                }
}

// A dense trace (an outline crossing each line hundreds of times), filled with a gradient as the
// scope fills it, at its size and at the trail's half size, moved and clipped: the coverage laid
// out here must give the renderer's pixels. Other fills are the renderer's own.
TEST (DirectDraw, AFilledTraceIsTheRenderersToTheBit)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Graphics&)> setUp;
        bool gradient;
        bool filledHere; // a gradient in a clip of one rectangle: the edges are laid out here
    };
    const Case cases[] = {
        { "plain", [] (juce::Graphics&) {}, true, true },
        { "half size", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (0.5f, 0.5f)); }, true, true },
        { "moved and clipped to a band",
          [] (juce::Graphics& g)
          {
              g.setOrigin (3, -4);
              g.reduceClipRegion (10, 60, 300, 80);
          },
          true, true },
        { "clipped to parts",
          [] (juce::Graphics& g)
          {
              g.reduceClipRegion (0, 0, 100, 200);
              g.excludeClipRegion ({ 20, 90, 10, 10 });
          },
          true, false },
        { "solid colour", [] (juce::Graphics&) {}, false, false },
    };
    for (const bool nonZero : { true, false })
        for (int seed = 1; seed <= 6; ++seed)
        {
            // Calm (a few crossings a line) to wild (a sample anywhere in the band).
            juce::Random random (seed);
            const float spread = seed % 3 == 0 ? 0.02f : 1.0f;
            juce::Path trace;
            trace.startNewSubPath (0.0f, 0.5f);
            for (int i = 1; i < 320; ++i)
                trace.lineTo ((float) i, random.nextFloat() * spread);
            trace.scaleToFit (0.0f, 70.0f, 320.0f, 60.0f, false);
            juce::Path outline;
            juce::PathStrokeType (1.4f).createStrokedPath (outline, trace);
            outline.setUsingNonZeroWinding (nonZero);
            juce::ColourGradient fill (juce::Colours::cyan.withAlpha (0.7f), 0.0f, 75.0f, juce::Colours::orange.withAlpha (0.7f),
                                       0.0f, 125.0f, false);
            fill.addColour (0.5, juce::Colours::darkgreen.withAlpha (0.7f));
            const auto target = randomImage (juce::Image::ARGB, 330, 200, seed);
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.name) + " seed " + juce::String (seed) + (nonZero ? " non-zero" : " even-odd"));
                auto byGraphics = target.createCopy(), byHand = target.createCopy();
                const auto setFill = [&] (juce::Graphics& g)
                {
                    if (c.gradient)
                        g.setGradientFill (fill);
                    else
                        g.setColour (juce::Colours::red.withAlpha (0.6f));
                };
                {
                    juce::Graphics g (byGraphics);
                    c.setUp (g);
                    setFill (g);
                    g.fillPath (outline);
                }
                const int before = DirectDraw::drawingsDone();
                {
                    juce::Graphics g (byHand);
                    c.setUp (g);
                    setFill (g);
                    DirectDraw::fillPath (g, outline);
                }
                EXPECT_EQ (DirectDraw::drawingsDone() - before, c.filledHere ? 1 : 0) << "filled by the wrong path";
                EXPECT_TRUE (samePixels (byGraphics, byHand));
                EXPECT_FALSE (samePixels (byGraphics, target)) << "the fill left the target as it was";
            }
        }
}

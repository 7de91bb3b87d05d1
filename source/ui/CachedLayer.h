#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <vector>

/** A layer of a view's picture (a background, a sheen) that changes far less often than the view
    repaints: drawn once into an image of its own, and drawn again only when the numbers it is drawn
    from changed. Drawn unscaled over what lies under it, it gives the very pixels of drawing it
    directly. Message thread only. */
class CachedLayer
{
public:
    /** True when the layer must be drawn again, for a size or inputs other than those it was last
        drawn for (which these become); the image is then clear at that size. An opaque layer (one
        that starts by filling itself with an opaque colour) is kept without alpha: drawn, it is
        copied rather than blended pixel by pixel. */
    bool needsDrawing (int width, int height, const std::vector<float>& inputs, bool opaque = false)
    {
        const auto format = opaque ? juce::Image::RGB : juce::Image::ARGB;
        const bool sameSize = image.isValid() && image.getWidth() == width && image.getHeight() == height
                              && image.getFormat() == format;
        if (sameSize && inputs == drawnFrom)
            return false;
        drawnFrom = inputs;
        if (sameSize)
            image.clear (image.getBounds());
        else
            image = juce::Image (format, juce::jmax (1, width), juce::jmax (1, height), true);
        return true;
    }

    /** Storage for the inputs of the next needsDrawing, kept between paints (a layer over the
        synthesizer's scope is asked on each of its frames): set to the given numbers, for the view
        to append its colours. */
    std::vector<float>& inputsFrom (std::initializer_list<float> first)
    {
        asked.assign (first);
        return asked;
    }

    /** Appends a colour as two numbers that a float holds exactly. */
    static void addColour (std::vector<float>& inputs, juce::Colour c)
    {
        const auto argb = c.getARGB();
        inputs.push_back ((float) (argb >> 16));
        inputs.push_back ((float) (argb & 0xffffu));
    }

    juce::Image image;

private:
    std::vector<float> drawnFrom, asked;
};

#include "ui/CurveArea.h"

#include <cmath>

juce::Colour curveColourOver (juce::Colour background)
{
    const float b = background.getBrightness() + 0.5f;
    return background.withBrightness (b - std::floor (b));
}

juce::ColourGradient curveStrokeGradient (juce::Colour background, float W, float H)
{
    const auto c = curveColourOver (background);
    juce::ColourGradient stroke (c, W / 2.0f, H / 2.0f, c.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    stroke.addColour (0.7, c.withAlpha (0.8f));
    return stroke;
}

void fillCurveArea (juce::Graphics& g, const juce::Path& fitted, float zeroY, float H, juce::Colour background)
{
    const auto c = curveColourOver (background);
    const auto bounds = fitted.getBounds();

    // Drawn again on each frame of a live curve: the area lives in storage kept between them
    // (painting runs on the message thread only; not thread_local, which would keep a host from
    // unloading the plug-in while its message thread lives).
    static juce::Path area;
    area.clear();
    // Only the first sub-path has an area: later ones are marks (such as the points that keep a value
    // range inside the fitted height).
    area.startNewSubPath (bounds.getX(), zeroY);
    int subPaths = 0;
    for (juce::Path::Iterator it (fitted); it.next();)
    {
        using E = juce::Path::Iterator;
        if (it.elementType == E::startNewSubPath)
        {
            if (++subPaths > 1)
                break;
            area.lineTo (it.x1, it.y1);
        }
        else if (it.elementType == E::lineTo)
            area.lineTo (it.x1, it.y1);
        else if (it.elementType == E::quadraticTo)
            area.quadraticTo (it.x1, it.y1, it.x2, it.y2);
        else if (it.elementType == E::cubicTo)
            area.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
    }
    area.lineTo (bounds.getRight(), zeroY);
    area.closeSubPath();

    const auto strong = c.withAlpha (0.66f).withRotatedHue (0.1f);
    juce::ColourGradient fill (strong, 0.0f, 0.0f, strong, 0.0f, H, false);
    if (H > 0.0f)
        fill.addColour (juce::jlimit (0.0, 1.0, (double) (zeroY / H)), c.withAlpha (0.0f));
    g.setGradientFill (fill);
    g.fillPath (area);
}

void paintCurveArea (juce::Graphics& g, const juce::Path& fitted, float zeroY, float W, float H,
                     juce::Colour background, float strokeWidth)
{
    fillCurveArea (g, fitted, zeroY, H, background);
    g.setGradientFill (curveStrokeGradient (background, W, H));
    g.strokePath (fitted, juce::PathStrokeType (strokeWidth));
}

/*
 * Free functions that paint headers, an edge bevel, and level and frequency scales straight onto
 * the Graphics passed in. The headers and the bevel look their colours up on a component and paint
 * nothing when it is null, while the two scale routines take their colour directly. The bevel's
 * shading also depends on where the component sits on screen, through bevelLightAngle.
 */
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/ScreenPlacement.h"

#include <cmath>

void paintHeader2 (juce::Graphics& g, juce::Component* component, juce::String text, juce::Rectangle<float> r)
{
    if (component == nullptr)
        return;

    // The wash is centred on the middle of the top edge and reaches its outer colour at the top
    // left corner, so its radius is half the width: 100 px for a 200 px header.
    g.setGradientFill (juce::ColourGradient (component->findColour (StyleSheet::controlColourId), r.getCentreX(), r.getY(),
                                             component->findColour (StyleSheet::surfaceColourId), r.getX(), r.getY(), true));
    g.fillRect (r);

    g.setColour (component->findColour (StyleSheet::textQuarterHighlightColourId));
    g.setFont (juce::Font (10.0f, juce::Font::italic));
    g.drawText (text.toUpperCase(), (int) r.getX(), (int) r.getY(), (int) r.getWidth(), (int) r.getHeight(),
                juce::Justification::centred, true);

    g.setColour (component->findColour (StyleSheet::textColourId).withAlpha (0.5f));
    g.drawLine (r.getX(), r.getBottom(), r.getRight(), r.getBottom());
}

void paintHeader (juce::Graphics& g, juce::Component* component, juce::String title, juce::Rectangle<float> area)
{
    if (component == nullptr)
        return;

    g.setColour (component->findColour (StyleSheet::headerBandColourId));
    g.fillRoundedRectangle (area, 4.0f);

    g.setFont (juce::Font (10.0f, juce::Font::italic));
    g.setColour (component->findColour (StyleSheet::headerTextColourId));
    // Floored at zero, so a band 15 px wide gives an empty text area instead of a negative width.
    const juce::Rectangle<float> textArea (area.getX() + 10.0f, area.getY(), juce::jmax (area.getWidth() - 20.0f, 0.0f),
                                           juce::jmax (area.getHeight(), 0.0f));
    g.drawText (title.toUpperCase(), textArea, juce::Justification::centred, false);
}

float bevelLightAngle (juce::Component* component)
{
    if (component == nullptr)
        return 0.0f;
    const auto screen = component->getScreenBounds();
    const auto monitorCentre = (float) monitorAreaFor (screen).getCentreX();
    // With the monitor centre at 960, a right edge at 460 and a vertical centre of 500, this is
    // atan2 (500, 500), about 0.785. A right edge past the monitor centre makes it negative.
    return std::atan2 (monitorCentre - (float) screen.getRight(), (float) screen.getY() + (float) screen.getHeight() * 0.5f);
}

void paintBevel (juce::Graphics& g, juce::Component* component, int w, int h)
{
    if (component == nullptr || w <= 0 || h <= 0)
        return;

    const auto angle = bevelLightAngle (component);
    const auto surface = component->findColour (StyleSheet::surfaceColourId);
    // The angle in radians serves directly as a brightness, hence the clamps: 0.785 stays 0.785
    // here and gives sin 0.785, about 0.71, at the bottom, while a negative angle turns all four
    // strips black.
    const auto edge = surface.withBrightness (juce::jlimit (0.0f, 1.0f, angle));
    const auto bottom = surface.withBrightness (juce::jlimit (0.0f, 1.0f, std::sin (angle)));
    const auto fw = (float) w, fh = (float) h;
    // A rectangle under 4 px gets strips of its own size, so none reaches outside it.
    const auto dx = juce::jmin (4.0f, fw), dy = juce::jmin (4.0f, fh);

    g.setGradientFill (juce::ColourGradient (edge.withAlpha (0.1f), fw - dx, 0.0f, edge, fw, 0.0f, false));
    g.fillRect (fw - dx, 0.0f, dx, fh);
    g.setGradientFill (juce::ColourGradient (edge.withAlpha (0.1f), dx, 0.0f, edge, 0.0f, 0.0f, false));
    g.fillRect (0.0f, 0.0f, dx, fh);
    g.setGradientFill (juce::ColourGradient (edge, 0.0f, 0.0f, edge.withAlpha (0.1f), 0.0f, dy, false));
    g.fillRect (0.0f, 0.0f, fw, dy);
    g.setGradientFill (juce::ColourGradient (bottom.withAlpha (0.1f), 0.0f, fh - dy, bottom, 0.0f, fh, false));
    g.fillRect (0.0f, fh - dy, fw, dy);
}

void paintLevelScale (juce::Graphics& g, juce::Colour text, juce::Rectangle<float> area, std::initializer_list<float> levels,
                      const std::function<float (float)>& yOf)
{
    g.setFont (juce::Font (10.0f));
    for (auto dB : levels)
    {
        const auto y = yOf (dB);
        // A height that is not finite must be dropped before the cast to int below, which is
        // undefined for it. A level outside the area loses its label too.
        if (! std::isfinite (y) || y < area.getY() || y > area.getBottom())
            continue;
        g.setColour (text.withAlpha (dB == 0.0f ? 0.3f : 0.12f));
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (text.withAlpha (0.7f));
        // Over its line, or under it where the line runs too near the top for the text to show whole.
        const auto textY = y - 11.0f >= area.getY() ? y - 11.0f : y + 1.0f;
        g.drawText ((dB > 0.0f ? "+" : "") + juce::String ((int) dB) + (dB == 0.0f ? " dB" : ""),
                    juce::Rectangle<float> (area.getX() + 2.0f, textY, 40.0f, 10.0f), juce::Justification::centredLeft, false);
    }
}

void paintFrequencyLabel (juce::Graphics& g, juce::Colour text, juce::Rectangle<float> area, float x, float hz)
{
    g.setFont (juce::Font (10.0f));
    g.setColour (text.withAlpha (0.7f));
    g.drawText (hz >= 1000.0f ? juce::String ((int) (hz / 1000.0f)) + "k" : juce::String ((int) hz),
                juce::Rectangle<float> (x - 15.0f, area.getBottom() - 10.0f, 30.0f, 10.0f), juce::Justification::centred, false);
}

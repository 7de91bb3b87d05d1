#include "ui/VM_buttons.h"

void paintAsButton (juce::Graphics& g, juce::Component& c, bool isMouseOver, bool isMouseDown, bool isOn)
{
    const int w = c.getWidth();
    const int h = c.getHeight();
    if (w < 10 || h < 10)
        return;

    const auto& props = c.getProperties();
    const bool on = isOn || props.contains ("alwaysOn");
    auto colour = c.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    if (isMouseOver || isMouseDown)
        colour = colour.withMultipliedBrightness (1.1f);
    if (!c.isEnabled())
        colour = colour.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.66f);

    // Neighbouring buttons of one colour differ slightly in hue by their place.
    colour = colour.withRotatedHue ((float) (c.getX() + c.getY()) / 15000.0f);
    if (colour.getFloatAlpha() > 0.45f)
        colour = colour.withAlpha (0.45f);

    g.setGradientFill (juce::ColourGradient (colour, (float) (w / 2), 0.0f, colour.withAlpha (0.0f), (float) (w / 2),
                                             (float) juce::jmax (h, w / 2), false));

    if ((bool) props.getWithDefault ("square", false))
        g.fillRect (1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2));
    else
        g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2));
}

#include "effects/character/PanelHeader.h"

#include "ui/Style.h"

#include <cmath>

void paintHeader (juce::Graphics& g, juce::Component* component, juce::String title, juce::Rectangle<float> area)
{
    if (component == nullptr)
        return;

    g.setColour (component->findColour (StyleSheet::headerBandColourId));
    g.fillRoundedRectangle (area, 4.0f);

    g.setFont (juce::Font (10.0f, juce::Font::italic));
    g.setColour (component->findColour (StyleSheet::headerTextColourId));
    const juce::Rectangle<float> textArea (area.getX() + 10.0f, area.getY(), juce::jmax (area.getWidth() - 20.0f, 0.0f),
                                           juce::jmax (area.getHeight(), 0.0f));
    g.drawText (title.toUpperCase(), textArea, juce::Justification::centred, false);
}

void paintScreenLitBevel (juce::Graphics& g, juce::Component* component, int w, int h)
{
    if (component == nullptr || w <= 0 || h <= 0)
        return;

    const auto screen = component->getScreenBounds().toFloat();
    float monitorCentre = 0.0f;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (component->getScreenBounds()))
        monitorCentre = (float) display->userArea.getCentreX();

    const float angle = std::atan2 (monitorCentre - screen.getRight(), screen.getCentreY());
    const auto surface = component->findColour (StyleSheet::surfaceColourId);
    const auto edge = surface.withBrightness (juce::jlimit (0.0f, 1.0f, angle));
    const auto bottom = surface.withBrightness (juce::jlimit (0.0f, 1.0f, std::sin (angle)));

    const float fw = (float) w, fh = (float) h;
    const float dx = juce::jmin (4.0f, fw), dy = juce::jmin (4.0f, fh);

    g.setGradientFill (juce::ColourGradient (edge.withAlpha (0.1f), fw - dx, 0.0f, edge, fw, 0.0f, false));
    g.fillRect (fw - dx, 0.0f, dx, fh);
    g.setGradientFill (juce::ColourGradient (edge.withAlpha (0.1f), dx, 0.0f, edge, 0.0f, 0.0f, false));
    g.fillRect (0.0f, 0.0f, dx, fh);
    g.setGradientFill (juce::ColourGradient (edge, 0.0f, 0.0f, edge.withAlpha (0.1f), 0.0f, dy, false));
    g.fillRect (0.0f, 0.0f, fw, dy);
    g.setGradientFill (juce::ColourGradient (bottom.withAlpha (0.1f), 0.0f, fh - dy, bottom, 0.0f, fh, false));
    g.fillRect (0.0f, fh - dy, fw, dy);
}

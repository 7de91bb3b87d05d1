#include "ui/Style.h"

namespace
{
void setIcon (juce::DrawablePath& icon, const juce::Path& path, juce::Colour stroke, float thickness,
              juce::Colour fill = juce::Colours::transparentBlack)
{
    icon.setPath (path);
    icon.setStrokeFill (stroke);
    icon.setStrokeThickness (thickness);
    icon.setFill (fill);
}

juce::Path polyline (std::initializer_list<juce::Point<float>> points)
{
    juce::Path path;
    bool first = true;
    for (auto point : points)
    {
        if (first)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        first = false;
    }
    return path;
}
} // namespace

StyleSheet::StyleSheet()
{
    buildColors (getDefaultBaseColour());
}

juce::Colour StyleSheet::getDefaultBaseColour()
{
    return juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f);
}

StyleSheet::ColorPalette StyleSheet::buildPalette (juce::Colour base)
{
    ColorPalette p;
    p.p0 = p.p1 = base.withAlpha (1.0f);

    const auto brightness = p.p1.getBrightness();
    const auto saturation = p.p1.getSaturation();

    juce::Colour e2, e3, e4, e5, e6;
    if (brightness < 0.5f)
    {
        e2 = p.p1.withBrightness (0.1f + 0.3f * brightness);
        e3 = e2.darker (0.25f);
        e4 = e2.brighter (0.1f);
        e5 = e4.brighter (0.25f);
        e6 = e5.brighter (0.1f);
    }
    else
    {
        e2 = p.p1.withBrightness (0.5f + 0.33f * (brightness - 0.5f));
        e3 = e2.withMultipliedBrightness (0.3f);
        e4 = e2.darker (0.1f);
        e5 = e4.darker (0.25f);
        e6 = e5.darker (0.4f);
    }

    p.p8 = p.p9 = e5.withLightness (0.95f).withAlpha (0.9f);
    p.p6 = e6.withSaturation (saturation);
    p.p5 = e5.withSaturation (0.8f * saturation).withRotatedHue (0.02f);
    p.p4 = e4.withSaturation (0.8f * saturation).withRotatedHue (0.02f);
    p.p2 = e2.withSaturation (0.6f * saturation).withRotatedHue (0.04f);
    p.p3 = e3.withSaturation (0.6f * saturation).withRotatedHue (0.04f);
    p.p7 = p.p1.withRotatedHue (0.5f)
               .withSaturation (juce::jlimit (0.5f, 1.0f, saturation))
               .withBrightness (0.8f)
               .interpolatedWith (juce::Colours::goldenrod, 0.15f);
    p.p10 = p.p8.interpolatedWith (p.p7, 0.25f);
    p.p11 = p.p8.interpolatedWith (p.p7, 0.5f);
    p.p12 = p.p8.interpolatedWith (p.p7, 0.75f);
    p.p13 = p.p8;
    p.p14 = p.p5;
    return p;
}

void StyleSheet::buildColors (juce::Colour base)
{
    palette = buildPalette (base);
    const auto& p = palette;

    setColour (baseColourId, p.p1);
    setColour (backgroundColourId, p.p2);
    setColour (surfaceColourId, p.p4);
    setColour (controlColourId, p.p5);
    setColour (edgeColourId, p.p6);

    const juce::Colour ramp[] = {p.p7, p.p8, p.p9, p.p10, p.p11, p.p12};
    for (int i = 0; i < 6; ++i)
        setColour (highlightColourId + i, ramp[i]);

    setColour (linkTextColourId, juce::Colour (0xffaaaaee).interpolatedWith (p.p8, 0.3f));
    setColour (darkBackgroundColourId, p.p3);
    setColour (muteColourId, juce::Colours::yellow);
    setColour (soloColourId, juce::Colours::lightblue);
    setColour (headerBandColourId, p.p10.withAlpha (0.15f));
    setColour (headerTextColourId, p.p11.withLightness (0.9f));

    setColour (juce::ResizableWindow::backgroundColourId, p.p5);
    setColour (juce::DocumentWindow::textColourId, p.p8);
    setColour (juce::ListBox::backgroundColourId, p.p3);
    setColour (juce::ListBox::textColourId, p.p8);
    setColour (juce::TextButton::buttonColourId, p.p5.withAlpha (0.5f));
    setColour (juce::TextButton::textColourOffId, p.p8.withMultipliedBrightness (0.8f));
    setColour (juce::Label::textColourId, p.p8);
    setColour (juce::PopupMenu::backgroundColourId, p.p3.withAlpha (0.99f));
    setColour (juce::PopupMenu::textColourId, p.p8);
    setColour (juce::HyperlinkButton::textColourId, findColour (linkTextColourId));

    buildIcons();
}

void StyleSheet::buildIcons()
{
    const auto pi = juce::MathConstants<float>::pi;
    const auto grey = juce::Colours::grey;
    const auto gold = juce::Colours::gold;

    juce::Path power;
    power.startNewSubPath (5.0f, -0.5f);
    power.lineTo (5.0f, 4.0f);
    power.startNewSubPath (1.4644661f, 1.4644661f);
    power.addArc (0.0f, 0.0f, 10.0f, 10.0f, -pi / 4.0f, -7.0f * pi / 4.0f);
    setIcon (powerIcon, power, grey, 1.0f);
    setIcon (powerOnIcon, power, gold, 1.0f);

    juce::Path plus;
    plus.startNewSubPath (0.0f, 0.0f);
    plus.addLineSegment ({10.0f, 5.0f, 10.0f, 15.0f}, 1.0f);
    plus.addLineSegment ({5.0f, 10.0f, 15.0f, 10.0f}, 1.0f);
    plus.startNewSubPath (20.0f, 20.0f);
    setIcon (plusIcon, plus, palette.p8, 0.0f, palette.p8);

    juce::Path metronome;
    metronome.addPolygon ({10.0f, 11.0f}, 7, 11.0f); // body
    metronome.startNewSubPath (10.0f, 16.0f);
    metronome.lineTo (2.0f, 2.0f);
    metronome.closeSubPath();
    setIcon (metronomeIcon, metronome, gold, 1.33f, gold.withAlpha (0.5f));

    juce::Path keys;
    keys.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < 3; ++i)
        keys.addRectangle ((float) i * 8.0f, 0.0f, 8.0f, 15.0f);
    keys.addLineSegment ({8.0f, 0.0f, 8.0f, 6.0f}, 4.0f);
    keys.addLineSegment ({16.0f, 0.0f, 16.0f, 6.0f}, 4.0f);
    setIcon (midiLearnIcon, keys, juce::Colours::lightgreen, 1.0f);

    setIcon (adsrIcon, polyline ({{0, 10}, {2.5f, 0}, {6, 5}, {10, 5}, {15, 10}}), juce::Colours::orange, 1.0f);

    juce::Path sine;
    sine.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i <= 20; ++i)
        sine.lineTo ((float) i, 10.0f * std::sin ((float) i * pi / 10.0f));
    sine.startNewSubPath (0.0f, 12.0f);
    sine.startNewSubPath (0.0f, -12.0f);
    setIcon (sineIcon, sine, juce::Colours::white, 1.5f);

    juce::Path steps;
    steps.addRectangle (0.0f, 5.0f, 2.0f, 5.0f);
    steps.addRectangle (2.0f, 2.0f, 2.0f, 8.0f);
    steps.addRectangle (4.0f, 3.0f, 2.0f, 7.0f);
    steps.addRectangle (6.0f, 6.0f, 2.0f, 4.0f);
    setIcon (stepSeqIcon, steps, juce::Colours::lightgreen, 1.0f, juce::Colours::green);

    juce::Path arrows;
    arrows.addLineSegment ({0.0f, 5.0f, 20.0f, 5.0f}, 1.0f);
    arrows.addLineSegment ({20.0f, 0.0f, 0.0f, 0.0f}, 1.0f);
    arrows.addLineSegment ({0.0f, 0.0f, 5.0f, -3.0f}, 1.0f);
    arrows.addLineSegment ({20.0f, 5.0f, 15.0f, 8.0f}, 1.0f);
    invertIcon.setPath (arrows);
    invertIcon.setStrokeFill (juce::FillType (juce::ColourGradient::vertical (juce::Colours::grey.withBrightness (0.8f), 0.0f,
                                                                             juce::Colours::grey.withBrightness (0.2f), 20.0f)));
    invertIcon.setStrokeThickness (1.0f);

    juce::Path grid;
    grid.addRoundedRectangle (0.0f, 0.0f, 15.0f, 15.0f, 2.0f);
    for (float at : {5.0f, 10.0f})
    {
        grid.addLineSegment ({at, 2.0f, at, 13.0f}, 0.5f);
        grid.addLineSegment ({2.0f, at, 13.0f, at}, 0.5f);
    }
    setIcon (quantizeIcon, grid, juce::Colours::lightgrey, 1.0f);

    auto chart = polyline ({{0, 12}, {4, 6}, {8, 8}, {12, 2}});
    chart.addEllipse (3.0f, 5.0f, 2.0f, 2.0f);
    chart.addEllipse (7.0f, 7.0f, 2.0f, 2.0f);
    setIcon (modulationIcon, chart, juce::Colours::lightblue, 1.0f);

    juce::Path noise;
    noise.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < 40; ++i)
        noise.lineTo ((float) i, -100.0f + 200.0f * juce::Random::getSystemRandom().nextFloat());
    noise.lineTo (41.0f, 0.0f);
    noise.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
    noiseIcon.setPath (noise);

    setIcon (envFollowerIcon, polyline ({{0, 10}, {2, 6}, {4, 8}, {6, 4}, {8, 2}, {10, 5}, {12, 3}, {14, 8}, {16, 10}}),
             juce::Colours::lightgrey.withAlpha (0.8f), 1.0f);
}

juce::Path StyleSheet::getModIcon (int modType) const
{
    switch (modType)
    {
        case 0:
            return plusIcon.getPath();
        case 1:
            return sineIcon.getPath();
        case 2:
        case 6:
            return envFollowerIcon.getPath();
        case 3:
            return adsrIcon.getPath();
        case 4:
            return stepSeqIcon.getPath();
        case 5:
            return powerOnIcon.getPath();
        case 7:
            return midiLearnIcon.getPath();
        default:
            return {};
    }
}

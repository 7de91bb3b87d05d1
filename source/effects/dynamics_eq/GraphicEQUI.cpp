/*
 * Shows a bank of band levels as translucent columns and turns pointer presses and sweeps into
 * parameter values. The constructor makes one slider per processor parameter, so a slider's index
 * is also its parameter's index; the columns begin at index 2. The sliders ignore presses and
 * drags themselves, and the editor, listening to its children, passes both to handleMouse, which
 * writes to the parameter. The level and frequency scale is painted last, over the children, from
 * a cached image.
 */
#include "effects/dynamics_eq/GraphicEQUI.h"

#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/FFTUI.h"

EQSlider::EQSlider (MidiParam* p)
    : VM_Slider (p)
{
}

void EQSlider::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w < 10.0f || h < 10.0f)
        return;
    hideLabels();
    auto* p = getMidiParam();
    const auto v = p != nullptr ? juce::jlimit (0.0f, 1.0f, p->getValue()) : 0.5f;
    const auto* editor = getParentComponent();
    // Position across the editor, 0 at the left edge; it turns the hue by up to 0.15, so columns
    // at equal levels still differ in colour.
    const auto across = editor != nullptr && editor->getWidth() > 0 ? (float) getX() / (float) editor->getWidth() : 0.0f;
    const auto c = findColour (StyleSheet::edgeColourId).withBrightness (0.5f + 0.5f * v).withRotatedHue (0.1f * v + 0.15f * across);
    // The top stops 2 pixels short of the bottom, so the column keeps a positive height: with h
    // 142 and v 0, top is 140 and 1 pixel remains.
    const auto top = juce::jlimit (0.0f, juce::jmax (0.0f, h - 2.0f), (1.0f - v) * h);
    const juce::Rectangle<float> column (1.0f, top, w - 2.0f, h - top - 1.0f);
    g.setColour (c.withAlpha (0.15f));
    g.fillRect (column);
    g.setColour (c.withSaturation (0.5f).withAlpha (0.7f));
    g.drawRect (column, 1.0f);
}

//==================================================================================================
GraphicEQUI::GraphicEQUI (GraphicEQProcessor* p)
    : processor (p)
{
    setName ("GraphicEQUI");
    const int count = p->getParameters().size();
    for (int i = 0; i < count; ++i)
    {
        auto* slider = sliders.add (new EQSlider (p->getControlParameter (i)));
        slider->style = 7;
        slider->hideLabels();
        addAndMakeVisible (slider);
    }
    // The editor owns the returned view, and the lines below dereference it, so it must not be
    // null.
    spectrumView.reset (p->analyser.createFFTGraph());
    if (auto* view = dynamic_cast<FFTGraphView*> (spectrumView.get()))
        view->fadeMultiple = 0.0f;
    // The view is added after the sliders and lies in front of them; unless it lets clicks
    // through, they would not reach the columns.
    spectrumView->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*spectrumView);
    addMouseListener (this, true);
    // Comes last because setSize calls resized(), which needs the spectrum view and the sliders.
    setSize (450, 150);
}

GraphicEQUI::~GraphicEQUI()
{
    removeMouseListener (this);
}

void GraphicEQUI::resized()
{
    const int w = getWidth(), h = getHeight(), m = sliders.size();
    spectrumView->setBounds (4, 4, w - 8, h - 8);
    if (m < 3)
        return;
    // Each left edge is computed from the fractional width, so rounding does not add up: 10
    // columns in a width of 450 are 44.2 wide and start at 4, 48, 92, 136.
    const float a = (float) (w - 8) / (float) (m - 2);
    for (int c = 0; c <= m - 3; ++c)
        sliders[2 + c]->setBounds ((int) (4.0f + (float) c * a), 4, (int) a, h - 8);
}

void GraphicEQUI::handleMouse (const juce::MouseEvent& e)
{
    const int m = sliders.size();
    if (m < 3)
        return;
    const auto x = e.getEventRelativeTo (this).position.x;
    const int c = (int) ((x - 4.0f) / (float) juce::jmax (1, getWidth() - 8) * (float) (m - 2));
    // Positions outside the columns go to the nearest end one. With 12 sliders and a width of 450,
    // x 225 gives c 5 and index 7.
    const int index = c < 0 ? 2 : 2 + juce::jmin (c, m - 3);
    const auto v = juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / (float) juce::jmax (1, getHeight()));
    if (auto* p = processor->getControlParameter (index))
        p->updateValue (v, true, 0.0);
}

void GraphicEQUI::paint (juce::Graphics& g)
{
    refreshColors();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    g.setColour (deep);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);
    const juce::ColourGradient outline (deep.withMultipliedBrightness (1.35f), 0.2f * w, 0.2f * h,
                                        deep.withMultipliedBrightness (0.75f).withRotatedHue (w / 15000.0f), 0.9f * w, 0.9f * h, true);
    g.setGradientFill (outline);
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (0.75f, 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);
}

void GraphicEQUI::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 60 || h < 40)
        return;
    const auto colour = findColour (StyleSheet::textColourId);
    // The slider count is fixed after construction, so only size and text colour are compared. The
    // colour is stored before drawScale, which reads it.
    if (scaleLayer.getWidth() != w || scaleLayer.getHeight() != h || colour != scaleColour)
    {
        scaleColour = colour;
        scaleLayer = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics layer (scaleLayer);
        drawScale (layer);
    }
    g.drawImageAt (scaleLayer, 0, 0);
}

void GraphicEQUI::drawScale (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight(), m = sliders.size();
    // The first band's dB conversion places the level lines for all columns.
    auto* band = processor != nullptr ? processor->getControlParameter (GraphicEQProcessor::firstBandIndex) : nullptr;
    if (band == nullptr || m < 3)
        return;

    // The columns span the area inside a 4-pixel margin; a band's level is its column's height.
    const auto area = juce::Rectangle<float> (4.0f, 4.0f, (float) w - 8.0f, (float) h - 8.0f);
    paintLevelScale (g, scaleColour, area, {12.0f, 0.0f, -12.0f, -24.0f, -48.0f},
                     [&] (float dB) { return area.getBottom() - band->convertTo0to1 (dB) * area.getHeight(); });

    // Each frequency under the column of the band that holds it.
    const int bands = m - GraphicEQProcessor::firstBandIndex;
    const float column = area.getWidth() / (float) bands;
    for (auto f : scaleFrequencies)
    {
        int k = 0;
        // Needs crossovers that rise with k. A frequency exactly on a crossover goes to the upper
        // band, and the last band takes everything above.
        while (k < bands - 1 && GraphicEQProcessor::crossoverFrequency (k + 1, bands) <= f)
            ++k;
        paintFrequencyLabel (g, scaleColour, area, area.getX() + ((float) k + 0.5f) * column, f);
    }
}

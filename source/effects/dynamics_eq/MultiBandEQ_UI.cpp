/*
 * Shows the equaliser's spectrum graph above four gain knobs and draws the band levels over the
 * graph. The knobs work on the processor's parameters directly; the editor listens to the same
 * parameters, and a change marks the cached band drawing as stale and asks for a repaint. The next
 * paintOverChildren redraws that layer from the current values and lays it over the graph.
 */
#include "effects/dynamics_eq/MultiBandEQ_UI.h"

#include "effects/dynamics_eq/MultiBandEQ.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "shared/globals.h"
#include "ui/VM_Slider.h"

namespace
{
/** What the band graph shows: the four levels and the two crossovers. */
constexpr int shownParameters[] = {MultiBandEQProcessor::lowIndex, MultiBandEQProcessor::midIndex,
                                   MultiBandEQProcessor::midHiIndex, MultiBandEQProcessor::hiIndex,
                                   MultiBandEQProcessor::freqLoIndex, MultiBandEQProcessor::freqHiIndex};

// The array owns the knob and the returned reference only points to it, so a knob must not be
// taken out of the array while the editor lives.
VM_Slider& knobOn (juce::OwnedArray<VM_Slider>& knobs, MultiBandEQProcessor* p, int index)
{
    return *knobs.add (new VM_Slider (p->getControlParameter (index)));
}
} // namespace

MultiBandEQ_UI::MultiBandEQ_UI (MultiBandEQProcessor* p)
    : processor (p),
      hiKnob (knobOn (knobs, p, MultiBandEQProcessor::hiIndex)),
      midKnob (knobOn (knobs, p, MultiBandEQProcessor::midIndex)),
      midHiKnob (knobOn (knobs, p, MultiBandEQProcessor::midHiIndex)),
      lowKnob (knobOn (knobs, p, MultiBandEQProcessor::lowIndex))
{
    setName ("MultiBand EQ");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    spectrumView.reset (processor->analyser.createFFTGraph());
    addAndMakeVisible (*spectrumView);
    for (auto* knob : {&lowKnob, &midKnob, &midHiKnob, &hiKnob})
    {
        knob->style = 7;
        addAndMakeVisible (knob);
    }
    for (int index : shownParameters)
        if (auto* param = processor->getControlParameter (index))
            param->addChangeListener (this);
    // Kept last, because setting the size calls resized(), which uses the spectrum view and the
    // knobs.
    setSize (450, 250);
}

// The parameters belong to the processor and outlive the editor; a listener left behind would be
// called after its deletion.
MultiBandEQ_UI::~MultiBandEQ_UI()
{
    for (int index : shownParameters)
        if (auto* param = processor->getControlParameter (index))
            param->removeChangeListener (this);
}

// Only marks and repaints, so several changes before the next paint cost a single redraw of the
// layer.
void MultiBandEQ_UI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    bandsDirty = true;
    repaint (spectrumView->getBounds());
}

// Drawn after the children, as anything from paint() would be hidden beneath the spectrum view.
// Repaints without a parameter or size change reuse the layer. On a graph too small to draw, the
// dirty mark is kept for later.
void MultiBandEQ_UI::paintOverChildren (juce::Graphics& g)
{
    const auto area = spectrumView->getBounds();
    if (area.getWidth() < 60 || area.getHeight() < 40)
        return;
    if (bandsDirty || bandsLayer.getWidth() != area.getWidth() || bandsLayer.getHeight() != area.getHeight())
    {
        bandsDirty = false;
        bandsLayer = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics layer (bandsLayer);
        drawBands (layer, bandsLayer.getBounds().toFloat().reduced (4.0f));
    }
    g.drawImageAt (bandsLayer, area.getX(), area.getY());
}

void MultiBandEQ_UI::drawBands (juce::Graphics& g, juce::Rectangle<float> area)
{
    using P = MultiBandEQProcessor;
    const auto plain = [this] (int index, float fallback) {
        auto* p = processor->getControlParameter (index);
        return p != nullptr ? p->getParamValue() : fallback;
    };
    // The scale spans 48 dB, so 0 dB lies 12/48, a quarter, of the way down. Levels below -36 dB,
    // such as the lowest setting of -80, rest on the bottom edge.
    constexpr float top = 12.0f, bottom = -36.0f;
    const auto yOf = [&] (float dB) {
        return area.getY() + (top - juce::jlimit (bottom, top, dB)) / (top - bottom) * area.getHeight();
    };
    const auto xOf = [&] (float hz) { return area.getX() + spectrumRange.convertTo0to1 (juce::jlimit (20.0f, 20000.0f, hz)) * area.getWidth(); };

    const auto text = findColour (StyleSheet::textColourId);
    paintLevelScale (g, text, area, {12.0f, 0.0f, -12.0f, -24.0f}, yOf);
    for (float hz : {100.0f, 1000.0f, 10000.0f})
        paintFrequencyLabel (g, text, area, xOf (hz), hz);

    // The bands' levels between their crossovers: "Freq Lo", their geometric mean, "Freq Hi".
    const auto lo = plain (P::freqLoIndex, 200.0f), hi = plain (P::freqHiIndex, 5000.0f);
    // Five edges bound four bands. The middle one must match the mean used in rebuildFilters: 200
    // and 8000 Hz give 20, 200, about 1265, 8000 and 20000.
    const float edges[] = {20.0f, lo, std::sqrt (lo * hi), hi, 20000.0f};
    const float levels[] = {plain (P::lowIndex, 0.0f), plain (P::midIndex, 0.0f), plain (P::midHiIndex, 0.0f), plain (P::hiIndex, 0.0f)};
    juce::Path curve;
    for (int band = 0; band < 4; ++band)
    {
        const auto y = yOf (levels[band]);
        // Neighbouring bands share an edge, so the line to the next band's start is vertical and
        // the curve becomes a staircase.
        const auto from = juce::Point<float> (xOf (edges[band]), y), to = juce::Point<float> (xOf (edges[band + 1]), y);
        if (band == 0)
            curve.startNewSubPath (from);
        else
            curve.lineTo (from);
        curve.lineTo (to);
    }
    const auto line = findColour (StyleSheet::highlightColourId);
    g.setColour (line);
    g.strokePath (curve, juce::PathStrokeType (2.0f));
    for (int c = 1; c < 4; ++c)
    {
        g.setColour (line.withAlpha (0.35f));
        g.drawVerticalLine ((int) xOf (edges[c]), area.getY(), area.getBottom());
    }
}

void MultiBandEQ_UI::resized()
{
    // All parts scale with the window: at the initial height of 250 the graph takes 145 pixels and
    // the knobs run from 150 to 250.
    spectrumView->setBoundsRelative (0.0f, 0.0f, 1.0f, 0.58f);
    lowKnob.setBoundsRelative (0.0f, 0.6f, 0.25f, 0.4f);
    midKnob.setBoundsRelative (0.25f, 0.6f, 0.25f, 0.4f);
    midHiKnob.setBoundsRelative (0.5f, 0.6f, 0.25f, 0.4f);
    hiKnob.setBoundsRelative (0.75f, 0.6f, 0.25f, 0.4f);
}

void MultiBandEQ_UI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    const auto area = spectrumView->getBounds();
    g.setColour (findColour (StyleSheet::darkBackgroundColourId));
    // Children paint later, so this panel, its shine and its bevel lie beneath the spectrum view.
    g.fillRect (area);
    paintShine (g, spectrumView.get());
    paintBevel (g, spectrumView.get(), area.getWidth(), area.getHeight());
}

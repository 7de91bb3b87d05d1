/*
 * Draws one bar per band for threshold and ratio, lets a drag set a threshold, and places three
 * knobs beside the bars. The bars read the processor's combined parameter list through computed
 * indices, while a drag writes to the threshold of that band's own compressor. A timer compares a
 * sum of the shown values with the one from the last paint and repaints when they differ.
 */
#include "effects/dynamics_eq/MBandCompressorUI.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/MultibandCompressor.h"
#include "ui/VM_Slider.h"

namespace
{
// Tied to the 120 px display height set in MBandCompressorUI::resized(): mouseDrag() splits it
// into thirds of 40 px, and each bar lies within its own third, the last ending at 115.
constexpr int rowTops[] = {5, 45, 85};
constexpr int rowHeight = 30;
} // namespace

BandedAudioLevelIndicators::BandedAudioLevelIndicators (MBandCompressorProcessor* p)
    : processor (p)
{
    // Checks for moved parameters 20 times a second.
    startTimer (50);
}

BandedAudioLevelIndicators::~BandedAudioLevelIndicators()
{
    stopTimer();
}

// After three leading parameters the list is taken as three equal blocks of k, low band first,
// each starting with its threshold. With 18 parameters k is 5, so rows 0, 1 and 2 read indices 13,
// 8 and 3.
MidiParam* BandedAudioLevelIndicators::thresholdOf (int row) const
{
    const int k = (processor->getNumParams() - 3) / 3;
    return processor->getControlParameter (row == 0 ? 3 + 2 * k : (row == 1 ? 3 + k : 3));
}

// The ratio sits one place after the threshold in each block: 14, 9 and 4 in the same example.
MidiParam* BandedAudioLevelIndicators::ratioOf (int row) const
{
    const int k = (processor->getNumParams() - 3) / 3;
    return processor->getControlParameter (row == 0 ? 4 + 2 * k : (row == 1 ? 4 + k : 4));
}

// Every value has its own weight, so two rows trading values still show up: thresholds of 0.2 and
// 0.4 in rows 0 and 1 add 1.0, and swapped they add 0.8. Missing parameters are left out.
float BandedAudioLevelIndicators::shownValues() const
{
    float sum = 0.0f;
    for (int row = 0; row < 3; ++row)
    {
        if (auto* t = thresholdOf (row))
            sum += t->getValue() * (float) (row + 1);
        if (auto* r = ratioOf (row))
            sum += r->getParamValue() * (float) (row + 5);
    }
    return sum;
}

void BandedAudioLevelIndicators::timerCallback()
{
    // The bars show parameter values only: a frame is due when one of them moved.
    if (shownValues() != paintedValues)
        repaint();
}

void BandedAudioLevelIndicators::paint (juce::Graphics& g)
{
    refreshColors();
    // Noted on every paint, whatever caused it, so the timer does not ask for the same frame
    // again.
    paintedValues = shownValues();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto control = findColour (StyleSheet::controlColourId);
    const auto background = findColour (StyleSheet::backgroundColourId);
    g.setGradientFill (juce::ColourGradient (control, 0.0f, 0.0f, background, w, 0.0f, false));
    g.fillAll();

    for (int row : {2, 1, 0})
    {
        auto* threshold = thresholdOf (row);
        auto* ratio = ratioOf (row);
        if (threshold == nullptr || ratio == nullptr)
            continue;
        const auto t = threshold->getValue();
        const auto r = ratio->getParamValue();
        // The bar runs from the threshold to the right edge: at t = 0.75 and a width of 400, b is
        // 100 and the bar starts at 300.
        const auto b = (1.0f - t) * w;
        const auto top = (float) rowTops[row];
        // The ratio sets how far the colour ramp reaches: in that example r = 0.5 ends it at 351
        // and r = 1 at 301. The extra pixel keeps the two ends apart when r is 1.
        g.setGradientFill (juce::ColourGradient (control, w - b, 0.0f, findColour (StyleSheet::darkBackgroundColourId),
                                                 w + 1.0f - b * r, 0.0f, false));
        g.fillRect (w - b, top, b, (float) rowHeight);
        g.setColour (control);
        g.drawRect (juce::Rectangle<float> (w - b, top, b + 1.0f, (float) rowHeight), 1.0f);
    }
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h - 1.0f), 1.0f);
}

void BandedAudioLevelIndicators::mouseDrag (const juce::MouseEvent& e)
{
    // The whole-number division gives 0 for a height under 3 px, and the test below then avoids
    // dividing by it.
    const float third = (float) (getHeight() / 3);
    if (third <= 0.0f)
        return;
    // A drag above or below the display acts on the nearest row.
    const int row = juce::jlimit (0, 2, (int) ((float) e.y / third));
    auto& compressor = row == 0 ? processor->compressorA : (row == 1 ? processor->compressorB : processor->compressorC);
    // The inverse of paint(): x = 300 of 400 sets 0.75, which puts the bar's left edge under the
    // pointer. Positions beyond the sides are clamped to 0 or 1.
    if (auto* threshold = compressor.getControlParameter (CompressorProcessor::thresholdIndex))
        threshold->updateValue (juce::jlimit (0.0f, 1.0f, (float) e.x / (float) juce::jmax (1, getWidth())), true, 0.0);
    // Shows the new bar without waiting for the next timer tick.
    repaint();
}

//==================================================================================================
MBandCompressorUI::MBandCompressorUI (MBandCompressorProcessor* p)
    : processor (p)
{
    display = std::make_unique<BandedAudioLevelIndicators> (p);
    addAndMakeVisible (*display);
    knob1 = std::make_unique<VM_Slider> (p->getControlParameter (1));
    knob2 = std::make_unique<VM_Slider> (p->getControlParameter (2));
    // Index 4 is the low band's ratio, the same parameter that ratioOf (2) returns.
    knob3 = std::make_unique<VM_Slider> (p->getControlParameter (4));
    for (auto* knob : {knob1.get(), knob2.get(), knob3.get()})
    {
        knob->style = 7;
        addAndMakeVisible (knob);
    }
}

// Defined here because the unique_ptr members need the complete VM_Slider type to delete it, and
// the header only declares it.
MBandCompressorUI::~MBandCompressorUI() = default;

void MBandCompressorUI::resized()
{
    knob1->setBounds (10, 20, 35, 35);
    knob2->setBounds (10, 60, 35, 35);
    knob3->setBounds (10, 100, 35, 35);
    // Leaves 50 px on the left for the knobs and 90 px on the right; the height has to suit the
    // row table at the top.
    display->setBounds (50, 20, getWidth() - 140, 120);
}

void MBandCompressorUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("slope", getWidth() - 100, 10, 70, 17, juce::Justification::centred);
    g.drawText ("thres", getWidth() - 70, 10, 70, 17, juce::Justification::centred);
}

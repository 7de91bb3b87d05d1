/*
 * Shows the LFO's graph above four parameter sliders and draws over it a mark for the current
 * distance between the delay line's write and read positions.
 */
#include "effects/modulation_time/ChorusUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Chorus.h"

ChorusUI::ChorusUI (ChorusProcessor* p)
    : processor (p)
{
    addSliderPerParameter (*processor, *this, sliders, false);
    // The LFO's "Freq" and "Amp" are the chorus's rate and depth: the graph keeps its own links.
    lfoGraph.reset (processor->lfo.getGraph());
    addAndMakeVisible (*lfoGraph);
    // Must come last: setting the size calls resized(), which uses the graph and the sliders.
    setSize (450, 200);
}

ChorusUI::~ChorusUI()
{
    stopTimer();
    lfoGraph.reset();
    sliders.clear();
}

void ChorusUI::resized()
{
    const int W = getWidth(), H = getHeight();
    lfoGraph->setBounds (0, 0, W, H / 2);
    // Integer division comes first: a width of 450 gives columns of 112 at 0, 112, 224 and 336.
    const float q = (float) (W / 4);
    const int top = (int) ((float) (H / 2) + 4.0f);
    const int h = (int) ((float) (H / 2) - 8.0f);
    const int w = (int) q;
    const int xs[] = {0, w, (int) (2.0f * q), (int) (3.0f * q)};
    for (int i = 0; i < 4; ++i)
        sliders[i]->setBounds (xs[i], top, w, h);
    // "Stereo" has no place in this editor.
    for (auto* slider : sliders)
        slider->refreshLabel();
}

// Adding the line length keeps the distance positive after a wrap: write 100, read 47000, length
// 48000 gives 1100. A distance of 1200 at width 450 gives (-0.05 + 0.5) × 450, so x = 202; larger
// distances move left.
int ChorusUI::readMarkX (float writePosition, float readPosition, float lineLength, int width)
{
    // Also catches NaN, and avoids a division by zero.
    if (!(lineLength > 0.0f))
        return width / 2;
    const int length = (int) lineLength;
    const int delta = ((int) (writePosition - readPosition + lineLength)) % juce::jmax (1, length);
    return (int) ((((float) delta / (lineLength * -0.5f)) + 0.5f) * (float) width);
}

void ChorusUI::paintOverChildren (juce::Graphics& g)
{
    const int W = getWidth();
    g.setColour (juce::Colours::white);
    // The centre line stands for zero distance.
    g.drawVerticalLine (W / 2, 0.0f, 40.0f);

    const auto length = (float) processor->getDelayLineLength();
    const int x = readMarkX (processor->writePosition.load (std::memory_order_relaxed),
                             processor->readPosition.load (std::memory_order_relaxed), length, W);
    g.setColour (juce::Colour (154, 205, 50));
    g.drawVerticalLine (x, 0.0f, 40.0f);
}

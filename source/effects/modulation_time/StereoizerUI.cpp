#include "effects/modulation_time/StereoizerUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include "effects/modulation_time/Stereoizer.h"

StereoizerUI::StereoizerUI (StereoizerProcessor* p)
    : processor (p)
{
    processor->addChangeListener (this);
    addSliderPerParameter (*processor, *this, sliders, false);
    goniometer = std::make_unique<Goniometer> (processor->scopeQueueLeft, processor->scopeQueueRight,
                                              &processor->getInstancePlayHead());
    addAndMakeVisible (*goniometer);
    setSize (400, 300);
}

StereoizerUI::~StereoizerUI()
{
    processor->removeChangeListener (this);
    goniometer.reset();
    while (!sliders.isEmpty())
        sliders.removeLast();
}

void StereoizerUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void StereoizerUI::resized()
{
    const auto b = getLocalBounds();
    const int areaWidth = juce::jmax (0, b.getWidth() - 20);
    const int areaHeight = juce::jmax (0, b.getHeight() - 20);
    const int freeTop = juce::jmin (150, areaHeight);

    // The goniometer fills the panel above the knobs: under them its trace would be hidden where
    // it is widest, and a click meant for a knob could land on it.
    const bool knobsShown = ! sliders.isEmpty() && areaHeight > freeTop;
    const int scopeHeight = knobsShown ? freeTop + 2 : b.getHeight() - 8;
    goniometer->setBounds (b.getX() + 4, b.getY() + 4, juce::jmax (0, b.getWidth() - 8), juce::jmax (0, scopeHeight));
    goniometer->toBack();
    juce::Rectangle<int> strip (b.getX() + 10, b.getY() + 10 + freeTop, areaWidth, areaHeight - freeTop);
    if (sliders.isEmpty())
        return;
    const int column = areaWidth / sliders.size();
    for (auto* slider : sliders)
    {
        const auto cell = strip.removeFromLeft (juce::jmin (column, strip.getWidth()));
        slider->setBounds (cell.reduced (4)); // never below 0 wide or high
    }
}

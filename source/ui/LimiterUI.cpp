#include "ui/LimiterUI.h"

#include <cmath>

namespace
{
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}
} // namespace

LimiterControl::LimiterControl (SimpleLimiter* l)
    : limiter (l)
{
    addAndMakeVisible (thresholdBar);
    thresholdBar.setRange (-12.0, -3.0);
    thresholdBar.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    // The meter is painted behind the bar: its groove is only a faint shade over it.
    thresholdBar.setColour (juce::Slider::backgroundColourId, juce::Colours::white.withAlpha (0.08f));
    thresholdBar.onValueChange = [this]
    {
        if (limiter != nullptr)
            limiter->setThreshold ((float) thresholdBar.getValue());
    };

    addAndMakeVisible (attackKnob);
    attackKnob.setRange (0.1, 20.0);
    attackKnob.setNumDecimalPlacesToDisplay (0);
    attackKnob.onValueChange = [this]
    {
        if (limiter != nullptr)
            limiter->setAttack ((float) (attackKnob.getValue() * rate() / 1000.0));
    };

    addAndMakeVisible (releaseKnob);
    releaseKnob.setRange (5.0, 2500.0);
    releaseKnob.setNumDecimalPlacesToDisplay (0);
    releaseKnob.onValueChange = [this]
    {
        if (limiter != nullptr)
            limiter->setRelease ((float) (releaseKnob.getValue() * rate() / 1000.0));
    };

    // The knobs have no text box: they draw their name and value text (with its unit) themselves, which is
    // also what a screen reader reads.
    for (auto* knob : {&attackKnob, &releaseKnob})
        knob->setTextValueSuffix (" ms");
    attackKnob.setName ("Attack");
    releaseKnob.setName ("Release");
    thresholdBar.setName ("Threshold");
    thresholdBar.setTextValueSuffix (" dB");

    addAndMakeVisible (enableButton);
    if (auto* style = styleSheet())
        enableButton.setImages (&style->powerIcon, nullptr, nullptr, nullptr, &style->powerOnIcon);
    enableButton.setClickingTogglesState (true);
    enableButton.onClick = [this]
    {
        if (limiter != nullptr)
            limiter->useLimiter = enableButton.getToggleState();
    };
    if (limiter != nullptr)
    {
        enableButton.setToggleState (limiter->useLimiter.load(), juce::dontSendNotification);
        limiter->addChangeListener (this);
    }
}

LimiterControl::~LimiterControl()
{
    if (limiter != nullptr)
        limiter->removeChangeListener (this);
}

double LimiterControl::rate() const
{
    const auto r = sharedData->getSampleRate();
    return r > 0.0 ? r : 44100.0;
}

void LimiterControl::refreshUI()
{
    if (limiter == nullptr)
        return;
    enableButton.setToggleState (limiter->useLimiter.load(), juce::dontSendNotification);
    // Asynchronous, so that a value the widget had to move into its range is written back.
    thresholdBar.setValue (limiter->threshold.load(), juce::sendNotificationAsync);
    attackKnob.setValue (limiter->attack.load() * 1000.0 / rate(), juce::sendNotificationAsync);
    releaseKnob.setValue (limiter->release.load() * 1000.0 / rate(), juce::sendNotificationAsync);
}

void LimiterControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void LimiterControl::resized()
{
    const int w = getWidth(), h = getHeight();
    enableButton.setBounds (0, 0, 20, 20);
    thresholdBar.setBounds (0, 70, 20, h - 74);
    const bool roomForKnobs = w > 50;
    attackKnob.setVisible (roomForKnobs);
    releaseKnob.setVisible (roomForKnobs);
    if (roomForKnobs)
    {
        attackKnob.setBounds (w - 37, (int) ((double) (h / 3) - 16.5), 33, 33);
        releaseKnob.setBounds (w - 37, (int) ((double) (2 * h / 3) - 16.5 + 10.0), 33, 33);
    }
}

float LimiterControl::reductionOf (float gain)
{
    const float dB = gain > 0.0f ? juce::jmax (20.0f * std::log10 (gain), -100.0f) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, -dB / 24.0f);
}

bool LimiterControl::hasFrameToShow() const
{
    return limiter != nullptr && (limiter->useLimiter.load() || limiter->shownGain.load() != paintedGain);
}

void LimiterControl::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));

    if (limiter != nullptr)
    {
        paintedGain = limiter->shownGain.load();
        if (limiter->useLimiter.load())
        {
            const float r = reductionOf (paintedGain);
            const auto bar = thresholdBar.getBounds();
            const auto colour = juce::Colour (255, 215, 0).withBrightness (0.3f + 0.6f * r).withRotatedHue (0.07f * r);
            const int height = juce::jmin (juce::jmax (0, bar.getHeight() - 4), (int) std::floor (r * (float) bar.getHeight()));
            g.setColour (colour);
            g.fillRect (bar.getX() + 2, bar.getY() + 2, juce::jmax (0, bar.getWidth() - 4), height);
        }
    }

    // The knobs draw their own name and value (with its unit): nothing is written over or under them here.
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.66f));
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 10.0f, 53.0f));
    // The strip between the switch and the bar is narrow: the word is squeezed rather than cut.
    g.setFont (12.0f);
    g.drawFittedText (juce::String ("Limiter").toUpperCase(), 0, 43, 38, 20, juce::Justification::centredLeft, 1, 0.5f);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/Limiter.h"
#include "ui/ColorShiftingComponent.h"

/**
    The editor strip of a limiter: an on/off button, a threshold bar that doubles as the
    gain-reduction meter (24 dB fills it) and attack and release knobs in milliseconds, converted
    to and from the limiter's samples at the shared sample rate. The meter reads the gain the audio
    thread publishes; the widgets write the limiter's atomic settings. The limiter must outlive it.
*/
class LimiterControl : public SyncRepaintComponent, public juce::ChangeListener
{
public:
    explicit LimiterControl (SimpleLimiter* limiter);
    ~LimiterControl() override;

    /** Copies the limiter's settings into the widgets. */
    void refreshUI();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The meter's fill, 0..1, of a linear gain: 24 dB of reduction or more fills it. */
    static float reductionOf (float gain);

    SimpleLimiter* limiter;
    juce::DrawableButton enableButton{"enable", juce::DrawableButton::ImageFitted};
    juce::Slider thresholdBar{juce::Slider::LinearBarVertical, juce::Slider::NoTextBox};
    juce::Slider attackKnob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
    juce::Slider releaseKnob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};

protected:
    bool hasFrameToShow() const override;

private:
    double rate() const;
    float paintedGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterControl)
};

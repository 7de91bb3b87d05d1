#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class FFTProcessor;

/**
    The live spectrum of an analyser: its mel-scale curve as a filled shape over a fading trail of earlier curves,
    refreshed up to 30 times a second. Reads the analyser only through its message-thread getters.
*/
class FFTGraphView : public juce::Component, private juce::Timer
{
public:
    explicit FFTGraphView (FFTProcessor* analyser);
    ~FFTGraphView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Number of mel bands asked for at a width: 256, 512 or 1024. */
    static int bandsForWidth (int width);

    /** Fetches the newest curve (when the analyser has new samples) and rebuilds the path. */
    void update();

    /** True to draw the difference of the two signals fed through process_difference. */
    bool differenceMode = false;
    float fadeMultiple = 0.9f;
    juce::Colour colour{juce::Colours::purple.withSaturation (0.7f)};

private:
    void timerCallback() override;

    FFTProcessor* processor;
    juce::Array<float> points;
    juce::Path curve;
    juce::Image trail;
    int maxFps = 30;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};

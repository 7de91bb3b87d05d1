#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"

class MBandCompressorProcessor;
class MidiParam;
class VM_Slider;

/** One bar per band (high, middle, low from the top) showing the band compressor's threshold and ratio; a drag
    sets the threshold of the row under the pointer. Repaints when a shown value changed. Message thread only. */
class BandedAudioLevelIndicators : public ColorShiftingComponent, private juce::Timer
{
public:
    explicit BandedAudioLevelIndicators (MBandCompressorProcessor* processor);
    ~BandedAudioLevelIndicators() override;

    void paint (juce::Graphics& g) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** The processor's threshold and ratio parameters of a row (0 high, 1 middle, 2 low). */
    MidiParam* thresholdOf (int row) const;
    MidiParam* ratioOf (int row) const;

    MBandCompressorProcessor* processor;

private:
    void timerCallback() override;
    /** One number that changes whenever a shown value does. */
    float shownValues() const;

    float paintedValues = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandedAudioLevelIndicators)
};

/** The Multiband Compressor's editor: three knobs down the left ("Mid Mix", "Hi Mix", "Lo Ratio") and the banded
    threshold display beside them. */
class MBandCompressorUI : public ColorShiftingComponent
{
public:
    explicit MBandCompressorUI (MBandCompressorProcessor* processor);
    ~MBandCompressorUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    MBandCompressorProcessor* processor;
    std::unique_ptr<BandedAudioLevelIndicators> display;
    std::unique_ptr<VM_Slider> knob1, knob2, knob3;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorUI)
};

#pragma once

#include "modulation/WaveGenMod.h"
#include "modulation_ui/AutoModUI.h"
#include "ui/VM_Slider.h"
#include "ui/WaveGeneratorUI.h"

/** The LFO's editor: its waveform, whose pointer drags the rate ("Freq", x) and the depth ("Amp",
    y), over the "Freq", "Amp", "Skew" and "Phase" knobs with "Sync" and "Range" beside them. The
    panel sets the size. */
class WaveGenModUI : public AutoModUI
{
public:
    explicit WaveGenModUI (WaveGenMod* mod);
    ~WaveGenModUI() override;

    void paint (juce::Graphics&) override { refreshColors(); }
    void resized() override;

    VM_Slider freqSlider, ampSlider, skewSlider, phaseSlider, syncSlider, rangeSlider;
    /** Shares the LFO's generator, keeping it alive while the editor lives. */
    WaveGeneratorGraph waveGraph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};

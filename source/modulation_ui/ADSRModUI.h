#pragma once

#include "ui/RefreshClock.h"

#include "modulation/ADSRMod.h"
#include "modulation_ui/ADSR_UI.h"
#include "modulation_ui/AutoModUI.h"

/** The envelope modulator's editor: the envelope graph, the Attack, Decay, Sustain and Release knobs
    and the trigger threshold "Hit", which also shows the input level. The panel sets the size. */
class ADSRModUI : public AutoModUI
{
public:
    /** The trigger threshold: its height spans -60 dB to 0 dB; a bar shows the input level and a
        line the stored threshold. Only the user's clicks and drags set the threshold. */
    class TriggerLevel : public juce::Slider
    {
    public:
        explicit TriggerLevel (ADSRMod* mod);
        ~TriggerLevel() override;

        void paint (juce::Graphics& g) override;
        void valueChanged() override;
        /** The top of the input level's bar, in whole pixels from the top. */
        float barTop() const;

        ADSRMod* mod;
        /** Set while the user drags the slider: only then does a value change reach the modulator. */
        bool userDragging = false;
        /** The input level and threshold, looked at 20 times a second: a repaint only when one moved. */
        WatchedView watch;
    };

    explicit ADSRModUI (ADSRMod* mod);
    ~ADSRModUI() override;

    void enablementChanged() override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    ADSRMod* adsr;
    ADSR_GenGraph graph;
    VM_Slider attackSlider, decaySlider, sustainSlider, releaseSlider;
    TriggerLevel level;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};

/** A level in dB mapped onto 0..1 over -60..0 dB (0 for silence). */
float levelToProportion (float linearLevel);

#pragma once

#include "modulation/WaveGenMod.h"
#include "modulation_ui/AutoModUI.h"
#include "ui/VM_Slider.h"

/** The LFO's editor: its waveform, whose pointer drags the rate ("Freq", x) and the depth ("Amp",
    y), over the "Freq", "Amp", "Skew" and "Phase" knobs with "Sync" and "Range" beside them. The
    panel sets the size. */
class WaveGenModUI : public AutoModUI
{
public:
    /** One cycle of the generator's table with a marker at its current angle; a press or drag sets
        "Freq" from x and "Amp" from y, one host gesture per drag. */
    class WaveGraph : public SyncRepaintComponent
    {
    public:
        WaveGraph (juce::ReferenceCountedObjectPtr<WaveGenerator> g, MidiParam* x, MidiParam* y);
        ~WaveGraph() override;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

    private:
        void setFromMouse (const juce::MouseEvent& e);

        juce::ReferenceCountedObjectPtr<WaveGenerator> generator;
        juce::WeakReference<MidiParam> xParam, yParam;
        bool gesturing = false;
    };

    explicit WaveGenModUI (WaveGenMod* mod);
    ~WaveGenModUI() override;

    void paint (juce::Graphics&) override { refreshColors(); }
    void resized() override;

    VM_Slider freqSlider, ampSlider, skewSlider, phaseSlider, syncSlider, rangeSlider;
    WaveGraph waveGraph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};

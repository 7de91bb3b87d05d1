#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/ParameterReferencer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

class QuintaraSynthAP;

/** The panel of one of the synthesizer's three oscillators: wave selector with a stereo switch,
    volume and pan, tone, warp, phase and overtone depth, and the oscillator's pitch (semitones)
    split into three whole-number dials, octave, semitones and cents, which belong to the panel
    alone (not host parameters, not saved). Message thread only; the synth must outlive it. */
class OscillatorEditor : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    OscillatorEditor (QuintaraSynthAP* synth, int oscillator);
    ~OscillatorEditor() override;

    void setSelectedOsc (int oscillator);
    int getSelectedOsc() const noexcept { return selectedOsc; }
    /** Rebinds the widgets to the selected oscillator and mirrors its state. */
    void refreshUI();

    /** The pitch split into the dials' values, given what they show now. Cents are rounded to the
        nearest cent, so that a pitch set from a dial reads back as that dial's value. */
    struct PitchSplit
    {
        int octave = 0, semis = 0, cents = 0;
    };
    static PitchSplit splitPitch (float pitch, float currentOctave, float currentSemis, float currentCents);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* b) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr int firstVolumeIndex = 27, firstPanIndex = 30, firstPitchIndex = 33, firstToneIndex = 36,
                         firstWarpIndex = 39, firstPhaseIndex = 42, firstDepthIndex = 45;

    MidiParam octaveParam{"Octave", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam semisParam{"Semis", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam centsParam{"Cents", juce::NormalisableRange<float> (0.0f, 1.0f)};
    VM_Slider octaveDial{&octaveParam}, semisDial{&semisParam}, centsDial{&centsParam};
    WaveformComboBox waveSelector{"waveforms"};
    VM_Slider toneKnob, volumeFader, panSlider, warpKnob, phaseKnob, depthKnob;
    juce::TextButton stereoButton{"stereo"};
    int selectedOsc = 0;
    QuintaraSynthAP* synth = nullptr;

private:
    MidiParam* synthParam (int firstIndex) const;
    /** Binds the six knobs to the selected oscillator's parameters. */
    void bindKnobs();
    std::vector<float> readFollowed() const;
    /** Parameters whose change messages this panel follows, so that it stops following them all. */
    juce::Array<juce::WeakReference<MidiParam>> followed;

    /** A host sets values without a change message (on its audio thread, which must not post one): when the
        refresh clock finds that a host set any value, the panel looks whether one it mirrors (the pitch under
        the dials, the shape under the wave icons) moved, and mirrors it. */
    struct HostEdits : RefreshClock::Client
    {
        explicit HostEdits (OscillatorEditor& e) : owner (e) { startRefreshing(); }
        void refreshTick (double) override;
        OscillatorEditor& owner;
        uint32_t seen = MidiParam::getHostEditGeneration();
        /** The values of the followed parameters when the panel last mirrored them. */
        std::vector<float> mirrored;
    };
    HostEdits hostEdits{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscillatorEditor)
};

#pragma once

#include "modulation_ui/AutoModUI.h"
#include "modulation_ui/CurveEditor.h"

class MidiMod;

/** The editor of a processor's MIDI modulators: one source button per element of their array
    ("Velocity" ... "Release") and the response curve of the selected one. The buttons only choose
    which modulator is shown. An empty or foreign array shows an empty editor. */
class MidiModUI : public AutoModUI
{
public:
    using ModArray = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;

    explicit MidiModUI (ModArray* array);
    ~MidiModUI() override;

    /** Shows element i of the array when it is a MidiMod; the button states follow in every case. */
    void selectSource (int i);
    /** Sets each button on exactly when its index is the shown modulator's source. */
    void updateButtonStates();

    void paint (juce::Graphics&) override {}
    void resized() override;

    MidiMod* shownMod = nullptr;
    CurveEditor curveEditor;
    ModArray* modArray;
    juce::OwnedArray<juce::DrawableButton> sourceButtons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModUI)
};

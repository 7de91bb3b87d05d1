#pragma once

#include "modulation_ui/CurveEditor.h"

class AutoMod;
class MidiMod;

/**
    Editor of all MIDI modulators of the synthesizer's array: six source buttons ("Velocity" to "Release"), lit by
    the midiType of the modulator shown, and a curve editor on that modulator's curve. Pressing a button shows the
    first modulator of the array that stands for that source.
*/
class MidiModUI : public juce::Component, private juce::Timer
{
public:
    using ModArray = juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>;

    explicit MidiModUI (ModArray* array);
    ~MidiModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Shows the first modulator of the array whose source is sourceType; returns false when there is none. */
    bool showSource (int sourceType);

    MidiMod* getShownModulator() const;
    juce::ToggleButton& getSourceButton (int sourceType) { return *sourceButtons[sourceType]; }
    CurveEditor* getCurveEditor() const { return curveEditor.get(); }

private:
    void timerCallback() override;
    void show (MidiMod* m);
    void updateButtons();

    ModArray* modArray;
    juce::ReferenceCountedObjectPtr<AutoMod> shown; // keeps the shown modulator (and its curve) alive
    std::unique_ptr<CurveEditor> curveEditor;
    juce::OwnedArray<juce::ToggleButton> sourceButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModUI)
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

/** One learned MIDI message: what a control answers to, the device it came from and the value
    read from it when it was learned. */
class MidiMessageParsed
{
public:
    MidiMessageParsed() = default;
    /** An endless-encoder entry for a controller number on channel 1. */
    MidiMessageParsed (int controllerNumber, juce::String deviceName);
    /** From a message of an input (null for none); controller values below 4 read as 0. */
    MidiMessageParsed (const juce::MidiMessage& m, juce::MidiInput* input);
    /** From a message of a named device. */
    MidiMessageParsed (const juce::MidiMessage& m, juce::String deviceName);

    /** "NoteOn", "Control", "Program", "PitchWheel" or empty. */
    juce::String getType() const;
    /** Re-reads value from a message; controller values below 3 read as 0. */
    void setValueFromIncomingMidi (const juce::MidiMessage& m);

    /** Notes match by channel and number (on and off alike); other messages by their first two
        bytes, or by all bytes when compareAllBytes is set. */
    bool isEqualTo (const juce::MidiMessage& m, bool compareAllBytes) const;
    /** Same message, and the same device unless this entry has none. */
    bool isEqualTo (const MidiMessageParsed& other) const;

    /** The value rule: controller value, note-on velocity 0..1, program number, or the pitch
        wheel's position / 16129; a controller value below threshold reads as 0. */
    static float readValue (const juce::MidiMessage& m, int controllerThreshold);

    juce::String device;
    juce::MidiMessage message;
    int deviceMode = 0;
    float value = 0.0f;
    float lastValue = -1.0f;
    bool fine = false;
    bool encoder = false;
};

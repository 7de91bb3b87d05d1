/*
 * Turns a MIDI message into a stored entry with a number, and decides whether another message is
 * the same one. Both constructors that take a message and the later update go through readValue,
 * differing only in the controller threshold. Matching never looks at that number, only at the
 * message and, between two entries, the device.
 */
#include "shared/MidiMessageParsed.h"

MidiMessageParsed::MidiMessageParsed (int controllerNumber, juce::String deviceName)
    : device (deviceName)
    , message (juce::MidiMessage::controllerEvent (1, juce::jlimit (0, 127, controllerNumber), 0))
    , encoder (true)
{
}

MidiMessageParsed::MidiMessageParsed (const juce::MidiMessage& m, juce::MidiInput* input)
    : device (input != nullptr ? input->getDeviceInfo().name : juce::String())
    , message (m)
    , value (readValue (m, 4))
{
}

MidiMessageParsed::MidiMessageParsed (const juce::MidiMessage& m, juce::String deviceName)
    : device (deviceName)
    , message (m)
    , value (readValue (m, 0))
{
}

// The scale depends on the type: a controller at 64 gives 64.0, a note-on at velocity 127 gives
// 1.0, and a note-off falls through to 0.
float MidiMessageParsed::readValue (const juce::MidiMessage& m, int controllerThreshold)
{
    if (m.isController())
    {
        const auto v = m.getControllerValue();
        return v < controllerThreshold ? 0.0f : (float) v;
    }
    if (m.isNoteOn())
        return m.getFloatVelocity();
    if (m.isProgramChange())
        return (float) m.getProgramChangeNumber();
    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;
    return 0.0f;
}

juce::String MidiMessageParsed::getType() const
{
    if (message.isNoteOnOrOff())
        return "NoteOn";
    if (message.isController())
        return "Control";
    if (message.isProgramChange())
        return "Program";
    if (message.isPitchWheel())
        return "PitchWheel";
    return {};
}

void MidiMessageParsed::setValueFromIncomingMidi (const juce::MidiMessage& m)
{
    value = readValue (m, 3);
}

bool MidiMessageParsed::isEqualTo (const juce::MidiMessage& m, bool compareAllBytes) const
{
    const auto size = message.getRawDataSize();
    // Equal sizes also keep the byte loop below inside both messages.
    if (size != m.getRawDataSize())
        return false;

    if (message.isNoteOnOrOff() && m.isNoteOnOrOff())
        return message.getChannel() == m.getChannel() && message.getNoteNumber() == m.getNoteNumber();

    // Two bytes cover status with channel and controller number, so controller 7 at 20 matches
    // controller 7 at 90.
    const auto count = compareAllBytes ? size : juce::jmin (2, size);
    const auto* a = message.getRawData();
    const auto* b = m.getRawData();
    for (int i = 0; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool MidiMessageParsed::isEqualTo (const MidiMessageParsed& other) const
{
    // One-sided: an entry without a device matches one that has a device, but not the reverse.
    return isEqualTo (other.message, false) && (device.isEmpty() || device == other.device);
}

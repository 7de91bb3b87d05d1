/*
 * Scales the audio in place by one gain parameter, and saves and restores all the parameter values
 * together with a note text. The order in which the constructor adds the parameters is also the
 * order of the values in the saved state, so the constructor and both state methods must change
 * together. The switch and the knobs never touch the sound: they are there as values to be moved,
 * saved and restored.
 */
#include "TestGainPlugin.h"

namespace
{
juce::String wholeNumberText (float value, int)
{
    return juce::String (juce::roundToInt (value));
}
} // namespace

TestGainPlugin::TestGainPlugin()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // 20 log10 (0.5): the default halves the signal exactly.
    const auto halfGainDb = juce::Decibels::gainToDecibels (0.5f);
    // The processor owns what addParameter takes; the member pointers only observe. The default
    // normalises to (-6.02 + 12) / 24, about 0.249.
    addParameter (gain = new juce::AudioParameterFloat (
                      juce::ParameterID ("gain", 1), "Gain", juce::NormalisableRange<float> (-12.0f, 12.0f), halfGainDb,
                      juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
                          [] (float v, int) { return juce::String (v, 2); })));
    addParameter (toggle = new juce::AudioParameterBool (juce::ParameterID ("switch", 1), "Switch", false));

    for (int i = 0; i < numKnobs; ++i)
    {
        auto* knob = new juce::AudioParameterFloat (
            juce::ParameterID ("knob" + juce::String (i + 2), 1), "Knob " + juce::String (i + 2),
            juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (wholeNumberText));
        knobs.add (knob);
        addParameter (knob);
    }
}

bool TestGainPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Processing works in place, so an enabled input must match the output: stereo into mono is
    // refused.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return (in == out || in.isDisabled()) &&
           (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void TestGainPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.applyGain (juce::Decibels::decibelsToGain (gain->get(), -1000.0f));
}

void TestGainPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream out (destData, false);
    out.writeInt ((int) stateMagic);
    out.writeInt (getParameters().size());
    for (auto* p : getParameters())
        out.writeFloat (p->getValue());
    out.writeString (note);
}

void TestGainPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    juce::MemoryInputStream in (data, (size_t) juce::jmax (0, sizeInBytes), false);
    // The magic word and the count take 8 bytes; a shorter block is rejected before anything is
    // read.
    if (sizeInBytes < 8 || (juce::uint32) in.readInt() != stateMagic)
        return;

    const auto count = in.readInt();
    const auto& parameters = getParameters();
    for (int i = 0; i < count && !in.isExhausted(); ++i)
    {
        const auto v = in.readFloat();
        // Values beyond the known parameters are still read, which keeps the stream in step for
        // the note, but they are dropped here, as are non-finite ones.
        if (auto* p = parameters[i]; p != nullptr && std::isfinite (v))
            p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, v));
    }
    note = in.readString();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestGainPlugin();
}

#include "effects/character/Gater.h"
#include "effects/character/GaterUI.h"

#include "effects/character/MeasureStorage.h"

#include <juce_gui_basics/juce_gui_basics.h>

GaterProcessor::GaterProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    mixParam.updateValue (1.0f, true, 0.0);

    params.add (new MidiParam ("Attack", envelope.attackParam));
    params.add (new MidiParam ("Release", envelope.releaseParam));

    // After the attack the gate goes straight to its sustain level.
    envelope.decayEnabled = false;
    envelope.refreshAllParams();
    envelope.sendChangeMessage();

    initParams();
}

GaterProcessor::~GaterProcessor() = default;

int GaterProcessor::stepOf (double ppq) noexcept
{
    if (! std::isfinite (ppq) || std::abs (ppq) > 1.0e9)
        return 0;
    return (int) ((long long) (ppq * 4.0) % 16);
}

void GaterProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    setPlayConfigDetails (2, 2, rate, maxBlock);
    envelope.setSampleRate ((int) rate);
    gateNode.prepare (rate);
    // The envelope is read once a block: the gain stage glides from one reading to the next over a block.
    gateNode.setFadeSpeed ((float) (1000.0 * juce::jmax (1, maxBlock) / rate));
}

void GaterProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Always fully wet. Set quietly: the audio thread tells no one, and the host sees the value it
    // asked for once the message thread next reads it.
    if (mixParam.getValue() != 1.0f)
        mixParam.updateValue (1.0f, false, 0.0);

    envelope.refreshTimes();

    const auto ppq = MeasureClock::read (getPlayHead(), getInstancePlayHead()).getPpqPosition();
    const double p = ppq.orFallback (0.0);

    const int s = ppq ? stepOf (p) : 0;
    const int q = stepOf (lastBeatPosition);
    if (s != q)
    {
        if (sequencer.drawStep (s))
            envelope.startPlaying (true);
        else
            envelope.stopPlaying (true);
    }
    lastBeatPosition = ppq ? p : 0.0;

    // The envelope's level spans the gain stage's whole range linearly: silence -80 dB, peak +6 dB.
    const float level = juce::jlimit (0.0f, 1.0f, envelope.getValueAfter (buffer.getNumSamples()));
    auto& volume = gateNode.volume;
    // The range as last published: a restore on another thread may be replacing it while this block runs.
    const float position = volume.getParam()->readMapping (
        [level] (const ParameterValueObject::Mapping& map)
        {
            const auto& range = map.widest;
            return range.convertTo0to1 (range.snapToLegalValue (range.start + level * (range.end - range.start)));
        });
    volume.updateValue (position, false, 0.0);

    gateNode.calculateCurrentVolume();
    gateNode.processAudio (buffer);
}

void GaterProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
}

void GaterProcessor::loadScene (juce::ValueTree tree)
{
    sequencer.loadScene (tree);
}

void GaterProcessor::saveScene (juce::ValueTree tree)
{
    sequencer.saveScene (tree);
}

juce::Component* GaterProcessor::createNativeUI()
{
    return new GaterMachineUI (this);
}

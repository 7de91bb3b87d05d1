#pragma once

// A voice in a plain MPE synthesiser with its own modulator lists, as the synthesizer builds them: a blank slot 0,
// the amplitude envelope in slot 1 driving "Voice Gain", and the six MIDI modulators.

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "modulation/ADSRMod.h"
#include "modulation/MidiMod.h"
#include "support/MessagePump.h"
#include "support/SignalProbes.h"
#include "synth/AddSynthVoice.h"

#include <cmath>
#include <limits>
#include <memory>

namespace quintara::test
{
/** Gives tests the synthesiser's voice operations. */
struct VoiceTestSynth : public juce::MPESynthesiser
{
    using juce::MPESynthesiser::startVoice;
    using juce::MPESynthesiser::stopVoice;
};

/** A held note at the centre of its pitch bend: JUCE's MPENote leaves its total bend in semitones unset,
    which a voice would read as whatever the memory held. */
inline juce::MPENote heldNote (int channel, int noteNumber, juce::MPEValue velocity)
{
    juce::MPENote note (channel, noteNumber, velocity, juce::MPEValue::centreValue(), juce::MPEValue::centreValue(),
                        juce::MPEValue::centreValue());
    note.totalPitchbendInSemitones = 0.0;
    return note;
}

struct VoiceRig
{
    explicit VoiceRig (double rate = 48000.0, std::unique_ptr<VoiceTestSynth> synthToUse = std::make_unique<VoiceTestSynth>())
        : sampleRate (rate)
        , synth (std::move (synthToUse))
    {
        constexpr int hostBlock = 512;
        sharedData->setAudioSetup (rate, hostBlock);

        mods.add (new AutoMod());
        envelope = new ADSRMod();
        mods.add (envelope.get());
        for (int source = MidiMod::Velocity; source <= MidiMod::Release; ++source)
            midiMods.add (new MidiMod ((MidiMod::MidiType) source, &midiMods));

        voice = new AddSynthVoice();
        synth->addVoice (voice);
        synth->enableLegacyMode (2);
        voice->syncModulators (&mods);
        voice->syncMidiModulators (&midiMods);

        // The synthesizer's "Voice Gain" range, driven by the envelope at depth 1.
        auto* gain = voice->getMidiParam (AddSynthVoice::voiceGainIndex);
        gain->setRange (-120.0f, 0.0f);
        gain->setSkewFactorFromMidPoint (-24.0);
        gain->getParam()->setModScalar (AddSynthVoice::amplitudeEnvelopeSlot, 1.0f);

        envelope->setSampleRate ((int) rate);
        envelope->setAttack (2.0f);
        envelope->setDecay (5.0f);
        envelope->setSustain (1.0f);
        envelope->setRelease (20.0f);

        synth->setCurrentPlaybackSampleRate (rate);
        EXPECT_TRUE (tablesReady());
    }

    bool tablesReady()
    {
        return pumpUntil (
            [this]
            {
                for (auto& osc : voice->oscillators)
                    if (! osc->renderer.isReady())
                        return false;
                return true;
            },
            20000);
    }

    /** Oscillator 1 silent, 2 and 3 sines: the voice plays a pure tone at the note's pitch. */
    void playSinesOnly() { voice->oscillators[0]->volume = 0.0f; }

    void useMpe()
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (15, 48, 2);
        synth->setZoneLayout (layout);
    }

    void setPlain (int index, float start, float end, float value)
    {
        auto* p = voice->getMidiParam (index);
        p->setRange (start, end);
        p->setParamValue (value);
    }

    /** Renders `seconds` of audio in blocks, with MIDI at sample positions from its start; checks every sample. */
    juce::AudioBuffer<float> render (double seconds, int block, const juce::MidiBuffer& midi = {})
    {
        const int total = (int) std::lround (seconds * sampleRate);
        juce::AudioBuffer<float> out (2, total);
        out.clear();
        juce::MidiBuffer blockMidi;
        for (int start = 0; start < total; start += block)
        {
            const int n = juce::jmin (block, total - start);
            blockMidi.clear();
            blockMidi.addEvents (midi, start, n, -start);
            juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, n);
            synth->renderNextBlock (piece, blockMidi, 0, n);
        }
        checkSamples (out);
        return out;
    }

    static void checkSamples (const juce::AudioBuffer<float>& buffer)
    {
        int bad = 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (c, i);
                if (! std::isfinite (x) || (x != 0.0f && std::abs (x) < std::numeric_limits<float>::min()))
                    ++bad;
            }
        EXPECT_EQ (bad, 0) << "samples that are not finite or are subnormal";
    }

    double sampleRate;
    juce::SharedResourcePointer<MySharedData> sharedData;
    AddSynthVoice::ModList mods, midiMods;
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope;
    std::unique_ptr<VoiceTestSynth> synth; // owns the voice
    AddSynthVoice* voice = nullptr;
};

/** The frequency of the strongest component of channel 0 from `start` (Hann window, 2^14 points, parabolic
    interpolation between bins). */
inline double peakFrequency (const juce::AudioBuffer<float>& buffer, int start, double sampleRate)
{
    return quintara::test::strongestPartialHz (buffer.getReadPointer (0) + start, buffer.getNumSamples() - start,
                                               sampleRate, 14);
}

/** Mean frequency over a stretch of channel 0 from its rising zero crossings (for short windows). */
inline double crossingFrequency (const juce::AudioBuffer<float>& buffer, int start, int length, double sampleRate)
{
    const float* x = buffer.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < start + length; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings >= 2 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

inline double rmsOf (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    return std::sqrt (sum / juce::jmax (1, length));
}
} // namespace quintara::test

#pragma once

#include "shared/ParameterReferencer.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Runs fn on consecutive pieces of the buffer of at most maxPiece samples each (views, no copies), so
    that a block longer than the buffers were prepared for is processed without allocating. */
template <typename Fn>
void forEachPiece (juce::AudioBuffer<float>& buffer, int maxPiece, Fn&& fn)
{
    const int n = buffer.getNumSamples();
    if (n <= maxPiece || maxPiece < 1)
    {
        fn (buffer);
        return;
    }
    for (int start = 0; start < n; start += maxPiece)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (maxPiece, n - start));
        fn (piece);
    }
}

/** A second handle on another parameter's value (value, units, ranges and quantisation shared): it keeps
    the other's identifier ("invalid" when that has none) and shows its own name when one is given. */
inline MidiParam* shareParam (MidiParam& other, const juce::String& displayName = {})
{
    auto* p = new MidiParam (juce::String(), other);
    if (displayName.isNotEmpty())
        p->setName (displayName);
    return p;
}

/** A second handle on an LFO's rate, shown "Freq", that starts tempo-synced: free it runs from 0.1 to
    10 Hz, and it is put on the "common" beat grid over the given range of cycle lengths in measures. */
template <typename Lfo>
MidiParam* shareTempoSyncedRate (Lfo& lfo, juce::NormalisableRange<float> measures)
{
    auto* freq = shareParam (lfo.parameter (Lfo::freqIndex), "Freq");
    freq->setUnits ("Hz");
    freq->setRange (0.1f, 10.0f);
    freq->updateValue (0.1f, true, 0.0);
    freq->setQProps (QuantizeType::Beat, measures, 0, true);
    freq->setBeatQuant (BeatQuantizations::common);
    return freq;
}

/** The stand-in for an effect's own editor until it is built: an empty panel of the editor's size. */
inline juce::Component* createPlainEditor (const juce::String& name, int width, int height)
{
    auto* ui = new juce::Component (name);
    ui->setSize (width, height);
    return ui;
}

/** Sends every tenth sample of a block to a pair of scope queues, one sample per write: the samples at
    phase, phase + 10, ... while a whole step of ten remains. Returns the phase for the next block. */
template <typename Queue>
int feedScopeQueues (Queue& left, Queue& right, const float* l, const float* r, int numSamples, int phase)
{
    if (numSamples - phase >= 10)
        for (int j = 0; j < (numSamples - phase) / 10; ++j)
        {
            left.writeTo (l + phase + 10 * j, 1);
            right.writeTo (r + phase + 10 * j, 1);
        }
    return (phase + numSamples) % 10;
}

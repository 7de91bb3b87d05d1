#pragma once

#include "dsp/BufferSlices.h"
#include "host/InternalPlugin.h"
#include "shared/ParameterReferencer.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

/** Sends every tenth sample of a block to a pair of scope queues: the samples at phase, phase + 10, ... while a
    whole step of ten remains, in that order. Returns the phase for the next block. They are gathered and written
    a few dozen at a time (each write takes the queue's positions once); a full queue keeps the first that fit and
    drops the rest, as it would one sample at a time. */
template <typename Queue>
int feedScopeQueues (Queue& left, Queue& right, const float* l, const float* r, int numSamples, int phase)
{
    constexpr int gathered = 64;
    float leftRun[gathered], rightRun[gathered];
    // A run as long as a queue would keep only its newest samples: such tiny queues take one at a time.
    const int run = juce::jlimit (1, gathered, juce::jmin (left.getTotalSize(), right.getTotalSize()) - 1);
    const int steps = numSamples - phase >= 10 ? (numSamples - phase) / 10 : 0;
    for (int j = 0; j < steps;)
    {
        const int count = juce::jmin (run, steps - j);
        for (int k = 0; k < count; ++k)
        {
            leftRun[k] = l[phase + 10 * (j + k)];
            rightRun[k] = r[phase + 10 * (j + k)];
        }
        left.writeTo (leftRun, count);
        right.writeTo (rightRun, count);
        j += count;
    }
    return (phase + numSamples) % 10;
}

/** Moves numSamples between a circular buffer and a linear one, for the channels both have, under a gain
    running linearly from g0 (sample 0) to g1 (reached after the last sample). With toRing the linear
    buffer goes into the ring at position, otherwise the ring at position goes into the linear buffer; with
    add the samples are added, otherwise they replace what was there. The position is taken modulo the
    ring's length (negative positions included); the linear buffer is always used from its sample 0. */
inline void transferRing (juce::AudioBuffer<float>& ring, int position, juce::AudioBuffer<float>& linear, int numSamples,
                          float g0, float g1, bool toRing, bool add)
{
    const int length = ring.getNumSamples();
    numSamples = juce::jmin (numSamples, linear.getNumSamples());
    if (length <= 0 || numSamples <= 0)
        return;
    position %= length;
    if (position < 0)
        position += length;

    const int channels = juce::jmin (ring.getNumChannels(), linear.getNumChannels());
    const float step = (g1 - g0) / (float) numSamples;
    for (int c = 0; c < channels; ++c)
    {
        float* r = ring.getWritePointer (c);
        float* l = linear.getWritePointer (c);
        for (int done = 0, at = position; done < numSamples;)
        {
            const int run = juce::jmin (numSamples - done, length - at);
            float* dest = toRing ? r + at : l + done;
            const float* src = toRing ? l + done : r + at;
            if (step == 0.0f)
            {
                if (add)
                    juce::FloatVectorOperations::addWithMultiply (dest, src, g0, run);
                else if (g0 == 1.0f)
                    juce::FloatVectorOperations::copy (dest, src, run);
                else
                    juce::FloatVectorOperations::copyWithMultiply (dest, src, g0, run);
            }
            else
            {
                const float start = g0 + step * (float) done;
                for (int i = 0; i < run; ++i)
                    dest[i] = (add ? dest[i] : 0.0f) + src[i] * (start + step * (float) i);
            }
            done += run;
            at = 0;
        }
    }
}


/** Writes an embedded processor's whole state into the child of tree named after it. Unlike
    `InternalPlugin::saveToTree` it leaves tree's own properties alone: they are the owner's (its modulator
    count among them), and an embedded processor has no preset metadata worth keeping. */
inline void saveMemberState (InternalPlugin& member, juce::ValueTree tree)
{
    if (! tree.isValid())
        return;
    const auto state = member.SaveVar (false);
    tree.getOrCreateChildWithName (state.getType(), nullptr).copyPropertiesAndChildrenFrom (state, nullptr);
}

/** Restores an embedded processor from the child of tree named after it (on the calling thread, as
    `InternalPlugin::loadFromTree` does). Only that child is handed on, so the owner's properties never
    become the member's metadata (which a later save would copy back over the owner's). */
inline void loadMemberState (InternalPlugin& member, const juce::ValueTree& tree)
{
    juce::ValueTree holder ("member");
    const auto state = tree.getChildWithName (member.getPlugID());
    if (state.isValid())
        holder.appendChild (state.createCopy(), nullptr);
    member.loadFromTree (holder);
}

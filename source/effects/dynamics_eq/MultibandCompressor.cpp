/*
 * Compresses a signal in three frequency groups and adds them up again. For each block the input
 * is copied, the splitter's crossovers are moved on, and every group is filtered from its own
 * copy, compressed, delayed to match the slowest group and summed into the output. The splitter
 * serves only for its filters: its gains, its mix and its own block processing are not used here.
 * The compressors keep the actual parameters, which this processor exposes again under band names.
 */
#include "effects/dynamics_eq/MultibandCompressor.h"
#include "dsp/TouchedBuffer.h"

#include "effects/dynamics_eq/MBandCompressorUI.h"

#include "dsp/BufferSlices.h"

#include <cmath>

namespace
{
/** Longest lookahead of a compressor in seconds, with room to spare, for the alignment rings. */
constexpr double alignmentSeconds = 0.011;
} // namespace

MBandCompressorProcessor::MBandCompressorProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;

    // The casts give the list one common element type; the four members are of two different
    // classes.
    for (auto* member : {static_cast<InternalPlugin*> (&compressorA), static_cast<InternalPlugin*> (&compressorB),
                         static_cast<InternalPlugin*> (&compressorC), static_cast<InternalPlugin*> (&bandSplitter)})
    {
        // The members' levels are shown nowhere: only this processor's own nodes meter.
        member->loadsDefaultPreset = false;
        member->inNode.setMetering (false);
        member->outNode.setMetering (false);
    }

    for (auto* compressor : {&compressorA, &compressorB, &compressorC})
    {
        // Each group is mixed with its own uncompressed signal by its compressor's "Mix"; the detector equaliser
        // has no control here and stays out of the way.
        compressor->appliesOwnMix = true;
        compressor->detectorEQ.enabledParam.setParamValue (0.0f);
    }

    // The new parameter is built on the source it stands for. Its identifier has underscores while
    // the shown name keeps its spaces: "Lo Threshold" is identified as "Lo_Threshold".
    auto handle = [this] (const juce::String& name, MidiParam& source)
    {
        params.add (new MidiParam (name.replaceCharacter (' ', '_'), source))->setName (name);
    };

    // The order of the handle calls sets the parameter indices: three mixes, then seven controls
    // for each group, in the order low, middle, high. "Mid Ratio" is therefore 3 + 7 + 1 = 11.
    // Reordering would move every index after it.
    handle ("Lo Mix", *compressorC.params[CompressorProcessor::mixIndex]);
    handle ("Mid Mix", *compressorB.params[CompressorProcessor::mixIndex]);
    handle ("Hi Mix", *compressorA.params[CompressorProcessor::mixIndex]);

    struct Control
    {
        const char* name;
        int index;
    };
    constexpr Control controls[] = {{"Threshold", CompressorProcessor::thresholdIndex},
                                    {"Ratio", CompressorProcessor::ratioIndex},
                                    {"Attack", CompressorProcessor::attackIndex},
                                    {"Release", CompressorProcessor::releaseIndex},
                                    {"Lookahead", CompressorProcessor::lookaheadIndex},
                                    {"Gain", CompressorProcessor::postGainIndex},
                                    {"Knee", CompressorProcessor::kneeIndex}};

    for (int group = 0; group < numGroups; ++group)
    {
        const juce::String band = group == 0 ? "Lo" : group == 1 ? "Mid" : "Hi";
        auto& compressor = compressorOf (group);
        for (const auto& control : controls)
            handle (band + " " + control.name, *compressor.params[control.index]);
    }

    initParams();
}

MBandCompressorProcessor::~MBandCompressorProcessor() = default;

// The letters run against the frequency order, so code that walks the groups should go through
// this mapping. Any index other than 0 or 1 gives compressor A.
CompressorProcessor& MBandCompressorProcessor::compressorOf (int group) noexcept
{
    return group == 0 ? compressorC : group == 1 ? compressorB : compressorA;
}

juce::Component* MBandCompressorProcessor::createNativeUI()
{
    auto* ui = new MBandCompressorUI (this);
    ui->setSize (400, 200);
    return ui;
}

void MBandCompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    for (auto* compressor : {&compressorA, &compressorB, &compressorC})
        compressor->setPlayHead (newPlayHead);
    bandSplitter.setPlayHead (newPlayHead);
}

void MBandCompressorProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);

    const int length = juce::jmax (1, block);
    for (auto* b : {&workBuffer1, &workBuffer2, &inputCopy})
        b->setSize (2, length, false, true, true);

    for (auto* member : {static_cast<InternalPlugin*> (&compressorA), static_cast<InternalPlugin*> (&compressorB),
                         static_cast<InternalPlugin*> (&compressorC), static_cast<InternalPlugin*> (&bandSplitter)})
        member->prepareToPlay (rate, block);

    // A block is written before the delayed one is read, so the ring has to hold the longest delay
    // and a full block together. At 44.1 kHz with blocks of 512 that is 486 + 512 + 1 = 999
    // samples.
    const int ringLength = (int) std::ceil (rate * alignmentSeconds) + length + 1;
    for (auto& alignment : alignments)
    {
        alignment.ring.setSize (2, ringLength);
        // Emptied on each prepare, so a delayed group starts with silence and not with audio from
        // an earlier run.
        clearTouchingEveryPage (alignment.ring);
        alignment.writePos = 0;
    }

    latencyReporter.request (longestLookahead());
}

int MBandCompressorProcessor::longestLookahead() const
{
    return juce::jmax (compressorA.getLookaheadSamples(), compressorB.getLookaheadSamples(),
                       compressorC.getLookaheadSamples());
}

void MBandCompressorProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    // Parameters can change before a sample rate is set, when a lookahead has no length in samples
    // yet; prepareToPlay_internal makes the request in that case.
    if (sharedData->getSampleRate() > 0.0)
        latencyReporter.request (longestLookahead());
}

void MBandCompressorProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return;

    // Blocks longer than prepared (a direct call) are run in pieces, so nothing is allocated.
    const int longest = inputCopy.getNumSamples();
    if (longest <= 0)
        return;
    if (processInPieces (buffer, longest, [&] (juce::AudioBuffer<float>& piece) { processBlock_internal (piece, midi); }))
        return;

    // These only refer to the first n samples of the prepared buffers, with no allocation. The
    // input needs a copy of its own because the first group overwrites the buffer while the others
    // still have to be split from it.
    juce::AudioBuffer<float> input (inputCopy.getArrayOfWritePointers(), 2, 0, n);
    juce::AudioBuffer<float> group (workBuffer1.getArrayOfWritePointers(), 2, 0, n);
    juce::AudioBuffer<float> second (workBuffer2.getArrayOfWritePointers(), 2, 0, n);
    input.copyFrom (0, 0, buffer, 0, 0, n);
    input.copyFrom (1, 0, buffer, 1 % channels, 0, n);

    // Once per block and before any filterBand call, so that all groups are split at the same
    // crossovers. Nothing else moves the splitter's glides here.
    bandSplitter.updateCrossovers (n);

    // Listed by group, low to high, in the same order as compressorOf; the delay of group g is
    // looked up by that index below.
    const int delays[numGroups] = {compressorC.getLookaheadSamples(), compressorB.getLookaheadSamples(),
                                   compressorA.getLookaheadSamples()};
    const int longestDelay = juce::jmax (delays[0], delays[1], delays[2]);
    latencyReporter.request (longestDelay);

    for (int g = 0; g < numGroups; ++g)
    {
        group.makeCopyOf (input, true);
        if (g == 1)
        {
            // The middle group: the "Mid" and "Mid Hi" bands together.
            second.makeCopyOf (input, true);
            bandSplitter.filterBand (1, group);
            bandSplitter.filterBand (2, second);
            group.addFrom (0, 0, second, 0, 0, n);
            group.addFrom (1, 0, second, 1, 0, n);
        }
        else
        {
            // Group 0 is band 0 and group 2 is band 3; bands 1 and 2 were joined above.
            bandSplitter.filterBand (g == 0 ? 0 : 3, group);
        }

        compressorOf (g).processBlock (group, midi);

        // Line the group up with the one of the longest lookahead.
        auto& alignment = alignments[(size_t) g];
        const int ringLength = alignment.ring.getNumSamples();
        // Lookaheads of 0, 96 and 240 samples give extra delays of 240, 144 and 0. The upper limit
        // keeps the n samples read from running past the newest ones into the oldest.
        const int extra = juce::jlimit (0, juce::jmax (0, ringLength - n), longestDelay - delays[g]);
        // Written even when no delay is needed, so the ring already holds recent audio when a
        // change of lookahead calls for one. It also precedes the read, since a delay shorter than
        // the block reaches into this block's samples.
        CopyToCircularBuffer (&alignment.ring, alignment.writePos, &group, 1.0f, 1.0f);
        // Adding ringLength keeps the position from going negative: with writePos 10, a delay of
        // 240 and a ring of 999, reading starts at 769.
        if (extra > 0)
            CopyFromCircularBuffer (&group, &alignment.ring, (alignment.writePos + ringLength - extra) % ringLength, 1.0f, 1.0f);
        alignment.writePos = (alignment.writePos + n) % ringLength;

        for (int c = 0; c < juce::jmin (2, channels); ++c)
        {
            // The first group replaces the input and the others add to it, so group 0 must stay
            // first in the loop.
            if (g == 0)
                buffer.copyFrom (c, 0, group, c, 0, n);
            else
                buffer.addFrom (c, 0, group, c, 0, n);
        }
    }
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/MultiBandEQ.h"

/**
    The multiband compressor (internal effect type 3, "Multiband Compressor"): the MultiBand EQ's crossovers split
    a block into a low group (its "Low" band), a middle group ("Mid" and "Mid Hi") and a high group ("Hi");
    compressor C, B and A compress them and the groups are added back together. Its 24 parameters are second
    handles on the compressors' controls, with band names of their own and identifiers that keep the three bands
    apart in a saved state; "Lo Mix", "Mid Mix" and "Hi Mix" set how much of each compressed group replaces the
    group itself.

    Threads: the audio thread owns the members' processing and the band buffers; the host latency follows the
    longest lookahead of the three compressors, the other groups being delayed to line up with it.
*/
class MBandCompressorProcessor : public InternalPlugin
{
public:
    static constexpr int internalType = 3;
    static constexpr int numGroups = 3;
    static constexpr int paramsPerBand = 7;

    MBandCompressorProcessor();
    ~MBandCompressorProcessor() override;

    const juce::String getName() const override { return "Multiband Compressor"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    juce::Component* createNativeUI() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

    void parameterValueChanged (int index, float value) override;
    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The compressor of a group: 0 low (C), 1 middle (B), 2 high (A). */
    CompressorProcessor& compressorOf (int group) noexcept;

    CompressorProcessor compressorA, compressorB, compressorC;
    MultiBandEQProcessor bandSplitter;
    juce::AudioBuffer<float> workBuffer1, workBuffer2;

private:
    int longestLookahead() const;

    /** Delays a group by the difference between the longest lookahead and its own. */
    struct Alignment
    {
        juce::AudioBuffer<float> ring;
        int writePos = 0;
    };

    juce::AudioBuffer<float> inputCopy;
    std::array<Alignment, numGroups> alignments;
    LatencyReporter latencyReporter{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorProcessor)
};

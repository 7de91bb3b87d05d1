#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "host/InternalPlugin.h"

/**
    "Zidarer" (type 41): a 31-band graphic equaliser (an embedded Graphic Equalizer, its "Q" and band gains shown
    here), then on "Limit" a saturating limiter, tanh(x) / tanh(1) followed by 1.5 (y - y^3 / 3), and on "Filter" a
    second-order 8 kHz low-pass. It also holds a compressor that is prepared and kept in its state for its editor,
    but no audio runs through it.

    Threads: everything runs on the audio thread under the callback lock; the two switches are read once per
    block, so they change at block boundaries.
*/
class ZidarerProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 41;
    static constexpr int numBands = 31;
    static constexpr double lowPassHz = 8000.0;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        limitIndex,
        qIndex,
        filterIndex,
        firstBandIndex,
        numParameters = firstBandIndex + numBands
    };

    ZidarerProcessor();
    ~ZidarerProcessor() override;

    const juce::String getName() const override { return "Zidarer"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The limiter's curve for one sample: 1 stays 1, larger samples fall back towards 0.8377. */
    static float limit (float x) noexcept;

    GraphicEQProcessor graphicEQ{numBands};
    CompressorProcessor compressor;
    juce::AudioBuffer<float> mainBuffer;
    std::array<juce::IIRFilter, 2> lowPass;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool limiting, bool filtering);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZidarerProcessor)
};

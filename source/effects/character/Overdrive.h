#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

#include "dsp/ChebychevShaper.h"
#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/MultiBandEQ.h"
#include "host/InternalPlugin.h"

/**
    "Vovizezuz 5" (type 18), the distortion: "Pre Gain", a soft saturation ("Fatten"), the second to fifth
    harmonics of the signal added at the levels "Dist B" to "Dist E" (each from its own Chebyshev shaper, run at
    four times the rate), a 5 Hz high-pass against the offset the even harmonics leave, then a four-band
    equaliser and a compressor (embedded processors, of which only the band gains, "Threshold" and "Ratio" are
    shown) and "Post Gain".

    Threads: everything runs on the audio thread under the callback lock; parameters are read once per block and
    the saturation amount and harmonic levels glide over 5 ms, so a change never jumps inside a block.
*/
class OverdriveProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 18;
    static constexpr int numHarmonics = 4;
    /** Greatest "Fatten" slope at zero: (1 + w) x / (1 + w |x|) with w = maxFatten × amount. */
    static constexpr float maxFatten = 12.0f;
    static constexpr double highPassHz = 5.0;
    static constexpr double rampSeconds = 0.005;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        preGainIndex,
        fattenIndex,
        distBIndex,
        distCIndex,
        distDIndex,
        distEIndex,
        loIndex,
        midIndex,
        midHiIndex,
        hiIndex,
        thresholdIndex,
        ratioIndex,
        postGainIndex,
        numParameters
    };

    OverdriveProcessor();
    ~OverdriveProcessor() override;

    const juce::String getName() const override { return "Vovizezuz 5"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The soft saturation of one sample with slope 1 + w at zero; 1 and -1 stay where they are. */
    static float fatten (float x, float w) noexcept { return (1.0f + w) * x / (1.0f + w * std::abs (x)); }

    std::array<ChebyshevWaveShaper, numHarmonics> shapers;
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    std::array<Ramp, numHarmonics> harmonicLevels;
    Ramp fattenAmount;
    juce::AudioBuffer<float> shaperInput, harmonicSum, mainBuffer;
    CompressorProcessor compressor;
    MultiBandEQProcessor equaliser;
    /** The high-pass of both channels run side by side: per channel the same steps as juce::IIRFilter, so the
        same samples, at the cost of one chain of dependent steps instead of two. */
    struct StereoHighPass
    {
        void setCoefficients (const juce::IIRCoefficients& c) noexcept;
        void reset() noexcept;
        void process (float* left, float* right, int n) noexcept;

        float coefficients[5] = {};
        float v1[2] = {}, v2[2] = {};
    };
    StereoHighPass highPass;

private:
    /** "Pre Gain": -100 to +24 dB with 0 dB at the middle of its travel; it starts, and resets, at the
        position 100/124 (about +16 dB). */
    void shapePreGain();
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveProcessor)
};

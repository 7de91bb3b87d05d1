#pragma once

#include "host/InternalPlugin.h"

#include <complex>
#include <vector>

/** The per-channel memory of the phase vocoder: frames, spectra and phase history. */
struct VocoderChannelState
{
    void resize (int n);

    std::vector<float> analysisFrame, synthesisFrame;
    juce::Array<std::complex<float>> spectrum;
    std::vector<float> magnitudes, phases, previousPhases, trueFrequencies;
    std::vector<float> synthesisMagnitudes, synthesisFrequencies, synthesisPhases;
    juce::Array<std::complex<float>> outputSpectrum;
    std::vector<float> overlapAdd;
};

/**
    "Vocoder" (type 31): a phase-vocoder pitch shifter. Overlapping Hann frames (hop N/4) are taken
    to the spectrum, each bin's true frequency is measured from its phase advance, the bins are
    moved by the pitch ratio, phases are rebuilt and the frames are resynthesised by overlap-add.

    The output follows the input by a fixed latency, which is reported to the host; the dry part of
    the processor's own "Mix" is delayed by as much, so that dry and wet add without comb filtering.
    Audio thread only; everything is sized in prepareToPlay.
*/
class Vocoder : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 31;
    static constexpr int ringSize = 32768;
    /** Frame sizes: the block size rounded up to a power of two, within these bounds. */
    static constexpr int minFrameSize = 256;
    static constexpr int maxFrameSize = 8192;

    enum ParamIndex
    {
        mixIndex = 0,
        pitchShiftIndex,
        pitchShift2Index,
        numParams
    };

    Vocoder();
    ~Vocoder() override;

    const juce::String getName() const override { return "Vocoder"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    juce::Component* createNativeUI() override;

    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    void phaseVocoder (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Builds the channel's output spectrum from its analysed spectrum. */
    void alterFFT (juce::Array<std::complex<float>>& spectrum, int channel);
    /** A phase folded into -pi..pi. */
    static float wrap_phase (float phase) noexcept;

    /** The frame size N and hop N/4 now in use. */
    int getFrameSize() const noexcept { return frameSize; }
    int getHop() const noexcept { return hop; }
    /** Samples by which the output follows the input (N - N/4 when blocks are whole hops). */
    int getLatency() const noexcept { return latency; }

private:
    void computeFrame (int channel);
    void delayDryPath (int numSamples);

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, fftWork;
    int frameSize = 0, hop = 0, latency = 0;

    juce::AudioBuffer<float> inputRing{2, ringSize}, outputRing{2, ringSize};
    int inputWrite = 0, analysisRead = 0, pending = 0;
    int outputWrite = 0, outputRead = 0, available = 0;
    VocoderChannelState channels[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vocoder)
};

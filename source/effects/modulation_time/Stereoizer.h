#pragma once

#include "dsp/LockFreeQueue.h"
#include "dsp/RealFFT.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

#include <array>
#include <atomic>
#include <complex>
#include <vector>

/** The stereo widener (type 54, "Stereoizer"). It sums its input to mono and resynthesises it twice from
    overlapping Hann-windowed frames: the left output from the unchanged spectrum, the right output with
    the phase of every bin between "Min Freq" and "Max Freq" turned by "Width" times a fixed random angle
    (its own per instance) plus a slowly drifting one. Left and right then differ only in phase, which
    widens the image; "Width" 0 gives the mono sum on both sides.

    Frames are N samples (512, or the next power of two at or above the prepared block), one every N/4
    samples, taken through a first-in first-out of whole hops whatever the host's block lengths: the
    output is the input N samples late (at unity level), and that latency is reported to the host.
    Every tenth output sample goes to two scope queues for the editor's goniometer. */
class StereoizerProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 54;
    static constexpr int numRandomPhases = 4096;
    /** The least distance between "Min Freq" and "Max Freq", in control travel. */
    static constexpr float minimumBandGap = 0.1f;

    enum ParamIndex
    {
        mixIndex = 0,
        widthIndex,
        minFreqIndex,
        maxFreqIndex
    };

    using Complex = std::complex<float>;

    StereoizerProcessor();
    ~StereoizerProcessor() override;

    const juce::String getName() const override { return "Stereoizer"; }
    bool hasEditor() const override { return true; }
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree) override {}
    void saveScene (juce::ValueTree) override {}

    /** Widens one block in place (channels 0 and 1). */
    void phaseStereoize (juce::AudioBuffer<float>& buffer);

    /** The frame length N; 0 before the first prepare. */
    int getFrameSize() const noexcept { return frameSize; }

    /** Gives the frame length and the analysis window. */
    FFTProcessor fftProcessor;
    int frameSize = 0;
    int hopSize = 0;
    std::array<float, numRandomPhases> randomPhases{};
    float phaseDrift = 0.0f;
    std::vector<float> inputHistory, windowedFrame, leftFrame, rightFrame;
    /** Bins 0 to N/2 of the frame's spectrum and of the right side's turned copy. */
    juce::Array<Complex> spectrum, rightSpectrum;
    /** Overlap-add ring of N samples per channel; overlapWritePosition is where the next frame starts. */
    juce::AudioBuffer<float> overlapBuffer;
    int overlapWritePosition = 0;
    LockFreeQueue::Ptr scopeQueueLeft, scopeQueueRight;
    int scopePhase = 0;

private:
    void processFrame();
    void keepBandOrdered (int changedIndex);
    void checkPendingBand();

    /** Output samples of the last frame not sent yet (two channels of one hop), and how far the hop
        being collected has filled. */
    juce::AudioBuffer<float> outputHop;
    int hopFill = 0;
    std::vector<float> window;
    // The window times the overlap normalisation, applied to the right frame after its inverse transform.
    std::vector<float> normalisedWindow;
    /** The frame transforms: a real transform of half the work of a complex one of N points. */
    RealFFT frameTransform;
    /** Per bin: the fixed turn at the last width, and the two parts of the drifting turn's angle. */
    std::vector<Complex> fixedTurn;
    std::vector<float> driftCos, driftSin;
    float fixedTurnWidth = -1.0f;
    float frameWidth = 0.0f;
    std::atomic<int> pendingBandCheck{-1};
    bool orderingBand = false;
    /** Keeps the band in order from the message thread after automation moved an edge on the audio thread. */
    PolledAction bandCheck{[this] { checkPendingBand(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerProcessor)
};

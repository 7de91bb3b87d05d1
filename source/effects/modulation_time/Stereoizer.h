#pragma once

#include "dsp/LockFreeQueue.h"
#include "dsp/RealFFT.h"
#include "host/InternalPlugin.h"

#include <array>
#include <atomic>
#include <complex>
#include <vector>

/** The stereo widener (type 54, "Stereoizer"). It sums its input to mono; the left output is that sum and
    the right output the same sum through a filter that turns the phase of every bin between "Min Freq" and
    "Max Freq" by "Width" times a fixed random angle plus a slowly drifting one. Left and right then differ
    only in phase, which widens the image; "Width" 0 gives the mono sum on both sides.

    The turning filter is the N-sample impulse response of those turns (N is 512, or the next power of two at
    or above the prepared block), applied as a causal convolution: the input is taken in segments of N
    samples, each transformed zero-padded to 2N points, multiplied by the filter's spectrum and added back
    with the tail of the one before. Everything comes out exactly N samples late, the reported latency, and
    nothing of an input sample reaches either side earlier. Each instance draws its own random angles when it
    is made, so that two Stereoizers on the same signal widen it differently; its state keeps the seed they
    came from, so that a restored project widens as it did. The drifting turn is brought up
    to date every few segments: it moves far too slowly for the steps to be heard.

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
    /** Keep the seed of the angles: a restored instance turns the ones the saved one turned. A state
        without it (saved before it was kept) leaves the instance with its own. */
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The seed the turning angles are drawn from, drawn anew for each instance. */
    juce::int64 getPhaseSeed() const noexcept { return phaseSeed.load (std::memory_order_relaxed); }
    /** Any thread: the audio thread draws the angles of a new seed before its next block. */
    void setPhaseSeed (juce::int64 seed) noexcept { phaseSeed.store (seed, std::memory_order_relaxed); }

    /** Widens one block in place (channels 0 and 1). */
    void phaseStereoize (juce::AudioBuffer<float>& buffer);

    /** The segment length N (the latency); 0 before the first prepare. */
    int getFrameSize() const noexcept { return frameSize; }

    int frameSize = 0;
    /** The fixed part of each bin's turn at full width, uniform in [-pi, pi): drawn from the instance's seed. */
    std::array<float, numRandomPhases> randomPhases{};
    float phaseDrift = 0.0f;
    LockFreeQueue::Ptr scopeQueueLeft, scopeQueueRight;
    int scopePhase = 0;

private:
    /** Fills randomPhases from a seed (no allocation: also on the audio thread). */
    void drawPhases (juce::int64 seed) noexcept;
    void processSegment();
    /** Brings the turning filter's spectrum up to date with the width, the band and the drift. */
    void updateTurn (float width, int low, int high);
    void keepBandOrdered (int changedIndex);
    void checkPendingBand();

    /** The segment being collected (the last mono input samples, up to N), the one before it (the left output
        of the current segment), and the right output of the current segment. */
    std::vector<float> inputHistory, leftFrame, rightFrame;
    /** The second half of the last convolution, added (overlap-add) to the next segment's right output. */
    std::vector<float> overlapBuffer;
    /** Samples of the current segment collected so far, and so read out of leftFrame and rightFrame. */
    int hopFill = 0;
    /** Transforms of N points (the filter's impulse response from its turns) and of 2N points (the convolution). */
    RealFFT filterTransform, segmentTransform;
    /** 2N-point work: the zero-padded segment or impulse response. */
    std::vector<float> padded;
    /** The segment's spectrum, turned in place into the right output's; the turns per bin; the filter's
        spectrum. */
    std::vector<Complex> rightSpectrum, turnSpectrum, filterSpectrum;
    /** Per bin: the fixed turn at the last width, and the two parts of the drifting turn's angle. */
    std::vector<Complex> fixedTurn;
    std::vector<float> driftCos, driftSin;
    float fixedTurnWidth = -1.0f;
    float frameWidth = 0.0f;
    /** The filter's state: width, band and the segments since its drift was brought up to date. */
    float filterWidth = -1.0f;
    int filterLow = -1, filterHigh = -1;
    int segmentsSinceDrift = 0;
    std::atomic<juce::int64> phaseSeed{0};
    /** The seed randomPhases was drawn from (the audio thread's, once constructed). */
    juce::int64 drawnSeed = 0;
    std::atomic<int> pendingBandCheck{-1};
    bool orderingBand = false;
    /** Keeps the band in order from the message thread after automation moved an edge on the audio thread. */
    PolledAction bandCheck{[this] { checkPendingBand(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerProcessor)
};

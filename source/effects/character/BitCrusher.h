#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "dsp/LockFreeQueue.h"
#include "effects/modulation_time/Stereoizer.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"
#include "synth/AutoFilter.h"

/**
    "BitCrusher" (type 17): truncates the signal toward zero to "Bits" bits and holds every "Rate Reduction"-th
    sample, adds Gaussian noise ("Noise", following the crushed signal's level in "Noise Mode" 1) shaped by an
    embedded filter whose cutoff the processor's own locked LFO sweeps, and narrows ("Spread" below 100 %) or
    widens (above, through an embedded Stereoizer) the stereo image. Every tenth output sample goes to two
    scope queues for the editor.

    The Stereoizer's output is its input a frame late. So that widening never blends two copies of the signal
    a frame apart (a comb filter), the crushed signal then passes through a delay of that frame and the
    processor reports it as its latency. At 100 % and below nothing is widened: the Stereoizer does not run and
    there is no latency. Which of the two holds follows "Spread" from the message thread (a latency is
    reported there only), so the audio thread widens only once its latency is reported. The message thread
    looks only when asked: by a move of "Spread" it hears of, and by a block that finds the two apart (a
    value set where no listener hears it); at rest it is not woken.

    Threads: everything runs on the audio thread under the callback lock; the parameters are read once per
    block; the scope queues have that one writer and the editor as their one reader.
*/
class BitCrusherProcessor : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 17;
    static constexpr int scopeQueueSize = 1000;
    /** The LFO's depth on "Filter Freq". */
    static constexpr float sweepDepth = 0.5f;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        noiseIndex,
        bitsIndex,
        rateReductionIndex,
        noiseModeIndex,
        spreadIndex,
        filterFirstIndex,
        filterFreqIndex = filterFirstIndex + AutoFilterProcessor::freqIndex,
        filterLfoFirstIndex = filterFirstIndex + AutoFilterProcessor::lfoFreqIndex,
        numParameters = filterFirstIndex + 9
    };

    BitCrusherProcessor();
    ~BitCrusherProcessor() override;

    const juce::String getName() const override { return "BitCrusher"; }
    void releaseResources() override {}
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** x truncated toward zero to a whole multiple of step (a power of two), exactly as x - fmod (x, step):
        scaling by a power of two and truncating are exact, and much cheaper than the remainder. */
    static float crush (float x, float step) noexcept
    {
        const float v = x * (1.0f / step);
        // From 2^23 on every float is a whole number already (and would not fit an int).
        return (std::abs (v) < 8388608.0f ? (float) (int) v : v) * step;
    }

    juce::AudioBuffer<float> noiseBuffer{2, 512};
    AutoFilterProcessor filter;
    StereoizerProcessor stereoizer;
    juce::AudioBuffer<float> signalBuffer{2, 512};
    std::vector<float> noiseScratch;
    LockFreeQueue::Ptr scopeQueueLeft{new LockFreeQueue()}, scopeQueueRight{new LockFreeQueue()};
    int scopePhase = 0;

private:
    void processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Fills the scratch with n samples of zero-mean, unit-variance Gaussian noise (Box-Muller). */
    void fillGaussian (int n) noexcept;
    void spread (juce::AudioBuffer<float>& signal, juce::MidiBuffer& midi);
    /** Aims the locked LFO at "Filter Freq" with the sweep's depth (creating it when missing); its slot, or -1. */
    int attachSweep();

    /** This instance's own generator: the shared one is not meant for the audio thread. */
    juce::Random noiseRandom;
    /** The input of the Stereoizer, widened in place. */
    juce::AudioBuffer<float> widenedBuffer{2, 512};
    /** The crushed signal a Stereoizer frame late: a ring of the latency plus one block. */
    juce::AudioBuffer<float> alignmentRing;
    int alignmentWrite = 0;
    int alignmentDelay = 0;
    /** The rate reduction's hold, carried from block to block (audio thread): the sample each channel holds, and how
        many samples of the hold have passed, so that the sound does not depend on where the host splits its blocks. */
    float heldSamples[2]{};
    int holdPosition = 0;
    /** Set (message thread) while "Spread" is above 100 % and the Stereoizer's delay is reported. */
    std::atomic<bool> widening{false};

    /** Whether "Spread" asks for widening (any thread). */
    bool wantsWidening() const noexcept;
    /** Switches widening on or off as "Spread" asks, with the latency that goes with it (not the audio thread). */
    void followSpread();
    /** Runs followSpread on the message thread when asked, from any thread (last: it goes first). */
    PolledAction spreadFollower{[this] { followSpread(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherProcessor)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

#include "dsp/FilterBand.h"
#include "dsp/Limiter.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

/**
    The ten-band parametric equaliser ("Varnis EQ", internal effect type 6), and the detector equaliser of the
    compressor. Each band is a FilterBand of one of the filter shapes (1 low-pass ... 8 peak) with 1 to 8 sections,
    acting on the left, the right or both channels; its frequency, gain and Q glide over 50 ms. A post gain and a
    peak limiter finish the chain; three analysers watch the input, the output and their difference.

    Threads: the audio thread reads the parameters once per block, advances the glides and hands new designs to
    the bands through their lock-free mailboxes, so it never waits for a lock another thread holds. Editors write a
    band's flags, type and order (atomics) on the message thread and then call moveFilter or rebuildFilter;
    response curves are computed there from the last design of each band, kept in atomics.
*/
class VarnisEQAP : public InternalPlugin
{
public:
    static constexpr int internalType = 6;
    static constexpr int numBands = 10;
    static constexpr double glideSeconds = 0.05;

    enum ParamIndex
    {
        mixIndex = 0,
        postGainIndex = 1
    };
    /** Parameter indices of band k (0 to 9): frequency, gain and Q. */
    static constexpr int freqIndexOf (int band) noexcept { return 3 * band + 2; }
    static constexpr int gainIndexOf (int band) noexcept { return 3 * band + 3; }
    static constexpr int qIndexOf (int band) noexcept { return 3 * band + 4; }

    VarnisEQAP();
    ~VarnisEQAP() override;

    const juce::String getName() const override { return "Varnis EQ"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Reads the band's frequency, gain and Q parameters into its glide targets. */
    void updateFilterParams (int band);
    /** Designs the band from its glide values, adapts its Q range and the availability of its Gain (any thread
        but the audio thread; nothing before a shared sample rate exists). */
    void moveFilter (int band);
    /** Adapts the Q range and Gain availability to the band's type and order, then moveFilter. */
    void rebuildFilter (int band);
    void moveAllBands();

    /** Recomputes every band's magnitude response and the summed one at numPoints frequencies on the mel
        travel (message thread); when a curve changed, a posted call clears the cached paths and notifies the editors. */
    void refreshResponseCurves (int numPoints);
    /** True when a band that takes part in the response has a design its curve does not show yet. */
    bool isResponseStale() const;
    /** The response of a band in bin index and dB, or of the whole equaliser for -1. */
    juce::Path getFreqResponse (int band);

    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    /** Reads the band settings from scene and, where the type and order gave a Q its range only now, that Q's
        value again from parameters (the tree its parameters were restored from). */
    void loadScene (juce::ValueTree scene, juce::ValueTree parameters);
    void saveScene (juce::ValueTree tree) override;

    /** Used as the detector equaliser of a compressor: the limiter never runs and the post gain starts at its
        value instead of fading in from silence, so the detector sees levels as they are. */
    void setDetectorUse (bool isDetector) noexcept;
    /** Whether the analysers (input, output, difference) take each block: not where no editor can show them. */
    bool runsAnalysers = true;

    SimpleLimiter limiter;
    float lastPostGain = 0.0f; // audio thread
    FFTProcessor inputAnalyser, outputAnalyser, differenceAnalyser;
    juce::AudioBuffer<float> inputCopy;
    juce::OwnedArray<FilterBand> bands;
    juce::Array<double> responseFrequencies, scratchMagnitudes, summedMagnitudes;
    juce::Path summedPath;
    /** The band the editors show, -1 for none; written only by the editors. */
    std::atomic<int> selectedBand{-1};

private:
    /** The glide values of one band as the audio thread left them (for designs made on any thread), and its
        last design, for its response curve. */
    struct Design
    {
        std::atomic<float> frequency{100.0f}, gain{1.0f}, q{0.7f};
        std::array<std::atomic<double>, FilterBand::numCoefficients> coefficients{};
        std::atomic<int> order{0};
        std::atomic<double> rate{0.0};
        std::atomic<bool> stale{true};
    };

    struct ResponseNotifier : public juce::AsyncUpdater
    {
        explicit ResponseNotifier (VarnisEQAP& p)
            : owner (p)
        {
        }
        void handleAsyncUpdate() override;
        VarnisEQAP& owner;
    };

    double sharedRate() const;
    /** Publishes the band's glide values for designs made on other threads (audio thread, or while no audio runs). */
    void publishGlide (int band);
    /** Hands a design of the band's glide values to it (any thread, lock-free); false when nothing was designed.
        A band that is free or switched off is designed only when asked to, so that it never starts from silence. */
    bool designBand (int band, bool evenWhenOff = false);

    std::array<Design, numBands> designs;
    /** How long each band has passed the signal unchanged (audio thread), and after how long it is left out. */
    std::array<int, numBands> unchangedSamples{};
    static constexpr double leaveOutSeconds = 2.0;
    bool detectorUse = false;
    /** Which bands took part in the last summed curve (4 bits per band), to notify only on a change. */
    juce::uint64 responseFlags = ~juce::uint64 (0);
    ResponseNotifier responseNotifier{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnisEQAP)
};

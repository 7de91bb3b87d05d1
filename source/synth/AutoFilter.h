#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

#include "dsp/FilterBand.h"
#include "dsp/Limiter.h"
#include "host/InternalPlugin.h"
#include "synth/FFT.h"

/** Response type of a filter band: 1 low-pass, 2 high-pass, 3 band-pass, 4
   notch, 5 low shelf, 6 high shelf, 7 and 8 peak. */
using FilterType = int;

/**
    The multi-type resonant filter: a cascade of 1 to 8 identical biquads whose
   cutoff, resonance and gain glide over 0.05 s, with a built-in LFO (fixed
   modulator 0) that sweeps whatever parameter the user gives a depth for it, an
   all-pass twin that gives the dry part of an embedding effect's mix the
   filter's phase, a limiter (on a master only) and a spectrum analyser of its
   output. Internal effect type 2, and the filter of every synth voice.

    New coefficient designs reach the audio thread through the band's lock-free
   mailbox, from whichever thread makes them (the audio thread while the values
   glide, the message thread when the type, order, "Res" or "Gain" change); the
   response curve for the graph is computed from the last design on the message
   thread.
*/
class AutoFilterProcessor : public InternalPlugin
{
public:
    static constexpr int internalType = 2;
    static constexpr double glideSeconds = 0.05;
    static constexpr int maxOrder = FilterBand::maxStages;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        freqIndex,
        resIndex,
        gainIndex,
        lfoFreqIndex,
        lfoAmpIndex,
        lfoWarpIndex,
        lfoPhaseIndex
    };

    /** Without a shown spectrum the analyser is not made until something asks for it, and then stays switched
        off and unbuilt (a synth voice's filter: twelve of them in every instance, never displayed). */
    explicit AutoFilterProcessor (bool showsSpectrum = true);
    ~AutoFilterProcessor() override;

    void setFilterType (FilterType type);
    void setFilterOrder (int order);
    FilterType getFilterType() const noexcept { return band.filterType.load(); }
    int getFilterOrder() const noexcept { return band.numStages.load(); }

    /** Re-derives the "Res" range and the "Gain" availability from type and
     * order, then moveFilter(). */
    void rebuildFilter();
    /** Designs the cascade from the present glide values and hands it to the band
     * (any thread, lock-free). */
    void moveFilter();
    /** Sets the glide targets from "Freq", "Gain" and "Res" (audio thread). */
    void updateFilterParams();

    /** Recomputes the response (attenuation in dB, positive downwards) for a
       graph of that many columns, when the design has changed since the last call
       (message thread). */
    void refreshResponseCurve (int points);
    juce::Path getFreqResponse();

    juce::ReferenceCountedObjectPtr<AutoMod> getLFOAutomator();

    juce::Component* createNativeUI() override;
    juce::Component* createFilterGraph();

    const juce::String getName() const override { return "AutoFilter"; }
    void releaseResources() override {}
    void reset() override {}
    bool hasEditor() const override { return true; }
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** The filter of a synth voice: what processBlock gives a buffer with distinct channels and no MIDI, without
        the processor base's pass around it (MIDI, levels, load timing) that does nothing for a voice's filter
        but cost a third on top of the filtering. A processor the base has more to do for (loading, fading,
        mixing, a chain, a master) goes through processBlock. With rightFollowsLeft the right channel is taken to
        hold the left one's samples without their having been written (a centred voice): the left is run for both
        and the right written once, with what it would have been. */
    void processVoiceBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& noMidi, bool rightFollowsLeft = false);

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;
    /** Only the processor's own load and save requests are handled (by the base), so a restored state is applied;
        every other message the base would react to is ignored. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The spectrum analyser of the filter's output, built now if it was not (message thread). */
    FFTProcessor& getAnalyser();
    /** The analyser when it has been built, else null (any thread). */
    FFTProcessor* findAnalyser() const noexcept { return liveAnalyser.load (std::memory_order_acquire); }

    SimpleLimiter limiter;
    FilterBand band;

private:
    /** Whether the input node leaves two alike channels alike: centred, with both gains standing together. */
    bool inNodeKeepsChannelsAlike() const noexcept;
    /** Set by processVoiceBlock around the piece it hands on: the right channel of that piece is not written yet. */
    bool pieceRightFollowsLeft = false;

    /** Clears the response path and tells the graph, on the message thread;
     * cancelled with the processor. */
    struct ResponseNotifier : juce::AsyncUpdater
    {
        explicit ResponseNotifier (AutoFilterProcessor& p)
            : owner (p)
        {
        }
        void handleAsyncUpdate() override;
        AutoFilterProcessor& owner;
    };

    double currentRate() const;
    /** The main stage's design for a cutoff, resonance and linear gain at a rate, with the type
        and order the band has now. */
    FilterBand::Coefficients designAt (double rate, float frequency, float q, float gain) const;
    /** Publishes a design for the response curve. */
    void showDesign (const FilterBand::Coefficients& design, double rate);
    /** Before any audio has glided the band, the curve shows the design of the parameters' own
        values (at the shared rate, else 44.1 kHz): a graph opened before playback shows the patch's
        response, not a flat line (message thread). */
    void showParameterDesign();

    // The glide values as the audio thread last left them, for designs made on
    // other threads.
    std::atomic<float> glidedFrequency{0.0f}, glidedGain{0.0f}, glidedQ{0.0f};

    // The last design, for the response curve.
    std::array<std::atomic<double>, FilterBand::numCoefficients> displayDesign{};
    std::atomic<int> displayOrder{0};
    std::atomic<double> displayRate{0.0};
    std::atomic<bool> responseChanged{true};
    // Set once the audio path's glides have made a design: the curve follows those from then on.
    std::atomic<bool> glideDesigned{false};

    ResponseNotifier responseNotifier{*this};

    /** Builds the analyser: with a transform of that size, or (0) switched off and unbuilt inside. */
    void buildAnalyser (int resolution);
    /** A processor of its own (parameters, nodes, threads, its web client): a filter without a shown spectrum
        gets one only when something asks for it, which for a synth voice's filter is never. */
    std::unique_ptr<FFTProcessor> ownedAnalyser;
    std::atomic<FFTProcessor*> liveAnalyser{nullptr};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterProcessor)
};

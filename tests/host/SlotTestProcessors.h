/*
 * Provides plug-in instances with exactly predictable output for tests that host plug-ins: one
 * scales its input, the other builds on it and delays instead. Tests steer them through public
 * fields and read counters that the preparing and processing calls update, possibly on other
 * threads.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace hosttest
{
/** A plain plug-in instance that multiplies its input by a factor: a stand-in for a hosted plug-in
    whose behaviour the tests control. Optionally mono, slow to prepare or with a fixed state. */
class ScaleProcessor : public juce::AudioPluginInstance
{
public:
    explicit ScaleProcessor (float factorToUse = 0.5f, bool mono = false)
        : juce::AudioPluginInstance (
              BusesProperties()
                  .withInput ("In", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true)
                  .withOutput ("Out", mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(), true))
        , factor (factorToUse)
    {
    }

    const juce::String getName() const override { return "Scale"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.descriptiveName = getName();
        d.fileOrIdentifier = "scale";
        d.pluginFormatName = "Test";
        d.category = "Test";
        d.uniqueId = 777;
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }

    void prepareToPlay (double rate, int block) override
    {
        // Raised before the wait, so another thread can tell that preparation has begun and is
        // being held.
        inPrepare = true;
        // With no event set there is no wait; otherwise preparation goes on when signalled or
        // after 10 seconds at the latest.
        if (holdPrepare != nullptr)
            holdPrepare->wait (10000);
        setRateAndBufferSizeDetails (rate, block);
        // Counted after the wait, so a held preparation does not show as done.
        ++prepareCount;
        inPrepare = false;
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocksProcessed;
        buffer.applyGain (factor);
    }
    using juce::AudioPluginInstance::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // The state is opaque bytes, handed back exactly as last set.
    void getStateInformation (juce::MemoryBlock& dest) override { dest = state; }
    void setStateInformation (const void* data, int size) override { state = juce::MemoryBlock (data, (size_t) size); }

    float factor;
    juce::MemoryBlock state;
    std::atomic<int> blocksProcessed{0}, prepareCount{0};
    std::atomic<bool> inPrepare{false};
    // Not owned: the event must outlive any preparation waiting on it.
    juce::WaitableEvent* holdPrepare = nullptr;
};

/** A stand-in for a plug-in with lookahead: delays its input by a fixed number of samples and reports
    that as its latency. */
class DelayProcessor : public ScaleProcessor
{
public:
    explicit DelayProcessor (int samples)
        : ScaleProcessor (1.0f)
        , delay (juce::jmax (1, samples))
    {
        // Reported at construction, so a host can read the latency before preparing.
        setLatencySamples (delay);
    }

    void prepareToPlay (double rate, int block) override
    {
        ScaleProcessor::prepareToPlay (rate, block);
        // Sized to the delay and cleared, so the first output after preparation is silence. This
        // must run before processing, as the line is one sample long until then.
        line.setSize (2, delay);
        line.clear();
        position = 0;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocksProcessed;
        // The line holds two channels; further ones pass undelayed.
        const int channels = juce::jmin (2, buffer.getNumChannels());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto in = buffer.getSample (ch, i);
                // The old sample is read before the new one takes its place. With a delay of 3,
                // inputs 1, 2, 3, 4 come out as 0, 0, 0, 1.
                buffer.setSample (ch, i, line.getSample (ch, position));
                line.setSample (ch, position, in);
            }
            // Advanced once per sample after both channels, which share the position.
            position = (position + 1) % delay;
        }
    }
    using juce::AudioPluginInstance::processBlock;

    const int delay;

private:
    juce::AudioBuffer<float> line{2, 1};
    int position = 0;
};
} // namespace hosttest

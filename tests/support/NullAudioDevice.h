/*
 * Drives an audio callback from a timed thread instead of sound hardware and measures what the
 * callback writes. start() prepares the callback and launches the thread, run() hands it silence
 * block by block and scans each output, and stop() ends that loop. The totals are atomic, so
 * another thread can read them during playback, and they carry on across a restart.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

namespace quintara::test
{
/** A sound device with no sound card behind it: once started, a thread of its own calls its callback
    with two silent inputs and two outputs, a block at a time, at about the pace of a real device
    (each block takes a fraction of its own duration). A player sees it as it sees any device. */
class NullAudioDevice : public juce::AudioIODevice
{
public:
    NullAudioDevice (double rate = 48000.0, int block = 256, double paceFraction = 0.5)
        : juce::AudioIODevice ("Null device", "Null"), sampleRate (rate), blockSize (block), pace (paceFraction)
    {
    }

    // Destroying a std::thread that is still joinable ends the program, and run() uses these
    // members, so the thread has to finish first.
    ~NullAudioDevice() override { stop(); }

    juce::StringArray getOutputChannelNames() override { return {"Left", "Right"}; }
    juce::StringArray getInputChannelNames() override { return {"Left", "Right"}; }
    juce::Array<double> getAvailableSampleRates() override { return {sampleRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {blockSize}; }
    int getDefaultBufferSize() override { return blockSize; }
    // The requested channels, rate and block size are ignored: the constructor's values stay in
    // force. An empty string reports success.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    bool isPlaying() override { return running.load(); }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    // Binary 11: channels 0 and 1 are active.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return blockSize; }
    int getInputLatencyInSamples() override { return blockSize; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // Joins an earlier thread before its object is assigned again; a null callback therefore
        // just stops the device.
        stop();
        if (newCallback == nullptr)
            return;
        callback = newCallback;
        callback->audioDeviceAboutToStart (this);
        // Set before the thread exists, or run() could find it false and leave at once.
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop() override
    {
        // Only the call that turns the flag off goes on, so a repeated stop, or one before any
        // start, does nothing.
        if (! running.exchange (false))
            return;
        // No block is in progress once this returns, so the callback can be told and forgotten.
        // The callback must not call stop() itself, as the thread would then join itself.
        thread.join();
        callback->audioDeviceStopped();
        callback = nullptr;
    }

    /** Blocks played, non-finite samples among them, and the loudest sample. */
    std::atomic<int> blocksPlayed{0};
    std::atomic<int> nonFiniteSamples{0};
    std::atomic<float> peak{0.0f};

private:
    void run()
    {
        std::vector<float> in (2 * (size_t) blockSize, 0.0f), out (2 * (size_t) blockSize, 0.0f);
        const float* ins[] = {in.data(), in.data() + blockSize};
        float* outs[] = {out.data(), out.data() + blockSize};
        // With the defaults, 0.5 * 256 / 48000 is about 2.7 ms per block, twice as fast as real
        // time.
        const auto blockTime = std::chrono::duration<double> (pace * blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            std::fill (in.begin(), in.end(), 0.0f);
            juce::AudioIODeviceCallbackContext context;
            callback->audioDeviceIOCallbackWithContext (ins, 2, outs, 2, blockSize, context);
            int bad = 0;
            for (auto v : out)
            {
                // NaN and infinity are counted but kept out of the peak. A separate load and store
                // suffice because only this thread writes it.
                if (! std::isfinite (v))
                    ++bad;
                else if (std::abs (v) > peak.load (std::memory_order_relaxed))
                    peak.store (std::abs (v), std::memory_order_relaxed);
            }
            nonFiniteSamples += bad;
            ++blocksPlayed;
            // Counted from the last deadline, not from now, so blocks after a slow one follow
            // without sleeping until the pace is regained.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
            std::this_thread::sleep_until (next);
        }
    }

    double sampleRate;
    int blockSize;
    double pace;
    bool opened = true;
    std::atomic<bool> running{false};
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
};
} // namespace quintara::test

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

/**
    Keeps a stereo signal below a threshold: a peak detector with hold drives a gain that glides along linear ramps,
    of the attack length while it falls and of the release length while it rises again.

    `process` runs on the owner's audio thread; the setters and the scene calls may come from the message thread,
    so the settings are atomics read once per block.
*/
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter();
    ~SimpleLimiter() override;

    void setAttack (float samples);
    void setRelease (float samples);
    void setThreshold (float dB);
    void setHold (float samples);

    /** Limits channels 0 and 1 of the buffer in place (a mono buffer: channel 0). */
    void process (juce::AudioBuffer<float>& buffer);

    void loadScene (juce::ValueTree tree);
    void saveScene (juce::ValueTree tree) const;

    std::atomic<bool> useLimiter{true};
    std::atomic<float> attack{defaultAttack};
    std::atomic<float> release{defaultRelease};
    std::atomic<float> threshold{defaultThreshold};
    std::atomic<int> holdLength{50};

    /** The gain at the end of the last block, for meters on other threads. */
    std::atomic<float> shownGain{1.0f};

    // Detector and ramp state: touched only by the audio thread.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainRamp;
    float currentGain = 1.0f;
    bool falling = true;
    float heldPeak = silenceDb;
    int holdCounter = 0;

    static constexpr float defaultAttack = 250.0f;
    static constexpr float defaultRelease = 10000.0f;
    static constexpr float defaultThreshold = -6.0f;
    static constexpr float silenceDb = -100.0f;

    static const juce::Identifier useLimiterKey, thresholdKey, attackKey, releaseKey;
};

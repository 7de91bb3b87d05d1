#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#include "shared/MySharedData.h"
#include "synth/FFTFrame.h"

class FFTProcessor;

/**
    A ring of 128 analysed frames per measure, read from an analyser's measure-long STFT ring on the thread
    "Frame Allocator": the thread follows the host's position within the measure and analyses each 128th of it as
    soon as the audio thread's write head has left it.

    The thread is always stopped by asking it to exit and waiting until it has (never killed), so it never dies
    holding the frames lock. The analyser must outlive the history.
*/
class FFT_History : public juce::ChangeListener, public juce::Thread
{
public:
    explicit FFT_History (FFTProcessor* analyser);
    ~FFT_History() override;

    /** The analyser's size changed (message thread): the thread re-sizes the frames before its next pass. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void run() override;

    /** Sizes the frame ring for the analyser's transform size. */
    void refreshFrames();
    /** One catch-up pass: analyses the frames from the current one up to the host's position. */
    void process_frames();
    /** Analyses frame k; returns 0. */
    int readFrame (int k);
    /** Rewinds to frame 0 and clears the analyser's ring. */
    void resetFFT();

    /** Asks the thread to exit and waits until it has. */
    void stopFrameThread();

    /** The frame at index k (under the frames lock), or null. */
    FFT_Frame* getFrame (int k);
    int getNumFrames();

    /** Measure phase 0..1 of a position, with the beats per bar rule of the measure length. */
    static float measurePhase (const juce::AudioPlayHead::PositionInfo& position);

    juce::SharedResourcePointer<MySharedData> sharedData;
    FFTProcessor* processor;
    juce::OwnedArray<FFT_Frame, juce::CriticalSection> frames;
    float frameFraction = 0.0078125f;
    float frameSize = 1024.0f;
    std::atomic<bool> refreshPending{false};
    std::unique_ptr<FFTProcessor> mfccAnalyser;
    juce::Array<float> mfccScratch;
    juce::Array<std::complex<float>> mfccScratchSpectrum;
    std::atomic<int> currentFrame{0};

    static constexpr int pollMs = 2;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_History)
};

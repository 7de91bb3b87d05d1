/*
 * Keeps a ring of analysed frames that covers one measure and stays just behind the host's play
 * position. Each pass on the thread turns the position into a target index, waits until the
 * analyser's STFT ring holds the samples of each frame on the way, and derives spectrum, mel and
 * cepstral data from them. Each frame is compared with the one before it, so frames are analysed
 * in ring order. A size change only sets a flag here, and the thread swaps in frames of the new
 * size before its next pass.
 */
#include "synth/FFTHistory.h"

#include "synth/FFT.h"

#include <cmath>
#include <vector>

// The first frames are made before the listener is added, so the ring is filled before any size
// change can arrive. The thread is not started here, and a size change restarts it only if it was
// running.
FFT_History::FFT_History (FFTProcessor* analyser)
    : juce::Thread ("Frame Allocator")
    , processor (analyser)
    , mfccAnalyser (std::make_unique<FFTProcessor>())
{
    mfccAnalyser->setResolution (256, true);
    refreshFrames();
    if (processor != nullptr)
        processor->addChangeListener (this);
}

FFT_History::~FFT_History()
{
    // The thread goes first because its passes use both the analyser and the frames released
    // below.
    stopFrameThread();
    if (processor != nullptr)
        processor->removeChangeListener (this);
    frames.clear();
}

// The caller must hold neither the frames lock nor the analyser's callback lock: the thread may
// need either to finish its pass, and the wait has no time limit.
void FFT_History::stopFrameThread()
{
    // Asked, then awaited: every wait in the thread wakes on notify() and tests threadShouldExit().
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void FFT_History::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const bool wasRunning = isThreadRunning();
    stopFrameThread();
    if (processor != nullptr)
        frameSize = (float) processor->fftSize.load();
    // Set only once the thread has stopped, so that a refresh just ending cannot clear the new
    // request.
    refreshPending = true;
    if (wasRunning)
        startThread();
}

void FFT_History::run()
{
    while (!threadShouldExit())
    {
        if (refreshPending.load())
            refreshFrames();
        process_frames();
        wait (pollMs);
    }
}

void FFT_History::refreshFrames()
{
    // Frame thread (the constructor's call aside). The frames of the new size are made here, with no lock held: the
    // audio thread only tries the analyser's callback lock and plays its block unanalysed when it finds it held, so
    // an allocation under it (a megabyte or more for the whole ring) would cost blocks of analysis. Under the lock
    // the frames only trade their contents with the new ones: the frames keep their places (the message thread may
    // be drawing one), and what they held is freed afterwards, off the lock again.
    if (processor == nullptr)
        return;

    // 1 / 0.0078125 gives 128 frames.
    const int count = juce::roundToInt (1.0f / frameFraction);
    const int size = processor->fftSize.load();
    std::vector<std::unique_ptr<FFT_Frame>> made;
    made.reserve ((size_t) count);
    for (int k = 0; k < count; ++k)
        made.push_back (std::make_unique<FFT_Frame> (size));
    // Room for the pointers is made ahead, so that adding frames under the locks does not
    // allocate.
    frames.ensureStorageAllocated (count);

    juce::OwnedArray<FFT_Frame> surplus;
    surplus.ensureStorageAllocated (getNumFrames() - count);
    {
        const juce::ScopedLock callback (processor->getCallbackLock());
        const juce::ScopedLock sl (frames.getLock());
        for (int k = 0; k < count; ++k)
        {
            if (auto* frame = frames[k])
                frame->swapContents (*made[(size_t) k]);
            else
                frames.add (made[(size_t) k].release());
        }
        while (frames.size() > count)
            surplus.add (frames.removeAndReturn (frames.size() - 1));
        frameSize = (float) size;
    }
    refreshPending = false;
}

float FFT_History::measurePhase (const juce::AudioPlayHead::PositionInfo& position)
{
    const auto signature = position.getTimeSignature();
    const int beats = signature ? juce::jlimit (2, 20, signature->numerator) : 2;
    const double ppq = position.getPpqPosition().orFallback (0.0);

    if (const auto bpm = position.getBpm(); bpm && *bpm == 0.0)
        return 0.0f;

    // In 4/4 a position of 6 quarter notes gives fmod (6, 4) / 4 = 0.5. A negative position clamps
    // to 0.
    auto phase = (float) juce::jlimit (0.0, 1.0, std::fmod (ppq, (double) beats) / beats);
    // A value just below 1 can round up to 1.0f as a float, which belongs to the start of the
    // measure.
    if (phase >= 1.0f || !std::isfinite (phase))
        phase = 0.0f;
    return phase;
}

void FFT_History::process_frames()
{
    if (processor == nullptr)
        return;

    const int count = getNumFrames();
    if (count <= 0)
        return;

    const auto position = *processor->getInstancePlayHead().getPosition();
    const float phase = measurePhase (position);
    const int measure = processor->getMeasureLengthSamples();

    if (!position.getIsPlaying())
    {
        currentFrame = 0;
        processor->resetSTFT();
        return;
    }

    const int target = juce::jlimit (0, count - 1, (int) (phase * (float) count));
    if (currentFrame.load() == target)
        return;

    // The target stays fixed for the pass and is itself left for later, as the host is still
    // inside it. The index wraps: from 126 to a target of 2, frames 126, 127, 0 and 1 are
    // analysed.
    while (!threadShouldExit())
    {
        const int k = currentFrame.load();
        const int start = (int) ((float) measure * (float) k / (float) count);
        const int size = processor->fftSize.load();

        while (!processor->is_STFT_available (start, size))
        {
            if (threadShouldExit())
                return;
            wait (pollMs);
        }

        readFrame (k);
        currentFrame = (k + 1) % count;
        if (currentFrame.load() == target)
            break;
    }
}

int FFT_History::readFrame (int k)
{
    if (processor == nullptr)
        return 0;

    const int measure = processor->getMeasureLengthSamples();
    const int count = getNumFrames();
    const int size = processor->fftSize.load();
    const auto rate = (float) processor->getProcessingRate();
    if (count <= 0 || !juce::isPositiveAndBelow (k, count))
        return 0;

    FFT_Frame* frame = getFrame (k);
    // Frame 0 is compared with the last frame of the ring, (0 + 128 - 1) % 128 = 127.
    FFT_Frame* previous = getFrame ((k + count - 1) % count);
    if (frame == nullptr || previous == nullptr || frame->spectrum.size() != size)
        return 0;

    // Held through the whole analysis, so that a reader holding the same lock does not meet a
    // half-written frame.
    const juce::ScopedLock sl (frames.getLock());
    const int hop = measure / count;
    const int start = hop * k;

    frame->clear();
    processor->read_STFT (start, size, frame);
    frame->refreshSpectrumStats (frame->spectrum, frame->spectrumStats);
    frame->calculateChangeFrom (*previous, hop);

    std::fill (frame->melSpectrum.begin(), frame->melSpectrum.end(), 0.0f);
    FFTProcessor::buildMelSpec (frame->spectrum, frame->melSpectrum.getRawDataPointer(),
                                juce::jmin (FFT_Frame::defaultMelBands, frame->melSpectrum.size()), rate, 0.0f, 0.0f,
                                &frame->melPhase, true);
    FFT_Frame::refreshStats (frame->melSpectrum, frame->melStats);

    if (frame->melSpectrum.size() == previous->melSpectrum.size())
        frame->calculateMelChange (*previous, 0.0f);

    mfccAnalyser->setResolution (256, true);
    if (mfccScratch.size() != 512)
        mfccScratch.resize (512);
    if (mfccScratchSpectrum.size() != 256)
        mfccScratchSpectrum.resize (256);
    frame->calculateMFCC (mfccAnalyser.get(), frame->melSpectrum, false, mfccScratch, mfccScratchSpectrum);
    return 0;
}

// Frames keep their last analysis until they are read again.
void FFT_History::resetFFT()
{
    currentFrame = 0;
    if (processor != nullptr)
        processor->resetSTFT();
}

// The lock covers only the lookup: a caller that reads the frame's contents must hold the frames
// lock itself while it does.
FFT_Frame* FFT_History::getFrame (int k)
{
    const juce::ScopedLock sl (frames.getLock());
    return frames[k];
}

int FFT_History::getNumFrames()
{
    const juce::ScopedLock sl (frames.getLock());
    return frames.size();
}

/*
 * The audio thread mixes each block down to mono and writes it into a lock-free queue, and can
 * also record it in stereo in a ring one measure long, laid out by song position. Readers take the
 * newest samples from the queue, window and transform them, and gather the bins into overlapping
 * bands. A second queue serves the comparison of two signals. analysisLock guards the working
 * buffers that readers and size changes share, while handOverLock covers the swap of queues or
 * ring and is only tried on the audio path. setResolution has to build a transform before anything
 * is read. The functions at the end let an owning processor run its analyser with less work around
 * it.
 */
#include "synth/FFT.h"
#include "synth/OwnersAnalyser.h"

#include "shared/globals.h"
#include "dsp/SumOfSquares.h"
#include "ui/FFTUI.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Copies the highest set bit of size - 1 into all the bits below it and adds one, so 1000 becomes
// 999, then 1023, then 1024. Subtracting first keeps a power of two as it is: 1024 stays 1024.
// Zero and negative sizes give 1.
int nextPowerOfTwo (int size)
{
    unsigned int v = (unsigned int) juce::jmax (1, size) - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return (int) (v + 1u);
}

/** The transform's interleaved real and imaginary parts to complex values, and back. */
void toComplex (const float* interleaved, std::complex<float>* dest, int count)
{
    for (int k = 0; k < count; ++k)
        dest[k] = {interleaved[2 * k], interleaved[2 * k + 1]};
}

void toInterleaved (const std::complex<float>* source, float* interleaved, int count)
{
    for (int k = 0; k < count; ++k)
    {
        interleaved[2 * k] = source[k].real();
        interleaved[2 * k + 1] = source[k].imag();
    }
}

// Divides by the block length, so the caller has to rule out an empty buffer first.
double blockRms (const juce::AudioBuffer<float>& buffer, int channel)
{
    const int n = buffer.getNumSamples();
    const float* data = buffer.getReadPointer (channel);
    return std::sqrt (sumOfSquares (data, n) / n);
}
} // namespace

// Copies in runs that stop at the end of the ring and go on from its start: with length 10,
// position 8 and 5 samples, two go to 8 and 9 and three to 0 to 2. A negative ringLength means the
// whole ring. A source longer than the ring writes over its own beginning, so the last samples
// remain.
void CopyToCircularBuffer (juce::AudioBuffer<float>* ring, int position, juce::AudioBuffer<float>* source,
                           float startGain, float endGain, int ringLength)
{
    if (ring == nullptr || source == nullptr)
        return;

    const int length = ringLength < 0 ? ring->getNumSamples() : juce::jmin (ringLength, ring->getNumSamples());
    const int n = source->getNumSamples();
    if (length <= 0 || n <= 0)
        return;

    // The second modulo brings a negative position into range: -3 in a ring of 10 becomes 7.
    position = ((position % length) + length) % length;
    const int channels = juce::jmin (ring->getNumChannels(), source->getNumChannels());
    // The ramp stops one step short of endGain, so a following block that starts at endGain
    // continues it evenly: 0 to 1 over four samples gives 0, 0.25, 0.5 and 0.75.
    const float step = (endGain - startGain) / (float) n;

    for (int c = 0; c < channels; ++c)
    {
        const float* in = source->getReadPointer (c);
        float* out = ring->getWritePointer (c);
        int done = 0;
        int writeAt = position;
        while (done < n)
        {
            const int run = juce::jmin (n - done, length - writeAt);
            const float gainAtRun = startGain + step * (float) done;
            if (startGain == 1.0f && endGain == 1.0f)
                juce::FloatVectorOperations::copy (out + writeAt, in + done, run);
            else
                for (int i = 0; i < run; ++i)
                    out[writeAt + i] = in[done + i] * (gainAtRun + step * (float) i);
            done += run;
            writeAt = 0;
        }
    }
    ring->setNotClear();
}

//==============================================================================
FFTProcessor::FFT_DataPipe::FFT_DataPipe()
    : queue (new LockFreeQueue())
{
}

FFTProcessor::FFT_DataPipe::~FFT_DataPipe() = default;

// Moves what is waiting in the queue into a ring kept between calls, then copies out the newest
// count samples, oldest first. When fewer than count are new, the rest come from earlier calls, so
// successive frames overlap. A null dst still takes the samples from the queue.
void FFTProcessor::FFT_DataPipe::drain (float* dst, int count)
{
    if (count <= 0)
        return;

    // Growing starts the history again as silence, because the old wrap-around order would not
    // hold in a longer ring. A shorter request leaves the ring at its size.
    if (ring.size() < count)
    {
        ring.resize (count);
        std::fill (ring.begin(), ring.end(), 0.0f);
        readPosition = 0;
    }

    const int read = queue != nullptr ? queue->readToArray (&ring, readPosition) : 0;
    const int size = ring.size();
    // This is now the oldest sample and the next place to write. In a ring of 8, reading 4 from
    // position 6 fills 6, 7, 0 and 1 and leaves the position at 2; a request for 4 then starts at
    // (2 + 8 - 4) % 8 = 6.
    readPosition = (readPosition + read) % size;

    // The ring unrolled from its oldest sample, so the newest comes last; a ring grown by an earlier, longer
    // request gives its newest count samples.
    if (dst != nullptr)
        for (int k = 0; k < count; ++k)
            dst[k] = ring.getUnchecked ((readPosition + size - count + k) % size);
}

//==============================================================================
namespace
{
/** One transform per size for the whole process: making one works out its twiddle tables (a large share of
    making an instance at the master's 32768 points), and a transform only reads them. */
std::shared_ptr<const juce::dsp::FFT> sharedTransform (int order)
{
    // The lock is held while a transform is made, so two instances asking for the same size at
    // once share one. The map holds weak pointers: a transform is freed with its last user, and a
    // later request fills the same slot again.
    static std::mutex lock;
    static std::map<int, std::weak_ptr<const juce::dsp::FFT>> transforms;
    const std::lock_guard<std::mutex> held (lock);
    auto& slot = transforms[order];
    auto transform = slot.lock();
    if (transform == nullptr)
    {
        transform = std::make_shared<const juce::dsp::FFT> (order);
        slot = transform;
    }
    return transform;
}

/** The Hann window of a size, worked out once for the process (a cosine per point, 32768 of them for the
    master's analyser of every instance) and copied from there. */
std::shared_ptr<const std::vector<float>> sharedHannWindow (int size)
{
    static std::mutex lock;
    static std::map<int, std::weak_ptr<const std::vector<float>>> windows;
    const std::lock_guard<std::mutex> held (lock);
    auto& slot = windows[size];
    auto window = slot.lock();
    if (window == nullptr)
    {
        auto made = std::make_shared<std::vector<float>> ((size_t) juce::jmax (0, size));
        // Dividing by size and not size - 1 gives the periodic form of the window: size 4 yields
        // 0, 0.5, 1, 0.5.
        for (int i = 0; i < size; ++i)
            (*made)[(size_t) i] = (float) ((1.0 - std::cos (juce::MathConstants<double>::twoPi * i / size)) * 0.5);
        window = made;
        slot = window;
    }
    return window;
}
} // namespace

FFTProcessor::FFTProcessor (int initialResolution)
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;
    enabledParam.setMaxRange (0.0f, 1.0f);
    enabledParam.getParam()->integerSteps = true;
    enabledParam.setParamValue (1.0f);
    loadsDefaultPreset = false;

    noteNames = {"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B ", "C "};
    // With 0 no transform is made here; a later setResolution has to do it before any method that
    // transforms is called.
    if (initialResolution > 0)
        setResolution (initialResolution, true);
    initParams();
}

FFTProcessor::~FFTProcessor() = default;

void FFTProcessor::prepareToPlay_internal (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);
    preparedRate = rate;

    {
        const juce::ScopedLock sl (analysisLock);
        const int workLength = 2 * juce::jmax (1, block);
        // The getters read whole frames into this buffer, so a resize for a longer block must not
        // leave it shorter than the transform size.
        if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() < workLength)
            workBuffer.setSize (2, juce::jmax (workLength, fftSize.load()));
    }
    if (stftEnabled.load())
        allocateRing (rate);
}

void FFTProcessor::allocateRing (double rate)
{
    // One measure of up to maxMeasureSeconds: the audio thread only ever changes the ring's logical length. A new
    // ring is made and cleared before any lock is taken, and handed over by a swap of the buffers' storage, so
    // neither the audio thread nor a frame read waits while it is made; the old one is freed here, after.
    const int capacity = (int) std::ceil (juce::jmax (44100.0, rate) * maxMeasureSeconds);
    {
        const juce::ScopedLock sl (analysisLock);
        if (stftBuffer.getNumChannels() == 2 && stftBuffer.getNumSamples() == capacity)
            return;
    }

    juce::AudioBuffer<float> ring (2, capacity);
    ring.clear();
    // setResolution takes these two locks in the same order; taking them the other way round in
    // one place could deadlock the two.
    const juce::ScopedLock sl (analysisLock);
    const juce::SpinLock::ScopedLockType handOver (handOverLock);
    std::swap (stftBuffer, ring);
    // Zero differs from any length the audio path accepts, so the next recorded block stores its
    // own measure length and clears that part of the ring.
    stftLength = 0;
    stftWritePosition = 0;
    stftClear = true;
}

// The ring is made before the flag goes up, so that recording finds it ready. Before the first
// prepare there is no rate to size it by: only the flag is kept, and prepareToPlay_internal makes
// the ring. Switching off leaves the ring allocated.
void FFTProcessor::setSTFTEnabled (bool shouldRecord)
{
    if (shouldRecord && preparedRate > 0.0)
        allocateRing (preparedRate);
    stftEnabled = shouldRecord;
}

// From here on setResolution only notes the requested size, and showSpectrum does the building. It
// has to be called before the first size is set to save that work.
void FFTProcessor::buildWhenShown()
{
    waitsForView = true;
}

void FFTProcessor::showSpectrum()
{
    if (! waitsForView)
        return;
    // Dropped before the call below, which would otherwise just hold the size again.
    waitsForView = false;
    if (heldSize > 0)
        setResolution (heldSize, resolutionFlag);
}

// Rounds the size up to a power of two and rebuilds everything that depends on it. While the
// analyser waits for a view, only the last request is kept.
void FFTProcessor::setResolution (int size, bool flag)
{
    if (waitsForView)
    {
        heldSize = size;
        resolutionFlag = flag;
        return;
    }

    // The audio thread's callback lock is not taken: a slot that finds it held plays its block without the
    // analyser. What the audio thread reads (the queues and their size) is made first, off every lock, and handed
    // over by a swap under the hand-over lock, which the audio thread only tries; the old queues are freed here.
    resolutionFlag = flag;

    const int newSize = nextPowerOfTwo (size);
    // Compared after rounding: going from 3000 to 4000 gives 4096 both times, so nothing is
    // rebuilt and no change message is sent.
    if (newSize == fftSize.load())
        return;

    auto transform = sharedTransform (juce::roundToInt (std::log2 ((double) newSize)));
    std::array<LockFreeQueue::Ptr, 2> queues;
    for (size_t k = 0; k < queues.size(); ++k)
        if ((k == 0 ? pipe : secondPipe).queue != nullptr)
            queues[k] = new LockFreeQueue (2 * newSize);
    {
        const juce::ScopedLock sl (analysisLock);
        fft = std::move (transform);
        fftBuffer.ensureStorageAllocated (4 * newSize);
        // The real-only transform works in place on 2N floats: N samples go in, and interleaved
        // real and imaginary parts come out.
        fftBuffer.resize (2 * newSize);
        std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
        spectrum.ensureStorageAllocated (2 * newSize);
        spectrum.resize (newSize);
        // The frame work areas are sized by the frame reads that use them (message thread, under analysisLock):
        // sized here, an analyser nobody reads frames from would hold half a megabyte more per instance.

        {
            // The audio path sees either the old size with the old queues or the new size with the new ones.
            const juce::SpinLock::ScopedLockType handOver (handOverLock);
            if (queues[0] != nullptr)
                std::swap (pipe.queue, queues[0]);
            if (queues[1] != nullptr)
                std::swap (secondPipe.queue, queues[1]);
            fftSize = newSize;
        }

        // Has to follow the new fftSize, which sets the window's length. It takes analysisLock
        // again, which the same thread may do.
        rebuildWindow();
        silentMelBands = -1;
        outputSpectrum.resize (newSize);
        std::fill (outputSpectrum.begin(), outputSpectrum.end(), 0.0f);
        if (workBuffer.getNumSamples() < newSize)
            workBuffer.setSize (2, newSize, true, true);
        // Half a frame is only the starting value; a spacing that is already set is kept in
        // samples through later size changes.
        if (frameSpacing == 0.0f)
            frameSpacing = (float) newSize * 0.5f;
    }
    sendChangeMessage();
}

// The length is cut to whole samples and then rounded up by setResolution: 46 ms at 44100 Hz is
// 2028 samples and gives a transform of 2048.
void FFTProcessor::setResMs (float ms, bool flag)
{
    setResolution ((int) (ms / 1000.0f * sampleRate), flag);
}

// The fraction is the distance between frames, not the part they share: 0.25 at size 2048 puts
// them 512 samples apart. It is turned into samples with the present size, so the size has to be
// set first.
void FFTProcessor::setOverlap (float fraction)
{
    frameSpacing = (float) fftSize.load() * fraction;
}

void FFTProcessor::setSpacing (float samples)
{
    frameSpacing = samples;
}

// Type 1 is the Hann window; any other type fills the window with ones.
void FFTProcessor::rebuildWindow()
{
    const juce::ScopedLock sl (analysisLock);
    const int n = fftSize.load();
    window.resize (n);
    if (windowType == 1)
    {
        if (n > 0)
        {
            // Holding the pointer keeps the shared table alive for other analysers of this size,
            // as the process-wide map does not own it.
            hannWindow = sharedHannWindow (n);
            std::copy (hannWindow->begin(), hannWindow->end(), window.begin());
        }
    }
    else
        juce::FloatVectorOperations::fill (window.getRawDataPointer(), 1.0f, n);
}

//==============================================================================
void FFTProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (enabledParam.getParamValue() == 0.0f)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    double level = 0.0;
    if (n >= 1 && channels > 0 && !buffer.hasBeenCleared())
        level = channels > 1 ? 0.5 * blockRms (buffer, 0) + 0.5 * blockRms (buffer, 1) : blockRms (buffer, 0);
    // The threshold is an RMS of -100 dB relative to full scale. Level and time are noted before
    // the lock is tried, so a block left out of the analysis still counts as activity.
    signalPresent = level >= 1.0e-5;
    lastBlockTime = juce::Time::getMillisecondCounter();

    // Tried, never waited for: the message thread holds it only to swap in queues or a ring it has made. A
    // block that meets a swap is left out of the analysis.
    const juce::SpinLock::ScopedTryLockType handOver (handOverLock);
    if (! handOver.isLocked())
        return;

    if (n >= 1 && channels > 0)
    {
        const int size = fftSize.load();
        // A block as long as the frame or longer gives only its newest size - 1 samples: 4096
        // samples at size 1024 are written from offset 3073, 1023 of them. With size 0 the count
        // is -1 and writeMonoToPipe writes nothing.
        const int count = n < size ? n : size - 1;
        writeMonoToPipe (buffer, n - count, count);
    }

    if (stftEnabled.load() && n > 0)
    {
        // Without a play head or a time from it, the position stays 0 and each block is written at
        // the start of the ring.
        juce::int64 position = 0;
        if (auto* head = getPlayHead())
            if (auto info = head->getPosition())
                position = info->getTimeInSamples().orFallback (0);

        const int capacity = stftBuffer.getNumSamples();
        const int length = juce::jmin (getMeasureLengthSamples(), capacity);
        if (length > 0)
        {
            if (length != stftLength.load (std::memory_order_relaxed))
            {
                // A new measure length starts an empty ring (only its new length is cleared).
                for (int c = 0; c < stftBuffer.getNumChannels(); ++c)
                    stftBuffer.clear (c, 0, length);
                stftLength.store (length, std::memory_order_release);
            }
            // The place in the ring is the place in the measure: position 100000 with a length of
            // 88200 goes to 11800. A negative position, as in a pre-roll, wraps in from the end.
            const int p = (int) (((position % length) + length) % length);
            CopyToCircularBuffer (&stftBuffer, p, &buffer, 1.0f, 1.0f, length);
            stftClear.store (false, std::memory_order_relaxed);
            // Stored with release after the samples are copied, so a reader that loads this
            // position with acquire also sees the samples before it.
            stftWritePosition.store ((p + n) % length, std::memory_order_release);
        }
    }
}

// Works in pieces of at most mixChunk samples, so mixBuffer need not grow with the block. Stereo
// is averaged, which keeps the level of two equal channels; channels after the second are ignored.
// The caller holds handOverLock, so the queue cannot be swapped midway.
void FFTProcessor::writeMonoToPipe (const juce::AudioBuffer<float>& buffer, int offset, int count)
{
    const bool stereo = buffer.getNumChannels() > 1;
    for (int done = 0; done < count;)
    {
        const int run = juce::jmin (mixChunk, count - done);
        const float* left = buffer.getReadPointer (0, offset + done);
        if (stereo)
        {
            juce::FloatVectorOperations::add (mixBuffer.data(), left, buffer.getReadPointer (1, offset + done), run);
            juce::FloatVectorOperations::multiply (mixBuffer.data(), 0.5f, run);
        }
        else
        {
            juce::FloatVectorOperations::copy (mixBuffer.data(), left, run);
        }
        pipe.queue->writeTo (mixBuffer.data(), run);
        done += run;
    }
}

// Appends after the last write, where processBlock_internal places a block by the play head. A
// changed measure length clears the ring in the same way.
void FFTProcessor::writeToSTFTBuffer (juce::AudioBuffer<float>& buffer)
{
    const int length = juce::jmin (getMeasureLengthSamples(), stftBuffer.getNumSamples());
    if (length <= 0)
        return;
    if (length != stftLength.load())
    {
        for (int c = 0; c < stftBuffer.getNumChannels(); ++c)
            stftBuffer.clear (c, 0, length);
        stftLength = length;
    }
    CopyToCircularBuffer (&stftBuffer, stftWritePosition.load(), &buffer, 1.0f, 1.0f, length);
    stftClear = false;
    stftWritePosition = (stftWritePosition.load() + buffer.getNumSamples()) % length;
}

// A range is unavailable while the write position lies in it, as it would mix new samples with
// those of the previous pass. A range beyond the ring's end is tested in two parts: start 900 and
// length 200 in a ring of 1000 is busy from 900 up and below 100.
bool FFTProcessor::is_STFT_available (int start, int length) const
{
    const int ringLength = getSTFTLength();
    const int w = stftWritePosition.load (std::memory_order_acquire);
    const int end = start + length;
    bool busy;
    if (ringLength >= end)
        busy = start <= w && w < end;
    else
        busy = w >= start || w < (ringLength > 0 ? end % ringLength : end);
    return !busy;
}

// Averages both channels from start, wrapping at the ring's end, and stores the samples in the
// frame before transforming them. With no recording the frame is cleared.
void FFTProcessor::read_STFT (int start, int count, FFT_Frame* frame)
{
    if (frame == nullptr || count <= 0)
        return;

    const juce::ScopedLock sl (analysisLock);
    const int length = getSTFTLength();
    if (length <= 0 || stftBuffer.getNumChannels() < 2)
    {
        frame->clear();
        return;
    }

    frame->startPosition = (float) start / (float) length;
    frame->lengthFraction = (float) count / (float) length;

    frameFftBuffer.resize (2 * count);
    const float* left = stftBuffer.getReadPointer (0);
    const float* right = stftBuffer.getReadPointer (1);
    const int first = ((start % length) + length) % length;
    for (int k = 0; k < count; ++k)
    {
        const int index = (first + k) % length;
        frameFftBuffer.setUnchecked (k, 0.5f * left[index] + 0.5f * right[index]);
    }
    std::fill (frameFftBuffer.begin() + count, frameFftBuffer.end(), 0.0f);

    if (frame->bins.size() != count)
        frame->set_FFT_Res (count, FFT_Frame::defaultMelBands);
    // Twice count because calculateFrameSpectrum takes half of this array's size as the number of
    // samples. The copy is needed, since that method clears and refills frameFftBuffer.
    frame->timeData.resize (2 * count);
    std::copy (frameFftBuffer.begin(), frameFftBuffer.end(), frame->timeData.begin());
    calculateFrameSpectrum (frame);
}

// Fits the frame's samples to the transform size: longer ones are cut, shorter ones padded with
// zeros. The window spans the transform size, not the number of samples.
void FFTProcessor::calculateFrameSpectrum (FFT_Frame* frame)
{
    if (frame == nullptr)
        return;

    const juce::ScopedLock sl (analysisLock);
    const int size = fftSize.load();
    frameFftBuffer.resize (2 * size);
    std::fill (frameFftBuffer.begin(), frameFftBuffer.end(), 0.0f);

    const int count = juce::jmin (size, frame->timeData.size() / 2);
    std::copy (frame->timeData.begin(), frame->timeData.begin() + count, frameFftBuffer.begin());
    if (windowType != 0)
        juce::FloatVectorOperations::multiply (frameFftBuffer.getRawDataPointer(), window.getRawDataPointer(),
                                               juce::jmin (size, window.size()));
    // The false asks for the negative frequencies too, because all size bins are copied to the
    // frame.
    fft->performRealOnlyForwardTransform (frameFftBuffer.getRawDataPointer(), false);

    frameSpectrum.resize (size);
    toComplex (frameFftBuffer.getRawDataPointer(), frameSpectrum.getRawDataPointer(), size);
    frame->setSpectrum (frameSpectrum);
}

void FFTProcessor::resetSTFT()
{
    // The frame history's thread: the ring stays the same ring meanwhile.
    const juce::ScopedLock sl (analysisLock);
    stftWritePosition = 0;
    // The flag is raised again by the exchange, so repeated resets with nothing recorded between
    // them clear the ring once.
    if (!stftClear.exchange (true))
        for (int c = 0; c < stftBuffer.getNumChannels(); ++c)
            stftBuffer.clear (c, 0, juce::jmin (stftBuffer.getNumSamples(), juce::jmax (0, getSTFTLength())));
}

// Transforms without a window. Samples short of the size are padded with zeros and extra ones
// ignored; a null src gives the spectrum of silence. At most destSize bins are written.
void FFTProcessor::transformForward (const float* src, int count, Complex* dest, int destSize, bool nonNegativeOnly)
{
    const juce::ScopedLock sl (analysisLock);
    const int size = fftSize.load();
    frameFftBuffer.resize (2 * size);
    std::fill (frameFftBuffer.begin(), frameFftBuffer.end(), 0.0f);
    if (src != nullptr)
        std::copy (src, src + juce::jlimit (0, size, count), frameFftBuffer.begin());
    fft->performRealOnlyForwardTransform (frameFftBuffer.getRawDataPointer(), nonNegativeOnly);
    if (dest != nullptr)
        toComplex (frameFftBuffer.getRawDataPointer(), dest, juce::jlimit (0, size, destSize));
}

// Needs size samples at src; with a null src it transforms what fftBuffer already holds. The
// output array grows when too small but does not shrink.
void FFTProcessor::calculateFFT (float* src, juce::Array<Complex>& out, bool windowed)
{
    const juce::ScopedLock sl (analysisLock);
    const int size = fftSize.load();
    if (fftBuffer.size() != 2 * size)
    {
        fftBuffer.resize (2 * size);
        std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    }
    if (src != nullptr)
        std::copy (src, src + size, fftBuffer.begin());
    if (windowed)
        juce::FloatVectorOperations::multiply (fftBuffer.getRawDataPointer(), window.getRawDataPointer(),
                                               juce::jmin (size, window.size()));
    // Only the bins from 0 to size / 2 are asked for, which are the ones buildMelSpec reads.
    fft->performRealOnlyForwardTransform (fftBuffer.getRawDataPointer(), true);
    if (out.size() < size)
        out.resize (size);
    toComplex (fftBuffer.getRawDataPointer(), out.getRawDataPointer(), size);
}

void FFTProcessor::inverseFFT (float* dst, juce::Array<Complex>& spectrumToInvert)
{
    const juce::ScopedLock sl (analysisLock);
    const int length = spectrumToInvert.size();
    const int size = fftSize.load();
    if (fftBuffer.size() != 2 * length)
    {
        fftBuffer.resize (2 * length);
        std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    }
    toInterleaved (spectrumToInvert.getRawDataPointer(), fftBuffer.getRawDataPointer(), length);
    // The transform reads and writes 2N floats: a shorter spectrum is zero-padded to that.
    if (fftBuffer.size() < 2 * size)
        fftBuffer.insertMultiple (fftBuffer.size(), 0.0f, 2 * size - fftBuffer.size());
    fft->performRealOnlyInverseTransform (fftBuffer.getRawDataPointer());
    // dst must have room for the smaller of the spectrum's length and the transform size.
    if (dst != nullptr)
        std::copy (fftBuffer.begin(), fftBuffer.begin() + juce::jmin (length, size), dst);
}

//==============================================================================
void FFTProcessor::process_difference (juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b)
{
    // Feeds the first channel of a to the first queue and that of b to the second; getMelDiffSpec
    // takes them as before and after. One lock covers both writes, so a block is taken or left out
    // for the two together.
    signalPresent = true;
    {
        // The queues take one writer at a time. Tried, never waited for: a second audio thread that finds the
        // pipe in use leaves its block out of the analysis rather than stall.
        const juce::ScopedTryLock sl (pipeLock);
        const juce::SpinLock::ScopedTryLockType handOver (handOverLock);
        if (sl.isLocked() && handOver.isLocked())
        {
            if (a.getNumChannels() > 0)
                pipe.queue->writeTo (a.getReadPointer (0), a.getNumSamples());
            if (b.getNumChannels() > 0)
                secondPipe.queue->writeTo (b.getReadPointer (0), b.getNumSamples());
        }
    }
    lastBlockTime = juce::Time::getMillisecondCounter();
}

int FFTProcessor::getNumReadyInQueue() const
{
    // The queue is swapped for another under this lock by a size change, which a host's thread may make.
    const juce::ScopedLock sl (analysisLock);
    return pipe.queue != nullptr ? pipe.queue->getNumReady() : 0;
}

juce::Array<float>& FFTProcessor::getCurrentFFT()
{
    const juce::ScopedLock sl (analysisLock);
    const int size = prepareGetterBuffers (0);
    pipe.queue->readMostRecent (workBuffer.getWritePointer (0), size);
    calculateFFT (workBuffer.getWritePointer (0), spectrum, true);
    silentMelBands = -1;
    if (outputSpectrum.size() < size)
        outputSpectrum.resize (size);
    for (int i = 0; i < outputSpectrum.size(); ++i)
        outputSpectrum.setUnchecked (i, i < spectrum.size() ? std::abs (spectrum.getUnchecked (i)) : 0.0f);
    // The getters return the same array, so the next call to any of them overwrites what this
    // reference shows.
    return outputSpectrum;
}

void FFTProcessor::calculateMel (float* samples, float* out, int bands, bool logScale)
{
    calculateFFT (samples, spectrum, true);
    buildMelSpec (spectrum, out, bands, (float) getProcessingRate(), 0.0f, 0.0f, nullptr, logScale);
}

// Called with analysisLock held. outputSpectrum only grows here, so it can be longer than bands,
// with older values after the requested ones.
int FFTProcessor::prepareGetterBuffers (int bands)
{
    const int size = fftSize.load();
    if (workBuffer.getNumChannels() < 2 || workBuffer.getNumSamples() < size)
        workBuffer.setSize (2, size);
    if (outputSpectrum.size() < bands)
        outputSpectrum.resize (bands);
    return size;
}

juce::Array<float>& FFTProcessor::getMelSpectrum (int bands, bool logScale)
{
    const juce::ScopedLock sl (analysisLock);
    bands = juce::jmax (0, bands);
    const int size = prepareGetterBuffers (bands);

    // A new spectrum is worked out only once more than an eighth of a frame is waiting, over 4096
    // samples at size 32768; until then the last one is returned.
    if (getNumReadyInQueue() > size / 8)
    {
        pipe.drain (workBuffer.getWritePointer (0), size);
        const auto range = juce::FloatVectorOperations::findMinAndMax (workBuffer.getReadPointer (0), size);
        const bool silent = range.getStart() == 0.0f && range.getEnd() == 0.0f;
        // A frame of exact zeros gives the same bands as the one before, so the transform is
        // skipped if band count and scale match too. The -1 set for a frame with signal matches no
        // band count.
        if (! (silent && silentMelBands == bands && silentMelLogScale == logScale))
            calculateMel (workBuffer.getWritePointer (0), outputSpectrum.getRawDataPointer(), bands, logScale);
        silentMelBands = silent ? bands : -1;
        silentMelLogScale = logScale;
    }
    return outputSpectrum;
}

juce::Array<float>& FFTProcessor::getMelDiffSpec (int bands)
{
    const juce::ScopedLock sl (analysisLock);
    bands = juce::jmax (0, bands);
    const int size = prepareGetterBuffers (bands);

    // Checking the first queue is enough, as process_difference feeds both. When too little is
    // waiting, the work buffer is analysed as it stands.
    if (getNumReadyInQueue() > size / 8)
    {
        pipe.drain (workBuffer.getWritePointer (0), size);
        secondPipe.drain (workBuffer.getWritePointer (1), size);
    }

    silentMelBands = -1;
    differenceTemp.resize (outputSpectrum.size());
    calculateMel (workBuffer.getWritePointer (0), differenceTemp.getRawDataPointer(), bands, false);
    calculateMel (workBuffer.getWritePointer (1), outputSpectrum.getRawDataPointer(), bands, false);

    for (int i = 0; i < bands; ++i)
    {
        const float after = outputSpectrum.getUnchecked (i);
        const float before = differenceTemp.getUnchecked (i);
        // Compresses the size of the change and keeps its direction: from 1 to 10 gives log10 (9 +
        // 1) = 1, from 10 to 1 gives -1. A band without bins is marked -1 and counts as no change.
        const float d = after == -1.0f ? 0.0f : std::log10 (std::abs (after - before) + 1.0f);
        outputSpectrum.setUnchecked (i, after < before ? -d : d);
    }
    return outputSpectrum;
}

// Each band sums the bin magnitudes under a triangle centred on its lower edge f0 and reaching one
// band width to either side, so neighbours overlap.
void FFTProcessor::buildMelSpec (juce::Array<Complex>& spectrumIn, float* out, int bands, float sampleRate, float,
                                 float, juce::Array<float>* phases, bool logScale)
{
    if (out == nullptr || bands <= 0 || !(sampleRate > 0.0f))
        return;

    const float h = (float) (spectrumIn.size() / 2);
    const float nyquist = sampleRate * 0.5f;
    const int size = spectrumIn.size();

    for (int i = 0; i < bands; ++i)
    {
        const float f0 = spectrumRange.convertFrom0to1 ((float) i / (float) bands);
        const float f1 = spectrumRange.convertFrom0to1 ((float) (i + 1) / (float) bands);
        const float width = f1 - f0;
        // Bin j lies at nyquist * j / h. With a nyquist of 24000 and h of 1024, a band at 1000 Hz
        // with width 50 spans bins 41 to 44.
        const int lo = (int) std::ceil ((f0 - width) / nyquist * h);
        const int hi = (int) std::floor ((f0 + width) / nyquist * h);

        if (hi < lo)
        {
            // The band is narrower than the bin spacing and none falls inside. Real values are
            // zero or more, so -1 cannot be mistaken for one.
            out[i] = -1.0f;
            continue;
        }

        float value = 0.0f, re = 0.0f, im = 0.0f;
        for (int j = juce::jmax (0, lo); j <= hi && (float) j <= h; ++j)
        {
            const float d = std::abs (f0 - nyquist * (float) j / h);
            if (d < width)
            {
                // The weight falls from 1 at f0 to 0 at a full width away: bin 43 of the example
                // above, 7.8 Hz off, counts 0.84.
                const float w = 1.0f - d / width;
                const Complex x = j < size ? spectrumIn.getUnchecked (j) : Complex{};
                value += w * std::abs (x);
                re += w * x.real();
                im += w * x.imag();
            }
        }
        if (phases != nullptr && juce::isPositiveAndBelow (i, phases->size()))
            phases->setUnchecked (i, std::atan2 (im, re));
        // Adding one keeps an empty sum at 0 and the result from going negative; 99 becomes 2.
        if (logScale)
            value = std::log10 (value + 1.0f);
        out[i] = value;
    }
}

// Note 69 gives entry 9 and octave 5. Numbers outside 1 to 119 count as no note and give an empty
// string.
juce::String FFTProcessor::getNoteName() const
{
    if (detectedNote < 1 || detectedNote > 119)
        return {};
    return noteNames[detectedNote % 12] + " " + juce::String (detectedNote / 12);
}

juce::Component* FFTProcessor::createNativeUI()
{
    return new FFTGraphView (this);
}

juce::Component* FFTProcessor::createFFTGraph()
{
    return new FFTGraphView (this);
}

//==================================================================================================
void becomeOwnersAnalyser (FFTProcessor& analyser)
{
    // A metering node makes passesBlockAsItIs refuse, so both are switched off for the short way
    // to be open.
    analyser.inNode.setMetering (false);
    analyser.outNode.setMetering (false);
}

// True when the base's pass around processBlock_internal would change nothing: no mix, host,
// loading or fade to handle, and both nodes at unity gain.
bool passesBlockAsItIs (InternalPlugin& p, int numSamples)
{
    if (p.isMasterProcessor() || p.appliesOwnMix || p.effectsHost != nullptr || p.sharedData->noAudioProcessing.load()
        || p.getSampleRate() <= 0.0 || numSamples > p.getMaxChunkSize() || p.isLoading())
        return false;
    if (p.loadFade.isSmoothing() || p.loadFade.current != 0.0f || p.loadFade.target != 0.0f)
        return false;
    for (auto* node : {&p.inNode, &p.outNode})
    {
        if (node->isMetering())
            return false;
        // The targets follow the node's own controls, as its pass would take them.
        node->calculateCurrentVolume();
        // A ramp must stand still at exactly 1; one still gliding there needs the full pass.
        for (auto* ramp : {&node->getLeftRamp(), &node->getRightRamp()})
            if (ramp->isSmoothing() || ramp->current != 1.0f || ramp->target != 1.0f)
                return false;
    }
    return true;
}

// Decided anew for each block, so a gain moved away from unity sends the next block through the
// full pass.
void analyseOwnersBlock (FFTProcessor& analyser, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (passesBlockAsItIs (analyser, buffer.getNumSamples()))
        analyser.processBlock_internal (buffer, midi);
    else
        analyser.processBlock (buffer, midi);
}

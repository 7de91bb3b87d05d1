/*
 * Works out how long a measure lasts, copies audio into and out of circular buffers, and holds the
 * recording storage that grows off the audio thread. An effect reads a position, turns it into a
 * length in samples and asks whether that length fits. If it doesn't, the number is left in an
 * atomic for the message-thread poll, which reserves the space. Capacity is published only after
 * the larger buffer is in place.
 */
#include "effects/character/MeasureStorage.h"

#include "shared/CustomPlayHead.h"

namespace MeasureClock
{
juce::AudioPlayHead::PositionInfo read (juce::AudioPlayHead* given, const CustomPlayHead& instance)
{
    if (given != nullptr)
        if (const auto position = given->getPosition())
            return *position;
    // The result is dereferenced unchecked, so the instance's play head has to report a position
    // on every call.
    return *instance.getPosition();
}

int lengthInSamples (const juce::AudioPlayHead::PositionInfo& position, double sampleRate)
{
    // Written as a negated comparison so that a NaN rate also gives 0.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;
    const auto timeSignature = position.getTimeSignature();
    const int beats = timeSignature ? juce::jlimit (2, 20, timeSignature->numerator) : 4;
    const double bpm = position.getBpm().orFallback (0.0);
    const double secondsPerBeat = bpm > 0.0 && std::isfinite (bpm) ? 60.0 / bpm : 0.5;
    // At 48000 Hz, 120 bpm and four beats this is 48000 * 0.5 * 4 = 96000. The upper limit keeps
    // the cast within int when the tempo is close to zero.
    return (int) juce::jlimit (0.0, (double) (1 << 28), sampleRate * secondsPerBeat * beats);
}

int preparedLength (double sampleRate)
{
    return (int) std::ceil (juce::jmax (0.0, sampleRate) * 6.0);
}
} // namespace MeasureClock

//==================================================================================================
namespace RingCopy
{
int write (juce::AudioBuffer<float>& ring, const juce::AudioBuffer<float>& source, int sourceStart, int ringStart,
           int n) noexcept
{
    const int length = ring.getNumSamples();
    if (length <= 0 || ring.getNumChannels() < 2)
        return 0;
    const int channels = source.hasBeenCleared() ? 0 : juce::jmin (2, source.getNumChannels());
    // The second modulo brings negative starts into range: -3 in a ring of 10 becomes 7.
    int at = ((ringStart % length) + length) % length;
    for (int done = 0; done < n;)
    {
        // With length 10, index 7 and n = 5, the runs are 3 and 2 samples and the returned index
        // is 2.
        const int run = juce::jmin (n - done, length - at);
        for (int ch = 0; ch < 2; ++ch)
        {
            if (channels == 0)
                ring.clear (ch, at, run);
            else
                ring.copyFrom (ch, at, source, juce::jmin (ch, channels - 1), sourceStart + done, run);
        }
        done += run;
        at = (at + run) % length;
    }
    return at;
}

void read (juce::AudioBuffer<float>& destination, int destStart, const juce::AudioBuffer<float>& ring,
           int ringStart, int n) noexcept
{
    const int length = ring.getNumSamples();
    const int channels = juce::jmin (destination.getNumChannels(), ring.getNumChannels());
    if (length <= 0)
    {
        for (int ch = 0; ch < destination.getNumChannels(); ++ch)
            destination.clear (ch, destStart, n);
        return;
    }
    int at = ((ringStart % length) + length) % length;
    for (int done = 0; done < n;)
    {
        const int run = juce::jmin (n - done, length - at);
        for (int ch = 0; ch < channels; ++ch)
            destination.copyFrom (ch, destStart + done, ring, ch, at, run);
        done += run;
        // A further pass happens only when the run stopped at the ring's end, so reading resumes
        // at 0.
        at = 0;
    }
}
} // namespace RingCopy

//==================================================================================================
MeasureStorage::MeasureStorage (int numChannels)
    : storage (numChannels, 0)
{
    poller->add (this);
}

MeasureStorage::~MeasureStorage()
{
    // Deregisters before the members go, so that no poll reaches destroyed storage.
    poller->remove (this);
}

void MeasureStorage::reserve (int samples)
{
    if (samples <= capacity.load())
        return;

    // Built aside and swapped in: the audio thread either sees the old storage or the new one.
    juce::AudioBuffer<float> grown (storage.getNumChannels(), samples);
    grown.clear();
    {
        // Allocation happens before the lock and the old buffer is freed after it, which leaves
        // only the copy and swap inside.
        const juce::ScopedLock sl (lock);
        const int keep = juce::jmin (storage.getNumSamples(), samples);
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
            grown.copyFrom (ch, 0, storage, ch, 0, keep);
        std::swap (storage, grown);
        capacity.store (samples, std::memory_order_release);
    }
}

bool MeasureStorage::fits (int samples) noexcept
{
    if (samples <= capacity.load (std::memory_order_acquire))
        return true;
    // Requests only rise, so asking for the same length in each block wakes the poller once.
    if (requested.load() < samples)
    {
        requested.store (samples);
        poller->wake();
    }
    return false;
}

void MeasureStorage::pollFromMessageThread()
{
    if (const int wanted = requested.load(); wanted > capacity.load())
        reserve (wanted);
}

void MeasureStorage::makeView (juce::AudioBuffer<float>& view, int firstChannel, int length) noexcept
{
    // The view points into the storage itself, so it must not outlive the caller's hold on the
    // lock.
    float* channels[2] = {storage.getWritePointer (firstChannel), storage.getWritePointer (firstChannel + 1)};
    view.setDataToReferTo (channels, 2, juce::jlimit (0, capacity.load (std::memory_order_relaxed), length));
}

void MeasureStorage::clearRange (int start, int end) noexcept
{
    start = juce::jmax (0, start);
    end = juce::jmin (end, storage.getNumSamples());
    if (end > start)
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
            storage.clear (ch, start, end - start);
}

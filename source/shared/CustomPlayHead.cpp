#include "shared/CustomPlayHead.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
constexpr double noPendingTempo = -1.0;

/** Truncates toward zero, saturating instead of overflowing on absurd host positions. */
int truncateToInt (double value)
{
    if (std::isnan (value))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                               value);
}

/** x modulo m with the remainder taking the sign of x (C++'s %), for m > 0. */
int remainderOf (double x, int m)
{
    return truncateToInt (x) % m;
}
} // namespace

CustomPlayHead::CustomPlayHead()
    : pendingBpm (noPendingTempo)
{
    position.setTimeSignature (TimeSignature{4, 4});
    position.setFrameRate (FrameRate().withBaseRate (30));
    position.setPpqPositionOfLastBarStart (0.0);
    position.setPpqPosition (0.0);
    position.setBpm (120.0);
    position.setIsPlaying (true);

    for (auto& word : published)
        word.store (0, std::memory_order_relaxed);
    publish();
}

//==============================================================================
bool CustomPlayHead::beginWrite()
{
    // One writer per play head is the rule (its master's audio thread); should a second one come at
    // the same instant, it skips its update rather than corrupting the first one's.
    if (writing.test_and_set (std::memory_order_acquire))
        return false;

    takePendingTempo();
    return true;
}

void CustomPlayHead::endWrite()
{
    publish();

    // Only now is the taken-over tempo in the published snapshot: clear the request, unless a newer one
    // came in meanwhile (readers in between kept seeing it through the request).
    if (takenBpm != noPendingTempo)
    {
        auto expected = takenBpm;
        pendingBpm.compare_exchange_strong (expected, noPendingTempo, std::memory_order_acq_rel);
    }

    writing.clear (std::memory_order_release);
}

void CustomPlayHead::takePendingTempo()
{
    takenBpm = pendingBpm.load (std::memory_order_acquire);
    if (takenBpm != noPendingTempo)
        position.setBpm (takenBpm);
}

void CustomPlayHead::publish()
{
    std::uint64_t words[numWords]{};
    const Snapshot snapshot{position, lastPpq};
    std::memcpy (words, &snapshot, sizeof (Snapshot));

    const auto seq = sequence.load (std::memory_order_relaxed);
    sequence.store (seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < numWords; ++i)
        published[i].store (words[i], std::memory_order_relaxed);

    sequence.store (seq + 2, std::memory_order_release);
}

CustomPlayHead::Snapshot CustomPlayHead::readSnapshot() const
{
    std::uint64_t words[numWords];

    for (int attempt = 0;; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            for (size_t i = 0; i < numWords; ++i)
                words[i] = published[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                break;
        }

        if (attempt > 64)
            std::this_thread::yield();
    }

    Snapshot snapshot;
    std::memcpy (&snapshot, words, sizeof (Snapshot));
    return snapshot;
}

//==============================================================================
void CustomPlayHead::updateFromDAW (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();
    if (!hostPosition.hasValue())
        return;

    if (!beginWrite())
        return;

    if (const auto timeSignature = hostPosition->getTimeSignature())
        position.setTimeSignature (timeSignature);

    if (const auto bpm = hostPosition->getBpm())
        position.setBpm (bpm);
    else if (!position.getBpm().hasValue())
        position.setBpm (120.0);

    position.setIsPlaying (hostPosition->getIsPlaying());
    position.setIsRecording (hostPosition->getIsRecording());
    position.setIsLooping (hostPosition->getIsLooping());

    const auto ppq = hostPosition->getPpqPosition().orFallback (lastPpq);
    position.setPpqPosition (ppq);
    lastPpq = ppq;

    position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));

    position.setFrameRate (hostPosition->getFrameRate());
    position.setTimeInSeconds (hostPosition->getTimeInSeconds());
    position.setTimeInSamples (hostPosition->getTimeInSamples());

    endWrite();
}

void CustomPlayHead::moveMarkers (int numSamples, float sampleRate)
{
    if (!beginWrite())
        return;

    // Counted in integers: a float sum stops advancing correctly after a few minutes of playback.
    const auto samples = position.getTimeInSamples().orFallback (0) + (std::int64_t) numSamples;
    position.setTimeInSamples (samples);

    lastPpq = position.getPpqPosition().orFallback (0.0);

    const float beatsPerSecond = position.getBpm() ? (float) *position.getBpm() * 0.016666668f : 2.0f;

    // A rate of 0 would make the step infinite: the clock then holds its position.
    if (sampleRate > 0.0f && std::isfinite (sampleRate))
        position.setPpqPosition (lastPpq + (double) ((1.0f / sampleRate) * beatsPerSecond * (float) numSamples));
    else
        position.setPpqPosition (lastPpq);

    position.setIsPlaying (true);

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) samples / (double) sampleRate);

    endWrite();
}

void CustomPlayHead::setBpm (float beatsPerMinute)
{
    pendingBpm.store ((double) beatsPerMinute, std::memory_order_release);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    // Read the request first: if the audio thread takes it over meanwhile, the snapshot read after
    // it already carries it.
    const auto pending = pendingBpm.load (std::memory_order_acquire);
    auto snapshot = readSnapshot();

    if (pending != noPendingTempo)
        snapshot.position.setBpm (pending);

    return snapshot.position;
}

//==============================================================================
int CustomPlayHead::getBeatsPerMeasure() const
{
    const auto timeSignature = getPosition()->getTimeSignature();
    return timeSignature ? timeSignature->numerator : 4;
}

int CustomPlayHead::getCurrentBeat() const
{
    const auto pos = *getPosition();
    const auto timeSignature = pos.getTimeSignature();

    if (!timeSignature || timeSignature->numerator == 0)
        return 1;

    const float ppq = (float) pos.getPpqPosition().orFallback (0.0);
    return truncateToInt (ppq) % timeSignature->numerator + 1;
}

int CustomPlayHead::getCurrentMeasure() const
{
    const auto pos = *getPosition();
    auto beats = pos.getTimeSignature() ? pos.getTimeSignature()->numerator : 4;

    // A host that reports no beats per bar: count bars of four beats.
    if (beats <= 0)
        beats = 4;

    return truncateToInt (pos.getPpqPosition().orFallback (0.0) / beats);
}

int CustomPlayHead::getCurrentEigth() const
{
    return remainderOf (getPosition()->getPpqPosition().orFallback (0.0) * 2.0, 8);
}

int CustomPlayHead::getCurrentSixteenth() const
{
    return remainderOf (getPosition()->getPpqPosition().orFallback (0.0) * 4.0, 16);
}

double CustomPlayHead::getMeterPercentage() const
{
    const float x = (float) getPosition()->getPpqPosition().orFallback (0.0) / 4.0f;
    return (double) (x - (float) truncateToInt (x));
}

bool CustomPlayHead::isCrossingEigthNote() const
{
    const auto snapshot = readSnapshot();
    const auto ppq = snapshot.position.getPpqPosition().orFallback (0.0);
    return truncateToInt (ppq * 2.0) != truncateToInt (snapshot.lastPpq * 2.0);
}

bool CustomPlayHead::isCrossingSixteenthNote() const
{
    const auto snapshot = readSnapshot();
    const auto ppq = snapshot.position.getPpqPosition().orFallback (0.0);
    return truncateToInt (ppq * 4.0) != truncateToInt (snapshot.lastPpq * 4.0);
}

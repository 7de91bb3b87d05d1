/*
 * Turns shape settings into sets of wave tables and plays them by phase angle in radians.
 * `refreshWave` captures the settings, composes `pendingWave` from the renderer's shapes, derives
 * the smaller tables and harmonic levels from it and publishes the finished set through an atomic
 * pointer; `takeSharedTables` publishes a set from the registry instead. Readers open a
 * `TableReader`, whose count in `activeReaders` keeps replaced sets alive until no reader can hold
 * them. `tableLock` guards the composing side and `retiredLock` the ownership of sets.
 */
#include "dsp/WaveGenerator.h"
#include "dsp/SharedWaveTables.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <tuple>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

bool isUsable (double v)
{
    return std::isfinite (v);
}
} // namespace

//==================================================================================================
WaveGenerator::TableReader::TableReader (const WaveGenerator& generator) noexcept
    : owner (generator)
{
    // Announce the read before looking at the pointer: a publisher that swaps after this point sees the
    // reader and keeps the old set alive (both sides use sequentially consistent operations).
    owner.activeReaders.fetch_add (1);
    tables = owner.published.load();
}

WaveGenerator::TableReader::~TableReader() noexcept
{
    // Ends the protection: a table reference obtained through this reader must not be used
    // afterwards.
    owner.activeReaders.fetch_sub (1);
}

int WaveGenerator::TableView::size() const noexcept
{
    TableReader reader (owner);
    return ((*reader).*member).size();
}

// Opens its own reader for each call, so the set may have been replaced since the caller asked for
// the size. The index is therefore checked against the table in hand, and one outside it reads as
// 0.
float WaveGenerator::TableView::operator[] (int index) const noexcept
{
    TableReader reader (owner);
    const auto& table = (*reader).*member;
    return juce::isPositiveAndBelow (index, table.size()) ? table.getUnchecked (index) : 0.0f;
}

juce::Array<float> WaveGenerator::TableView::toArray() const
{
    // One reader spans the whole copy, so the samples all come from the same set, which a loop
    // over the index operator cannot promise.
    TableReader reader (owner);
    return (*reader).*member;
}

//==================================================================================================
WaveGenerator::WaveGenerator()
    : renderer (this)
{
    // Until the first render: silence, one set for every generator.
    static const std::shared_ptr<const WaveTables> silence = []
    {
        auto initial = std::make_shared<WaveTables>();
        // Only the main table is filled. With no harmonic levels in the set, the level lookups
        // fall back to this table.
        initial->currentWave.insertMultiple (0, 0.0f, 1024);
        return std::shared_ptr<const WaveTables> (std::move (initial));
    }();
    // `current` owns the set while `published` is the bare pointer that readers load; the two have
    // to change together.
    current = silence;
    published.store (current.get());

    pitchGlide.reset (44100.0, 0.05);
    pitchGlide.setCurrentAndTargetValue (1.0f);
    phaseAngleTarget.reset (44100.0, 0.05);
    phaseAngleTarget.setCurrentAndTargetValue (0.0f);
    // A ramp of zero steps: gain changes take effect at once until `prepareToPlay` sets a ramp
    // time.
    gainLeft.reset (0);
    gainRight.reset (0);
    gainLeft.setCurrentAndTargetValue (0.0f);
    gainRight.setCurrentAndTargetValue (0.0f);

    // Every generator starts from these settings, so their set is kept once rendered and later generators take it.
    // The first generator of the process renders it here, on the spot: a render left to its thread reads the
    // settings when the thread gets to run, and by then its owner (a voice) has mostly set its own, so that on a
    // busy machine the starting set was never made, and every generator of every later instance started a
    // render thread for it.
    static const bool startingSettingsKnown = [this]
    {
        // Registered before the render, since `fulfil` keeps a set for good only if its settings
        // are known as the starting ones by then.
        SharedWaveTables::instance().setStartingSettings (captureSettings());
        renderer.rebuildWaveforms();
        return true;
    }();
    juce::ignoreUnused (startingSettingsKnown);

    // The notice is deferred because no listener can have been added while the constructor is
    // still running. A render is requested only when no finished set can be taken.
    if (! takeSharedTables (true))
        triggerRefresh();
}

WaveGenerator::~WaveGenerator()
{
    // Comes first, so that the renderer does not publish into members that are being taken down.
    renderer.stopRendering();
    const juce::ScopedLock lock (retiredLock);
    retired.clear();
    published.store (nullptr);
    current.reset();
}

void WaveGenerator::publish (std::shared_ptr<const WaveTables> tables, bool waitForReaders)
{
    if (tables == nullptr)
        return;
    {
        const juce::ScopedLock lock (retiredLock);
        // The registry may hand back the very set in use; there is then nothing to retire.
        if (tables == current)
            return;
        // The pointer moves to the new set before the old one is retired. The old set is not freed
        // here, because a reader may have loaded its address just before the swap.
        published.store (tables.get());
        retired.push_back (std::move (current));
        current = std::move (tables);
    }
    // Called after the lock is released, as it may sleep.
    freeRetiredTables (waitForReaders);
}

// Returns false when the caller still has to render: the settings cannot be shared, or no set for
// exactly these values is alive.
bool WaveGenerator::takeSharedTables (bool announceLater)
{
    const auto settings = captureSettings();
    if (! settings.isShareable())
        return false;
    auto shared = SharedWaveTables::instance().find (settings);
    if (shared == nullptr)
        return false;
    // The caller may be the message thread: a replaced set still being read waits for the next publish instead.
    publish (std::move (shared), false);
    // The weak reference covers a generator that is deleted before the message thread gets to the
    // call.
    if (announceLater)
        juce::MessageManager::callAsync (
            [weak = juce::WeakReference<WaveGenerator> (this)]
            {
                if (auto* generator = weak.get())
                    generator->sendChangeMessage();
            });
    else
        sendChangeMessage();
    return true;
}

void WaveGenerator::freeRetiredTables (bool wait)
{
    // A replaced set may still be read by a reader that loaded the pointer before the swap. Once no reader is
    // active at some moment after the swap, none can hold it any more. Only the sets taken here (all swapped
    // out before this moment) are freed. Readers hold their scope for a sample or a block, so a short wait
    // normally finds such a moment; otherwise the sets wait for the next publish.
    std::vector<std::shared_ptr<const WaveTables>> candidates;
    {
        const juce::ScopedLock lock (retiredLock);
        candidates.swap (retired);
    }
    if (candidates.empty())
        return;

    // With `wait`, up to 50 looks about a millisecond apart, so some 50 ms at worst; without it a
    // single look.
    for (int attempt = 0; attempt < (wait ? 50 : 1); ++attempt)
    {
        if (activeReaders.load() == 0)
            return; // candidates are released here, on the renderer's side (a shared set lives on elsewhere)
        juce::Thread::sleep (1);
    }

    // No quiet moment was found, so the sets go back on the list, next to any that were retired
    // meanwhile.
    const juce::ScopedLock lock (retiredLock);
    for (auto& table : candidates)
        retired.push_back (std::move (table));
}

void WaveGenerator::triggerRefresh()
{
    renderer.requestRender();
}

void WaveGenerator::setBlepOvertoneDepth (float depth)
{
    if (isUsable (depth))
        blepOvertoneDepth = depth;
    triggerRefresh();
}

void WaveGenerator::interpolateFrom (Ptr a, Ptr b, float t)
{
    if (a == nullptr || b == nullptr || !isUsable (t))
        return;

    // Linear and not clamped: volumes of 0.2 and 0.6 at t = 0.25 give 0.3, and a t outside 0 to 1
    // extrapolates.
    auto mix = [t] (float x, float y) { return x + t * (y - x); };
    volume = mix (a->volume, b->volume);
    pan = mix (a->pan, b->pan);
    skew = mix (a->skew, b->skew);
    valueOffset = mix (a->valueOffset, b->valueOffset);
    masterPitchOffset = mix (a->masterPitchOffset, b->masterPitchOffset);
    blepOvertoneDepth = mix (a->blepOvertoneDepth, b->blepOvertoneDepth);
    baseAngleChange = mix (a->baseAngleChange, b->baseAngleChange);
    {
        // Wave types are indices and cannot be averaged, so both are kept and `composePendingWave`
        // mixes their samples by `blendAmount`. The lock keeps a capture from pairing a new type
        // with an old amount.
        const juce::ScopedLock lock (tableLock);
        blendAmount = t;
        waveType = a->waveType.load();
        blendWaveType = b->waveType.load();
    }
    triggerRefresh();
}

bool WaveGenerator::ShapeSettings::operator< (const ShapeSettings& o) const noexcept
{
    // Orders field by field, as the registry's map key. A setting that changes the tables has to
    // appear on both sides in the same place, or generators with different settings would share
    // one set. A NaN would break the ordering, which is why `isShareable` is asked before a
    // lookup.
    return std::tie (resolution, waveType, blendAmount, blendWaveType, overtoneDepth, masterPitchOffset, syncPitchOffset,
                     bandLimited, skew)
           < std::tie (o.resolution, o.waveType, o.blendAmount, o.blendWaveType, o.overtoneDepth, o.masterPitchOffset,
                       o.syncPitchOffset, o.bandLimited, o.skew);
}

bool WaveGenerator::ShapeSettings::isShareable() const noexcept
{
    // The second shape counts only when some of it is mixed in; at a blend of 0 its type does not
    // matter.
    const bool noise = waveType == waveNoise || (blendAmount != 0.0f && blendWaveType == waveNoise);
    for (float v : {blendAmount, overtoneDepth, masterPitchOffset, syncPitchOffset, skew})
        if (!std::isfinite (v))
            return false;
    return !noise && resolution > 0;
}

// Takes a snapshot to work from, so that one render does not mix values from before and after a
// change to the same setting. Apart from the three blend settings, the fields are read one by one
// and may come from different moments.
WaveGenerator::ShapeSettings WaveGenerator::captureSettings() const
{
    ShapeSettings settings;
    settings.resolution = renderer.resolution.load();
    {
        // interpolateFrom changes the three blend settings together under the table lock.
        const juce::ScopedLock lock (tableLock);
        settings.waveType = waveType.load();
        settings.blendAmount = blendAmount.load();
        settings.blendWaveType = blendWaveType.load();
    }
    settings.overtoneDepth = blepOvertoneDepth.load();
    settings.masterPitchOffset = masterPitchOffset.load();
    settings.syncPitchOffset = syncPitchOffset.load();
    settings.bandLimited = bandLimited.load();
    settings.skew = skew.load();
    return settings;
}

int WaveGenerator::getNumLiveTableSets() noexcept
{
    return SharedWaveTables::instance().countAlive();
}

// Fills `pendingWave` with exactly `resolution` samples; `refreshWave` holds `tableLock` around
// it. An unknown type counts as silence, and a shape shorter than the resolution is continued with
// zeros.
void WaveGenerator::composePendingWave (const ShapeSettings& settings)
{
    pendingWave.clear();
    const int length = settings.resolution;
    auto shape = [this] (int type) -> const juce::Array<float>*
    { return juce::isPositiveAndBelow (type, numWaveTypes) ? &renderer.waveTables[(size_t) type] : nullptr; };

    const auto* a = shape (settings.waveType);
    const float blend = settings.blendAmount;
    pendingWave.insertMultiple (0, 0.0f, length);
    if (blend == 0.0f)
    {
        if (a != nullptr)
            for (int j = 0; j < juce::jmin (length, a->size()); ++j)
                pendingWave.setUnchecked (j, a->getUnchecked (j));
    }
    else
    {
        const auto* b = shape (settings.blendWaveType);
        for (int j = 0; j < length; ++j)
        {
            const float x = a != nullptr && j < a->size() ? a->getUnchecked (j) : 0.0f;
            const float y = b != nullptr && j < b->size() ? b->getUnchecked (j) : 0.0f;
            // For example x = 0.8 and y = -0.2 at a blend of 0.25 give 0.55.
            pendingWave.setUnchecked (j, x + blend * (y - x));
        }
    }
}

// Asks for a stop before composing and again before building, so that a generator being destroyed
// does not wait for the costlier steps. A stop at the first check leaves `pendingWave` empty and
// the published set as it was.
void WaveGenerator::refreshWave()
{
    {
        const juce::ScopedLock lock (tableLock);
        pendingWave.clear();
        if (renderer.shouldStop())
            return;
        composePendingWave (captureSettings());
    }

    if (!renderer.shouldStop())
    {
        refreshCurrentWaveform();
        sendChangeMessage();
    }
}

void WaveGenerator::refreshCurrentWaveform()
{
    std::unique_ptr<WaveTables> tables;
    {
        const juce::ScopedLock lock (tableLock);
        tables = buildFromPendingWave (bandLimited.load());
        // Emptied once used: another call without a newly composed wave then builds nothing and
        // publishes nothing.
        pendingWave.clear();
    }
    // Outside the lock: publishing may wait a moment for readers of the replaced set.
    if (tables != nullptr)
        publish (std::move (tables));
}

// Derives a whole set from `pendingWave`, with `tableLock` held by the caller; returns null when
// there is no wave to build from.
std::unique_ptr<WaveGenerator::WaveTables> WaveGenerator::buildFromPendingWave (bool withLevels)
{
    if (pendingWave.isEmpty())
        return {};

    // Counts across all generators, whose renderers may run at the same time, hence atomic. The
    // number tells a new set from a freed one whose address it happens to reuse.
    static std::atomic<juce::uint32> lastSerial{0};
    auto tables = std::make_unique<WaveTables>();
    tables->serial = ++lastSerial;
    tables->currentWave = pendingWave;
    const int length = pendingWave.size();

    // The length given here decides the reduction, as `resampleBuffer` keeps the destination's
    // size: 2048 samples become 256 here and 32 below.
    tables->currentWaveEighth.insertMultiple (0, 0.0f, length / 8);
    tableResampler.reset (0.0f);
    tableResampler.resampleBuffer (tables->currentWaveEighth, tables->currentWave);

    tables->currentWaveSixtyFourth.insertMultiple (0, 0.0f, length / 64);
    // Clears the history left by the previous reduction. This table is also made from the full
    // one, so the losses of the two steps do not add up.
    tableResampler.reset (0.0f);
    tableResampler.resampleBuffer (tables->currentWaveSixtyFourth, tables->currentWave);

    // Measured for each table, because the unit is cycles per sample of that table: harmonic 10
    // lies at 10/2048 in a full table of 2048 but at 10/256 in its eighth.
    tables->currentWaveBandwidth = measureBandwidth (tables->currentWave);
    tables->eighthBandwidth = measureBandwidth (tables->currentWaveEighth);
    tables->sixtyFourthBandwidth = measureBandwidth (tables->currentWaveSixtyFourth);

    // Copied into the set so that `getShapeTable` can read the shapes under a reader, without
    // touching the tables the renderer works on.
    for (size_t s = 0; s < (size_t) numWaveTypes; ++s)
        tables->shapes[s] = renderer.waveTables[s];
    if (withLevels)
        buildBandLimitedLevels (*tables);
    return tables;
}

// Adds copies of the table with ever fewer harmonics, so that a high note can be read without
// aliasing. A table of 1024 samples gets ten levels, with limits 512, 256 and so on down to 1. A
// length that is no power of two does not suit the transform and gets no levels; the lookups then
// use the full table.
void WaveGenerator::buildBandLimitedLevels (WaveTables& tables)
{
    const int length = tables.currentWave.size();
    if (length < 4 || !juce::isPowerOfTwo (length))
        return;

    const int order = juce::roundToInt (std::log2 ((double) length));
    juce::dsp::FFT fft (order);
    // The real transform works in place and needs twice the table's length: samples go into the
    // first half, and interleaved bins come out.
    std::vector<float> spectrum ((size_t) (2 * length), 0.0f), work ((size_t) (2 * length));
    std::copy (tables.currentWave.begin(), tables.currentWave.end(), spectrum.begin());
    fft.performRealOnlyForwardTransform (spectrum.data(), true);

    // Level 0 is the table itself (every harmonic up to length / 2); each further level halves the limit.
    tables.bandLimitedLevels.push_back (tables.currentWave);
    tables.harmonicLimits.push_back (length / 2);
    for (int limit = length / 4; limit >= 1; limit /= 2)
    {
        // Taken from the untouched spectrum each time, since the inverse transform overwrites
        // `work` with samples.
        work = spectrum;
        // Bins are interleaved (re, im); bin h is harmonic h of the table's period.
        for (int bin = limit + 1; bin <= length / 2; ++bin)
        {
            work[(size_t) (2 * bin)] = 0.0f;
            work[(size_t) (2 * bin + 1)] = 0.0f;
        }
        fft.performRealOnlyInverseTransform (work.data());
        juce::Array<float> level;
        level.addArray (work.data(), length);
        tables.bandLimitedLevels.push_back (std::move (level));
        tables.harmonicLimits.push_back (limit);
    }
}

// Finds the highest harmonic that matters, as a fraction of the table's sample rate: in a table of
// 1024 with nothing above harmonic 20, the result is 20/1024, about 0.02. A length the transform
// cannot take gives 0.5, meaning the content may reach anywhere.
float WaveGenerator::measureBandwidth (const juce::Array<float>& table)
{
    const int length = table.size();
    if (length < 4 || !juce::isPowerOfTwo (length))
        return 0.5f;

    juce::dsp::FFT fft (juce::roundToInt (std::log2 ((double) length)));
    std::vector<float> spectrum ((size_t) (2 * length), 0.0f);
    std::copy (table.begin(), table.end(), spectrum.begin());
    fft.performFrequencyOnlyForwardTransform (spectrum.data(), true);

    // Bin h is harmonic h of the table's period; DC (bin 0) is no frequency to filter.
    float strongest = 0.0f;
    for (int bin = 1; bin <= length / 2; ++bin)
        strongest = juce::jmax (strongest, spectrum[(size_t) bin]);
    // A peak of 0 means a silent or constant table with nothing to filter; an infinite one gives
    // no usable floor, so the full bandwidth is assumed.
    if (!(strongest > 0.0f) || !std::isfinite (strongest))
        return strongest == 0.0f ? 0.0f : 0.5f;

    const float floor = strongest * 3.1622776e-5f; // -90 dB
    // Searched from the top, so the first bin above the floor is the highest one.
    for (int bin = length / 2; bin >= 1; --bin)
        if (spectrum[(size_t) bin] > floor)
            return (float) bin / (float) length;
    return 0.0f;
}

// Picks the richest level that does not alias when the angle moves by this much per output sample.
// The levels run from most to fewest harmonics, so the first that fits is the best. A standing
// angle or a set without levels uses the full table.
const juce::Array<float>& WaveGenerator::WaveTables::tableForAngleChange (float angleChange) const noexcept
{
    const float step = std::abs (angleChange);
    if (bandLimitedLevels.empty() || !(step > 0.0f))
        return currentWave;

    // Harmonic h lies at h × step / 2π of the output rate: it must stay below one half.
    const float highestAllowed = juce::MathConstants<float>::pi / step;
    // For a step of 0.1 the bound is about 31.4, so the level limited to 32 harmonics is passed
    // over and the one with 16 is taken.
    for (size_t k = 0; k < bandLimitedLevels.size(); ++k)
        if ((float) harmonicLimits[k] < highestAllowed)
            return bandLimitedLevels[k];
    return bandLimitedLevels.back();
}

// Like `tableForAngleChange`, but with the bound given by the caller: `cycles` is the frequency of
// the table's period and `highest` the top frequency allowed, in the same unit. With 0.01 and 0.5,
// a limit of 64 would reach 0.64, so the level with 32 is taken. When none fits, the last level is
// the fallback.
const juce::Array<float>& WaveGenerator::WaveTables::levelForFrequency (float cycles, float highest) const noexcept
{
    if (bandLimitedLevels.empty() || !(cycles > 0.0f))
        return bandLimitedLevels.empty() ? currentWave : bandLimitedLevels.front();

    for (size_t k = 0; k < bandLimitedLevels.size(); ++k)
        if ((float) harmonicLimits[k] * cycles <= highest)
            return bandLimitedLevels[k];
    return bandLimitedLevels.back();
}

//==================================================================================================
void WaveGenerator::prepareToPlay (float newSampleRate)
{
    // The negated comparison also turns away NaN, and the second test infinity; the previous rate
    // and ramps then stay.
    if (!(newSampleRate > 0.0f) || !isUsable (newSampleRate))
        return;
    sampleRate = newSampleRate;
    phaseAngleTarget.reset (newSampleRate, 0.05);
    pitchGlide.reset (newSampleRate, 0.1);
    gainLeft.reset (newSampleRate, 0.1);
    gainRight.reset (newSampleRate, 0.1);
}

// Takes the note's angle change in radians per sample and derives three speeds: the base from the
// master offset, the sync speed from the sync offset, and the current one, which also follows the
// glide. 440 Hz at 44100 is about 0.0627, and a sync offset of 2 doubles it to 0.125. The relaxed
// stores suffice as long as each value is used on its own.
void WaveGenerator::setCurrentFreq (float angleChange)
{
    if (!std::isfinite (angleChange))
        return;
    baseAngleChange.store (masterPitchOffset.load() * angleChange, std::memory_order_relaxed);
    const float sync = syncPitchOffset.load() * angleChange;
    syncAngleChange.store (sync, std::memory_order_relaxed);
    currentAngleChange.store (sync * pitchGlide.getCurrentValue(), std::memory_order_relaxed);
}

float WaveGenerator::moveAngleForward (float change)
{
    // `fmod` keeps the sign of its argument, so a backward move past 0 leaves a negative angle.
    const float angle = std::fmod (getCurrentAngle() + change, twoPi);
    setCurrentAngle (angle);
    return angle;
}

void WaveGenerator::resetPitch (float)
{
    // The published phase: a load or a control may have set it since the last note.
    const float target = getPhaseTarget();
    // The added turn brings a negative target into range: a quarter turn back becomes three
    // quarters forward.
    setCurrentAngle (std::fmod (target + twoPi, twoPi));
    phaseAngleTarget.setCurrentAndTargetValue (target);
    pitchGlide.setCurrentAndTargetValue (1.0f);
    // The gains start from 0, so that the new note rises along the gain ramp instead of setting in
    // with a step.
    gainLeft.setCurrentAndTargetValue (0.0f);
    gainRight.setCurrentAndTargetValue (0.0f);
}

void WaveGenerator::clear()
{
    // Unlike `resetPitch`, this takes the target unwrapped and leaves the glide where it is.
    const float target = getPhaseTarget();
    setCurrentAngle (target);
    phaseAngleTarget.setCurrentAndTargetValue (target);
    gainLeft.setCurrentAndTargetValue (0.0f);
    gainRight.setCurrentAndTargetValue (0.0f);
}

float WaveGenerator::getCurrentPitchActual() const
{
    // Radians per sample times samples per second, over a full turn, gives Hz: 0.0627 at 44100 is
    // about 440.
    return sampleRate * currentAngleChange.load (std::memory_order_relaxed) / twoPi;
}

float WaveGenerator::getCurrentPitchBase() const
{
    return sampleRate * baseAngleChange.load (std::memory_order_relaxed) / twoPi;
}

// Samples per cycle at the sync speed, before the glide: 0.0627 gives about 100. A result of 0
// stands for no pitch and must not be divided by.
float WaveGenerator::getWaveLengthSamples() const
{
    const float sync = syncAngleChange.load (std::memory_order_relaxed);
    return sync != 0.0f ? twoPi / sync : 0.0f;
}

//==================================================================================================
float WaveGenerator::readTable (const juce::Array<float>& table, float angle) noexcept
{
    const int n = table.size();
    if (n == 0 || !std::isfinite (angle))
        return 0.0f;

    // A full turn spans the table: a quarter turn in 1024 samples is position 256.
    const float position = angle / twoPi * (float) n;
    const float whole = std::trunc (position);
    int i = (int) whole % n;
    if (i < 0)
        i += n;
    const float fraction = position - whole;
    const float a = table.getUnchecked (i);
    // The table is one period, so the last sample is interpolated towards the first.
    const float b = table.getUnchecked ((i + 1) % n);
    if (fraction == 0.0f)
        return a;
    if (fraction == 1.0f)
        return b;
    return a + fraction * (b - a);
}

float WaveGenerator::getValueAt (float angle) const noexcept
{
    TableReader reader (*this);
    return readTable (reader->currentWave, angle);
}

float WaveGenerator::skewAngle (float angle) const
{
    return WaveRenderer::skewAngle (angle, skew.load());
}

float WaveGenerator::getCurrentValue() const
{
    // The offset is added before the halving: with an offset of 1, a wave from -1 to 1 comes out
    // between 0 and the volume.
    return (getValueAt (skewAngle (getCurrentAngle())) + valueOffset) * 0.5f * volume;
}

bool WaveGenerator::isMute() const
{
    // A volume of 0 is not enough: while either gain is still ramping down there is sound left to
    // play.
    return volume == 0.0f && gainLeft.getCurrentValue() == 0.0f && gainRight.getCurrentValue() == 0.0f;
}

// Works out the gain a channel should move to from pan and volume. Even channels lose level as the
// pan nears 1, odd ones as it nears 0: at 0.5 both are at 0 dB, at 0.9 the left is at -24 dB and
// the right at about +2.7 dB. Keeping the pan between 0.01 and 0.99 rules out a division by zero.
float WaveGenerator::getChannelGainTarget (int channel)
{
    // The thread that plays: the pan is kept in the law's range (an atomic: a save may read it meanwhile).
    const float p = pan.load (std::memory_order_relaxed);
    const float clamped = juce::jlimit (0.01f, 0.99f, std::isfinite (p) ? p : 0.5f);
    // Written this way so that a NaN pan, which equals nothing, is replaced as well, by the
    // centre.
    if (! (clamped == p))
        pan.store (clamped, std::memory_order_relaxed);
    const float level = (channel % 2 == 0) ? 6.0f - 3.0f / (1.0f - clamped) : 6.0f - 3.0f / clamped;
    if (level <= -100.0f)
        return 0.0f;
    return juce::Decibels::decibelsToGain (level, -1000.0f) * volume.load (std::memory_order_relaxed);
}

void WaveGenerator::renderWave (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples == 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    const float leftTarget = getChannelGainTarget (0);
    const float rightTarget = getChannelGainTarget (1);
    // In stereo mode the right channel plays the wave with its polarity reversed.
    const float rightSign = stereo ? -1.0f : 1.0f;

    // Held for the whole block: `table` refers into the set, so the reader has to outlive the
    // loop. The angle change is also read once, so the pitch and the chosen level stay fixed
    // within a block.
    TableReader reader (*this);
    const float angleChange = currentAngleChange.load (std::memory_order_relaxed);
    const auto& table = reader->tableForAngleChange (angleChange);
    float angle = getCurrentAngle();
    for (int i = 0; i < numSamples; ++i)
    {
        const float value = readTable (table, angle);
        // Setting an unchanged target again does not restart the ramp.
        gainLeft.setTargetValue (leftTarget);
        left[i] = value * gainLeft.getNextValue();
        if (right != nullptr)
        {
            gainRight.setTargetValue (rightTarget);
            right[i] = rightSign * value * gainRight.getNextValue();
        }
        // The added turn keeps the angle from going negative when the wave runs backwards by less
        // than a turn per sample.
        angle = std::fmod (angle + angleChange + twoPi, twoPi);
    }
    setCurrentAngle (angle);
}

// Adds the first channel of a rendered source to up to two destination channels, using the same
// gain ramps and right channel polarity as `renderWave`.
void WaveGenerator::mixTo (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination)
{
    if (volume == 0.0f || source.getNumChannels() == 0)
        return;

    const int n = destination.getNumSamples();
    const int count = juce::jmin (n, source.getNumSamples());
    const float* in = source.getReadPointer (0);
    for (int c = 0; c < juce::jmin (2, destination.getNumChannels()); ++c)
    {
        auto& gain = c == 0 ? gainLeft : gainRight;
        gain.setTargetValue (getChannelGainTarget (c));
        const float start = gain.getCurrentValue();
        // The ramp moves on by the whole destination block, even when the source is shorter. The
        // end gain below is scaled to match: going from 0 to 0.4 over 512 samples, a source of 256
        // ends at 0.2.
        gain.skip (n);
        const float end = gain.getCurrentValue();
        const float sign = (c == 1 && stereo) ? -1.0f : 1.0f;
        if (n > 0 && count > 0)
            destination.addFromWithRamp (c, 0, in, count, sign * start,
                                         sign * (start + (float) count * (end - start) / (float) n));
    }
}

//==================================================================================================
float WaveGenerator::getToneOffset() const
{
    return toneOffsetBetween (masterPitchOffset.load(), syncPitchOffset.load());
}

float WaveGenerator::toneOffsetBetween (float masterPitchOffset, float syncPitchOffset)
{
    // The distance from master to sync pitch in semitones: offsets of 1 and 2 give 12. Both have
    // to be positive for the logarithms.
    return 12.0f * std::log2 (syncPitchOffset) - 12.0f * std::log2 (masterPitchOffset);
}

juce::Array<float> WaveGenerator::getShapeTable (int type) const
{
    if (!juce::isPositiveAndBelow (type, numWaveTypes))
        return {};
    TableReader reader (*this);
    return reader->shapes[(size_t) type];
}

// Restores the settings from a tree, replacing unusable numbers. A missing volume, pan, skew or
// phase keeps the present value, while the wave type, master pitch, overtone depth and tone offset
// fall back to fixed defaults.
void WaveGenerator::loadScene (juce::ValueTree tree)
{
    auto number = [&tree] (const juce::Identifier& key, double fallback)
    {
        const double v = tree.getProperty (key, fallback);
        return isUsable (v) ? v : fallback;
    };

    const int type = tree.getProperty ("waveType", 0);
    waveType = juce::isPositiveAndBelow (type, numWaveTypes) ? type : 0;
    triggerRefresh();

    const double master = number ("masterPitchOffset", 1.0);
    // Has to be positive, since its logarithm is taken below.
    masterPitchOffset = master > 0.0 ? (float) master : 1.0f;
    volume = (float) number ("volume", volume.load());
    pan = (float) number ("pan", pan.load());
    skew = (float) number ("skew", skew.load());
    blepOvertoneDepth = (float) number ("blepOvertoneDepth", 64.0);
    publishPhaseTarget ((float) number ("phaseAngleTarget", getPhaseTarget()));
    stereo = tree.getProperty ("stereo", false);
    hardSync = true;

    const double toneOffset = number ("toneOffset", 0.0);
    // The inverse of `toneOffsetBetween`, so the master offset must already be set: a master of 2
    // and a tone offset of 12 give 4.
    syncPitchOffset = (float) std::pow (2.0, (toneOffset + 12.0 * std::log2 ((double) masterPitchOffset)) / 12.0);
    // Requested again because the pitch offsets, skew and overtone depth set since the first
    // request are part of the shape settings too.
    triggerRefresh();
    sendChangeMessage();
}

// Writes into the caller's tree although it is passed by value, as copies of a `ValueTree` share
// their data. Passing null for the undo manager keeps the changes out of any undo history.
void WaveGenerator::saveScene (juce::ValueTree tree) const
{
    tree.setProperty ("waveType", waveType.load(), nullptr);
    tree.setProperty ("masterPitchOffset", (double) masterPitchOffset.load(), nullptr);
    tree.setProperty ("volume", (double) volume.load(), nullptr);
    tree.setProperty ("pan", (double) pan.load(), nullptr);
    tree.setProperty ("skew", (double) skew.load(), nullptr);
    tree.setProperty ("blepOvertoneDepth", (double) blepOvertoneDepth.load(), nullptr);
    tree.setProperty ("phaseAngleTarget", (double) getPhaseTarget(), nullptr);
    tree.setProperty ("stereo", stereo.load(), nullptr);
    tree.setProperty ("hardSync", hardSync.load(), nullptr);
    // The sync pitch is stored as its distance from the master pitch, from which `loadScene` works
    // it out again.
    tree.setProperty ("toneOffset", (double) getToneOffset(), nullptr);
}

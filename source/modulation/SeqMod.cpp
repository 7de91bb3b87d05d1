/*
 * Plays a looping step sequence as a modulation signal. Each step's level sits in one key cell of
 * `autoData`; rebuildAutomation() computes the cells between the keys from the parameters and
 * copies the whole list into the atomic `playbackCells`. processAutomation() turns a play position
 * into an interpolated cell value, reading `autoData` when it gets the lock at once and the atomic
 * copy otherwise. Edits, recording and scene loads change key cells under the lock and then
 * rebuild, so the two lists agree again before the lock is released.
 */
#include "modulation/SeqMod.h"

#include "modulation_ui/SeqModUI.h"

#include <cmath>

namespace
{
const juce::Identifier autoDataKey ("autoData");

/** Linear interpolation between neighbouring cells, the last cell running into the first. */
template <typename CellAt>
float interpolateCells (const CellAt& cellAt, float p) noexcept
{
    constexpr int n = SeqMod::numCells;
    if (!std::isfinite (p))
        p = 0.0f;
    // On a whole x, floor and ceil name the same cell and f is 0, so that cell is returned
    // exactly. Position 1 gives x = n, which wraps to cell 0, so the loop has no seam. The added n
    // in `wrap` keeps negative positions inside the list.
    const auto x = (double) n * (double) p;
    const auto below = std::floor (x);
    const auto f = (float) (x - below);
    const auto wrap = [] (double i) { return (int) (((juce::int64) i % n + n) % n); };
    const auto a = cellAt (wrap (below));
    const auto b = cellAt (wrap (std::ceil (x)));
    return juce::jlimit (-1.0f, 1.0f, a + f * (b - a));
}

/** Maps a cell value onto the output span chosen by "Range". */
float toOutput (float v, bool bipolar) noexcept
{
    // Cells are held as -1 to 1. The unipolar span shifts them: -1 becomes 0, 0 becomes 0.5 and 1
    // stays 1.
    return bipolar ? juce::jlimit (-1.0f, 1.0f, v) : juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f);
}
} // namespace

namespace
{
/** A whole-number parameter also snaps to whole numbers: the value pipeline truncates, and a skewed round trip
    through the host position (a scene load) would otherwise turn 16 into 15.99999 and so 15. */
void snapToWholeNumbers (MidiParam& p)
{
    p.getParam()->setInterval (1.0f);
    p.getParam()->integerSteps = true;
}
} // namespace

SeqMod::SeqMod()
{
    type = SEQUENCER;

    // The skews are set before the initial values: set afterwards, they would leave the host position (which is
    // also what a scene saves) pointing at another value than the one stored.
    steps.setRange (4.0f, 64.0f);
    steps.setDefaultValue (16.0f, false);
    steps.setSkewFactorFromMidPoint (16.0);
    steps.setParamValue (16.0f);
    snapToWholeNumbers (steps);

    shape.setRange (1.0f, 4.0f);
    shape.setDefaultValue (1.0f, false);
    shape.setParamValue (1.0f);
    snapToWholeNumbers (shape);
    shape.valueNames = {"linear", "bezier", "quad", "exp"};
    shape.valueNamesAreNumbers = false;

    skew.setRange (-100.0f, 100.0f);
    skew.setUnits ("%");
    skew.setDefaultValue (0.0f, false);
    skew.setParamValue (0.0f);

    dest.setRange (1.0f, 5.0f);
    dest.setParamValue (1.0f);
    snapToWholeNumbers (dest);
    // The order fixes the meaning of the number: rebuildAutomation() switches on 1 to 5 in this
    // sequence, so a new name needs a matching case there. `shape` works the same way.
    dest.valueNames = {"next", "prev", "max", "min", "zero"};
    dest.valueNamesAreNumbers = false;

    amt.setRange (0.0f, 100.0f);
    amt.setUnits ("%");
    amt.setDefaultValue (100.0f, false);
    amt.setParamValue (100.0f);

    len.setBeatQuant (3);
    len.setMaxRange (0.125f, 8.0f);
    len.setRange (0.125f, 8.0f);
    len.setUnits ("");
    len.setDefaultValue (1.0f, false);
    len.setSkewFactorFromMidPoint (1.0);
    len.setParamValue (1.0f);
    len.valueNames = {"1/8", "1/4", "1/2", "1", "2", "4", "8"};
    len.valueNamesAreNumbers = true;
    len.displayPrefix = "1/";

    // From here on the list holds numCells entries until the destructor empties it, so the other
    // methods take a shorter list as the sign of a modulator being destroyed.
    autoData.insertMultiple (0, 0.0f, numCells);
    for (auto& c : playbackCells)
        c.store (0.0f, std::memory_order_relaxed);

    makeOwnCurrentState();

    // Listening is set up on the message thread, whatever thread builds the modulator.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<SeqMod> (this)]
        {
            // The weak reference is null if the modulator died before the message ran. These five
            // parameters are the ones rebuildAutomation() reads; length, range and sync are read
            // afresh for each block and need no rebuild.
            if (auto* self = weak.get())
                for (auto* p : {&self->steps, &self->skew, &self->shape, &self->amt, &self->dest})
                    p->addChangeListener (self);
        });
}

SeqMod::~SeqMod()
{
    // Cleared first, so that the pending call from the constructor finds no object and cannot add
    // listeners to a modulator that is being taken apart.
    masterReference.clear();
    for (auto* p : {&steps, &skew, &shape, &amt, &dest})
        p->removeChangeListener (this);

    const juce::ScopedLock sl (lock);
    autoData.clear();
}

void SeqMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildAutomation();
}

// Position ---------------------------------------------------------------------------------------------------------

SeqMod::Clock SeqMod::makeClock()
{
    Clock clock;
    // The lower bound keeps the length above zero, since positionOf() divides by it or by a period
    // made from it.
    clock.length = juce::jmax (1.0 / 64.0, (double) len.getParamValue());

    const juce::Optional<juce::AudioPlayHead::PositionInfo> position = getPlayPosition();
    if (syncParam.getParamValue() != 0.0f)
    {
        // Counted in measures: a host position of 6 quarter notes is 1.5 measures, which at length
        // 2 puts the play position at 0.75.
        clock.synced = true;
        // A measure counts as four quarter notes here, whatever the time signature.
        clock.syncedPosition = position.hasValue() ? position->getPpqPosition().orFallback (0.0) * 0.25 : 0.0;
        return clock;
    }

    const auto sampleRate = getInstanceSampleRate();
    if (!(sampleRate > 0.0))
        return clock;

    // A tempo of 0 would make the measure endless: it counts as absent.
    const auto bpm = position.hasValue() ? position->getBpm().orFallback (0.0) : 0.0;
    // Without a usable tempo the sequence runs at 2 beats per second, that is 120 BPM.
    const auto beatsPerSecond = bpm > 0.0 ? bpm / 60.0 : 2.0;
    // At 48000 Hz, 120 BPM and four beats to the measure this is 96000 samples, so a length of 0.5
    // gives a period of 48000. Unlike the synced branch, this one follows the beats per measure.
    const auto samplesPerMeasure = sampleRate / beatsPerSecond * getBeatsPerMeasure();
    clock.period = samplesPerMeasure * clock.length;
    return clock;
}

// Uses the host position when synced and the state's sample count otherwise, so a synced clock
// gives one position for a whole block. A negative host position leaves a negative remainder,
// which the final limit turns into 0.
float SeqMod::positionOf (const Clock& clock, juce::int64 sampleCount) noexcept
{
    double result = 0.0;
    if (clock.synced)
        result = std::fmod (clock.syncedPosition, clock.length) / clock.length;
    else if (clock.period > 0.0 && std::isfinite (clock.period))
        result = std::fmod ((double) sampleCount, clock.period) / clock.period;

    return (float) juce::jlimit (0.0, 1.0, std::isfinite (result) ? result : 0.0);
}

float SeqMod::getCurrentPercentage (juce::ReferenceCountedObjectPtr<AutoMod::ModState> state)
{
    if (state == nullptr)
        return 0.0f;
    return positionOf (makeClock(), state->sampleCount);
}

float SeqMod::getCurrentPercentage()
{
    return getCurrentPercentage (getCurrentState());
}

// The step grid -----------------------------------------------------------------------------------------------------

float SeqMod::stepWidth() const noexcept
{
    return 1.0f / juce::jmax (1.0f, steps.getParamValue());
}

// Finds the key cell of the step that holds p, the cell where that step's level is stored. With 16
// steps, p = 0.2 leaves r = 0.0125 and q = 0.1875, so the key lies 3/16 of the way through the
// list. Position 1 wraps to cell 0.
int SeqMod::keyIndex (float p) const noexcept
{
    if (!std::isfinite (p))
        return 0;

    const auto w = stepWidth();
    auto r = std::fmod (p, w);
    // Positions a hair short of a step boundary (float error) snap to that boundary.
    if (std::abs ((double) r - (double) w) < 1.0e-5)
        r = 0.0f;
    const auto q = p - r;
    const auto index = (juce::int64) std::trunc ((double) (q * (float) numCells));
    return (int) ((index % numCells + numCells) % numCells);
}

int SeqMod::getKeyIndexForPerc (float p)
{
    return keyIndex (p);
}

// Gives the raw cell value from -1 to 1, before "Range" is applied. It waits for the lock, which
// processAutomation() must not do.
float SeqMod::getAutoVal (float p)
{
    const juce::ScopedLock sl (lock);
    return interpolateCells ([this] (int i) { return autoData[i]; }, p);
}

// Called with the lock held. Each cell is atomic by itself but the list is not, so a reader
// without the lock may meet old and new cells side by side during a copy.
void SeqMod::publishCells() noexcept
{
    for (int i = 0; i < numCells; ++i)
        playbackCells[(size_t) i].store (autoData[i], std::memory_order_relaxed);
}

void SeqMod::clearAutomation (float value)
{
    const juce::ScopedLock sl (lock);
    juce::FloatVectorOperations::fill (autoData.getRawDataPointer(), value, autoData.size());
    publishCells();
}

// Recomputes the cells between the keys and leaves the keys themselves alone, so it can run again
// after any parameter change without wearing down the drawn levels. The lock is re-entrant, which
// lets callers that already hold it call this.
void SeqMod::rebuildAutomation()
{
    const juce::ScopedLock sl (lock);
    if (autoData.size() < numCells)
        return; // being destroyed

    constexpr int n = numCells;
    const auto w = stepWidth();
    const auto destination = (int) dest.getParamValue();
    const auto amount = amt.getParamValue();
    const auto shapeType = (int) shape.getParamValue();
    const auto k = skew.getParamValue();
    const auto sn = skew.getValue();
    // The height of the bezier control point: sn = 0.5 gives c = 0.5, where 2c(b - b²) + b²
    // reduces to b, a straight line. A larger c bows the segment towards its target early, a
    // smaller one late.
    const auto c = (float) ((double) (1.2f * sn) - 0.1);
    const auto cell = [this] (int i) { return i >= 0 && i < autoData.size() ? autoData.getUnchecked (i) : 0.0f; };

    for (int d = 0; d < n; ++d)
    {
        const auto dn = (float) d / (float) n;
        const auto s = dn - std::fmod (dn, w);
        const auto cur = keyIndex (s);
        const auto next = keyIndex (s + w);
        // Adding 1 before dropping the whole part makes the step before the first one the last
        // step of the loop.
        const auto shifted = s - w + 1.0f;
        const auto prev = keyIndex (shifted - std::floor (shifted));

        // Key cells must survive the pass. The test against `next` matters when the steps do not
        // divide the cells evenly: with 5 steps on a list of 512 cells, the boundary at 102.4
        // truncates to key cell 102, whose own position, 0.199, still falls in the step before.
        if (d == cur || d == next || cur == next)
            continue;

        const auto v = cell (cur);
        float target;
        switch (destination)
        {
            case 2:
                target = cell (prev);
                break;
            case 3:
                target = 1.0f;
                break;
            case 4:
                target = -1.0f;
                break;
            case 5:
                target = 0.0f;
                break;
            default:
                target = cell (next);
                break;
        }

        // Moves the target part of the way back to the step's own level: with v = 0.2, a target of
        // 1 and 50 %, the segment heads for 0.6.
        if (amount != 100.0f)
            target = v + (amount / 100.0f) * (target - v);

        // The last step runs into cell 0, but its length must be measured to the end of the list,
        // or the fraction below would turn negative.
        const auto end = next == 0 ? n : next;
        if (end == cur)
            continue;
        const auto a = (float) (d - cur) / (float) (end - cur);
        const auto b = juce::jlimit (0.0f, 1.0f, a);

        float value;
        switch (shapeType)
        {
            case 1:
            {
                // Skew changes the slope here: 0 heads straight for the target, -50 holds the
                // level flat, and 100 aims three times as far. The limit at the end of the loop
                // cuts what overshoots.
                const auto dTarget = v + (1.0f + k / 50.0f) * (target - v);
                value = v + a * (dTarget - v);
                break;
            }
            case 2:
            {
                const auto u = 2.0f * c * (b - b * b) + b * b;
                value = v + u * (target - v);
                break;
            }
            case 3:
            {
                // Blends a curve with its mirrored counterpart along the segment, which gives an S
                // shape that passes through one half at the middle whatever c is.
                const auto u1 = 2.0f * c * (b - b * b) + b * b;
                const auto u2 = 2.0f * (1.0f - c) * (b - b * b) + b * b;
                const auto u = (1.0f - a) * u1 + a * u2;
                value = v + u * (target - v);
                break;
            }
            case 4:
            {
                // The exponent runs from 0.25 at sn = 0 through 1, a straight line, at sn = 0.2 to
                // 4 at sn = 1. The lower limit on a keeps pow() from a negative base, which would
                // give a non-number.
                const auto u = (float) std::pow ((double) juce::jmax (0.0f, a), (double) sn * 3.75 + 0.25);
                value = v + u * (target - v);
                break;
            }
            default:
                value = 0.0f;
                break;
        }

        autoData.setUnchecked (d, juce::jlimit (-1.0f, 1.0f, value));
    }

    publishCells();
}

void SeqMod::setAutomationData (float p, float value)
{
    const juce::ScopedLock sl (lock);
    if (autoData.size() < numCells)
        return;

    constexpr int n = numCells;
    // The value goes to the whole step: p may lie anywhere in it, and the rebuild at the end
    // redraws the cells after the key.
    const auto k = keyIndex (p);

    if (gesturing && lastKeyIndex >= 0 && lastKeyIndex < n && k != lastKeyIndex)
    {
        // Fill the steps skipped since the previous point of this gesture, the short way round the loop.
        const auto last = lastKeyIndex;
        const auto dist = std::abs (k - last);
        const auto sign = k > last ? 1 : -1;
        // Going from 1/16 to 15/16 directly would cover 14/16 of the loop, more than half, so the
        // fill runs backwards through 0 over the remaining 2/16.
        const auto direct = dist <= n / 2;
        const auto direction = direct ? sign : -sign;
        const auto m = direct ? dist : n - dist;
        const auto l = autoData.getUnchecked (last);

        int c = last;
        int o = 0;
        do
        {
            // The walk goes cell by cell, so a step's key is written once for each of its cells
            // passed and the last one decides its level. The two end steps are left out: one keeps
            // its level, the other gets `value` below.
            const auto kc = keyIndex ((float) c / (float) n);
            if (kc != last && kc != k)
                autoData.setUnchecked (kc, l + ((float) o / (float) m) * (value - l));
            ++o;
            c = (c + direction + n) % n;
        } while (c != k);
    }

    autoData.setUnchecked (k, value);
    lastKeyIndex = k;
    rebuildAutomation();
}

void SeqMod::setGesturing (bool isGesturing)
{
    const juce::ScopedLock sl (lock);
    gesturing = isGesturing;
    // Forgetting the last key keeps the next gesture from being joined to this one by a filled
    // line.
    if (!isGesturing)
        lastKeyIndex = -1;
}

// Recording ---------------------------------------------------------------------------------------------------------

void SeqMod::setRecording (MidiParam* param)
{
    const juce::ScopedLock sl (lock);
    wasRecorded = true;
    if (param != nullptr)
    {
        // Recorded points are differences from this value: armed at 0.4 and moved to 0.7, the
        // parameter records 0.3.
        recordBase = param->getValue();
        // Differences can be negative, and the bipolar span passes cells through unchanged,
        // whereas the unipolar one would play a difference of 0 as 0.5.
        rangeParam.setValue (1.0f);
        recordedParam = param;
        recording = true;
    }
    else
    {
        recording = false;
        lastKeyIndex = -1;
        recordedParam = nullptr;
    }
}

MidiParam* SeqMod::getRecordedParam()
{
    const juce::ScopedLock sl (lock);
    return recordedParam.get();
}

void SeqMod::recordBlock (AutoMod::ModState& state)
{
    // Runs with the lock held.
    auto* param = recordedParam.get();
    if (param == nullptr || param->getParam() == nullptr)
        return;

    if (param->isGesturing())
    {
        const auto delta = param->getValue() - recordBase;
        // `envTime` was set at the end of the block just processed. This takes the held lock a
        // second time and rebuilds the whole sequence on the processing thread.
        setAutomationData (state.envTime, delta);
        param->getParam()->recordIndicator = true;
        if (state.numSamples <= 0)
            setAutomationData (state.envTime + stepWidth(), delta);
    }
    else
    {
        // The parameter stays where it was armed; its moves play back as modulation.
        param->setValue (recordBase);
        param->getParam()->recordIndicator = false;
    }
}

// Processing --------------------------------------------------------------------------------------------------------

void SeqMod::processAutomation (AutoMod::ModState* state)
{
    if (state == nullptr || !shouldRun())
        return;

    auto& s = *state;
    const auto numSamples = juce::jmax (0, s.numSamples);
    const auto stored = s.prepareOutput();

    // Made once, so that tempo, length and host position stay the same for all samples of the
    // block.
    const auto clock = makeClock();
    const auto bipolar = rangeParam.getValue() != 0.0f;
    const auto freeRunning = syncParam.getValue() == 0.0f;
    auto* out = s.output.getRawDataPointer();
    float value = 0.0f;

    // Never waits for an editor or a scene load. The result holds for the whole block, and the
    // lock is kept to the end of the method because recordBlock() needs it.
    const juce::ScopedTryLock tryLock (lock);
    const auto haveLock = tryLock.isLocked() && autoData.size() >= numCells;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto p = positionOf (clock, s.sampleCount);
        const auto v =
            haveLock ? interpolateCells ([this] (int c) { return autoData.getUnchecked (c); }, p)
                     : interpolateCells (
                           [this] (int c) { return playbackCells[(size_t) c].load (std::memory_order_relaxed); }, p);
        value = toOutput (v, bipolar);
        if (i < stored)
            out[i] = value;
        if (freeRunning)
            ++s.sampleCount;
    }

    if (numSamples > stored)
        s.setLastValue (value); // a block longer than the state's room keeps its final value

    // Taken after the count has moved on, so when running freely this is the position of the next
    // block's first sample.
    s.envTime = positionOf (clock, s.sampleCount);
    updateQueue (state);

    // A recorded point waits for the next block while the editor holds the sequence.
    if (haveLock && recording)
        recordBlock (s);
}

// Scene -------------------------------------------------------------------------------------------------------------

void SeqMod::saveScene (juce::ValueTree tree)
{
    for (auto* p : {&steps, &shape, &skew, &dest, &amt, &len, &rangeParam, &syncParam})
        p->saveScene (tree);

    juce::Array<juce::var> cells;
    {
        // The cells are copied under the lock, but the property is set after its release, so
        // listeners of the tree do not run while the sequence is locked.
        const juce::ScopedLock sl (lock);
        for (auto v : autoData)
            cells.add ((double) v);
    }
    tree.setProperty (autoDataKey, cells, nullptr);
}

void SeqMod::loadScene (juce::ValueTree tree)
{
    // A loading thread that was told to stop leaves the modulator as it is instead of half loaded.
    if (juce::Thread::currentThreadShouldExit())
        return;

    for (auto* p : {&steps, &shape, &skew, &dest, &amt, &rangeParam, &syncParam, &len})
        p->loadScene (tree);

    {
        const juce::ScopedLock sl (lock);
        const auto stored = tree.getProperty (autoDataKey);
        if (const auto* cells = stored.getArray())
        {
            // Entries beyond the list's size are ignored, and a stored non-number becomes 0, since
            // it would otherwise spread into the cells computed from it.
            for (int i = 0; i < juce::jmin (cells->size(), autoData.size()); ++i)
            {
                const auto v = (float) (double) cells->getReference (i);
                autoData.setUnchecked (i, std::isfinite (v) ? v : 0.0f);
            }
        }
        else
        {
            clearAutomation (0.0f);
        }
    }

    // Comes last because it needs both the loaded parameters and the loaded keys. Change messages
    // arrive later, and the listeners may not be attached yet, so the rebuild cannot be left to
    // them.
    rebuildAutomation();
}

juce::Component* SeqMod::getEditor()
{
    return new SeqModUI (this);
}

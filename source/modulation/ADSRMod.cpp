/*
 * Runs an attack, decay, sustain and release envelope that the input level gates against a trigger
 * threshold, or that callers start and stop by hand. Parameter changes become cached times in
 * milliseconds and a sustain level from 0 to 1, which the block code reads without touching the
 * units texts. Each processed block follows moved parameters, picks the stage from the input
 * level, steps the state's time and evaluates the curve into its output. The current state's
 * stage, time and value are then copied into atomics for display. Units have to be refreshed
 * before the values that depend on them.
 */
#include "modulation/ADSRMod.h"

#include <limits>

#include "modulation_ui/ADSRModUI.h"

ADSRMod::ADSRMod()
    : attackParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f))
    , decayParam ("Decay", juce::NormalisableRange<float> (0.0f, 1.0f))
    , sustainParam ("Sustain", juce::NormalisableRange<float> (0.0f, 1.0f))
    , releaseParam ("Release", juce::NormalisableRange<float> (0.0f, 1.0f))
    , attackSlopeParam ("Attack Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
    , decaySlopeParam ("Decay Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
    , releaseSlopeParam ("Release Slope", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    type = ADSR;

    setUpParam (attackParam, {"Attack", "ms", 0.1f, 6000.0f, 0.3, 0.05f, true, 0.3f});
    setUpParam (decayParam, {"Decay", "ms", 0.1f, 5000.0f, 0.3, 0.1f, true, 0.3f});
    setUpParam (sustainParam, {"Sustain", "%", 0.0f, 100.0f, 1.0, 0.5f, false, 50.0f});
    setUpParam (releaseParam, {"Release", "ms", 1.0f, 5000.0f, 0.3, 0.3f, false, 500.0f});
    setUpParam (attackSlopeParam, {"Attack Slope", "%", -100.0f, 100.0f, 1.0, 0.3f, true, 0.5f});
    setUpParam (decaySlopeParam, {"Decay Slope", "%", -100.0f, 100.0f, 1.0, 0.7f, true, 0.5f});
    setUpParam (releaseSlopeParam, {"Release Slope", "%", -100.0f, 100.0f, 1.0, 0.7f, true, 0.5f});

    // Broadcasters take listeners on the message thread only; the modulator may be built elsewhere.
    juce::WeakReference<ADSRMod> weakThis (this);
    juce::MessageManager::callAsync (
        [weakThis]
        {
            // The message can arrive after the modulator is gone; the weak reference is then null
            // and nothing is registered.
            if (auto* mod = weakThis.get())
                for (auto* p : {&mod->releaseSlopeParam, &mod->decaySlopeParam, &mod->attackSlopeParam,
                                &mod->releaseParam, &mod->sustainParam, &mod->attackParam, &mod->decayParam})
                    p->addChangeListener (mod);
        });

    makeOwnCurrentState();
    // Comes after the set-up calls because it reads their units texts; from here on the cached
    // times and sustain match the parameters, before any block runs.
    refreshAllParams();
}

ADSRMod::~ADSRMod()
{
    // Clears the weak references while the members still exist, so a listener registration still
    // waiting in the message queue finds null.
    masterReference.clear();
}

//==============================================================================
void ADSRMod::updateUnitKinds()
{
    // Reduces the units texts to enum values, so that the audio thread can convert parameters
    // without reading strings.
    auto timeKind = [] (const MidiParam& p)
    {
        const auto units = p.getUnits();
        if (units == "ms")
            return TimeUnits::milliseconds;
        if (units == "meas")
            return TimeUnits::measures;
        // With unrecognised units timeFromParam returns the time already in use, so the stage
        // keeps its length.
        return TimeUnits::other;
    };

    attackUnits = timeKind (attackParam);
    decayUnits = timeKind (decayParam);
    releaseUnits = timeKind (releaseParam);

    const auto units = sustainParam.getUnits();
    sustainUnits = units == "dB" ? LevelUnits::decibels : (units == "%" ? LevelUnits::percent : LevelUnits::plain);
}

// Converts a time parameter to milliseconds, held between minTime and maxTime. In measures, 0.5 at
// two seconds a measure gives 0.5 * 2 * 1000 = 1000 ms. Units of any other kind hand back current
// unchanged.
float ADSRMod::timeFromParam (const MidiParam& p, TimeUnits units, float current) const
{
    // Beat quantisation puts a time in measures whatever the cached units say.
    auto* value = p.getParam();
    if (value != nullptr && value->isQuantizingBeat())
        units = TimeUnits::measures;

    float ms = current;
    if (units == TimeUnits::milliseconds)
        ms = p.getParamValue();
    else if (units == TimeUnits::measures)
        ms = (float) (p.getParamValue() * AutoMod::getSecondsPerMeasure() * 1000.0);
    else
        return current;

    return juce::jlimit (minTime, maxTime, ms);
}

// Converts the sustain to a linear level: 50 % gives 0.5, -6 dB gives 10^(-0.3), about 0.5, and
// -100 dB or lower gives exact silence. The final clamp turns decibels above zero into 1.
float ADSRMod::sustainFromParam() const
{
    float v = sustainParam.getParamValue();
    switch (sustainUnits.load())
    {
        case LevelUnits::decibels:
            v = v > -100.0f ? std::pow (10.0f, v * 0.05f) : 0.0f;
            break;
        case LevelUnits::percent:
            v = v / 100.0f;
            break;
        case LevelUnits::plain:
            break;
    }
    return juce::jlimit (0.0f, 1.0f, v);
}

// Any thread; the envelope's own (applyToBlock, refreshTimes) or, followed by reapplyOnNextPass, another.
void ADSRMod::applyParams()
{
    attack = timeFromParam (attackParam, attackUnits, attack);
    decay = timeFromParam (decayParam, decayUnits, decay);
    release = timeFromParam (releaseParam, releaseUnits, release);

    const float s = sustainFromParam();
    if (s != sustain)
        sustain = s;

    // The slots are attack 0, decay 1, release 2, sustain 3. followParams and
    // changeListenerCallback use the same numbers, so this order cannot change alone.
    int i = 0;
    for (auto* p : {&attackParam, &decayParam, &releaseParam, &sustainParam})
        appliedPositions[(size_t) i++].store (p->getParam() != nullptr ? p->getParam()->normalisedValue.load() : 0.0f);
}

// Marks one slot, or all four for a negative index, as not applied. NaN compares unequal to every
// number, so the next followParams finds the parameter moved and converts it again.
void ADSRMod::reapplyOnNextPass (int index) noexcept
{
    for (int i = 0; i < (int) appliedPositions.size(); ++i)
        if (index < 0 || index == i)
            appliedPositions[(size_t) i].store (std::numeric_limits<float>::quiet_NaN());
}

// The thread that runs the envelope (the audio thread), every pass.
void ADSRMod::followParams()
{
    auto moved = [this] (MidiParam& p, int i)
    {
        auto* value = p.getParam();
        if (value == nullptr)
            return false;
        const float position = value->normalisedValue.load();
        if (position == appliedPositions[(size_t) i].load())
            return false;
        // Recorded before the caller converts the value: a change landing in between differs from
        // this position and is picked up on the next pass.
        appliedPositions[(size_t) i].store (position);
        return true;
    };
    if (moved (attackParam, 0))
        attack = timeFromParam (attackParam, attackUnits, attack);
    if (moved (decayParam, 1))
        decay = timeFromParam (decayParam, decayUnits, decay);
    if (moved (releaseParam, 2))
        release = timeFromParam (releaseParam, releaseUnits, release);
    if (moved (sustainParam, 3))
        sustain = sustainFromParam();
}

// Not the audio thread (the units texts): construction, a prepare, a load, a test.
void ADSRMod::refreshAllParams()
{
    // The kinds come first, since applyParams converts by them; the other way round, new values
    // would be read in the old units.
    updateUnitKinds();
    applyParams();
}

// Message thread. Sets the value for an envelope no block runs, then leaves the last word to the next pass: one
// running meanwhile may have read the units before they were updated here, or a position older than this one.
void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster* b)
{
    // Before a sample rate is set there is nothing to keep up to date: setSampleRate refreshes
    // every cached value itself.
    if (sampleRate == 0.0f)
        return;

    updateUnitKinds();

    if (b == &attackParam)
    {
        attack = timeFromParam (attackParam, attackUnits, attack);
        reapplyOnNextPass (0);
    }
    else if (b == &decayParam)
    {
        decay = timeFromParam (decayParam, decayUnits, decay);
        reapplyOnNextPass (1);
    }
    else if (b == &releaseParam)
    {
        release = timeFromParam (releaseParam, releaseUnits, release);
        reapplyOnNextPass (2);
    }
    else if (b == &sustainParam)
    {
        sustain = sustainFromParam();
        reapplyOnNextPass (3);
    }

    // Sent for the slope parameters too. They match no branch above because envelopeAt reads them
    // directly, with no cached copy.
    sendChangeMessage();
}

//==============================================================================
float ADSRMod::envelopeAt (int stage, float time, float releaseLevel) const noexcept
{
    // Depends only on its arguments, the cached times, the sustain and the slopes; it moves no
    // state, so it can be asked for any point of the curve.
    switch (stage)
    {
        case attackPhase:
            return bend (1.0f - attackSlopeParam.getValue(), juce::jlimit (0.0f, 1.0f, time / attack));
        case decayPhase:
        {
            const float x = juce::jlimit (0.0f, 1.0f, time / decay);
            // Falls from full level to the sustain. With sustain 0.4 and a bend result of 0.25
            // this is 0.4 + 0.75 * 0.6 = 0.85.
            return sustain + (1.0f - bend (decaySlopeParam.getValue(), x)) * (1.0f - sustain);
        }
        case sustainPhase:
            return sustain;
        case releasePhase:
        {
            const float x = juce::jlimit (0.0f, 1.0f, time / release);
            // Scales from the level held when the release began, not from the sustain, so a note
            // let go during its attack does not jump.
            return releaseLevel * (1.0f - bend (releaseSlopeParam.getValue(), x));
        }
        default:
            return 0.0f;
    }
}

float ADSRMod::getEnvelopeAtTime (EnvPhase stage, float time)
{
    auto* cs = currentState.get();
    return envelopeAt (stage, time, cs != nullptr ? cs->releaseLevel : 0.0f);
}

float ADSRMod::getEnvelopeAtTime (juce::ReferenceCountedObjectPtr<AutoMod::ModState> state)
{
    return state != nullptr ? envelopeAt (state->envStage, state->envTime, state->releaseLevel) : 0.0f;
}

// Moves a state on once its time has passed the end of its stage. With untilStable it crosses as
// many stages as the time covers; without it, at most one per call, which suits stepping sample by
// sample. Sustain is never left here, only by a release or a new start.
void ADSRMod::advanceStages (ModState& s, bool untilStable)
{
    for (;;)
    {
        if (s.envStage == attackPhase && s.envTime >= attack)
        {
            // The surplus carries into the next stage. With untilStable, attack 10 ms, decay 5 ms
            // and time 17 ms, decay is entered at 7 ms and sustain at 2 ms.
            s.envTime -= attack;
            s.envStage = decayEnabled ? decayPhase : sustainPhase;
        }
        else if (s.envStage == decayPhase && s.envTime >= decay)
        {
            s.envTime -= decay;
            s.envStage = sustainPhase;
        }
        else if (s.envStage == releasePhase && s.envTime >= release)
        {
            s.envStage = idle;
            s.playing = false;
            s.setLastValue (0.0f);
            if (untilStable)
                s.envTime = 0.0f;
            return;
        }
        else
        {
            // An idle state must not count as playing, or later blocks would skip the branch that
            // waits for a trigger.
            if (s.envStage == idle)
                s.playing = false;
            return;
        }

        if (!untilStable)
            return;
    }
}

void ADSRMod::trigger (ModState& s)
{
    s.envStage = attackPhase;
    s.playing = true;
    s.setLastValue (0.0f);
    s.envTime = 0.0f;

    if (s.displayed)
    {
        // Only tries the lock, so the envelope's thread never waits for another holder; if it is
        // taken, the note starts all the same and just the publishing is skipped.
        const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (stateLock);
        if (tryLock.isLocked())
            publishCurrentLocked (&s);
    }
}

// Produces one block for a state. A level above the threshold starts a note, one below it releases
// a sounding note, and one exactly equal does neither, so the envelope carries on as it was.
void ADSRMod::processAutomation (AutoMod::ModState* state)
{
    if (!shouldRun() || state == nullptr)
        return;

    // The times and the sustain follow their parameters: a host's automation sends no change
    // message, and an offline render delivers none.
    followParams();

    auto& s = *state;
    const int numSamples = juce::jmax (0, s.numSamples);
    const float level = s.inputLevel;
    const float threshold = triggerLevel.load (std::memory_order_relaxed);

    if (!s.playing)
    {
        if (level > threshold)
        {
            trigger (s);
        }
        else
        {
            s.fillSteady (0.0f, s.prepareOutput());
            updateQueue (state);
            showState (s);
            return;
        }
    }
    else if (s.envStage == releasePhase || s.envStage == idle)
    {
        // A new hit during the release restarts the attack from zero instead of waiting for the
        // tail to end.
        if (level > threshold)
            trigger (s);
    }
    else if (level < threshold)
    {
        // playing stays true through the release; advanceStages clears it when the release time
        // has run out.
        s.envStage = releasePhase;
        s.releaseLevel = s.getLastValue();
        s.envTime = 0.0f;
    }

    lastInputLevel.store (level, std::memory_order_relaxed);

    const int writable = s.prepareOutput();
    float* out = s.output.getRawDataPointer();
    const float msPerSample = 1000.0f / sampleRate;

    if (s.playing && s.envStage == sustainPhase && numSamples <= writable)
    {
        // A held note spends most of its time here, where nothing moves: one fill instead of a step per sample, or
        // the last value alone for a caller that takes it so.
        s.fillSteady (envelopeAt (sustainPhase, 0.0f, 0.0f), numSamples);
        s.envTime += msPerSample * (float) numSamples;
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // Time moves before the curve is read, so the first sample after a trigger is already
            // one step into the attack.
            s.envTime += msPerSample;
            advanceStages (s, false);
            // When the output has fewer places than the block has samples, the surplus overwrites
            // the last place. With one place, it ends up holding the block's final value while the
            // time still advances by the whole block.
            out[juce::jmin (i, writable - 1)] = s.playing ? envelopeAt (s.envStage, s.envTime, s.releaseLevel) : 0.0f;
        }
    }

    updateQueue (state);
    showState (s);
}

void ADSRMod::showState (const ModState& s) noexcept
{
    // Several states can run through here; only the current one may overwrite what is displayed.
    if (currentState.get() != &s)
        return;
    shownStage.store (s.envStage, std::memory_order_relaxed);
    shownTime.store (s.envTime, std::memory_order_relaxed);
    shownValue.store (s.getLastValue(), std::memory_order_relaxed);
    // Stored last, with release order: a reader that sees this pointer through the acquire load in
    // showsCurrentState also sees the three values written before it.
    shownOf.store (&s, std::memory_order_release);
}

// False after the current state has changed and until the new one has shown itself; the getters
// then answer idle and zero instead of another state's figures. The pointer is only compared,
// never followed.
bool ADSRMod::showsCurrentState() const noexcept
{
    const auto* current = currentState.get();
    return current != nullptr && shownOf.load (std::memory_order_acquire) == current;
}

int ADSRMod::getShownStage() const noexcept
{
    return showsCurrentState() ? shownStage.load (std::memory_order_relaxed) : (int) idle;
}

float ADSRMod::getShownTime() const noexcept
{
    return showsCurrentState() ? shownTime.load (std::memory_order_relaxed) : 0.0f;
}

float ADSRMod::getShownValue() const noexcept
{
    return showsCurrentState() ? shownValue.load (std::memory_order_relaxed) : 0.0f;
}

//==============================================================================
void ADSRMod::setSampleRate (int r)
{
    if (r <= 0)
        return;

    sampleRate = (float) r;
    refreshAllParams();
}

void ADSRMod::startPlaying (bool restart)
{
    auto* cs = currentState.get();
    if (cs == nullptr)
        return;

    cs->envStage = attackPhase;
    cs->playing = true;
    if (restart)
        cs->setLastValue (0.0f);
    // Needs the stage and last value set above. Without restart, the attack resumes at the point
    // where its curve reaches the present value, avoiding a jump; with restart the value is zero
    // and so is the time.
    cs->envTime = calculatePhaseTimeFromEnv();
    showState (*cs);
}

void ADSRMod::stopPlaying (bool releaseIt)
{
    auto* cs = currentState.get();
    if (cs == nullptr)
        return;

    if (releaseIt)
    {
        // Stored before the time is looked up, because the release search scales its curve by this
        // level.
        cs->releaseLevel = cs->getLastValue();
        cs->envStage = releasePhase;
        cs->envTime = calculatePhaseTimeFromEnv();
    }
    else
    {
        cs->setLastValue (0.0f);
        cs->playing = false;
        cs->envTime = 0.0f;
        cs->envStage = idle;
    }
    showState (*cs);
}

// Finds the time within an attack or release at which the curve passes the state's last value;
// other stages give zero.
float ADSRMod::calculatePhaseTimeFromEnv()
{
    auto* cs = currentState.get();
    if (cs == nullptr)
        return 0.0f;

    const float v = cs->getLastValue();

    if (cs->envStage == attackPhase)
    {
        if (v <= 0.001f)
            return 0.0f;
        if (v >= 0.999f)
            return attack;

        const float k = 1.0f - attackSlopeParam.getValue();
        // Walks the curve in steps of one percent and takes the first one beyond the value: step
        // 30 of a 200 ms attack gives 60 ms. The answer can be up to one step late.
        for (int i = 0; i <= 100; ++i)
            if (bend (k, (float) i / 100.0f) > v)
                return (float) i / 100.0f * attack;
        return attack;
    }

    if (cs->envStage == releasePhase)
    {
        // A note that is already silent is put at the end of its release, so the next advance
        // makes it idle.
        if (v <= 0.001f)
            return release;

        const float k = releaseSlopeParam.getValue();
        for (int i = 0; i <= 100; ++i)
            if (cs->releaseLevel * (1.0f - bend (k, (float) i / 100.0f)) < v)
                return (float) i / 100.0f * release;
        return release;
    }

    return 0.0f;
}

float ADSRMod::getValueAfter (int n)
{
    auto* cs = currentState.get();
    if (cs == nullptr || cs->envStage == idle)
        return 0.0f;

    // Adds n samples in milliseconds: 480 at 48000 Hz is 10 ms. Such a step may span several
    // stages, hence untilStable on the next line.
    cs->envTime += (float) n * 1000.0f / sampleRate;
    advanceStages (*cs, true);

    const float v = envelopeAt (cs->envStage, cs->envTime, cs->releaseLevel);
    cs->setLastValue (v);
    updateQueue (cs);
    showState (*cs);
    return v;
}

void ADSRMod::applyToBlock (juce::AudioBuffer<float>& buffer)
{
    // The units texts are not read here (audio thread): the kinds cached by the last refresh serve.
    applyParams();

    auto* cs = currentState.get();
    if (cs == nullptr || (cs->envStage == idle && cs->getLastValue() == 0.0f))
    {
        buffer.clear();
        return;
    }

    const int channels = juce::jmin (2, buffer.getNumChannels());
    // The envelope advances once per sample, outside the channel loop; asking for it per channel
    // would run it at double speed in stereo and give the two sides different gains.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // The envelope is a linear gain from silence (0) to full level (1).
        const float gain = getValueAfter (1);
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= gain;
    }

    updateQueue (cs);
}

bool ADSRMod::isPlaying() const
{
    return readCurrentState (false, [] (const ModState& s) { return s.playing; });
}

bool ADSRMod::isInRelease() const
{
    return readCurrentState (false, [] (const ModState& s) { return s.envStage == releasePhase; });
}

float ADSRMod::getCurrentEnvelopValue() const
{
    return readCurrentState (0.0f, [] (const ModState& s) { return s.getLastValue(); });
}

void ADSRMod::reset()
{
    if (auto* cs = currentState.get())
    {
        cs->envStage = idle;
        cs->playing = false;
        cs->setLastValue (0.0f);
        cs->envTime = 0.0f;
        showState (*cs);
    }
    sendChangeMessage();
}

// Changes the cached time, not the parameter: applyParams, or followParams once the parameter
// moves, replaces it with the parameter's value.
void ADSRMod::setAttack (float ms)
{
    attack = juce::jlimit (minTime, maxTime, ms);
}

void ADSRMod::setDecay (float ms)
{
    decay = juce::jlimit (minTime, maxTime, ms);
}

void ADSRMod::setRelease (float ms)
{
    release = juce::jlimit (minTime, maxTime, ms);
}

void ADSRMod::setSustain (float level)
{
    if (level != sustain)
        sustain = juce::jlimit (0.0f, 1.0f, level);
}

//==============================================================================
void ADSRMod::saveScene (juce::ValueTree tree)
{
    for (auto* p : {&attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam,
                    &releaseSlopeParam, &rangeParam, &syncParam})
        p->saveScene (tree);

    tree.setProperty ("triggerLevel", triggerLevel.load (std::memory_order_relaxed), nullptr);
}

// The host's or message thread, while blocks may run: refreshAllParams leaves the last word to the next pass.
void ADSRMod::loadScene (juce::ValueTree tree)
{
    for (auto* p : {&attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam,
                    &releaseSlopeParam, &rangeParam, &syncParam})
        p->loadScene (tree);

    // Puts the sustain back to percent over 0 to 100 whatever the scene held. It has to precede
    // refreshAllParams, which caches the units and converts by them.
    sustainParam.setUnits ("%");
    sustainParam.setMaxRange (0.0f, 100.0f);
    sustainParam.setRange (0.0f, 100.0f);

    triggerLevel.store (readFiniteProperty (tree, "triggerLevel", triggerLevel.load (std::memory_order_relaxed)), std::memory_order_relaxed);

    refreshAllParams();
    // A pass running meanwhile may have applied the old units or positions: the next one applies these.
    reapplyOnNextPass();
}

juce::Component* ADSRMod::getEditor()
{
    // A new editor on each call; no pointer to it is kept here, so the caller takes charge of it.
    return new ADSRModUI (this);
}

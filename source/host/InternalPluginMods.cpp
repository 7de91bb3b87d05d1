#include "host/InternalPlugin.h"
#include "host/SlotEffectSupport.h"
#include "dsp/SumOfSquares.h"
#include "modulation/ADSRMod.h"
#include "modulation/CurveMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/MidiMod.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"

namespace
{
using ModPtr = juce::ReferenceCountedObjectPtr<AutoMod>;
using StatePtr = juce::ReferenceCountedObjectPtr<AutoMod::ModState>;

constexpr int midiModType = 7;

bool isMidiMod (const AutoMod* m) { return m != nullptr && (int) m->type == midiModType; }
} // namespace

ModPtr InternalPlugin::createModulator (int type)
{
    ModPtr made;
    switch (type)
    {
        case 0: made = new AutoMod(); break;
        case 1: made = new WaveGenMod(); break;
        case 2: made = new EnvFollMod(); break;
        case 3: made = new ADSRMod(); break;
        case 4: made = new SeqMod(); break;
        case 5: made = new MetaMod(); break;
        case 6: made = new CurveMod(); break;
        // A MIDI modulator of the general list computes nothing there; a processor with MIDI
        // sources of its own (the synthesizer) binds it to their array.
        case 7: made = new MidiMod(); break;
        default: return nullptr;
    }
    made->followPlayHead (&getInstancePlayHead());
    return made;
}

//==================================================================================================
void InternalPlugin::syncModStates()
{
    // Called with the modulator lock held, off the audio thread: states are made and dropped here
    // so that the modulation pass never allocates or frees one.
    const juce::ScopedLock ssl (modStates.getLock());
    while (modStates.size() > modulators.size())
    {
        const int last = modStates.size() - 1;
        if (last < modulators.size())
            modulators[last]->removeState (modStates[last]);
        modStates.removeLast();
    }
    while (modStates.size() < modulators.size())
    {
        StatePtr state = new AutoMod::ModState();
        modulators[modStates.size()]->addState (state);
        modStates.add (state);
    }
}

namespace
{
/** Every parameter's depth of slot `from` goes to slot `to`; the slots between move one step towards
    `from`, so that each depth stays with its modulator when one slot is taken out and put back in. */
void moveDepths (juce::OwnedArray<MidiParam>& params, int from, int to)
{
    if (from == to)
        return;
    const int step = from < to ? 1 : -1;
    for (auto* p : params)
    {
        auto* value = p->getParam();
        const float moving = value->getModScalar (from);
        for (int i = from; i != to; i += step)
            value->setModScalar (i, value->getModScalar (i + step));
        value->setModScalar (to, moving);
    }
}

/** Puts mod in the slot of the last modulator, which moves up one: its state and every parameter's
    depth of it go with it, and the new slot starts with no depths. */
void insertBeforeLast (juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>& mods,
                       juce::Array<StatePtr, juce::CriticalSection, 0>& states, juce::OwnedArray<MidiParam>& params,
                       const ModPtr& mod)
{
    const int at = mods.size() - 1;
    mods.insert (at, mod);
    {
        const juce::ScopedLock sl (states.getLock());
        if (at < states.size())
        {
            StatePtr state = new AutoMod::ModState();
            mod->addState (state);
            states.insert (at, state);
        }
    }
    for (auto* p : params)
    {
        auto* value = p->getParam();
        value->setModScalar (at + 1, value->getModScalar (at));
        value->setModScalar (at, 0.0f);
    }
}
} // namespace

void InternalPlugin::setNumMods (int count)
{
    count = juce::jlimit (0, ParameterValueObject::maxModSlots, count);
    juce::ReferenceCountedArray<AutoMod> fresh;
    for (int i = getNumMods(); i < count; ++i)
        fresh.add (createModulator (0));
    {
        const juce::ScopedLock sl (modulators.getLock());
        // A trailing MIDI modulator stays last, as adding and retyping keep it: slots come and go
        // before it (a state saved after a modulator was added holds that one where the MIDI
        // modulator stood in a fresh instance). Slots are taken out from the end, the MIDI one
        // spared while there are others that are not fixed.
        auto trailingMidi = [this] { return ! modulators.isEmpty() && isMidiMod (modulators.getLast().get()); };
        while (modulators.size() > count)
        {
            int at = modulators.size() - 1;
            if (trailingMidi())
                for (int i = at - 1; i >= 0; --i)
                    if (! modulators[i]->isFixed)
                    {
                        at = i;
                        break;
                    }
            const int last = modulators.size() - 1;
            moveDepths (params, at, last);
            {
                const juce::ScopedLock ssl (modStates.getLock());
                if (at < modStates.size())
                {
                    modulators[at]->removeState (modStates[at]);
                    modStates.remove (at);
                }
            }
            modulators.remove (at);
            for (auto* p : params)
                if (auto* value = p->getParam(); last < value->getNumModScalars())
                    value->setModScalar (last, 0.0f);
        }
        for (int i = 0; modulators.size() < count; ++i)
        {
            auto mod = i < fresh.size() ? fresh[i] : createModulator (0);
            if (trailingMidi())
                insertBeforeLast (modulators, modStates, params, mod);
            else
                modulators.add (mod);
        }
        syncModStates();
    }
    handModulatorsOver();
    modulatorListChanged();
    modChangeBroadcaster.sendChangeMessage();
}

ModPtr InternalPlugin::addMod (AutoMod::MOD_TYPE type)
{
    auto mod = createModulator ((int) type);
    if (mod == nullptr)
        return nullptr;
    {
        const juce::ScopedLock sl (modulators.getLock());
        if (modulators.size() >= ParameterValueObject::maxModSlots)
            return nullptr;
        // The MIDI modulator moves up one slot: its state and depths go with it.
        if (! modulators.isEmpty() && isMidiMod (modulators.getLast().get()) && (int) type != midiModType)
            insertBeforeLast (modulators, modStates, params, mod);
        else
            modulators.add (mod);
        syncModStates();
    }
    handModulatorsOver();
    modulatorListChanged();
    modChangeBroadcaster.sendChangeMessage();
    return mod;
}

namespace
{
/** Moves slot `from` to the end of the list: its modulator, its state and every parameter's depth
    travel together, so what a slot drives stays with its modulator. */
void moveSlotToEnd (juce::ReferenceCountedArray<AutoMod, juce::CriticalSection>& mods,
                    juce::Array<StatePtr, juce::CriticalSection, 0>& states, juce::OwnedArray<MidiParam>& params,
                    int from)
{
    const int last = mods.size() - 1;
    if (from < 0 || from >= last)
        return;

    mods.move (from, last);
    {
        const juce::ScopedLock sl (states.getLock());
        if (from < states.size())
        {
            // A missing state is made by the next modulation pass; only existing ones move.
            if (last < states.size())
                states.move (from, last);
            else
                states.remove (from);
        }
    }
    moveDepths (params, from, last);
}
} // namespace

void InternalPlugin::setMod (int index, AutoMod::MOD_TYPE type)
{
    if ((int) type < 0 || (int) type > 7)
        return;

    if (auto current = getMod (index); current == nullptr || current->isFixed)
        return;

    // Built before the lock is taken: the audio thread never waits for a modulator's construction.
    auto mod = createModulator ((int) type);
    if (mod == nullptr)
        return;

    {
        const juce::ScopedLock sl (modulators.getLock());
        if (! juce::isPositiveAndBelow (index, modulators.size()))
            return;
        auto old = modulators[index];
        if (old != nullptr && old->isFixed)
            return;

        {
            const juce::ScopedLock ssl (modStates.getLock());
            if (index < modStates.size())
            {
                auto state = modStates[index];
                if (old != nullptr)
                    old->removeState (state);
                mod->addState (state);
            }
        }
        modulators.set (index, mod);

        // MIDI modulators stay at the end of the list.
        if ((int) type == midiModType)
            moveSlotToEnd (modulators, modStates, params, index);
        else if (modulators.size() >= 2)
            for (int i = 0; i < modulators.size() - 1; ++i)
                if (isMidiMod (modulators[i].get()))
                {
                    moveSlotToEnd (modulators, modStates, params, i);
                    break;
                }
    }
    handModulatorsOver();
    modulatorListChanged();
    modChangeBroadcaster.sendChangeMessage();
}

void InternalPlugin::removeMod (int index)
{
    {
        const juce::ScopedLock sl (modulators.getLock());
        for (auto* p : params)
            p->getParam()->setModScalar (index, 0.0f);

        if (modulators.size() == 1)
        {
            if (index == 0)
                modulators[0]->setType (AutoMod::MOD_TYPE (0));
            return;
        }

        if (! juce::isPositiveAndBelow (index, modulators.size()))
            return;

        auto removed = modulators[index];
        modulators.remove (index);
        {
            const juce::ScopedLock ssl (modStates.getLock());
            if (index < modStates.size())
            {
                removed->removeState (modStates[index]);
                modStates.remove (index);
            }
        }

        const int count = modulators.size();
        for (auto* p : params)
        {
            auto* value = p->getParam();
            for (int c = index + 1; c <= count; ++c)
            {
                value->setModScalar (c - 1, value->getModScalar (c));
                value->setModScalar (c, 0.0f);
            }
        }
    }
    handModulatorsOver();
    modulatorListChanged();
    modChangeBroadcaster.sendChangeMessage();
}

ModPtr InternalPlugin::getOrCreateModFor (AutoMod::MOD_TYPE type, MidiParam* param)
{
    const int numSlots = getNumMods();
    for (int i = 0; i < numSlots; ++i)
    {
        auto mod = getMod (i);
        if (mod == nullptr)
            break;

        if ((int) mod->type == 0)
        {
            setMod (i, type);
            if (param != nullptr)
                param->getParam()->setModScalar (i, 1.0f);
            return getMod (i);
        }

        if (mod->type == type)
        {
            bool usedByOthers = false;
            for (auto* p : params)
                if (p->getParam()->getModScalar (i) != 0.0f)
                    usedByOthers = true;
            if (param == nullptr || params.isEmpty() || ! usedByOthers || param->getParam()->getModScalar (i) != 0.0f)
            {
                // A modulator taken over for a parameter must reach it: one that reached nothing yet
                // (an effect's built-in sweep at depth 0) would otherwise leave the parameter still.
                if (param != nullptr && ! usedByOthers && param->getParam()->getModScalar (i) == 0.0f)
                    param->getParam()->setModScalar (i, 1.0f);
                return mod;
            }
        }
    }

    auto mod = addMod (type);
    if (mod != nullptr && param != nullptr)
    {
        int slot = -1;
        {
            const juce::ScopedLock sl (modulators.getLock());
            slot = modulators.indexOf (mod);
        }
        if (slot >= 0)
            param->getParam()->setModScalar (slot, 1.0f);
    }
    return mod;
}

ModPtr InternalPlugin::getMod (int index)
{
    const juce::ScopedLock sl (modulators.getLock());
    return juce::isPositiveAndBelow (index, modulators.size()) ? modulators[index] : nullptr;
}

void InternalPlugin::clearMods()
{
    {
        const juce::ScopedLock sl (modulators.getLock());
        {
            const juce::ScopedLock ssl (modStates.getLock());
            for (int i = 0; i < modStates.size() && i < modulators.size(); ++i)
                modulators[i]->removeState (modStates[i]);
            modStates.clear();
        }
        modulators.clear();
    }
    handModulatorsOver();
    modulatorListChanged();
    modChangeBroadcaster.sendChangeMessage();
}

void InternalPlugin::handModulatorsOver()
{
    modTable.handOver ([this] (ModTable& next) { next.copyOf (modulators, modStates); });
}

void runOwnModulatorsInSlot (InternalPlugin& effect)
{
    effect.runsOwnModulators = true;
    for (auto* p : effect.params)
        p->acceptsModulation = true;
}

void InternalPlugin::setRecordMods (bool record)
{
    recordModulators = record;
    if (record)
        return;
    const juce::ScopedLock sl (modulators.getLock());
    for (auto* m : modulators)
        if (auto* seq = dynamic_cast<SeqMod*> (m))
            if (seq->isRecording())
                seq->setRecording (nullptr);
}

//==================================================================================================
void InternalPlugin::applyModulatedValue (MidiParam& p) noexcept
{
    // The parameter's own value pipeline on the stored position plus this block's modulation. The
    // position itself is only read: a value the user sets meanwhile on the message thread is never
    // overwritten from here.
    auto* value = p.getParam();
    value->setValue (p.getModulatedValueFor (value->normalisedValue.load()), false);
}

void InternalPlugin::readRouting (int count) noexcept
{
    const auto depths = ParameterValueObject::getDepthGeneration();
    const auto links = MidiParam::getLinkGeneration();
    if (count == routedCount && depths == routedDepthGeneration && links == routedLinkGeneration)
        return;
    routedCount = count;
    routedDepthGeneration = depths;
    routedLinkGeneration = links;
    for (int i = 0; i < juce::jmin (params.size(), (int) routedParams.size()); ++i)
    {
        auto* value = params.getUnchecked (i)->getParam();
        bool modulated = false;
        for (int k = 0, known = value != nullptr ? juce::jmin (count, value->getNumModScalars()) : 0; k < known && ! modulated; ++k)
            modulated = value->getModScalar (k) != 0.0f;
        routedParams[(size_t) i] = modulated ? 1 : 0;
    }
}

float InternalPlugin::getInputLevelForMods (juce::AudioBuffer<float>& work)
{
    // An instrument is driven by held notes, an effect by the level of its input.
    if (getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone)
    {
        for (int note = 0; note < 128; ++note)
            if (keyboardState.isNoteOnForChannels (0xffff, note))
                return 1.0f;
        return 0.0f;
    }

    const int n = work.getNumSamples();
    if (n == 0 || work.hasBeenCleared() || work.getNumChannels() == 0)
        return 0.0f;
    const float* data = work.getReadPointer (0);
    return (float) std::sqrt (sumOfSquares (data, n) / n);
}

void InternalPlugin::processMods (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi)
{
    modMidiIn.clear();
    modMidiIn.addEvents (midi, 0, -1, 0);
    modMidiOut.clear();

    outNode.processMidi (modMidiIn, modMidiOut);

    // MIDI activity, program-change steps and the shared history.
    if (midi.isEmpty())
    {
        writeLevel (midiInLevel, midi);
    }
    else
    {
        if (isMaster)
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isProgramChange())
                {
                    const int p = m.getProgramChangeNumber();
                    if (lastProgramChange != -1)
                    {
                        if (p > lastProgramChange && p <= lastProgramChange + 10)
                            requestPresetStep (1);
                        else if (p < lastProgramChange && p >= lastProgramChange - 10)
                            requestPresetStep (-1);
                    }
                    lastProgramChange = p;
                }
                recentMidi.addRecentMidi (m);
            }
        writeLevel (midiInLevel, midi);

        for (auto* p : params)
            p->processMidi (modMidiIn, modMidiOut, {}, p->getValue());
    }

    if (! isMaster && ! runsOwnModulators)
        return;

    const int n = work.getNumSamples();
    // The modulators and their states as the last slot operation handed them over: no lock, and no block without
    // its modulation while a slot is being changed.
    const auto table = modTable.read();
    if (table.get() == nullptr)
        return;
    auto* const* mods = table->mods.begin();
    const int count = table->mods.size();
    const int numStates = table->states.size();
    const auto* stateSlots = table->states.begin();
    auto stateAt = [numStates, stateSlots] (int k) -> AutoMod::ModState*
    { return k >= 0 && k < numStates ? stateSlots[k].get() : nullptr; };

    // A master's modulation sample by sample, and its modulation colours, are read by its editor alone: its
    // voices fill the one buffer they read ("Voice Gain") themselves. Without an editor open the modulators have
    // their last values read, and the buffers and colours are left as they are. An effect in a slot is shown in
    // its owner's editor, not in one of its own, so its colours are always kept.
    const bool perSample = isMaster && isDisplayed();
    const bool displayed = ! isMaster || perSample;

    // Whether a parameter adds modulator k's values into its per-sample modulation (as the pass below does).
    auto readsSampleBySample = [this] (int k)
    {
        for (auto* p : params)
            if (p->acceptsModulation.load() && p->getParam()->getModScalar (k) != 0.0f)
                return true;
        return false;
    };

    bool levelKnown = false;
    float level = 0.0f;
    // Where the processor sits may have changed since a modulator was made (an effect put into a slot).
    const CustomPlayHead* const modPlayHead = &getInstancePlayHead();
    for (int k = 0; k < count; ++k)
    {
        auto* mod = mods[k];
        if (mod == nullptr || isMidiMod (mod))
            continue;
        mod->followPlayHead (modPlayHead);
        if (mod->changed.load())
        {
            // The panels hear of it from the message thread: nothing is posted from here.
            audioThreadRequests.modulatorsChanged.store (true);
            audioThreadRequests.poll.request();
            continue;
        }
        auto* state = stateAt (k);
        if (state == nullptr)
            continue;
        // An LFO runs by itself: the input level is worked out for the modulators that follow it.
        if (! levelKnown && (int) mod->type != AutoMod::LFO)
        {
            level = getInputLevelForMods (work);
            levelKnown = true;
        }
        state->numSamples = n;
        state->inputLevel = levelKnown ? level : 0.0f;
        // Only a master reads its modulators sample by sample (below), and only those that reach one of its
        // parameters; any other processor, and a master's modulator that reaches none, has the block's last
        // value read, so the modulator may leave the others unwritten.
        state->lastValueOnly = ! (perSample && readsSampleBySample (k));
        mod->processAutomation (state);
    }

    // A parameter without a depth takes nothing from the modulators: its depths are not read one by one.
    readRouting (count);
    const bool routingKnown = (int) routedParams.size() == params.size();
    const bool valuesKnown = isMaster && (int) unmodulatedValues.size() == params.size();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        auto* value = p->getParam();
        const bool routed = ! routingKnown || routedParams[(size_t) i] != 0;
        if (! routed && valuesKnown)
        {
            // The master cleared its modulation at the start of the block, so the value is that of the position
            // alone: stored again only when the position moved or someone stored another value meanwhile.
            auto& [position, stored] = unmodulatedValues[(size_t) i];
            if (value->normalisedValue.load() == position && value->value.load() == stored)
                continue;
            applyModulatedValue (*p);
            position = value->normalisedValue.load();
            stored = value->value.load();
            continue;
        }
        if (valuesKnown)
            unmodulatedValues[(size_t) i].first = std::numeric_limits<float>::quiet_NaN();
        const bool accepts = p->acceptsModulation.load();
        float totalMod = 0.0f;
        for (int k = 0; k < count && routed; ++k)
        {
            auto* mod = mods[k];
            if (mod == nullptr || ! mod->enabled || (int) mod->type == 0)
                continue;
            auto* state = stateAt (k);
            if (state == nullptr || state->output.size() < n)
                continue;
            const float d = value->getModScalar (k);
            const float* out = state->output.getRawDataPointer();
            // Only a master's per-sample modulation is read (its voices, its editors): it clears the
            // buffers each block, so only it fills them.
            if (d != 0.0f && accepts && perSample)
                value->addToModBuffer (out, n, d);
            const float last = n > 0 ? out[n - 1] : 0.0f;
            if (d != 0.0f && displayed)
                p->modColour = p->modColour.interpolatedWith (mod->colour, juce::jlimit (0.0f, 1.0f, std::abs (d * last) * 0.4f));
            if (accepts)
                totalMod += d * last;
        }
        if (isMaster)
        {
            // A master cleared its values' modulation at the start of the block: its share is added there,
            // for its voices and editors to read.
            p->setModValue (totalMod);
            applyModulatedValue (*p);
        }
        else
        {
            // Any other processor (an effect in a chain slot) takes its modulators' share for this block
            // only, on top of what a master put there: nothing is stored, so nothing piles up from block
            // to block, and a master's share of a value they both hold stays the master's.
            value->setValue (p->getModulatedValueFor (value->normalisedValue.load() + totalMod), false);
        }
    }
}

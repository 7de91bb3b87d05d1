/*
 * Runs a chain of effect slots over each audio block and blends the result with a dry copy delayed
 * by the slots' summed latency. prepareToPlay must come first: it sizes the dry copy and the dry
 * line, and until then applyEffects leaves the audio as it is. Changes to the slot array are made
 * under its lock, while the audio path works on a list of slots it copies with a try-lock. A
 * change of a slot's latency goes through slotLatencyChanged, which gives the dry line room and
 * then tells the owner. The rest finds, fills, empties and reorders slots, and saves or loads them
 * as value trees, adding slots when a tree asks for more.
 */
#include "host/EffectHost.h"

#include "host/InternalPlugin.h"
#include "host/SlotEffectSupport.h"
#include "shared/MidiWithinRoom.h"

namespace
{
// Only counts up, so the default names never repeat within a run; atomic because chains may be
// made on different threads.
std::atomic<int> chainsCreated{0};

// getCurrentThread is null on a thread that juce::Thread did not start, the message thread among
// them; there a load always runs to its end.
bool currentThreadShouldExit()
{
    auto* t = juce::Thread::getCurrentThread();
    return t != nullptr && t->threadShouldExit();
}

// A tree without the property counts as one slot. The limits also catch damaged values: 0 or -3
// becomes 1, and a huge number stops at maxSavedSlots, so growToSlots cannot be sent on an endless
// run.
int readSlotCount (const juce::ValueTree& tree)
{
    return juce::jlimit (1, EffectsHost::maxSavedSlots, (int) tree.getProperty ("numOfEffects", 1));
}
} // namespace

//==================================================================================================
EffectsHost::EffectsHost (InternalPlugin* ownerToUse, int numSlots)
    : owner (ownerToUse)
{
    name = "Effect Host " + juce::String (++chainsCreated);

    fxMix.setName ("Master FX Mix");
    fxMix.setMaxRange (0.0f, 100.0f);
    fxMix.setUnits ("%");
    fxMix.setParamValue (100.0f);
    fxMix.setDefaultValue (1.0f, true);

    fxEnable.getParam()->integerSteps = true;
    fxEnable.buttonMode = 1;
    fxEnable.setParamValue (1.0f);
    fxEnable.setDefaultValue (1.0f, true);

    // 1 is fully wet. Starting there, with the chain switched on, keeps the first block from
    // fading in.
    mixRamp.setCurrentAndTarget (1.0f);
    slotMidi.ensureSize (PluginEffect::midiRoom);
    pieceMidi.ensureSize (PluginEffect::midiRoom);

    // The test comes after the first append, so a chain has at least one slot even when numSlots
    // is 0 or negative.
    do
        appendSlot();
    while (getNumSlots() < numSlots);
}

EffectsHost::~EffectsHost()
{
    // An update still waiting would otherwise call handleAsyncUpdate on a chain that is already
    // gone.
    cancelPendingUpdate();
    masterReference.clear();

    const juce::ScopedLock sl (slots.getLock());
    for (auto* slot : slots)
    {
        // Slots are reference counted, and a pointer held elsewhere can keep one alive after the
        // chain. Such a slot must no longer call back into this object.
        slot->removeChangeListener (this);
        if (auto* effect = slot->getPluginEffect())
            effect->detachFromChain();
    }
    // audioSlots holds plain pointers, so its count goes to zero before the slots they point to
    // are released.
    numAudioSlots = 0;
    slots.clear();
}

void EffectsHost::setName (const juce::String& newName)
{
    name = newName;
    const juce::ScopedLock sl (slots.getLock());
    for (auto* slot : slots)
        slot->setHostName (newName);
}

//==================================================================================================
void EffectsHost::prepareToPlay (double sampleRate, int blockSize)
{
    // At least 1, because a block size of 0 stands for a chain that was never prepared, in
    // appendSlot and makeRoomForLatencyGrowth.
    const int block = juce::jmax (1, blockSize);
    // Both values are stored before the loop over the slots: appendSlot compares a new slot with
    // them, so one added while the loop runs still ends up with this set-up.
    preparedRate = sampleRate;
    preparedBlockSize = block;

    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            if (auto* holder = slot->getPluginEffect())
                holder->prepareToPlay (sampleRate, block);

    // Full size is taken here; applyPiece later asks for this much or less and, with the last
    // argument true, gets it without allocating.
    dryBuffer.setSize (dryChannels, block, false, false, true);
    dryCapacity = block;
    // The slots are prepared by now, so their latencies are those of the new rate. At 48000 Hz the
    // spare room is 2400 samples: a summed latency of 1000 still gets 2400, one of 3000 gets 3000.
    dryLine.prepare (2, juce::jmax (getLatencySamples(), DryDelay::roomFor (sampleRate)), block, dryChangeFade);
    mixRamp.stepsToTarget = (int) std::floor (sampleRate * 0.05);
    // A fade left halfway by the previous set-up is finished at once.
    mixRamp.setCurrentAndTarget (mixRamp.target);
    snapshotSlots();
}

void EffectsHost::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            if (auto* holder = slot->getPluginEffect())
                holder->setPlayHead (newPlayHead);
}

// The audio thread must not wait for the lock. When another thread holds it, the list of the last
// successful copy is used again, so an added or swapped slot is heard a block later. The list ends
// at maxAudioSlots.
int EffectsHost::snapshotSlots() const noexcept
{
    const juce::ScopedTryLock sl (slots.getLock());
    if (sl.isLocked())
    {
        numAudioSlots = juce::jmin ((int) maxAudioSlots, slots.size());
        for (int i = 0; i < numAudioSlots; ++i)
            audioSlots[(size_t) i] = slots.getObjectPointerUnchecked (i);
    }
    return numAudioSlots;
}

void EffectsHost::processMidi (juce::MidiBuffer& midi, juce::MidiBuffer& out)
{
    for (auto* p : params)
        p->processMidi (midi, out, noDevice, -1.0f);

    const auto count = snapshotSlots();
    for (int i = 0; i < count; ++i)
        audioSlots[(size_t) i]->processMidiLearn (midi, out);
}

void EffectsHost::applyEffects (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto n = buffer.getNumSamples();
    // Zero until prepareToPlay has run.
    const int capacity = dryCapacity.load (std::memory_order_relaxed);
    if (n <= 0 || capacity <= 0 || buffer.getNumChannels() > dryChannels)
        return;
    if (n <= capacity)
    {
        applyPiece (buffer, midi);
        return;
    }
    // Hosts split their cycles and may give more than they announced: every sample still passes through
    // the slots and the dry line, in pieces the dry copy has room for (nothing is allocated here).
    for (int start = 0; start < n; start += capacity)
    {
        // With room for 512 samples, a block of 1200 goes through as 512, 512 and 176.
        const int len = juce::jmin (capacity, n - start);
        // This buffer only refers to the caller's samples, so what the slots write lands in the
        // block itself.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        pieceMidi.clear();
        // Event times are moved to count from the piece's start: in a piece that begins at 1024,
        // an event at 1100 lands at 76.
        addMidiWithinRoom (pieceMidi, PluginEffect::midiRoom, midi, start, len, -start);
        applyPiece (piece, pieceMidi);
    }
    pieceMidi.clear();
}

void EffectsHost::applyPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto n = buffer.getNumSamples();
    // Read once, so that the bypass test and the ramp's target below agree within a piece even if
    // the switch moves meanwhile.
    const auto enabled = fxEnable.getParamValue();

    const auto count = snapshotSlots();
    // The dry side waits for the slots' summed delay, so that "FX Mix" blends the two in time; the
    // same delay the owner reports to its host.
    int delay = 0;
    // Summed over the copied list and not through getLatencySamples, which takes the slot lock.
    // The delay thus also belongs to exactly the slots that run in this piece.
    for (int i = 0; i < count; ++i)
        if (auto* holder = audioSlots[(size_t) i]->getPluginEffect())
            delay += holder->getLatencySamples();

    // Both conditions are needed: after switching off, the slots keep running until the ramp has
    // faded them out, and only then do they rest.
    if (enabled == 0.0f && mixRamp.current == 0.0f)
    {
        // Bypassed: no slot runs, but the block still comes out as late as the host was told, so
        // that switching the chain off or on never moves the sound against the host's timeline. The
        // line is fed all along, and holds the recent dry signal when the slots come back.
        if (delay > 0)
            dryLine.process (buffer, 0, buffer, 0, n, delay);
        slotsResting = true;
        return;
    }

    if (slotsResting)
    {
        // What the slots' own dry lines held from before the pause is not played now.
        slotsResting = false;
        for (int i = 0; i < count; ++i)
            if (auto* holder = audioSlots[(size_t) i]->getPluginEffect())
                holder->clearDryLine();
    }

    // Never more than prepareToPlay reserved, since applyEffects has checked the channels and cut
    // the length.
    dryBuffer.setSize (buffer.getNumChannels(), n, false, false, true);
    // The copy must be taken before the slots run, because they write over the buffer.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    if (buffer.hasBeenCleared())
        dryBuffer.clear();

    // Slot parameters answer learned MIDI in processMidi, once per block.
    dryLine.process (dryBuffer, 0, dryBuffer, 0, n, delay);
    for (int i = 0; i < count; ++i)
    {
        auto* slot = audioSlots[(size_t) i];
        auto* holder = slot->getPluginEffect();
        if (holder == nullptr)
            continue;

        // Each slot hears the chain's events once, as they came: not what an earlier slot's instance made
        // of them, which it may have changed or added to.
        slotMidi.clear();
        // A length of -1 takes the events up to the end.
        addMidiWithinRoom (slotMidi, PluginEffect::midiRoom, midi, 0, -1, 0);
        holder->processBlock (buffer, slotMidi);
    }
    slotMidi.clear();

    // Off is a target of 0 rather than a jump, so switching the chain fades between the wet and
    // the dry sound.
    mixRamp.setTarget (enabled != 0.0f ? fxMix.getValue() : 0.0f);
    // s and t are the wet gain at the start and the end of this piece. With s = 1 and t = 0.75 the
    // wet side falls from 1 to 0.75 while the dry side rises from 0 to 0.25; the two gains add up
    // to 1 throughout. The next piece starts from t, so the ramp has no step between pieces.
    const auto s = mixRamp.current;
    const auto t = mixRamp.skip (n);

    if (buffer.getNumChannels() >= 1 && n >= 1)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            buffer.applyGainRamp (ch, 0, n, s, t);
            buffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), n, 1.0f - s, 1.0f - t);
        }
    }
}

int EffectsHost::getLatencySamples() const
{
    int sum = 0;
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* holder = getEffect (i))
            sum += holder->getLatencySamples();
    return sum;
}

void EffectsHost::slotLatencyChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The direct call below covers an update still waiting, so the owner is not told twice.
        cancelPendingUpdate();
        applyLatencyChange();
    }
    else
    {
        // A slot loaded on a load-save thread: the host hears of it on the message thread.
        triggerAsyncUpdate();
    }
}

void EffectsHost::handleAsyncUpdate()
{
    applyLatencyChange();
}

void EffectsHost::applyLatencyChange()
{
    // No extra room is asked for: the slots' latencies already contain the change.
    makeRoomForLatencyGrowth (0);
    if (owner != nullptr)
        reportMasterLatency (*owner);
    sendChangeMessage();
}

// Samples is growth expected on top of the present sum: with 1000 in the slots and 500 asked for,
// the line must hold 1500. Call it before the latency grows, since a delay beyond the line's room
// is held short, and never from the audio thread, as it may allocate and wait. Before the first
// prepare there is nothing to do; prepareToPlay makes the line.
void EffectsHost::makeRoomForLatencyGrowth (int samples)
{
    if (preparedBlockSize > 0)
        dryLine.makeRoom (2, getLatencySamples() + juce::jmax (0, samples), preparedBlockSize, preparedRate);
}

void EffectsHost::setFadeSpeed (int samples)
{
    mixRamp.setLength (samples);
}

bool EffectsHost::isLoading() const
{
    // Does not wait: while another thread holds the lock the answer is false, so false can also
    // mean that the array was busy.
    const juce::ScopedTryLock sl (slots.getLock());
    if (!sl.isLocked())
        return false;
    for (auto* slot : slots)
        if (slot->isLoading())
            return true;
    return false;
}

//==================================================================================================
void EffectsHost::addEffect()
{
    // On a juce::Thread that is told to exit, the wait for the lock is given up and no slot is
    // added. Callers therefore compare the number of slots before and after.
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (mml.lockWasGained())
        appendSlot();
}

void EffectsHost::appendSlot()
{
    // Message thread (or the chain's maker before anything else reaches it).
    PluginReferencer::Ptr slot = new PluginReferencer (this, getNumSlots() + 1);
    auto* holder = slot->getPluginEffect();
    const auto prepareFor = [this, holder]
    {
        // Again while a prepare of the chain changed the set-up meanwhile.
        for (;;)
        {
            const double rate = preparedRate.load();
            const int block = preparedBlockSize.load();
            if (holder == nullptr || block <= 0
                || (holder->getPreparedSampleRate() == rate && holder->getPreparedBlockSize() == block))
                return;
            holder->prepareToPlay (rate, block);
        }
    };
    // Prepared before it joins the array, so that the audio thread does not meet a raw slot, and
    // outside the lock, since preparing may take long.
    prepareFor();
    {
        // Held for the insertion alone, to keep the time short in which the audio thread's
        // try-lock fails.
        const juce::ScopedLock sl (slots.getLock());
        slots.add (slot);
    }
    // A prepare of the chain that began before the slot was in the array may have passed it by: the slot
    // takes the set-up it left (a prepare that comes later prepares it itself).
    prepareFor();
    slot->addChangeListener (this);
    sendChangeMessage();
}

int EffectsHost::getNumSlots() const
{
    return slots.size();
}

// The counted pointer keeps the slot alive after the lock is released. An index out of range gives
// null.
PluginReferencer::Ptr EffectsHost::getSlot (int index) const
{
    const juce::ScopedLock sl (slots.getLock());
    return slots[index];
}

// Grows the chain to reach the index: asking for index 4 in a chain of two appends three slots.
// Null means a negative index or a chain that could not grow.
PluginReferencer::Ptr EffectsHost::getPluginRef (int index)
{
    if (index < 0)
        return nullptr;
    while (getNumSlots() <= index)
    {
        const auto before = getNumSlots();
        addEffect();
        if (getNumSlots() == before)
            return nullptr; // the message-manager lock could not be gained
    }
    return getSlot (index);
}

PluginEffect* EffectsHost::getEffect (int index) const
{
    // This reference ends on return, so a caller that needs the slot kept alive should hold
    // getSlot's result instead.
    auto slot = getSlot (index);
    return slot != nullptr ? slot->getPluginEffect() : nullptr;
}

juce::AudioPluginInstance* EffectsHost::getPlugin (int index) const
{
    auto* holder = getEffect (index);
    return holder != nullptr ? holder->getPlugin() : nullptr;
}

PluginEffect* EffectsHost::getLastEffect() const
{
    return getEffect (getNumSlots() - 1);
}

int EffectsHost::getEffectWithName (const juce::String& effectName) const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* holder = getEffect (i); holder != nullptr && holder->getName() == effectName)
            return i;
    return -1;
}

int EffectsHost::getIndexOfEffect (int uid) const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* holder = getEffect (i); holder != nullptr && holder->getUID() == uid)
            return i;
    return -1;
}

int EffectsHost::getIndexOfHolder (const PluginEffect* holder) const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (getEffect (i) == holder)
            return i;
    return -1;
}

bool EffectsHost::loadEffect (std::unique_ptr<juce::PluginDescription> description)
{
    if (description == nullptr)
        return false;

    // Takes the first slot with nothing loaded. The loop has no upper bound because getPluginRef
    // appends a slot past the end, or returns null when it cannot, which ends the search.
    for (int i = 0;; ++i)
    {
        auto slot = getPluginRef (i);
        if (slot == nullptr)
            return false;
        if (!slot->isLoaded())
        {
            // The result is not looked at: true tells the caller that a slot was found and the
            // load was asked for.
            slot->loadPlugin (*description, false);
            return true;
        }
    }
}

bool EffectsHost::loadEffect (int knownListIndex)
{
    // A copy of the list, so the index checked here still fits when the entry is read below.
    const auto types = sharedData->knownPluginList.getTypes();
    if (!juce::isPositiveAndBelow (knownListIndex, types.size()))
        return false;
    return loadEffect (std::make_unique<juce::PluginDescription> (types.getReference (knownListIndex)));
}

bool EffectsHost::loadEffect (juce::AudioPluginInstance* instance)
{
    // Ownership passes to this method with the call, so the instance is deleted on each return
    // that does not place it in a slot.
    std::unique_ptr<juce::AudioPluginInstance> owned (instance);
    if (owned == nullptr)
        return false;

    const auto before = getNumSlots();
    for (int i = 0;; ++i)
    {
        auto slot = getPluginRef (i);
        if (slot == nullptr)
            return false;
        auto* holder = slot->getPluginEffect();
        if (holder == nullptr || holder->isLoaded())
            continue;

        // Set up while the instance is still held here alone, before setPlugin hands it to the
        // slot.
        if (auto* fx = dynamic_cast<InternalPlugin*> (owned.get()))
        {
            if (owner != nullptr)
                fx->masterPlugin = owner->masterPlugin.get();
            runOwnModulatorsInSlot (*fx);
        }

        holder->setPlugin (owned.release());
        if (getNumSlots() != before)
            sendChangeMessage();
        return true;
    }
}

void EffectsHost::removeEffect (PluginEffect* holder)
{
    if (holder == nullptr)
        return;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (!mml.lockWasGained())
        return;

    holder->removeChangeListener (this);
    // The slot is emptied but stays in the array, so the positions of the others do not shift.
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i); slot != nullptr && slot->getPluginEffect() == holder)
            slot->removePlugin();
    sendChangeMessage();
}

void EffectsHost::swapEffects (int a, int b)
{
    {
        // The check and the swap share one lock, so the array cannot change between them.
        const juce::ScopedLock sl (slots.getLock());
        if (!juce::isPositiveAndBelow (a, slots.size()) || !juce::isPositiveAndBelow (b, slots.size()))
            return;
        slots.swap (a, b);
    }
    if (auto slot = getSlot (a))
        slot->sendChangeMessage();
    if (auto slot = getSlot (b))
        slot->sendChangeMessage();
    sendChangeMessage();
}

juce::String EffectsHost::getSlotPluginName (int slot) const
{
    auto* holder = getEffect (slot);
    return holder != nullptr && holder->isLoaded() ? holder->getName() : juce::String();
}

bool EffectsHost::slotOwnsParameter (int slot, const MidiParam* parameter) const
{
    auto ref = getSlot (slot);
    // The cast is needed because the array holds non-const pointers; the search only compares
    // addresses.
    return ref != nullptr && parameter != nullptr && ref->params.contains (const_cast<MidiParam*> (parameter));
}

//==================================================================================================
void EffectsHost::saveEffectsChain (juce::ValueTree scene)
{
    if (!scene.isValid())
        return;

    // An old chain is removed whole. Writing two slots over a saved chain of six would otherwise
    // leave effect2 to effect5 behind.
    auto old = scene.getChildWithName ("effectsChain");
    if (old.isValid())
        scene.removeChild (old, nullptr);

    juce::ValueTree chain ("effectsChain");
    scene.appendChild (chain, nullptr);
    chain.setProperty ("numOfEffects", getNumSlots(), nullptr);

    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            slot->saveScene (chain.getOrCreateChildWithName ("effect" + juce::String (i), nullptr));
}

void EffectsHost::loadEffectsChain (juce::ValueTree scene)
{
    if (!scene.isValid())
        return;

    // A scene without a chain gets an empty one, which reads as a single slot with no saved data.
    auto chain = scene.getOrCreateChildWithName ("effectsChain", nullptr);
    const auto count = readSlotCount (chain);
    if (!growToSlots (count))
        return;

    // Loading never shortens the chain: with five slots and a saved count of two, slots 2, 3 and 4
    // are emptied and kept.
    for (int i = count; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            slot->removePlugin();

    for (int j = getNumSlots(); --j >= 0;)
    {
        // Checked before each slot, so a thread told to stop leaves between two slots. As the loop
        // runs from the last slot to the first, those with lower numbers then keep what they had.
        if (currentThreadShouldExit())
            return;
        if (auto slot = getSlot (j))
            slot->loadScene (chain.getOrCreateChildWithName ("effect" + juce::String (j), nullptr));
    }
}

bool EffectsHost::growToSlots (int count)
{
    while (getNumSlots() < count)
    {
        if (currentThreadShouldExit())
            return false;
        const auto before = getNumSlots();
        addEffect();
        // No growth means the message-manager lock was refused; without this test the loop would
        // never end.
        if (getNumSlots() == before)
            return false;
    }
    return true;
}

//==================================================================================================
void EffectsHost::loadMap (juce::ValueTree tree)
{
    if (!tree.isValid() || !growToSlots (readSlotCount (tree)))
        return;

    forEachSlotMap (tree, [] (PluginReferencer& slot, juce::ValueTree map) { slot.loadMap (map); });

    fxEnable.loadSettings (tree);
    fxMix.loadSettings (tree);
}

void EffectsHost::saveMap (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;
    tree.setProperty ("numOfEffects", getNumSlots(), nullptr);

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (!mml.lockWasGained())
        return;

    forEachSlotMap (tree, [] (PluginReferencer& slot, juce::ValueTree map) { slot.saveMap (map); });

    fxEnable.saveSettings (tree);
    fxMix.saveSettings (tree);
}

// Loading and saving both come through here, so the child names always match. A child that is
// missing is created empty and passed on.
void EffectsHost::forEachSlotMap (juce::ValueTree tree,
                                  const std::function<void (PluginReferencer&, juce::ValueTree)>& apply)
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto slot = getSlot (i))
            apply (*slot, tree.getOrCreateChildWithName ("plugRef" + juce::String (i), nullptr));
}

juce::Component* EffectsHost::createControlWithName (const juce::String& controlName)
{
    const auto index = getListOfControls().indexOf (controlName);
    return index >= 0 ? createCustomControl (index) : nullptr;
}

//==================================================================================================
MidiParam* EffectsHost::getControlParameter (int id)
{
    // Ids are laid out in blocks of idsPerSlot: firstParameterId + 2 * idsPerSlot + 5 is parameter
    // 5 of slot 2. Negative offsets are refused first because division rounds towards zero, and -1
    // would count as slot 0.
    const auto offset = id - firstParameterId;
    if (offset < 0)
        return nullptr;
    auto* holder = getEffect (offset / idsPerSlot);
    if (holder == nullptr)
        return nullptr;
    const auto index = offset % idsPerSlot;
    // A slot usually has fewer parameters than ids, so the rest of its block gives null.
    return index < holder->getNumParams() ? holder->params[index] : nullptr;
}

// An id that leads to no loaded effect or no parameter gets a placeholder text, not an empty
// string; real names are asked for at 10 characters.
juce::String EffectsHost::getControlParameterName (int id)
{
    const auto offset = id - firstParameterId;
    auto* holder = offset >= 0 ? getEffect (offset / idsPerSlot) : nullptr;
    if (holder == nullptr || !holder->isLoaded())
        return "hmmm";
    auto* p = getControlParameter (id);
    return p != nullptr ? p->getName (10) : juce::String ("hmmm");
}

// A slot's change is passed on as the chain's own, so a listener need only register with the
// chain.
void EffectsHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

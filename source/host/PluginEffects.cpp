#include "host/PluginEffects.h"

#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"
#include "host/InternalPlugin.h"
#include "host/ProcessorViews.h"
#include "host/SlotEffectSupport.h"
#include "host/pluginManager.h"
#include "shared/BriefTry.h"
#include "shared/MidiWithinRoom.h"
#include "shared/NativeEffects.h"
#include "shared/StoppableWait.h"
#include "ui/Style.h"

#include <algorithm>

namespace
{
const juce::Colour enabledGold{0xffffd700};
const juce::Colour liveLightBlue{0xffadd8e6};

bool isNumberText (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789.-");
}

bool currentThreadShouldExit()
{
    return StoppableWait::currentThreadAskedToStop();
}

/** The load-save thread of an internal effect, null for any other instance. */
juce::Thread* loadSaveThreadOf (juce::AudioPluginInstance* p)
{
    auto* fx = dynamic_cast<InternalPlugin*> (p);
    return fx != nullptr ? fx->getLoadSaveThread() : nullptr;
}

/** Leaves a lock entered by PluginEffect::enterSlotLockPolling or tryEnterRunLock. */
struct HeldLock
{
    const juce::CriticalSection& lock;
    ~HeldLock() { lock.exit(); }
};

juce::KnownPluginList::SortMethod& sortMethodStorage()
{
    static juce::KnownPluginList::SortMethod method = juce::KnownPluginList::sortByManufacturer;
    return method;
}
} // namespace

//==================================================================================================
PluginEffect::ParameterRelay::ParameterRelay (PluginEffect& e)
    : owner (e)
{
    for (auto& p : pending)
        p.store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
}

void PluginEffect::ParameterRelay::carryOver()
{
    for (int i = 0; i < maxRelayedParams; ++i)
    {
        const auto v = pending[(size_t) i].exchange (std::numeric_limits<float>::quiet_NaN());
        if (!std::isnan (v))
            owner.mirrorHostedParameter (i, v);
    }
}

//==================================================================================================
PluginEffect::PluginEffect (EffectsHost* chain)
    : AudioNode ({})
    , host (chain)
{
    auto* style = &StyleSheet::getShared();

    enabled.setMaxRange (0.0f, 1.0f);
    enabled.getParam()->integerSteps = true;
    enabled.buttonMode = 1;
    if (style != nullptr)
    {
        enabled.getParam()->setIconPath (style->powerIcon.getPath());
        enabled.getParam()->setOnIconPath (style->powerOnIcon.getPath());
    }
    enabled.getParam()->setColor (enabledGold, false);
    enabled.setParamValue (1.0f);
    enabled.setDefaultValue (1.0f, true);
    enabled.setEnabled (true);

    mix.setRange (0.0f, 100.0f);
    mix.setUnits ("%");
    mix.setParamValue (100.0f);
    mix.setDefaultValue (1.0f, true);

    live.setMaxRange (0.0f, 1.0f);
    live.getParam()->integerSteps = true;
    live.buttonMode = 1;
    if (style != nullptr)
        live.getParam()->setIconPath (style->midiLearnIcon.getPath());
    live.getParam()->setColor (liveLightBlue, false);
    live.setParamValue (0.0f);

    live.addChangeListener (this);
    enabled.addChangeListener (this);

    growLinkedParams (numInitialLinkedParams);

    mixRamp.stepsToTarget = defaultFadeSamples;
    mixRamp.setCurrentAndTarget (0.0f);
    dryDelay.setChangeFade (defaultFadeSamples);
}

PluginEffect::~PluginEffect()
{
    // Polls that would reach this slot end here, before anything of it goes.
    retirement.reset();
    latencyCheck.reset();
    relay.poll.cancel();
    enabled.removeChangeListener (this);
    live.removeChangeListener (this);

    for (int i = params.size(); --i >= 0;)
    {
        params[i]->removeChangeListener (this);
        params.remove (i, true);
    }

    std::unique_ptr<juce::AudioPluginInstance> none;
    swapInstance (none, nullptr);
    retireAllNow (host != nullptr);
}

void PluginEffect::growLinkedParams (int count)
{
    // The ten built with the slot end in their index; those appended later in their index plus one,
    // as saved scenes and learned maps of existing projects know them.
    std::vector<std::unique_ptr<MidiParam>> made;
    for (int index = params.size(); index < count; ++index)
    {
        const auto suffix = index < numInitialLinkedParams ? index : index + 1;
        auto p = std::make_unique<MidiParam> ("plugEffectParam" + juce::String (suffix), juce::NormalisableRange<float> (0.0f, 1.0f));
        if (index < numInitialLinkedParams)
            p->setName ("p" + juce::String (index));
        p->addChangeListener (this);
        made.push_back (std::move (p));
    }
    if (made.empty())
        return;
    // The audio thread walks the array every block (their learned MIDI): it grows under the run lock, made above.
    const juce::ScopedLock audio (runLock);
    params.ensureStorageAllocated (count);
    for (auto& p : made)
        params.add (p.release());
}

//==================================================================================================
bool PluginEffect::isLoaded() const
{
    const juce::ScopedLock sl (slotLock);
    return instance != nullptr;
}

bool PluginEffect::isNativeEffect() const
{
    return isLoaded() && getLoadedPluginDesc().category == "Native";
}

bool PluginEffect::isInstrument() const
{
    return isLoaded() && getLoadedPluginDesc().isInstrument;
}

juce::String PluginEffect::getName() const
{
    const juce::ScopedLock sl (slotLock);
    const auto n = instance != nullptr ? instance->getName() : juce::String();
    return n.isNotEmpty() ? n : juce::String ("Effect");
}

juce::PluginDescription PluginEffect::getLoadedPluginDesc() const
{
    juce::PluginDescription d;
    const juce::ScopedLock sl (slotLock);
    if (instance != nullptr)
        instance->fillInPluginDescription (d);
    return d;
}

int PluginEffect::getUID() const
{
    return isLoaded() ? getLoadedPluginDesc().uniqueId : 0;
}

int PluginEffect::getIndex() const
{
    return host != nullptr ? host->getIndexOfHolder (this) : -1;
}

ParameterValueObject* PluginEffect::getParamAsValue (int i)
{
    if (!isLoaded())
        return nullptr;
    auto* p = params[i];
    return p != nullptr ? p->getParam() : nullptr;
}

void PluginEffect::clearState()
{
    setStoredScene (juce::ValueTree());
}

void PluginEffect::suspendInstance()
{
    const juce::ScopedLock sl (slotLock);
    if (instance != nullptr)
        instance->suspendProcessing (true);
}

juce::AudioPluginInstance* PluginEffect::getPlugin() const
{
    const juce::ScopedLock sl (slotLock);
    return instance.get();
}

InternalPlugin* PluginEffect::getInternalEffect() const
{
    const juce::ScopedLock sl (slotLock);
    return internalEffect;
}

bool PluginEffect::isInternalEffectLoading() const
{
    // Asked on the audio thread too: a busy lock (an instance being swapped) answers false.
    const juce::ScopedTryLock sl (slotLock);
    return sl.isLocked() && internalEffect != nullptr && internalEffect->isLoading();
}

bool PluginEffect::isInternalEffectRestoring() const
{
    const juce::ScopedLock sl (slotLock);
    return internalEffect != nullptr && (internalEffect->isRestorePending() || internalEffect->isRestoringItself());
}

juce::String PluginEffect::getIdentifier() const
{
    const juce::ScopedLock sl (slotLock);
    return identifier;
}

juce::ValueTree PluginEffect::getStoredScene() const
{
    const juce::ScopedLock sl (sceneLock);
    return storedScene;
}

void PluginEffect::setStoredScene (juce::ValueTree tree)
{
    const juce::ScopedLock sl (sceneLock);
    storedScene = tree;
}

//==================================================================================================
double PluginEffect::getRate() const
{
    // Any thread.
    if (const auto prepared = preparedRate.load(); prepared > 0.0)
        return prepared;
    // Not prepared yet: the rate its chain's instance works at, not whichever instance was prepared last.
    if (auto* owner = host != nullptr ? host->getOwner() : nullptr)
        return owner->getProcessingRate();
    const auto shared = sharedData->getSampleRate();
    return shared > 0.0 ? shared : 44100.0;
}

int PluginEffect::getBlockSize() const
{
    // Any thread.
    if (const auto prepared = preparedBlockSize.load(); prepared > 0)
        return prepared;
    if (auto* owner = host != nullptr ? host->getOwner() : nullptr)
        return owner->getProcessingBlockSize();
    const auto shared = sharedData->getBlockSize();
    return shared > 0 ? shared : 512;
}

PluginEffect::Setup PluginEffect::currentSetup() const
{
    // Any thread.
    const juce::ScopedLock sl (slotLock);
    return {getRate(), getBlockSize(), setupEpoch};
}

void PluginEffect::prepareInstance (juce::AudioPluginInstance& p, bool isInternal, const Setup& setup)
{
    // The thread of the prepare or install that calls it, with no lock of the slot held.
    const auto rate = isInternal ? juce::jmax (setup.rate, 44100.0) : setup.rate;
    p.setPlayHead (playHeadForInstance());
    p.prepareToPlay (rate, setup.blockSize);
}

void PluginEffect::installPrepared (std::unique_ptr<juce::AudioPluginInstance> next, const juce::String& nextIdentifier)
{
    // Message or load-save thread. A prepare that begins while the new instance is prepared here leaves it
    // prepared for a set-up the chain no longer has: it is prepared again rather than put in, once for each
    // prepare the host starts meanwhile. Nothing waits for that prepare (it may take long: a hosted
    // plug-in's own).
    const bool isInternal = dynamic_cast<InternalPlugin*> (next.get()) != nullptr;
    for (;;)
    {
        const auto setup = currentSetup();
        prepareInstance (*next, isInternal, setup);
        if (swapInstance (next, &setup, nextIdentifier))
            return;
    }
}

template <typename Use>
void PluginEffect::withHeldInstance (Use&& use)
{
    // Any thread. The instance is listed as in use under the slot lock, so that a swap that takes it away
    // meanwhile leaves it to retireFinished, which deletes it only once the use has ended.
    juce::AudioPluginInstance* held = nullptr;
    bool isInternal = false;
    {
        const juce::ScopedLock sl (slotLock);
        held = instance.get();
        isInternal = internalEffect != nullptr;
        if (held != nullptr)
            inUse.push_back (held);
    }
    if (held == nullptr)
        return;

    use (*held, isInternal);

    bool waiting = false;
    {
        const juce::ScopedLock sl (slotLock);
        inUse.erase (std::find (inUse.begin(), inUse.end(), held));
        waiting = ! retired.empty();
    }
    if (waiting && retirement != nullptr)
        retirement->request();
}

bool PluginEffect::isAudioIdle() const
{
    return lastBlock.isIdle();
}

void PluginEffect::takeOwnValue (MidiParam& p, bool keepLook)
{
    const auto value = p.getValue();
    auto* shared = p.getParam();
    if (! keepLook || shared == nullptr)
    {
        p.linkToParam (nullptr, true, true);
        p.updateValue (value, false, 0.0);
        return;
    }
    // The slot's own switch, "Mix" and "Live" stay what they showed (name, range, units, steps, icon): a
    // plain 0..1 value object under a "Mix" in percent would read 50 % as all wet.
    juce::ReferenceCountedObjectPtr<ParameterValueObject> own (new ParameterValueObject());
    own->copyRanges (*shared);
    own->currentUnits = shared->currentUnits;
    own->integerSteps = shared->integerSteps.load();
    own->colour = shared->colour;
    own->iconPath = shared->iconPath;
    own->onIconPath = shared->onIconPath;
    own->iconFill = shared->iconFill;
    own->iconStroke = shared->iconStroke;
    own->onIconFill = shared->onIconFill;
    own->onIconStroke = shared->onIconStroke;
    p.setParam (own.get(), true);
    p.updateValue (value, false, 0.0);
}

void PluginEffect::switchOffToFadeOut()
{
    // One of the system's own effects shares its own switch with the slot's: switched off with it, it
    // would pass its input at once (its delay's or reverb's tail and its gain gone in a sample) before
    // the slot had faded its wet side out. The slot's switch gets a value of its own first; loading an
    // effect links it again.
    if (getInternalEffect() != nullptr)
        takeOwnValue (enabled, true);
    enabled.setParamValue (0.0f);
}

bool PluginEffect::swapInstance (std::unique_ptr<juce::AudioPluginInstance>& next, const Setup* preparedFor,
                                 const juce::String& nextIdentifier)
{
    // Message or load-save thread (and the slot's end). Buffers for the new instance are made before the
    // lock, so that the audio thread never allocates and waits only for the pointer swap.
    const auto blockSize = preparedFor != nullptr ? preparedFor->blockSize : getBlockSize();
    auto channels = 2;
    if (next != nullptr)
        channels = juce::jmax (channels, next->getTotalNumInputChannels(), next->getTotalNumOutputChannels());

    // Sized through setSize, as the audio thread sizes it for each chunk: the constructor reserves a few bytes
    // less for the channel list, so that a block grown back to the full size after a shorter one would reallocate.
    juce::AudioBuffer<float> newBuffer;
    newBuffer.setSize (channels, blockSize);
    juce::MidiBuffer newMidiCopy, newChunkMidi;
    newMidiCopy.ensureSize (midiRoom);
    newChunkMidi.ensureSize (midiRoom);

    auto* nextInternal = dynamic_cast<InternalPlugin*> (next.get());
    if (nextInternal != nullptr)
        nextInternal->setFadedBySlot();
    const int nextWarmUp = next != nullptr ? juce::jmax (0, next->getLatencySamples()) : 0;
    const bool idle = isAudioIdle();
    InternalPlugin* outgoingInternal = nullptr;
    {
        const juce::ScopedLock sl (slotLock);
        if (preparedFor != nullptr && preparedFor->epoch != setupEpoch)
            return false;
        retired.reserve (retired.size() + 2);
        outgoingInternal = internalEffect;
        // Pointer moves only (the buffers' storage was made above, the list's room reserved).
        const juce::ScopedLock audio (runLock);
        std::swap (instance, next);
        internalEffect = nextInternal;
        instanceIdentifier = instance != nullptr ? nextIdentifier : juce::String();
        identifier = instanceIdentifier;
        run.warmUpSamples = nextWarmUp;
        run.loadInput.setCurrentAndTarget (1.0f);
        run.heldForLoad = false;
        if (privateBuffer.getNumChannels() < channels || run.preparedBlockSize < blockSize)
        {
            std::swap (privateBuffer, newBuffer);
            std::swap (midiCopy, newMidiCopy);
            std::swap (chunkMidi, newChunkMidi);
            run.channelCapacity = channels;
            run.preparedBlockSize = blockSize;
        }

        // What went is heard only if nothing else is still fading out (the audio thread runs that one
        // alone) and its wet side is in the mix: then the audio thread fades it out. Otherwise it goes
        // at once, and so does everything when no blocks come: with nothing to fade, the next instance
        // starts from the dry signal all the same.
        if (next != nullptr)
        {
            if (! idle && leaving == nullptr && mixRamp.current > 0.0f)
            {
                leavingFaded = false;
                leaving = std::move (next);
                leavingInternal = outgoingInternal;
            }
            else
                retired.push_back (std::move (next));
        }
        if (idle)
        {
            if (leaving != nullptr)
                retired.push_back (std::move (leaving));
            leavingInternal = nullptr;
            mixRamp.setCurrentAndTarget (0.0f);
        }
    }

    // The linked parameters share their values with the effect that went, which may still be fading
    // out: each gets a value of its own before the next instance is linked, so that linking it (a
    // hosted plug-in's values and ranges written into them) never moves the sound on its way out.
    // So do the slot's switch, "Mix" and "Live": an effect switched off bypasses itself at once, so a slot
    // emptied (its switch turned off) or restored (its switch read from the new scene) would otherwise cut
    // the effect going out instead of fading it.
    if (outgoingInternal != nullptr)
    {
        for (auto* p : params)
            takeOwnValue (*p, false);
        for (auto* p : {&enabled, &mix, &live})
            takeOwnValue (*p, true);
    }
    retireFinished();
    return true;
}

void PluginEffect::retireFinished()
{
    // Message thread, or the thread of a swap or a prepare (what goes is then handed to the message thread).
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> done;
    bool more = false, leavingWent = false;
    {
        const juce::ScopedLock sl (slotLock);
        if (leaving != nullptr && (leavingFaded.load() || isAudioIdle()))
        {
            // Blocks stopped before the fade ended: the next instance still starts from the dry signal.
            const juce::ScopedLock audio (runLock);
            mixRamp.setCurrentAndTarget (0.0f);
            retired.push_back (std::move (leaving));
            leavingInternal = nullptr;
            leavingWent = true;
        }
        for (auto it = retired.begin(); it != retired.end();)
        {
            // One that a prepare (or another use off the lock) still works on goes once that use has ended: the
            // use asks for this call again then.
            if (std::find (inUse.begin(), inUse.end(), it->get()) != inUse.end())
            {
                ++it;
                continue;
            }
            // A load-save job still running is asked to end; the effect goes on a later call. Nothing
            // waits for it here: the job may be waiting for this very thread.
            if (auto* job = loadSaveThreadOf (it->get()); job != nullptr && job->isThreadRunning())
            {
                job->signalThreadShouldExit();
                job->notify();
                more = true;
                ++it;
                continue;
            }
            done.push_back (std::move (*it));
            it = retired.erase (it);
        }
        more = more || leaving != nullptr;
    }
    for (auto& p : done)
        disposeInstance (std::move (p), true);
    if (leavingWent)
        updateLatency();
    if (more && retirement != nullptr)
        retirement->request();
}

void PluginEffect::retireAllNow (bool fullRelease)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> all;
    {
        const juce::ScopedLock sl (slotLock);
        const juce::ScopedLock audio (runLock);
        if (leaving != nullptr)
            all.push_back (std::move (leaving));
        leavingInternal = nullptr;
        for (auto& p : retired)
            all.push_back (std::move (p));
        retired.clear();
    }
    // With no lock of the slot held: a job that ends calls back into the slot.
    for (auto& p : all)
    {
        p->removeListener (this);
        if (auto* fx = dynamic_cast<InternalPlugin*> (p.get()))
            fx->stopLoadThreads();
    }
    for (auto& p : all)
        disposeInstance (std::move (p), fullRelease);
}

void PluginEffect::disposeInstance (std::unique_ptr<juce::AudioPluginInstance> old, bool fullRelease)
{
    if (old == nullptr)
        return;

    old->removeListener (this);
    if (fullRelease)
        old->suspendProcessing (true);

    // Rows showing the instance's editor and its windows let go of it before it goes. They live on
    // the message thread: a thread that does not hold its lock hands the instance over to it rather
    // than waiting for the lock (the message thread may be waiting for that thread).
    const auto release = [fullRelease] (juce::AudioPluginInstance* p)
    {
        ProcessorViews::clearViewsOf (p);
        PluginWindow::closeCurrentlyOpenWindowsFor (p);
        if (fullRelease)
            p->releaseResources();
        delete p;
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
    {
        if (fullRelease)
            old->releaseResources();
        old.reset();
        return;
    }
    if (mm->currentThreadHasLockedMessageManager())
    {
        release (old.release());
        return;
    }

    auto* handedOver = old.release();
    if (!juce::MessageManager::callAsync ([handedOver, release] { release (handedOver); }))
        delete handedOver;
}

bool PluginEffect::enterSlotLockPolling()
{
    // The audio thread holds the lock only for one block at a time. A worker thread's wait ends as
    // soon as it is asked to stop; any other thread simply waits its turn.
    if (juce::Thread::getCurrentThread() == nullptr)
    {
        slotLock.enter();
        return true;
    }
    return StoppableWait::enter (slotLock, StoppableWait::currentThreadAskedToStop);
}

void PluginEffect::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The host's prepare thread (whichever it is), while the message thread may install or remove an
    // instance: an install that prepared its instance for the set-up before this one prepares it again.
    const std::lock_guard<std::mutex> oneAtATime (prepareLock);
    const Setup setup{sampleRate, juce::jmax (1, maximumBlockSize), 0};
    {
        const juce::ScopedLock sl (slotLock);
        preparedRate = setup.rate;
        preparedBlockSize = setup.blockSize;
        ++setupEpoch;
    }
    AudioNode::prepare (juce::jmax (sampleRate, 44100.0));

    withHeldInstance ([this, &setup] (juce::AudioPluginInstance& current, bool isInternal)
                      { prepareInstance (current, isInternal, setup); });

    // Re-sizes the buffers for the new block size (the instance stays). One still fading out was
    // prepared for the old size: it goes now.
    {
        const juce::ScopedLock sl (slotLock);
        const juce::ScopedLock audio (runLock);
        if (leaving != nullptr)
        {
            retired.push_back (std::move (leaving));
            leavingInternal = nullptr;
            mixRamp.setCurrentAndTarget (0.0f);
        }
        auto channels = 2;
        if (instance != nullptr)
            channels = juce::jmax (channels, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        if (privateBuffer.getNumChannels() < channels || run.preparedBlockSize != setup.blockSize)
        {
            privateBuffer.setSize (channels, setup.blockSize, false, true, false);
            midiCopy.ensureSize (midiRoom);
            chunkMidi.ensureSize (midiRoom);
            run.channelCapacity = channels;
            run.preparedBlockSize = setup.blockSize;
        }
    }
    retireFinished();
    // The instance may delay by another amount at the new rate; the line must hold the new block size.
    updateLatency();
}

void PluginEffect::updateLatency()
{
    // Message thread, or the thread of a prepare.
    int wanted = 0;
    {
        // While one fades out, the dry side stays in time with it; the next one's delay follows it.
        const juce::ScopedLock sl (slotLock);
        if (auto* heard = leaving != nullptr ? leaving.get() : instance.get())
            wanted = juce::jmax (0, heard->getLatencySamples());
    }

    // Room in the slot's dry line and then in the chain's, before the audio thread is told of a longer delay: a line
    // that grows plays on from its past, and the delay never reaches further back than a line holds.
    dryDelay.makeRoom (2, wanted, getBlockSize(), getRate());
    const int previous = latency.load();
    if (host != nullptr && wanted > previous)
        host->makeRoomForLatencyGrowth (wanted - previous);

    if (latency.exchange (wanted) != wanted && host != nullptr)
        host->slotLatencyChanged();
}

void PluginEffect::detachFromChain()
{
    host = nullptr;
    setPlayHead (nullptr);
}

void PluginEffect::setPlayHead (juce::AudioPlayHead* playHead)
{
    // Message thread.
    chainPlayHead = playHead;
    withHeldInstance ([this] (juce::AudioPluginInstance& p, bool) { p.setPlayHead (playHeadForInstance()); });
}

juce::AudioPlayHead* PluginEffect::playHeadForInstance() const
{
    // Any thread that prepares or installs an instance.
    if (auto* given = chainPlayHead.load())
        return given;
    // Before the chain has handed one over: the play head of the instance that owns the chain.
    auto* owner = host != nullptr ? host->getOwner() : nullptr;
    return owner != nullptr ? &owner->getInstancePlayHead() : nullptr;
}

//==================================================================================================
void PluginEffect::setPlugin (juce::AudioPluginInstance* newInstance)
{
    // Message thread (or a load-save thread of the chain's owner).
    std::unique_ptr<juce::AudioPluginInstance> next (newInstance);
    if (next == nullptr)
    {
        removePlugin();
        return;
    }

    juce::PluginDescription d;
    next->fillInPluginDescription (d);
    next->addListener (this);
    // The slot's name for what it holds changes with the instance, under the same lock.
    installPrepared (std::move (next), d.createIdentifierString());

    enabled.setEnabled (true);
    updateLatency();
    if (auto* p = getPlugin())
        p->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    linkParameters();
    // A new effect arrives switched on, whatever value its own switch was built with: the slot
    // writes its enable into the value it now shares with the effect. A restored scene applies
    // its saved switch after this.
    enabled.setParamValue (1.0f);
}

void PluginEffect::loadPlugin (juce::PluginDescription& description, bool enable)
{
    const auto wanted = description.createIdentifierString();
    juce::String previous;
    {
        const juce::ScopedLock sl (slotLock);
        if (wanted == identifier)
            return;
        previous = identifier;
        identifier = wanted;
    }

    if (!createPluginInstance())
    {
        // What is saved must name what is held: a plug-in that could not be made is not named.
        const juce::ScopedLock sl (slotLock);
        identifier = instance != nullptr ? previous : juce::String();
        return;
    }
    linkParameters();

    if (auto* fx = getInternalEffect())
        live.linkToParam (&fx->liveParam, true, true);

    enabled.setParamValue (enable ? 1.0f : 0.0f);
}

bool PluginEffect::createPluginInstance()
{
    // Message thread (or a load-save thread of the chain's owner).
    const auto wanted = getIdentifier();
    auto description = sharedData->knownPluginList.getTypeForIdentifierString (wanted);
    if (description == nullptr)
        return false;

    VM_PluginFormatManager formats;
    formats.addHostedFormats();

    juce::String error;
    auto next = formats.createPluginInstance (*description, error);

    if (next == nullptr || error.isNotEmpty())
    {
        // The slot keeps what it had, still listened to.
        VM_PluginFormatManager::showLoadError (error);
        return false;
    }

    const auto stereo = juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (stereo);
    if (!description->isInstrument)
        layout.inputBuses.add (stereo);
    if (!next->setBusesLayout (layout))
    {
        if (auto* out = next->getBus (false, 0))
            out->setCurrentLayout (stereo);
        if (!description->isInstrument)
            if (auto* in = next->getBus (true, 0))
                in->setCurrentLayout (stereo);
    }

    next->addListener (this);
    installPrepared (std::move (next), wanted);

    enabled.setEnabled (true);
    updateLatency();
    linkParameters();
    sendChangeMessage();
    return true;
}

void PluginEffect::removePlugin()
{
    // Message thread, or a thread that gains the message-manager lock.
    if (!isLoaded())
        return;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (!mml.lockWasGained())
        return;

    switchOffToFadeOut();
    enabled.setEnabled (false);
    std::unique_ptr<juce::AudioPluginInstance> none;
    swapInstance (none, nullptr);
    mirroredParams = 0;

    // The linked parameters stand for nothing now: each gets a value of its own, as in a new slot,
    // so that nothing written to them afterwards (a restored handle) lands in the effect that went.
    for (int i = 0; i < params.size(); ++i)
    {
        params[i]->linkToParam (nullptr, true, true);
        if (i < numInitialLinkedParams)
            params[i]->setName ("p" + juce::String (i));
    }
    updateLatency();
    sendChangeMessage();
}

void PluginEffect::linkParameters()
{
    if (!isLoaded() || currentThreadShouldExit())
        return;
    if (!enterSlotLockPolling())
        return;
    const HeldLock held{slotLock};

    if (internalEffect != nullptr)
    {
        auto* fx = internalEffect;
        enabled.linkToParam (&fx->enabledParam, true, true);
        live.linkToParam (&fx->liveParam, true, true);
        mix.linkToParam (&fx->mixParam, true, true);

        growLinkedParams (fx->getNumParams());
        linkToOtherParamArray (fx);
        // As many as the effect has, less its "Enabled" switch, which linking skips.
        mirroredParams = (int) std::count_if (fx->params.begin(), fx->params.end(),
                                              [] (MidiParam* p) { return p != nullptr && p->getName (1024) != "Enabled"; });
        fx->sendChangeMessage();
    }
    else if (instance != nullptr)
    {
        const auto& hosted = instance->getParameters();
        growLinkedParams (hosted.size());
        for (int i = 0; i < hosted.size(); ++i)
        {
            auto* source = hosted.getUnchecked (i);
            auto* p = params[i];
            p->setName (source->getName (10));

            const auto low = source->getText (0.0f, 10);
            const auto high = source->getText (1.0f, 10);
            if (isNumberText (low) && isNumberText (high) && low.getFloatValue() < high.getFloatValue())
            {
                p->setMaxRange (low.getFloatValue(), high.getFloatValue());
                p->setDefaultValue (source->getDefaultValue(), true);
                p->setSkewFactor (1.0);
                p->setUnits (source->getLabel());
            }
            else
            {
                p->setMaxRange (0.0f, 1.0f);
                p->setSkewFactor (1.0);
                p->setUnits ({});
            }
            p->updateValue (source->getValue(), true, 0.0);
            noteMirrored (i);
        }
        mirroredParams = hosted.size();
        instance->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    }
}

void PluginEffect::setLiveMode (bool isLive)
{
    live.setParamValue (isLive ? 1.0f : 0.0f);
    applyLiveMode (isLive);
}

void PluginEffect::applyLiveMode (bool isLive)
{
    enabled.buttonMode = isLive ? 2 : 1;
    enabled.getParam()->setColor (isLive ? liveLightBlue : enabledGold, false);
    enabled.setMaxRange (0.0f, 1.0f);
    enabled.getParam()->integerSteps = true;
    enabled.sendChangeMessage();
}

void PluginEffect::setFadeSpeed (int samples)
{
    const juce::ScopedLock sl (slotLock);
    const juce::ScopedLock audio (runLock);
    mixRamp.setLength (samples);
    run.loadInput.setLength (samples);
}

//==================================================================================================
juce::String PluginEffect::stateToHex (const juce::MemoryBlock& block)
{
    return juce::String::toHexString (block.getData(), (int) block.getSize(), 1).toLowerCase();
}

void PluginEffect::saveScene (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;

    enabled.saveScene (tree);
    mix.saveScene (tree);
    live.saveScene (tree);

    juce::MemoryBlock state;
    juce::String id;
    {
        const juce::ScopedLock sl (slotLock);
        if (instance == nullptr)
        {
            tree.setProperty ("pluginName", juce::String(), nullptr);
            return;
        }
        // The instance's own name, never the one of a plug-in still loading into the slot.
        id = instanceIdentifier;
        if (id.isEmpty())
            return;
        instance->getStateInformation (state);
    }

    tree.setProperty ("pluginName", id, nullptr);
    tree.setProperty ("state", stateToHex (state), nullptr);
}

void PluginEffect::loadScene (juce::ValueTree tree)
{
    if (!isLoaded() || currentThreadShouldExit() || !tree.isValid())
        return;
    if (!enterSlotLockPolling())
        return;
    const HeldLock held{slotLock};

    juce::MemoryBlock state;
    const auto hex = tree.getProperty ("state").toString();
    if (hex.isNotEmpty())
        state.loadFromHexString (hex);

    // While blocks come in real time, the system's own effect takes its state as a preset step does: on its
    // load-save thread, once this slot has faded its wet side to the dry signal, the effect playing on as it was
    // until then. Applied here under the run lock instead, the slot would pass the effect by for as long as that
    // takes (the dry signal alone, without a fade) and come back to the new sound with a cut. With no blocks
    // coming (a project being opened) or rendering offline, the state is applied at once: the first block plays it.
    const bool handOver = internalEffect != nullptr && state.getSize() > 0 && ! isAudioIdle() && ! internalEffect->rendersOffline();
    {
        // The slot's own values and anything applied at once change while the audio thread passes this slot by.
        const juce::ScopedLock audio (runLock);
        enabled.loadScene (tree);
        mix.loadScene (tree);
        live.loadScene (tree);
        const bool isLive = live.getParamValue() >= 0.5f;
        live.setParamValue (isLive ? 1.0f : 0.0f);
        applyLiveMode (isLive);

        if (state.getSize() > 0 && instance != nullptr && ! handOver)
            instance->setStateInformation (state.getData(), (int) state.getSize());
    }
    // Under the slot lock: the effect is not retired meanwhile.
    if (handOver)
        internalEffect->setStateAfterFade (state.getData(), (int) state.getSize());
}

void PluginEffect::refreshState()
{
    // No early return while the lock is busy (the audio thread's block, a load job of the effect):
    // the stored scene would then never be applied and a restored project would play the slot's
    // defaults. linkParameters and loadScene wait their turn at the lock themselves.
    linkParameters();

    const auto scene = getStoredScene();
    if (auto* fx = getInternalEffect())
    {
        if (scene.getNumProperties() > 0)
            loadScene (scene);
        else if (fx->loadsDefaultPreset)
            fx->loadDefaultPreset();
    }
    else if (scene.isValid())
        loadScene (scene);

    sendChangeMessage();
}

void PluginEffect::saveMap (juce::ValueTree tree)
{
    forEachMappedParameter (tree, [] (MidiParam& p, juce::ValueTree node) { p.saveSettings (node); });
}

void PluginEffect::loadMap (juce::ValueTree tree)
{
    forEachMappedParameter (tree, [] (MidiParam& p, juce::ValueTree node) { p.loadSettings (node); });
}

template <typename Function>
void PluginEffect::forEachMappedParameter (juce::ValueTree tree, Function&& apply)
{
    if (!tree.isValid())
        return;
    auto node = tree.getOrCreateChildWithName ("plugEffectNode", nullptr);
    for (auto* p : params)
        apply (*p, node);
    for (auto* p : {&enabled, &mix, &live})
        apply (*p, node);
}

//==================================================================================================
void PluginEffect::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // An instance being swapped or unloaded passes the block through rather than waiting, as late as
    // the slot reports: the chain holds its dry side back by this slot's latency whether it ran or not.
    lastBlock.mark (buffer.getNumSamples(), getRate());
    if (! tryEnterRunLock())
    {
        delayUnprocessed (buffer, 0, buffer.getNumSamples());
        return;
    }
    const HeldLock held{runLock};
    if (run.preparedBlockSize <= 0)
    {
        delayUnprocessed (buffer, 0, buffer.getNumSamples());
        return;
    }

    // An instance that went runs alone until its wet side has faded out; then the slot passes the dry
    // signal until the message thread has taken it away, and the next instance fades in from there.
    const bool goingOut = leaving != nullptr;
    auto* running = goingOut ? (leavingFaded.load (std::memory_order_relaxed) ? nullptr : leaving.get()) : instance.get();
    if (goingOut && running != nullptr && running->isSuspended())
    {
        // Suspended by someone else: it is silent already, nothing to fade.
        mixRamp.setCurrentAndTarget (0.0f);
        leavingFaded.store (true);
        retirement->request();
        running = nullptr;
    }
    if (running == nullptr || running->isSuspended())
    {
        delayUnprocessed (buffer, 0, buffer.getNumSamples());
        return;
    }
    auto* runningInternal = goingOut ? leavingInternal : internalEffect;

    midiCopy.clear();
    addMidiWithinRoom (midiCopy, midiRoom, midi, 0, -1, 0);

    mix.processMidi (midiCopy, midi, noDevice, -1.0f);
    enabled.processMidi (midiCopy, midi, noDevice, -1.0f);
    for (auto* p : params)
        p->processMidi (midiCopy, midi, noDevice, -1.0f);

    calculateCurrentVolume();

    // Blocks longer than the instance was prepared for run in pieces, so nothing is reallocated.
    const auto total = buffer.getNumSamples();
    for (int start = 0; start < total; start += run.preparedBlockSize)
        processChunk (buffer, start, juce::jmin (run.preparedBlockSize, total - start), *running, runningInternal,
                      goingOut);
}

bool PluginEffect::tryEnterRunLock() noexcept
{
    return tryEnterBriefly (runLock);
}

void PluginEffect::delayUnprocessed (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    // Fed also without a delay (an empty slot): an effect with a delay loaded later starts its dry side from the
    // recent past, not from silence.
    const auto delay = latency.load (std::memory_order_relaxed);
    if (n <= 0)
        return;
    dryDelay.process (buffer, start, buffer, start, n, delay);
}

void PluginEffect::clearDryLine() noexcept
{
    dryDelay.clear();
}

void PluginEffect::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, juce::AudioPluginInstance& running, InternalPlugin* runningInternal, bool goingOut)
{
    const auto c = buffer.getNumChannels();
    const auto instanceChannels =
        juce::jmax (running.getTotalNumInputChannels(), running.getTotalNumOutputChannels());
    const auto privateChannels = juce::jlimit (1, juce::jmax (1, run.channelCapacity), instanceChannels);

    // A load of the effect's state holds the wet side at the dry signal: the load waits until it is there before it
    // changes any value, and the effect plays on as it was until then (slotWetSideWas). Its input fades out with the
    // wet side and in again after the load; the wet side stays at the dry signal until the effect has played what
    // it held from before the load through (its delay) and its input is back, and fades in from there.
    const bool effectLoads = runningInternal != nullptr && runningInternal->isLoading();
    if (run.heldForLoad && ! effectLoads)
        run.warmUpSamples = juce::jmax (run.warmUpSamples, latency.load (std::memory_order_relaxed) + run.loadInput.stepsToTarget);
    run.heldForLoad = effectLoads;
    run.loadInput.setTarget (effectLoads ? 0.0f : 1.0f);
    const auto inputFrom = run.loadInput.current;
    const auto inputTo = run.loadInput.skip (n);

    // Sized within what was allocated before the instance could run: no allocation here.
    privateBuffer.setSize (privateChannels, n, false, false, true);
    for (int ch = 0; ch < privateChannels; ++ch)
    {
        if (ch < c)
        {
            privateBuffer.copyFrom (ch, 0, buffer, ch, start, n);
            if (! (inputFrom == 1.0f && inputTo == 1.0f))
                privateBuffer.applyGainRamp (ch, 0, n, inputFrom, inputTo);
        }
        else
            privateBuffer.clear (ch, 0, n);
    }

    chunkMidi.clear();
    addMidiWithinRoom (chunkMidi, midiRoom, midiCopy, start, n, -start);
    // Tried as the run lock is: a thread that holds the instance's callback lock for a moment is waited for a few
    // microseconds, never longer.
    bool ran = false;
    if (tryEnterBriefly (running.getCallbackLock()))
    {
        const HeldLock held{running.getCallbackLock()};
        running.processBlock (privateBuffer, chunkMidi);
        ran = true;
    }
    // What the instance makes of the events goes nowhere: the next slot hears the chain's own, once.

    // The dry side is held back by what the instance delays its wet side, so that "Mix" blends the two
    // in time (no comb filter). Only the two channels the mix below handles go through the line.
    dryDelay.process (buffer, start, buffer, start, n, latency.load (std::memory_order_relaxed));

    // An instance that could not run this chunk left its copy undelayed: the chunk is the delayed dry
    // signal on both sides of the mix instead. The instance missed that input, so its wet side then starts from
    // the dry signal and comes back as an entering effect's does (through its delay, then a fade), not with a
    // second cut.
    if (!ran)
    {
        for (int ch = 0; ch < juce::jmin (c, privateBuffer.getNumChannels()); ++ch)
            privateBuffer.copyFrom (ch, 0, buffer, ch, start, n);
        mixRamp.setCurrentAndTarget (0.0f);
        run.warmUpSamples = juce::jmax (run.warmUpSamples, latency.load (std::memory_order_relaxed));
    }

    // Wet amount: "Mix" while "enabled" is on and the effect is not restoring a state. An effect that
    // applies its "Mix" itself (the value this slot's "Mix" shares) is not mixed a second time.
    const bool mixesItself = runningInternal != nullptr && runningInternal->appliesOwnMix;
    auto target = enabled.getParamValue() != 0.0f ? (mixesItself ? 1.0f : mix.getValue()) : 0.0f;
    if (effectLoads || ! ran)
        target = 0.0f;
    if (goingOut)
        target = 0.0f;
    else if (run.warmUpSamples > 0)
    {
        target = 0.0f;
        if (ran)
            run.warmUpSamples = juce::jmax (0, run.warmUpSamples - n);
    }
    mixRamp.setTarget (target);
    const auto s = mixRamp.current;
    const auto e = mixRamp.skip (n);
    if (runningInternal != nullptr)
        runningInternal->slotWetSideWas (effectLoads && e == 0.0f && inputTo == 0.0f);
    if (goingOut && e == 0.0f && ! leavingFaded.load (std::memory_order_relaxed))
    {
        leavingFaded.store (true);
        retirement->request();
    }

    if (c >= 1 && n >= 1 && privateBuffer.getNumChannels() >= 1)
    {
        for (int ch = 0; ch < juce::jmin (c, 2); ++ch)
        {
            // A mono instance feeds both sides.
            const auto wetChannel = juce::jmin (ch, privateBuffer.getNumChannels() - 1);
            const bool dryIsSilent = buffer.hasBeenCleared();
            const auto* wet = privateBuffer.getReadPointer (wetChannel);
            if (s == e)
            {
                // A resting "Mix" (nearly every block): the same sums as the ramp below, as vector operations.
                // All wet is the wet signal itself (the dry side times zero, plus the wet side times one).
                if (s == 1.0f)
                {
                    buffer.copyFrom (ch, start, wet, n);
                    continue;
                }
                if (! dryIsSilent)
                    buffer.applyGain (ch, start, n, 1.0f - s);
                juce::FloatVectorOperations::addWithMultiply (buffer.getWritePointer (ch, start), wet, s, n);
                continue;
            }
            if (! dryIsSilent)
                buffer.applyGainRamp (ch, start, n, 1.0f - s, 1.0f - e);
            float* __restrict out = buffer.getWritePointer (ch, start);
            const float* __restrict wetSamples = wet;
            const auto step = (e - s) / (float) n;
            for (int i = 0; i < n; ++i)
                out[i] += (s + (float) i * step) * wetSamples[i];
        }
    }

    processAudio (privateBuffer);
}

//==================================================================================================
void PluginEffect::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        mirrorHostedParameter (parameterIndex, newValue);
        return;
    }
    if (juce::isPositiveAndBelow (parameterIndex, maxRelayedParams))
    {
        relay.pending[(size_t) parameterIndex].store (newValue);
        relay.poll.request();
    }
}

void PluginEffect::mirrorHostedParameter (int index, float value)
{
    if (getInternalEffect() != nullptr || !isLoaded())
        return;
    if (auto* p = params[index]; p != nullptr && p->getValue() != value)
    {
        p->updateValue (value, true, 0.0);
        const juce::ScopedLock sl (slotLock);
        noteMirrored (index);
    }
}

void PluginEffect::noteMirrored (int index)
{
    if (! juce::isPositiveAndBelow (index, params.size()))
        return;
    if ((size_t) index >= lastMirrored.size())
        lastMirrored.resize ((size_t) index + 1, std::numeric_limits<float>::quiet_NaN());
    lastMirrored[(size_t) index] = params[index]->getValue();
}

void PluginEffect::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Effects change their latency off the audio thread (a setting moved, a new rate, the end of a
    // restore on the effect's own load-save thread). Taken up on the message thread: the job that
    // announces it must not wait for the slot lock, which a swap may hold.
    if (details.latencyChanged)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            updateLatency();
        else if (latencyCheck != nullptr)
            latencyCheck->request();
    }
    sendChangeMessage();
}

void PluginEffect::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &live)
    {
        applyLiveMode (live.getParamValue() != 0.0f);
        return;
    }

    if (source == &enabled)
    {
        const bool on = enabled.getParamValue() != 0.0f;
        for (auto* p : params)
            p->setEnabled (on);
        return;
    }

    const auto index = params.indexOf (dynamic_cast<MidiParam*> (source));
    if (index < 0)
        return;

    const juce::ScopedLock sl (slotLock);
    if (instance == nullptr || internalEffect != nullptr)
        return;

    // Only a move of the handle's value reaches the hosted parameter: the handle also tells of other
    // changes (switched off with the slot, renamed), and its value, stored through its own range and
    // steps, may differ a little from the hosted one it mirrors; written back then, it would move the
    // plug-in (a jump in its sound while the slot fades it out).
    const auto v = params[index]->getValue();
    if (juce::isPositiveAndBelow (index, (int) lastMirrored.size()) && lastMirrored[(size_t) index] == v)
        return;
    noteMirrored (index);
    const auto& hosted = instance->getParameters();
    if (auto* target = hosted[index]; target != nullptr)
    {
        if (target->getValue() != v)
            target->setValue (v);
    }
}

//==================================================================================================
PluginReferencer::PluginReferencer (EffectsHost* chain, int number)
    : slotNumber (number)
{
    // Nothing else reaches a slot before its chain adds it (under the message-manager lock once the chain is
    // shared), so it is built without that lock.
    effect = new PluginEffect (chain);
    if (chain != nullptr)
        hostName = chain->getName();

    for (int i = 0; i < numInitialParams; ++i)
    {
        auto* p = new MidiParam ("FX" + juce::String (slotNumber) + "." + juce::String (i),
                                 juce::NormalisableRange<float> (0.0f, 1.0f));
        p->setName ({});
        params.add (p);
    }

    loadRequest.addChangeListener (this);
    effect->addChangeListener (this);
}

PluginReferencer::~PluginReferencer()
{
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    masterReference.clear();
    loadRequest.removeChangeListener (this);
    if (effect != nullptr)
        effect->removeChangeListener (this);
    effect = nullptr;
}

juce::PluginDescription PluginReferencer::getDescription() const
{
    const juce::ScopedLock sl (descriptionLock);
    return description;
}

void PluginReferencer::setSortBy (juce::KnownPluginList::SortMethod method)
{
    sortMethodStorage() = method;
}

juce::KnownPluginList::SortMethod PluginReferencer::getSortBy()
{
    return sortMethodStorage();
}

void PluginReferencer::loadPlugin (juce::PluginDescription& d, bool fresh)
{
    if (d.name.isEmpty())
        return;

    if (fresh && effect != nullptr)
    {
        effect->clearState();
        effect->enabled.setParamValue (1.0f);
    }

    // A native description without a number is an empty request (never a reason to reset the
    // user's list of known plug-ins).
    {
        const juce::ScopedLock sl (descriptionLock);
        description = d;
    }
    requestLoad();
}

void PluginReferencer::loadPlugin (int menuResult, bool includeEffects, bool includeInstruments)
{
    juce::Array<juce::PluginDescription> list;
    if (includeEffects && includeInstruments)
        list = sharedData->knownPluginList.getTypes();
    else if (includeEffects)
        list = sharedData->getEffectsList();
    else if (includeInstruments)
        list = sharedData->getInstrumentsList();
    else
        return;

    const auto index = juce::KnownPluginList::getIndexChosenByMenu (list, menuResult);
    if (!juce::isPositiveAndBelow (index, list.size()))
        return;

    auto chosen = list.getReference (index);
    loadPlugin (chosen, true);
}

void PluginReferencer::removePlugin()
{
    if (effect == nullptr)
        return;
    // A load asked for before (an earlier restore's, its effect not made yet) is called off as well: left
    // standing, it would land after this request and fill the slot that a newer restore left empty.
    const bool loaded = effect->isLoaded();
    if (!loaded && !isLoadPending() && getDescription().name.isEmpty())
        return;

    // Asked from a restore on a host's thread too. Switched off, the slot fades the wet side out
    // while the instance keeps running (suspending it would cut the sound); the message thread then
    // takes it out.
    if (loaded)
        effect->switchOffToFadeOut();
    {
        const juce::ScopedLock sl (descriptionLock);
        description = juce::PluginDescription();
    }
    effect->clearState();
    requestLoad();
}

void PluginReferencer::destroyPlugin()
{
    if (effect == nullptr || !effect->isLoaded())
        return;

    // The instance keeps running while the slot fades it out: suspended, it would be cut.
    if (auto* p = effect->getPlugin())
        PluginWindow::closeCurrentlyOpenWindowsFor (p);
    effect->removePlugin();
    linkSlotParameters();

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        p->setName ("p." + juce::String (i));
        p->setMaxRange (0.0f, 1.0f);
        p->setUnits ({});
        p->sendChangeMessage();
    }
    sendChangeMessage();
}

void PluginReferencer::linkSlotParameters()
{
    if (effect == nullptr)
        return;
    // Growing the array while the audio thread matches MIDI against it would pull it away under it.
    const juce::ScopedLock sl (paramsLock);
    linkToOtherParamArray (effect.get());
}

void PluginReferencer::processMidiLearn (juce::MidiBuffer& midi, juce::MidiBuffer& out)
{
    const juce::ScopedTryLock sl (paramsLock);
    if (!sl.isLocked())
        return;
    for (auto* p : params)
        p->processMidi (midi, out, noDevice, -1.0f);
}

void PluginReferencer::requestLoad()
{
    ++loadsRequested;
    loadRequest.sendChangeMessage();
}

void PluginReferencer::refreshLoadedPlugin()
{
    // Message thread. Whatever it ends with (also an effect that cannot be made), the slot is done with the
    // requests made before it began.
    const auto serving = loadsRequested.load();
    struct Done
    {
        std::atomic<juce::uint32>& done;
        juce::uint32 serving;
        ~Done() { done = serving; }
    } markDone{loadsDone, serving};

    if (effect == nullptr)
        return;

    const auto wanted = getDescription();
    const auto heldId = effect->getUID();

    if (heldId == wanted.uniqueId)
    {
        effect->refreshState();
        linkSlotParameters();
        sendChangeMessage();
        return;
    }

    if (wanted.uniqueId != 0)
    {
        if (wanted.category == "Native")
        {
            std::unique_ptr<InternalPlugin> fx (createInternalEffect (wanted.uniqueId));
            if (fx == nullptr)
                return;
            // A newer request (a restore on a host's thread) came while the effect was made and asks for
            // something else: it has its own turn next, and this effect must not land over what it set.
            if (loadsRequested.load() != serving && getDescription().createIdentifierString() != wanted.createIdentifierString())
                return;
            runOwnModulatorsInSlot (*fx);
            effect->setPlugin (fx.release());
        }
        else
        {
            auto d = wanted;
            effect->loadPlugin (d, true);
        }

        if (effect->isLoaded())
        {
            effect->refreshState();
            linkSlotParameters();
            sendChangeMessage();
        }
        return;
    }

    // A running load-save job of an internal effect is asked to end; the effect is deleted once it
    // has (nothing waits for it).
    destroyPlugin();
}

void PluginReferencer::loadScene (juce::ValueTree tree)
{
    if (effect == nullptr)
        return;

    effect->setStoredScene (tree);

    const auto name = tree.getProperty ("pluginName").toString();
    if (name.isNotEmpty())
    {
        if (auto found = findPluginForIdentifier (sharedData->knownPluginList, name))
            loadPlugin (*found, false);
    }
    else
        removePlugin();

    if (!effect->isLoaded())
        effect->enabled.setValue (0.0f);
}

void PluginReferencer::saveScene (juce::ValueTree tree)
{
    if (effect == nullptr)
        return;
    if (isLoadPending())
    {
        // The effect is still to become what was asked: a restored scene is saved as it was set, an emptied
        // slot as empty. Only a fresh choice (no scene to give) saves what the slot holds meanwhile.
        const auto asked = effect->getStoredScene();
        if (asked.isValid() && asked.getNumProperties() > 0)
        {
            tree.copyPropertiesAndChildrenFrom (asked.createCopy(), nullptr);
            return;
        }
        if (getDescription().name.isEmpty())
            return;
    }
    if (effect->isLoaded())
        effect->saveScene (tree);
}

void PluginReferencer::saveMap (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;
    auto node = tree.getOrCreateChildWithName ("plugRefNode", nullptr);
    if (effect != nullptr)
        effect->saveMap (node);
    saveSettings (node);
}

void PluginReferencer::loadMap (juce::ValueTree tree)
{
    if (!tree.isValid())
        return;
    auto node = tree.getOrCreateChildWithName ("plugRefNode", nullptr);
    if (effect != nullptr)
        effect->loadMap (node);
    loadSettings (node);
}

void PluginReferencer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadRequest)
        refreshLoadedPlugin();
    else if (effect != nullptr && source == effect.get())
    {
        const bool on = effect->enabled.getValue() != 0.0f && effect->isLoaded();
        for (auto* p : params)
            p->setEnabled (on);
    }
    sendChangeMessage();
}

bool PluginReferencer::isLoading()
{
    return effect != nullptr && effect->isInternalEffectLoading();
}

bool PluginReferencer::isLoaded()
{
    return effect != nullptr && effect->isLoaded();
}

void PluginReferencer::showPlugUI (const juce::Component* opener)
{
    if (effect == nullptr)
        return;
    if (auto* p = effect->getPlugin())
        PluginWindow::getWindowFor (p, false, opener);
}

void PluginReferencer::setPluginEffect (PluginEffect* newEffect)
{
    if (effect != nullptr)
        effect->removeChangeListener (this);
    effect = newEffect;
    if (effect != nullptr)
    {
        effect->addChangeListener (this);
        linkSlotParameters();
    }
    sendChangeMessage();
}

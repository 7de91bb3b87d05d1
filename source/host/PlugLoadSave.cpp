#include "host/InternalPlugin.h"
#include "shared/StoppableWait.h"

InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin* ownerToUse)
    : juce::Thread ("Plug Load-Save Thread")
    , owner (ownerToUse)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    signalThreadShouldExit();
    if (! waitForThreadToExit (10000))
        waitForThreadToExit (-1);
    jobTree = {};
}

void InternalPlugin::startLoadSaveJob (int mode)
{
    askLoadSaveThreadToStop (3000);
    loadSaveThread->mode = mode;
    // Before the job is seen running: the audio thread then plays on under the fade from the job's first block,
    // instead of clearing a block before the job has begun to wait.
    loadSaveThread->waitingForFade = mode == restoreMode;
    if (mode == restoreMode || mode == savePresetMode)
    {
        // The job reads its own copy: the state tree may be replaced by a new request meanwhile.
        const juce::ScopedLock sl (stateTreeLock);
        loadSaveThread->jobTree = stateTree.createCopy();
    }
    loadSaveThread->startThread();
}

void InternalPlugin::PlugLoadSave::run()
{
    const juce::ScopedLock sl (owner->loadSaveLock);

    switch (mode.load())
    {
        case savePresetMode:
            owner->saveCurrentPreset();
            break;

        case restoreMode:
            restore (jobTree, false);
            // A newer request (stored while this job ran) keeps the flag until its own job ends.
            if (! threadShouldExit())
                owner->restorePending = false;
            break;

        default:
            break;
    }
}

bool InternalPlugin::PlugLoadSave::waitForFadeOut (bool onCaller)
{
    // The audio thread fades the output out while a load runs, playing on as it was until the fade is done: a
    // master's own fade, or for an effect in a chain slot the slot's fade of its wet side, on this job's thread
    // (a restore of the effect on a host's thread comes through the slot, which passes the effect by meanwhile).
    // Any other processor (one inside another, as a voice's filter) is its owner's business and goes on at once.
    // A host that has stopped calling processBlock, or never did, keeps the fade where it is: the wait ends once no
    // block came for a few blocks' time, and is bounded besides, short for a restore the host waits for.
    const bool slotFades = ! onCaller && owner->fadedBySlot.load();
    if (! owner->isMaster && ! slotFades)
    {
        waitingForFade = false;
        return ! shouldStop (onCaller);
    }
    // A silence the slot reported for an earlier load is not this one's: the slot says so again at its next piece.
    owner->slotWetSilent = false;
    const auto faded = [this, slotFades]
    {
        const bool out = slotFades ? owner->slotWetSilent.load() : owner->fadeLevel.load() == -100.0f;
        return out || owner->isSuspended() || owner->lastBlock.isIdle();
    };
    waitingForFade = true;
    const auto outcome = StoppableWait::until (faded, [this, onCaller] { return shouldStop (onCaller); },
                                               onCaller ? hostRestoreFadeWaitMs : maxFadeWaitMs);
    waitingForFade = false;
    return outcome != StoppableWait::Outcome::stopped;
}

void InternalPlugin::PlugLoadSave::restore (const juce::ValueTree& tree, bool onCaller)
{
    if (! waitForFadeOut (onCaller))
        return;

    auto job = tree;
    if (job.getNumChildren() == 0 || shouldStop (onCaller))
        return;

    if (! owner->isMaster)
        owner->enabledParam.loadScene (job);

    const auto session = job.getChildWithName ("session");

    // A damaged state may claim any count: no more slots than a modulation depth can address.
    const int numMods = juce::jlimit (0, ParameterValueObject::maxModSlots, (int) job.getProperty ("numOfMods", 4));
    owner->setNumMods (numMods);

    for (int i = 0; i < numMods; ++i)
    {
        if (shouldStop (onCaller))
            return;

        auto child = job.getOrCreateChildWithName ("mod" + juce::String (i), nullptr);
        auto current = owner->getMod (i);
        const bool fixed = current != nullptr && current->isFixed;

        if (child.hasProperty ("modType"))
        {
            const int t = (int) child.getProperty ("modType");
            if (fixed && (int) current->type != t)
                continue;
            // A damaged state's unknown number is no type: made into one it would be undefined.
            if (juce::isPositiveAndNotGreaterThan (t, 7))
                owner->setMod (i, AutoMod::MOD_TYPE (t));
            if (auto m = owner->getMod (i))
                m->loadScene (child);
            continue;
        }

        int inferred = -1;
        if (child.getNumChildren() == 0)
        {
            if (! fixed)
                owner->setMod (i, AutoMod::MOD_TYPE (0));
            continue;
        }
        if (child.getChildWithName ("Phase").isValid())
            inferred = 1;
        else if (child.getChildWithName ("Attack").isValid())
            inferred = 3;
        else if (child.getChildWithName ("Steps").isValid())
            inferred = 4;
        else if (child.hasProperty ("midiType"))
            inferred = 7;

        if (inferred >= 0)
        {
            owner->setMod (i, AutoMod::MOD_TYPE (inferred));
            if (auto m = owner->getMod (i))
                m->loadScene (child);
        }
    }

    for (auto* p : owner->params)
        if (! p->restoredSeparately && (p->saveMode == 0 || (p->saveMode == 1 && session.isValid())))
            p->loadScene (job);

    if (shouldStop (onCaller))
        return;

    owner->inNode.loadScene (job.getOrCreateChildWithName ("inNode", nullptr));
    owner->outNode.loadScene (job.getOrCreateChildWithName ("outNode", nullptr));
    if (session.isValid())
        owner->loadSession (session);
    owner->loadScene (job);

    if (shouldStop (onCaller))
        return;

    if (owner->getCurrentPresetName() == owner->defaultPresetName)
        owner->setPresetOwned (true);
    owner->sendChangeMessage();
    const auto news = juce::AudioProcessor::ChangeDetails()
                          .withLatencyChanged (true)
                          .withParameterInfoChanged (true)
                          .withProgramChanged (true)
                          .withNonParameterStateChanged (false);
    // A master's listener is its host's wrapper, which reads every parameter's name and units as it hears of new
    // parameter info, while the message thread renames the chain slots' handles as their effects load: a restore on
    // a host's thread or on this job's gives that news on the message thread (to the processor still there then).
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (! owner->isMaster || messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
    {
        owner->updateHostDisplay (news);
        return;
    }
    const juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> master (owner);
    if (! juce::MessageManager::callAsync ([master, news]
                                           {
                                               if (auto* p = master.get())
                                                   p->updateHostDisplay (news);
                                           }))
        owner->updateHostDisplay (news);
}

//==================================================================================================
void InternalPlugin::restoreStoredStateNow()
{
    // A job that runs (the settings, an earlier restore) ends first; it gives way when asked, also
    // where it waits for the message thread.
    askLoadSaveThreadToStop (3000);

    juce::ValueTree job;
    {
        const juce::ScopedLock sl (stateTreeLock);
        job = stateTree.createCopy();
    }
    {
        const juce::ScopedLock sl (loadSaveLock);
        // Before the restore is seen running: the audio thread plays on under the fade it waits for.
        loadSaveThread->waitingForFade = true;
        restoringNow = true;
        loadSaveThread->restore (job, true);
        restoringNow = false;
    }
    restorePending = false;
}

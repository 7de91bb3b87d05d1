#include "content/PresetFiles.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "shared/TreeBytes.h"
#include "modulation/SeqMod.h"
#include "shared/SafeFiles.h"

//==================================================================================================
juce::Identifier InternalPlugin::getPlugID() const
{
    const auto id = getName().retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    return id.isNotEmpty() ? juce::Identifier (id) : juce::Identifier ("Plugin");
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    appendTreeBytes (SaveVar (true), destData);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    enabledParam.forgetHostNotification();
    for (auto* p : params)
        p->forgetHostNotification();
    setStateFromData (data, sizeInBytes, true, true);
}

void InternalPlugin::setStateAfterFade (const void* data, int sizeInBytes)
{
    enabledParam.forgetHostNotification();
    for (auto* p : params)
        p->forgetHostNotification();
    setStateFromData (data, sizeInBytes, true, true, false);
}

void InternalPlugin::saveSessionParametersAndNodes (juce::ValueTree& root, bool full)
{
    if (full)
        saveSession (root.getOrCreateChildWithName ("session", nullptr));

    // "Enabled" first; parameters kept only in full states (host, presets) are left out otherwise.
    enabledParam.saveScene (root);
    for (auto* p : params)
        if (p->saveMode == 0 || (p->saveMode == 1 && full))
            p->saveScene (root);

    inNode.saveScene (root.getOrCreateChildWithName ("inNode", nullptr));
    outNode.saveScene (root.getOrCreateChildWithName ("outNode", nullptr));
}

// Host's thread (getStateInformation), message thread (presets, a slot's scene) and the load-save job: the
// state tree is read only under stateTreeLock, since the message thread replaces it as a preset loads.
juce::ValueTree InternalPlugin::SaveVar (bool full)
{
    const auto plugId = getPlugID();
    juce::ValueTree current;
    {
        const juce::ScopedLock sl (stateTreeLock);
        // A restore that has been asked for but not finished is what the processor is about to be:
        // report it instead of a mix of old values and the new tree, and let the restore finish.
        if (restorePending.load() && stateTree.getType() == plugId)
            return stateTree.createCopy();
        current = stateTree.createCopy();
    }

    auto root = current.getType() == plugId ? current.createCopy() : juce::ValueTree (plugId);

    saveSessionParametersAndNodes (root, full);

    juce::ReferenceCountedArray<AutoMod> slots;
    {
        const juce::ScopedLock sl (modulators.getLock());
        slots.addArray (modulators);
    }
    root.setProperty ("numOfMods", slots.size(), nullptr);
    for (int i = 0; i < slots.size(); ++i)
    {
        auto child = root.getOrCreateChildWithName ("mod" + juce::String (i), nullptr);
        child.setProperty ("modType", (int) slots[i]->type, nullptr);
        slots[i]->saveScene (child);
    }

    saveScene (root);

    if (metaTree.hasProperty ("name"))
        root.setProperty ("loaded_preset", metaTree.getProperty ("name"), nullptr);

    {
        const juce::ScopedLock sl (stateTreeLock);
        presetTree = current;
    }
    return root;
}

std::unique_ptr<juce::XmlElement> InternalPlugin::SaveXml (bool full)
{
    if (restorePending.load() || isLoading())
        return stateTree.createXml();

    juce::ValueTree root (getPlugID());
    root.copyPropertiesAndChildrenFrom (metaTree, nullptr);
    saveSessionParametersAndNodes (root, full);
    saveScene (root);
    return root.createXml();
}

void InternalPlugin::LoadXml (juce::XmlElement* xml, bool keepSession)
{
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    SafeFiles::keepFirstOfRepeatedProperties (tree);

    updateLibraryMeta (tree);
    auto asset = tree.getChildWithName ("asset");
    if (asset.isValid() && asset.hasProperty ("id"))
        addAssetMetaData (asset, false);

    if (! keepSession)
    {
        auto session = tree.getChildWithName ("session");
        if (session.isValid())
            tree.removeChild (session, nullptr);
    }

    {
        const juce::ScopedLock sl (stateTreeLock);
        stateTree = tree;
        restorePending = true;
    }

    if (isMaster && (double) tree.getProperty ("product_version", 0.0) != (double) MySharedData::getCurrentProductVersion())
        refreshPresetMeta (false);

    if (! storingHostState)
        loadRequest.sendChangeMessage();
}

void InternalPlugin::LoadVar (juce::ValueTree tree, bool)
{
    if (! tree.isValid())
        return;

    const bool onJobThread = juce::Thread::getCurrentThread() == loadSaveThread.get();
    {
        const juce::ScopedLock sl (stateTreeLock);
        stateTree = tree;
        if (! onJobThread)
            restorePending = true;
    }

    if (tree.hasProperty ("loaded_preset"))
    {
        auto file = getPresetFile (tree.getProperty ("loaded_preset").toString());
        if (file.existsAsFile())
        {
            auto fileTree = loadPresetXml (file);
            if (fileTree.isValid())
            {
                const auto bytes = PresetFiles::decodeState (fileTree.getProperty ("state").toString());
                presetTree = SafeFiles::readValueTree (bytes.getData(), bytes.getSize());
                for (int i = 0; i < fileTree.getNumProperties(); ++i)
                {
                    const auto key = fileTree.getPropertyName (i);
                    metaTree.setProperty (key, fileTree.getProperty (key), nullptr);
                }
                metaTree.removeProperty ("state", nullptr);
                auto asset = fileTree.getChildWithName ("asset");
                auto old = metaTree.getChildWithName ("asset");
                if (old.isValid())
                    metaTree.removeChild (old, nullptr);
                metaTree.addChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), 0, nullptr);
            }
        }
    }

    if (! onJobThread && ! storingHostState)
        loadRequest.sendChangeMessage();
}

void InternalPlugin::saveToTree (juce::ValueTree parent)
{
    auto state = SaveVar (false);
    auto child = parent.getOrCreateChildWithName (state.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (state, nullptr);
    for (int i = 0; i < metaTree.getNumProperties(); ++i)
    {
        const auto key = metaTree.getPropertyName (i);
        parent.setProperty (key, metaTree.getProperty (key), nullptr);
    }
    auto asset = metaTree.getChildWithName ("asset");
    if (asset.isValid())
        parent.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::loadFromTree (juce::ValueTree parent)
{
    askLoadSaveThreadToStop (3000);
    clearMetaAndState();
    setMetadata (parent);
    updateLibraryMeta (parent);
    auto child = parent.getChildWithName (getPlugID());
    if (! child.isValid())
        return;

    // An embedded processor takes its part of its owner's state here and now, on the thread restoring the
    // owner. A job of its own would start later from the message thread and could still be reading the
    // processor while its owner (and with it the processor) is deleted: a slot deletes an effect it
    // replaced as soon as the effect's own job has ended. It would also leave the owner restored before
    // the processor inside it, though a host reads the owner right after its restore returns, and its part,
    // landing after whatever a host or the user set once the owner was restored (automation, a first move
    // after the default preset), would put the old values back.
    pendingPresetOverridden = true;
    storingHostState = true;
    LoadVar (child.createCopy(), false);
    storingHostState = false;
    if (restorePending.load())
        restoreStoredStateNow();
}

//==================================================================================================
void InternalPlugin::loadSettings()
{
    if (juce::Thread::currentThreadShouldExit())
        return;

    settingsTree = sharedData->getSettingsFor (getName());
    settingsTree.setProperty ("pluginName", getName(), nullptr);

    liveParam.loadScene (settingsTree);
    setLiveMode (liveParam.getParamValue() != 0.0f);

    armToRec = (bool) settingsTree.getProperty ("armToRec", armToRec);

    favorites.clearQuick();
    // An empty slot defaults to the base's program name (none): the name a host lists for a subclass's program is
    // no favourite.
    for (int i = 0; i < 10; ++i)
        favorites.insert (i, settingsTree.getProperty ("favorite" + juce::String (i), InternalPlugin::getProgramName (i)).toString());

    for (auto* p : params)
        p->loadSettings (settingsTree);

    settingsLoaded (settingsTree);
}

void InternalPlugin::saveSettings()
{
    for (int i = 0; i < 10; ++i)
        settingsTree.setProperty ("favorite" + juce::String (i), favorites[i], nullptr);
    liveParam.saveScene (settingsTree);
    settingsTree.setProperty ("armToRec", armToRec, nullptr);

    for (auto* p : params)
        p->saveSettings (settingsTree);

    if (! settingsTree.hasProperty ("pluginName"))
        return;

    // The same file name the settings are read from: a name with characters no file name may hold would
    // otherwise be written where it is never read again.
    auto file = MySharedData::getSettingsFile (settingsTree.getProperty ("pluginName").toString());
    if (file.isDirectory())
        file.deleteRecursively();

    // Written beside the file and then moved over it (a failed write leaves the old settings), and only when
    // they changed.
    sharedData->writeSettingsFile (file, settingsTree);
}

//==================================================================================================
void InternalPlugin::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == -1 || isLoadingOrSaving())
        return;
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool starting)
{
    if (starting)
    {
        gesturedParams.addIfNotAlreadyThere (parameterIndex);
        auto* p = juce::isPositiveAndBelow (parameterIndex, params.size()) ? params[parameterIndex] : nullptr;
        if (recordModulators.load() && p != nullptr && ! p->isMetaParameter())
        {
            auto mod = getOrCreateModFor (AutoMod::MOD_TYPE (4), p);
            if (auto* seq = dynamic_cast<SeqMod*> (mod.get()))
            {
                seq->len.setParamValue (recordLength.getParamValue());
                seq->syncParam.setParamValue (recordSync.getParamValue());
                seq->setRecording (p);
                int slot = -1;
                {
                    const juce::ScopedLock sl (modulators.getLock());
                    slot = modulators.indexOf (mod);
                }
                if (slot >= 0)
                    p->getParam()->setModScalar (slot, 1.0f);
            }
        }
    }
    else
    {
        gesturedParams.removeFirstMatchingValue (parameterIndex);
    }

    if (liveParam.getParamValue() == 1.0f)
    {
        const bool held = ! gesturedParams.isEmpty();
        const bool enabled = enabledParam.getParamValue() != 0.0f;
        if (held != enabled)
        {
            enabledParam.startGesture();
            enabledParam.setParamValue (held ? 1.0f : 0.0f);
            enabledParam.endGesture();
        }
    }
}

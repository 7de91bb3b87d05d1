// A processor's change messages and the replies of its web client.

#include "content/PresetFiles.h"
#include "content/libraryManager.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "ui/DisplayWindow.h"

namespace
{
bool isEndpoint (const API_Adaptor::Response& reply, const char* path)
{
    return reply.url.toString (false) == API_Adaptor::endpointAddress (path).toString (false);
}

/** The record a preset reply carries: its first child, or the reply itself when the service sent
    the record as the whole object. */
juce::ValueTree presetRecordOf (const juce::ValueTree& tree)
{
    if (tree.hasProperty ("name") && tree.hasProperty ("id"))
        return tree;
    return tree.getChild (0);
}

int idOf (const juce::ValueTree& tree)
{
    return tree.hasProperty ("id") ? (int) tree["id"] : -1;
}
} // namespace

void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadRequest)
    {
        // A request that a host's restore has already carried out is not applied again.
        if (restorePending.load())
            startLoadSaveJob (restoreMode);
    }
    else if (source == &saveRequest)
        startLoadSaveJob (savePresetMode);
    else if (source == &webClient || source == sharedData->getLibrary())
        APIAdaptorFinished();
    else if (source == &liveParam)
        setLiveMode (liveParam.getParamValue() != 0.0f);
    else if (effectsHost != nullptr && source == effectsHost.get())
    {
        // The slots follow this instance's play head, never the host's: this processor's framework play head
        // may be one the host gave for a single block, and this runs on the message thread.
        effectsHost->setPlayHead (&getInstancePlayHead());
    }

    sendChangeMessage();
}

void InternalPlugin::APIAdaptorFinished()
{
    const auto replies = webClient.copyOfResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);
        const auto& tree = reply.tree;

        if (tree.hasProperty ("error_message"))
        {
            webClient.removeResponse (reply);
            continue;
        }

        if (reply.url.toString (false).startsWith ("file"))
        {
            // A download that failed left no file: only finished ones are taken in.
            const juce::File file (reply.text);
            if (! reply.failed() && file.hasFileExtension (".fx")
                && file.getParentDirectory().getParentDirectory().getFileName() == getName())
            {
                const auto name = file.getFileNameWithoutExtension();
                refreshPresetFromFile (name);
                if (pendingPresetName == name)
                {
                    // What the user, a host or a project set since it was asked for stays: the store's copy of a
                    // default only replaces values nobody touched.
                    pendingPresetName.clear();
                    if (pendingPresetStillWanted() && getPresetFile (name).existsAsFile())
                        loadPreset (name, true);
                }
            }
            API_DownloadFinished (reply);
        }
        else if (reply.failed())
        {
            // No answer of the service: nothing in it may change the bookkeeping (a missing record
            // here is not a stale id).
        }
        else if (isEndpoint (reply, "registration/get_user_info/"))
        {
            if (tree.hasProperty ("email"))
                sharedData->update_VM_UserData (tree);
        }
        else if (isEndpoint (reply, "presets/get_pack/"))
        {
            const auto packName = tree["name"].toString();
            if (packName.isNotEmpty())
            {
                auto pack = packsTree.getOrCreateChildWithName (packName, nullptr);
                if (idOf (tree) == -1)
                    pack.setProperty ("id", -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (tree, nullptr);
            }
            API_InfoFinished (reply);
        }
        else if (isEndpoint (reply, "presets/get_preset/"))
        {
            const auto record = presetRecordOf (tree);
            if (! record.isValid())
            {
                bool hadId = false;
                {
                    const juce::ScopedLock pl (getPresetsLock());
                    hadId = metaTree.hasProperty ("id");
                    metaTree.removeProperty ("id", nullptr);
                }
                if (hadId)
                    refreshPresetMeta (false);
                return;
            }
            updateLibraryMeta (record);
            API_InfoFinished (reply);
        }
        else if (isEndpoint (reply, "clip/get_audio_info/"))
        {
            if ((int) tree.getProperty ("id", -1) == getAssetId())
                addAssetMetaData (tree, false);
            API_InfoFinished (reply);
        }
        else if (isEndpoint (reply, "presets/purchase/") || isEndpoint (reply, "clip/purchase/"))
        {
            if (tree.hasProperty ("balance"))
                sharedData->setUserBalance ((int) tree["balance"]);
            if (tree.hasProperty ("clip_id") && (int) tree["clip_id"] == getAssetId())
                setAssetOwned (true);
            if (isEndpoint (reply, "presets/purchase/"))
                setPresetOwned (true);
            API_InfoFinished (reply);
        }
        else if (isEndpoint (reply, "clip/upload_audio/"))
            API_InfoFinished (reply);
        else if (isEndpoint (reply, "presets/update/") || isEndpoint (reply, "presets/upload_preset/"))
        {
            updateLibraryMeta (presetRecordOf (tree));
            displayMessageWindow ("Preset Saved");
        }

        webClient.removeResponse (reply);
    }
}

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Only a change of the processor's own settings while the state is still the preset's counts:
    // the records and the state trees tell their listeners themselves.
    if (tree == metaTree || tree == stateTree || isLoadingOrSaving())
        return;
    {
        const juce::ScopedLock sl (stateTreeLock);
        if (! stateTree.isEquivalentTo (presetTree))
            return;
    }
    if (getCurrentMetadata().isValid())
        sendChangeMessage();
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree&)
{
    sendChangeMessage();
}

// The administrators' maintenance thread: refreshing, repairing, downloading and exporting presets.

#include "content/PresetFiles.h"
#include "content/PresetThreads.h"
#include "content/libraryManager.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "shared/CooperativeStop.h"
#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"
#include "ui/DisplayWindow.h"
#include "web/ProperName.h"

namespace
{
// Prefers "name" and falls back to "preset_name"; the result is empty when the record has neither.
juce::String presetNameOf (const juce::ValueTree& record)
{
    const auto name = record["name"].toString();
    return name.isNotEmpty() ? name : record["preset_name"].toString();
}

/** Loading, saving, or a restore asked for and not yet applied. */
bool isBusy (InternalPlugin& p)
{
    return p.isLoadingOrSaving() || p.isRestorePending();
}

// One decimal, and 0.0 for an empty total instead of a division by zero: 1 of 8 gives "12.5".
juce::String percentText (int x, int n)
{
    return juce::String (n > 0 ? (double) x * 100.0 / (double) n : 0.0, 1);
}
} // namespace

InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin* ownerToUse)
    : juce::Thread ("VM Content RESCANNER")
    , owner (ownerToUse)
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    reportFile = desktop.getChildFile ("broken clip list.txt");
    // Each scanner starts with an empty report: the old file goes first, and a new one is made
    // only if the desktop folder exists or can be created.
    reportFile.deleteFile();
    if (desktop.isDirectory() || desktop.createDirectory().wasOk())
        reportFile.create();
    exportRoot = getExportRoot();
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    // The thread uses this object's members and the owner, so it has to end before either goes
    // away; it is given up to ten seconds.
    stopThreadCooperatively (*this, 10000);
}

juce::File InternalPlugin::Preset_Scanner::getExportRoot()
{
    // The name ends in a non-ASCII character spelled as UTF-8 bytes. A folder named without it is
    // a different folder.
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
        .getChildFile ("pack_installers" + juce::String (juce::CharPointer_UTF8 ("\xe2\x81\xa9")));
}

juce::File InternalPlugin::Preset_Scanner::getProductFolder() const
{
    // Spaces become underscores: "My Synth" exports into "My_Synth".
    return exportRoot.getChildFile (owner->getName().replace (" ", "_"));
}

void InternalPlugin::Preset_Scanner::run()
{
    // The job is read once as the thread starts, so a mode set during a run counts from the next
    // start. An unknown value ends the thread without doing anything.
    switch (mode.load())
    {
        case refreshCurrentJob:
            refreshCurrent (false);
            break;
        case refreshAllJob:
            refreshAllPresets (true);
            break;
        case downloadPackJob:
            downloadPresetsInAllPacks();
            break;
        case exportCurrentJob:
            exportPreset (owner->getCurrentPresetName());
            break;
        case exportAllJob:
            exportAllPacks();
            break;
        default:
            break;
    }
}

//==================================================================================================
bool InternalPlugin::Preset_Scanner::waitUntilIdle (int stepMs)
{
    // Polls without a time limit; only a stop request ends the wait early. The result is false
    // whenever a stop was asked for, even if the processor has just become idle, so callers should
    // give up on false.
    while (isBusy (*owner))
    {
        if (threadShouldExit())
            return false;
        sleep (stepMs);
    }
    return ! threadShouldExit();
}

void InternalPlugin::Preset_Scanner::loadSync (juce::String presetName)
{
    // The load is only requested here and goes on elsewhere, so the rest of this method waits in
    // three stages: for it to begin, for it to finish, and for things to stay quiet. Nothing
    // reports whether the preset really loaded; a caller that cares compares the current name
    // afterwards.
    owner->loadPreset (presetName, false);

    bool started = false;
    // Gives the load 31 polls of 100 ms, about three seconds, to show as busy. If it never does,
    // the method returns without the quiet wait.
    for (int i = 0; i < 31 && ! started; ++i)
    {
        started = isBusy (*owner);
        if (! started)
        {
            if (threadShouldExit())
                return;
            sleep (100);
        }
    }
    if (! started || ! waitUntilIdle (100))
        return;

    // Quiet: idle, and no download of the processor's client running (a newer file may be coming).
    int quiet = 0, needed = 25;
    // Quiet polls must come in an unbroken row, since a busy one sets the count back to zero. With
    // a quiet first poll 25 are needed, otherwise 24 after it; both mean at least 24 sleeps, or
    // 2.4 seconds. There is no upper limit while a download runs, apart from a stop request.
    for (bool first = true;; first = false)
    {
        const bool isQuiet = ! isBusy (*owner) && ! owner->webClient.isDownloading ({});
        if (! isQuiet && threadShouldExit())
            return;
        if (first && ! isQuiet)
            needed = 24;
        quiet = isQuiet ? quiet + 1 : 0;
        if (quiet >= needed || threadShouldExit())
            return;
        sleep (100);
    }
}

void InternalPlugin::Preset_Scanner::saveSync (bool upload)
{
    if (upload)
        owner->uploadAssets (true);
    owner->saveCurrentPreset();

    // Found by comparing names, never by a wildcard pattern: a name may hold ",", ";", "*" or "?",
    // which a pattern would split at or match other files with.
    const auto file = owner->getPresetFile (owner->getCurrentPresetName());

    // The upload gets a copy of the metadata, so a later load or edit cannot change what it was
    // handed.
    if (upload && file.existsAsFile())
        owner->webClient.uploadPreset (owner->getCurrentMetadata().createCopy(), file, true);
}

bool InternalPlugin::Preset_Scanner::alterQuintaraPresets()
{
    // The corrections below fit this one synth. Any other processor reports "unchanged", and
    // refreshCurrent() then saves only if its caller insists.
    auto* synth = dynamic_cast<QuintaraSynthAP*> (owner);
    if (synth == nullptr)
        return false;

    bool changed = false;

    // An upper end of exactly 1 marks a range still to be set. Setting it does not count as a
    // change, so this alone does not lead to a save.
    if (auto* freq = synth->getControlParameter (QuintaraSynthAP::filterFreqIndex))
        if (freq->getCurrentRange().end == 1.0f)
        {
            freq->setMaxRange (20.0f, 20000.0f);
            freq->setRange (20.0f, 20000.0f);
        }

    if (auto* res = synth->getControlParameter (QuintaraSynthAP::filterResIndex))
    {
        // The filter type is read from the voice last triggered; with no such voice the resonance
        // stays as it is. Otherwise a value of 0.8 becomes 0.4, which no longer passes the 0.5
        // test.
        auto* voice = synth->getLastVoiceTriggered();
        if (voice != nullptr && voice->filter.getFilterType() == 1 && res->getValue() > 0.5f)
        {
            synth->rebuildFilter (1, 2);
            res->setValueNotifyingHost (res->getValue() * 0.5f);
            changed = true;
        }
    }

    MidiParam* volumes[3];
    for (int i = 0; i < 3; ++i)
        volumes[i] = synth->getControlParameter (QuintaraSynthAP::oscVolumeIndex + i);
    if (volumes[0] != nullptr && volumes[1] != nullptr && volumes[2] != nullptr)
    {
        float v[3] = {volumes[0]->getValue(), volumes[1]->getValue(), volumes[2]->getValue()};
        // All three silent would never reach the sum: such a preset is left as it is.
        if (v[0] < 0.66f && v[1] < 0.66f && v[2] < 0.66f && v[0] + v[1] + v[2] > 0.0f)
        {
            // All three grow by the same factor, which keeps their balance. Three volumes of 0.3
            // (sum 0.9) take three rounds, through 1.26 and 1.76 to 2.47, and end near 0.82 each.
            // A sum of 2 needs one volume of at least two thirds, so the 0.66 test above keeps a
            // second run from raising them again.
            while (v[0] + v[1] + v[2] < 2.0f)
                for (auto& value : v)
                    value = (float) ((double) value * 1.4);
            for (int i = 0; i < 3; ++i)
                volumes[i]->setValueNotifyingHost (v[i]);
            changed = true;
        }
    }

    if (auto* chain = synth->getEffectsHost())
        for (int slot = 0; slot < juce::jmin (4, chain->getNumSlots()); ++slot)
        {
            auto* effect = chain->getEffect (slot);
            if (effect == nullptr)
                continue;
            auto* p0 = effect->getControlParameter (0);
            if (p0 == nullptr)
                continue;

            // An effect that is on while its first parameter is at zero gets switched off.
            if (effect->enabled.getValue() != 0.0f && p0->getValue() == 0.0f)
            {
                effect->enabled.setValueNotifyingHost (0.0f);
                changed = true;
            }

            const auto name = effect->getName();
            if (name == "Reverb")
            {
                if (p0->getValue() > 0.33f)
                {
                    p0->setValueNotifyingHost (p0->getValue() * 0.5f);
                    changed = true;
                }
                auto* p8 = effect->getControlParameter (8);
                auto* p9 = effect->getControlParameter (9);
                // These limits are in the parameter's own units, not the 0 to 1 scale of
                // getValue(). Values of 8000 and 6 become 5000 and 1; afterwards the second fails
                // its 5.5 limit, so the correction is not repeated.
                if (p8 != nullptr && p9 != nullptr && p8->getParamValue() > 2000.0f && p8->getParamValue() < 10000.0f
                    && p9->getParamValue() > 5.5f)
                {
                    p8->setParamValue (5000.0f);
                    p9->setParamValue (1.0f);
                    changed = true;
                }
            }
            else if (name == "BitCrusher")
            {
                auto* p3 = effect->getControlParameter (3);
                if (p3 != nullptr && p3->getParamValue() <= 6.0f)
                {
                    p3->setParamValue (8.0f);
                    p0->setValueNotifyingHost (0.0f);
                    changed = true;
                }
            }
        }

    return changed;
}

void InternalPlugin::Preset_Scanner::refreshCurrent (bool alwaysSave)
{
    // Both records are refreshed before the save, because saveSync() uploads the current metadata
    // and should send the refreshed values.
    owner->refreshPresetMeta (true);
    owner->refreshAssetMeta (true);
    const bool changed = alterQuintaraPresets();
    if (changed || alwaysSave)
        saveSync (true);
}

void InternalPlugin::Preset_Scanner::refreshAllPresets (bool)
{
    // A list on the desktop replaces the walk through the library: only the presets named in it
    // are handled, and they are saved and uploaded even when nothing was altered.
    const auto listFile = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("broken_to_scan.txt");
    if (listFile.existsAsFile())
    {
        juce::StringArray names;
        // Commas separate the names unless quoted, so "Bass, Deep",Lead gives two names. The
        // quotes stay on the tokens and are removed in the loop.
        names.addTokens (listFile.loadFileAsString(), ",", "\"");
        for (auto name : names)
        {
            name = name.trim().removeCharacters ("\"");
            if (threadShouldExit())
                return;
            if (name.isEmpty())
                continue;
            loadSync (name);
            refreshCurrent (true);
        }
        return;
    }

    // The records are sorted under the lock and walked as a copy of names: loads wait for the message
    // thread, which must never find the library lock held meanwhile.
    juce::StringArray names;
    {
        const juce::ScopedLock pl (owner->getPresetsLock());
        MyVersionSorter sorter;
        owner->presetsTree.sort (sorter, nullptr, true);
        for (auto record : owner->presetsTree)
        {
            record.getOrCreateChildWithName ("asset", nullptr);
            names.add (presetNameOf (record));
        }
    }

    const int n = names.size();
    for (int x = 1; x <= n; ++x)
    {
        if (threadShouldExit())
            return;
        const auto& name = names[x - 1];
        owner->getPresetFile (name);
        displayMessageWindow ("REFRESH - " + name + " " + percentText (x, n));
        if (name.isEmpty())
            continue;

        loadSync (name);
        // loadSync() does not report failure. Without this check, a preset that did not load would
        // have the previous one altered, saved and uploaded in its place.
        if (! owner->getCurrentPresetName().equalsIgnoreCase (toProperName (name)))
            continue;
        refreshCurrent (false);
    }
}

void InternalPlugin::Preset_Scanner::downloadPresetsInAllPacks()
{
    // Only the pack of the preset loaded now is handled. It is read up front, since the loads
    // below change the current metadata.
    const auto pack = owner->getCurrentMetadata()["pack"].toString();
    const auto url = API_Adaptor::endpointAddress ("presets/get_pack/")
                         .withParameter ("product_name", owner->getName())
                         .withParameter ("pack_name", pack);
    const auto reply = webClient.makeAPICall (url, true);
    if (reply.failed())
        return;

    // The names are the values of this child's properties, not children of their own. A reply
    // without the child gives an empty loop.
    const auto list = reply.tree.getChildWithName ("presets");
    for (int i = 0; i < list.getNumProperties(); ++i)
    {
        const auto name = list[list.getPropertyName (i)].toString();
        if (! waitUntilIdle (30))
            return;
        loadSync (name);
        if (! waitUntilIdle (30))
            return;
        refreshCurrent (false);
        if (! waitUntilIdle (30))
            return;
    }
}

void InternalPlugin::Preset_Scanner::exportPreset (juce::String presetName)
{
    auto record = owner->getMetaForPreset (presetName);
    // The clip's record is copied and can be read freely below; the preset's record is the
    // library's own, hence the lock around reading its pack.
    const auto clip = owner->getAssetForPreset (presetName).createCopy();
    const auto file = owner->getPresetFile (presetName);
    if (! file.existsAsFile())
        return;

    const auto root = userRootFolder.get();
    const auto relative = file.getRelativePathFrom (root);
    const auto folder = file.getParentDirectory().getFileName();
    // The parent folder's name serves as the pack. Presets lying directly in the product's folder,
    // in "User" or outside the user root belong to no exportable pack.
    if (folder.isEmpty() || folder == owner->getName() || folder == "User" || ! file.isAChildOf (root))
        return;

    const auto packFolder = getProductFolder().getChildFile (folder);
    // The path below the user root is repeated inside the pack's folder: a/Bass/Lead.fx goes to
    // Bass/a/Bass/Lead.fx, so the exported tree mirrors the root.
    const auto target = packFolder.getChildFile (relative);
    // An exported preset is not copied again, which lets a stopped export carry on. To export a
    // newer version, remove the old copy first.
    if (target.existsAsFile())
        return;

    juce::String pack;
    {
        const juce::ScopedLock pl (owner->getPresetsLock());
        pack = record.getProperty ("pack", "User").toString();
    }
    // When record and folder disagree, the preset is loaded to see what it says itself. If that
    // differs too, the folder wins, and the preset is saved locally, without an upload, before it
    // is copied.
    if (pack.isEmpty() || pack != folder)
    {
        loadSync (presetName);
        pack = owner->getCurrentMetadata()["pack"].toString();
        if (pack.isEmpty() || pack != folder)
        {
            {
                const juce::ScopedLock pl (owner->getPresetsLock());
                owner->metaTree.setProperty ("pack", folder, nullptr);
            }
            saveSync (false);
            pack = folder;
        }
    }

    target.getParentDirectory().createDirectory();
    if (folder != pack)
        return;
    file.copyFileTo (target);

    auto local = getLocalFileForDownload (juce::URL (clip["download_link"].toString()));
    if (clip["download_link"].toString().isNotEmpty() && ! local.existsAsFile())
        owner->webClient.downloadAudio ((int) clip.getProperty ("id", -1), {}, false);
    // A clip outside the user root has no place in the mirrored tree, so it is left out.
    if (local != juce::File() && local.existsAsFile() && local.isAChildOf (root))
    {
        const auto clipTarget = packFolder.getChildFile (local.getRelativePathFrom (root));
        // Presets of one pack may share a clip; it is copied once.
        if (! clipTarget.exists())
        {
            clipTarget.getParentDirectory().createDirectory();
            local.copyFileTo (clipTarget);
        }
    }
}

void InternalPlugin::Preset_Scanner::exportAllPacks()
{
    auto packs = owner->getPackTree (false).createCopy();
    for (const auto& pack : packs)
    {
        // A pack without a "name" property goes by the type of its tree node.
        const auto packName = pack["name"].toString().isNotEmpty() ? pack["name"].toString() : pack.getType().toString();
        if (packName.isEmpty() || packName == "User" || pack.getType().toString() == "User")
            continue;

        const auto presets = owner->getPresetsInPack (packName);
        for (int x = 0; x < presets.size(); ++x)
        {
            if (threadShouldExit())
                return;
            displayMessageWindow ("EXPORT - " + packName + " : " + presets[x] + " " + percentText (x, presets.size()) + "%");
            exportPreset (presets[x]);
        }
    }
    // Reached only when all packs were walked; a stop request returns earlier and builds no
    // archives.
    zip_all_packs();
}

void InternalPlugin::Preset_Scanner::zip_all_packs()
{
    const auto productFolder = getProductFolder();
    productFolder.createDirectory();

    for (const auto& packFolder : productFolder.findChildFiles (juce::File::findDirectories, false))
    {
        if (threadShouldExit())
            return;

        juce::ZipFile::Builder builder;
        // Entries are stored relative to the pack's folder and with forward slashes, as the ZIP
        // format requires on every platform.
        for (const auto& entry : juce::RangedDirectoryIterator (packFolder, true, "*", juce::File::findFiles))
            builder.addFile (entry.getFile(), 9, entry.getFile().getRelativePathFrom (packFolder).replaceCharacter ('\\', '/'));

        const auto zip = productFolder.getChildFile (packFolder.getFileName() + ".zip");
        // The output stream appends to an existing file, so an older archive has to go first.
        zip.deleteFile();
        juce::FileOutputStream out (zip, 16384);
        if (out.openedOk())
            builder.writeToStream (out, nullptr);
    }
}

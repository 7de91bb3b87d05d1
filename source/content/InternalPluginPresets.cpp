#include "content/PresetThreads.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"

namespace
{
const juce::Colour enabledGold{0xffffd700};
const juce::Colour liveLightBlue{0xffadd8e6};

juce::String presetFileName (const juce::String& presetName)
{
    return juce::File::createLegalFileName (presetName) + ".fx";
}
} // namespace

//==================================================================================================
juce::StringArray InternalPlugin::getPresetList()
{
    juce::StringArray names;
    for (const juce::File& root : {(juce::File) userPresetsFolder, (juce::File) sharedPresetsFolder})
    {
        auto folder = root.getChildFile (juce::File::createLegalFileName (getName()));
        if (! folder.isDirectory())
            continue;
        auto files = folder.findChildFiles (juce::File::findFiles, true, "*.fx");
        files.sort();
        for (auto& f : files)
            names.addIfNotAlreadyThere (f.getFileNameWithoutExtension());
    }
    return names;
}

juce::File InternalPlugin::getPresetFile (juce::String presetName)
{
    if (presetName.isEmpty())
        return {};
    const auto fileName = presetFileName (presetName);
    for (const juce::File& root : {(juce::File) userPresetsFolder, (juce::File) sharedPresetsFolder})
    {
        auto folder = root.getChildFile (juce::File::createLegalFileName (getName()));
        if (! folder.isDirectory())
            continue;
        for (auto& f : folder.findChildFiles (juce::File::findFiles, true, fileName))
            return f;
    }
    return {};
}

juce::ValueTree InternalPlugin::loadPresetXml (juce::File file)
{
    if (! file.existsAsFile())
        return {};
    if (auto xml = juce::XmlDocument::parse (file))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

void InternalPlugin::loadPreset (juce::String presetName, bool forceReload)
{
    if (presetName.isEmpty() || (! forceReload && presetName == getCurrentPresetName()))
        return;

    auto file = getPresetFile (presetName);
    auto fileTree = loadPresetXml (file);
    if (! fileTree.isValid())
        return; // downloading a missing preset belongs to the preset browser

    juce::MemoryBlock bytes;
    bytes.loadFromHexString (fileTree.getProperty ("state").toString());
    if (bytes.getSize() == 0)
        return;

    setMetadata (fileTree);
    metaTree.setProperty ("name", presetName, nullptr);
    metaTree.removeProperty ("state", nullptr);
    loadedPresetName = presetName;
    setStateFromData (bytes.getData(), (int) bytes.getSize(), false);
}

void InternalPlugin::nextPreset()
{
    const auto list = getPresetList();
    if (list.isEmpty())
        return;
    const int i = list.indexOf (getCurrentPresetName());
    loadPreset (list[(i + 1) % list.size()], false);
}

void InternalPlugin::prevPreset()
{
    const auto list = getPresetList();
    if (list.isEmpty())
        return;
    const int i = list.indexOf (getCurrentPresetName());
    loadPreset (list[i <= 0 ? list.size() - 1 : i - 1], false);
}

bool InternalPlugin::saveCurrentPreset()
{
    const juce::ScopedLock sl (loadSaveLock);

    auto presetName = getCurrentPresetName();
    if (presetName.isEmpty())
        presetName = defaultPresetName;

    auto file = getPresetFile (presetName);
    if (file == juce::File())
        file = userPresetsFolder.getChildFile (juce::File::createLegalFileName (getName()))
                   .getChildFile ("User")
                   .getChildFile (presetFileName (presetName));

    juce::MemoryOutputStream bytes;
    SaveVar (true).writeToStream (bytes);

    juce::ValueTree preset ("Preset");
    for (int i = 0; i < metaTree.getNumProperties(); ++i)
        preset.setProperty (metaTree.getPropertyName (i), metaTree.getProperty (metaTree.getPropertyName (i)), nullptr);
    preset.setProperty ("name", presetName, nullptr);
    preset.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getDataSize(), 0), nullptr);

    auto xml = preset.createXml();
    if (xml == nullptr || ! file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (file);
    if (! xml->writeTo (temp.getFile()) || ! temp.overwriteTargetFileWithTemporary())
        return false;
    metaTree.setProperty ("name", presetName, nullptr);
    return true;
}

void InternalPlugin::setFavorite (int i, juce::String presetName)
{
    if (! juce::isPositiveAndBelow (i, 10))
        return;
    while (favorites.size() < 10)
        favorites.add ({});
    favorites.set (i, presetName);
}

bool InternalPlugin::isPresetOwned() { return presetOwned; }
void InternalPlugin::setPresetOwned (bool owned) { presetOwned = owned; }
bool InternalPlugin::isAssetOwned() { return assetOwned; }
void InternalPlugin::setAssetOwned (bool owned) { assetOwned = owned; }
juce::String InternalPlugin::getCurrentPresetDebug() { return getCurrentPresetName(); }
void InternalPlugin::refreshPreset() { loadPreset (getCurrentPresetName(), true); }

//==================================================================================================
void InternalPlugin::setStateFromData (const void* data, int sizeInBytes, bool fromHost)
{
    stateRestored = true;
    stateRestoredTime = juce::Time::getMillisecondCounter();

    if (data == nullptr || sizeInBytes <= 0)
        return;

    // A host's restore is applied here and now (the host reads the parameters right after it);
    // presets go on through the load-save thread.
    storingHostState = fromHost;
    bool stored = false;
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        LoadXml (xml.get(), fromHost);
        stored = true;
    }
    else
    {
        auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
        if (tree.isValid())
        {
            LoadVar (tree, false);
            stored = true;
        }
    }
    storingHostState = false;

    if (fromHost && stored && restorePending.load())
        restoreStoredStateNow();
}

void InternalPlugin::setLiveMode (bool live)
{
    enabledParam.getParam()->setColor (live ? liveLightBlue : enabledGold, false);
    liveParam.setValue (live ? 1.0f : 0.0f);
    enabledParam.buttonMode = live ? 2 : 1;
    enabledParam.setMaxRange (0.0f, 1.0f);
    enabledParam.getParam()->integerSteps = true;
}

void InternalPlugin::updateLibraryMeta (juce::ValueTree record)
{
    if (! record.isValid())
        return;
    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto key = record.getPropertyName (i);
        if (key.toString() != "state")
            metaTree.setProperty (key, record.getProperty (key), nullptr);
    }
}

void InternalPlugin::addAssetMetaData (juce::ValueTree record, bool)
{
    auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
    asset.copyPropertiesFrom (record, nullptr);
}

void InternalPlugin::refreshPresetMeta (bool) {}

void InternalPlugin::setMetadata (juce::ValueTree metadata)
{
    if (! metadata.isValid())
        return;
    for (int i = 0; i < metadata.getNumProperties(); ++i)
    {
        const auto key = metadata.getPropertyName (i);
        metaTree.setProperty (key, metadata.getProperty (key), nullptr);
    }
    auto asset = metadata.getChildWithName ("asset");
    if (asset.isValid())
        addAssetMetaData (asset, false);
}

void InternalPlugin::clearMetaAndState()
{
    metaTree = juce::ValueTree ("meta");
    const juce::ScopedLock sl (stateTreeLock);
    stateTree = juce::ValueTree ("state");
}

//==================================================================================================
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
    else if (source == &liveParam)
        setLiveMode (liveParam.getParamValue() != 0.0f);
    else if (effectsHost != nullptr && source == effectsHost.get())
    {
        if (auto* ph = getPlayHead())
            effectsHost->setPlayHead (ph);
    }

    sendChangeMessage();
}

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    sendChangeMessage();
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree&)
{
    sendChangeMessage();
}

// The system's own effects as entries of the known plug-in list.
#include "shared/MySharedData.h"
#include "shared/NativeEffects.h"
#include "shared/SafeFiles.h"

#include <mutex>

namespace
{
struct NativeEffect
{
    const char* label;
    int typeNumber;
};

// In the order they are added; addType puts each new entry at the front of the list.
constexpr NativeEffect nativeEffects[] = {
    {"AutoFilter", 2},
    {"Multi Band EQ", 5},
    {"Compressor", 40},
    {"Reverb", 10},
    {"Flanger", 8},
    {"Tremolo", 37},
    {"Vibrato", 38},
    {"Sablewick", 39},
    {"BitCrusher", 17},
    {"Chorus", 15},
    {"Limiter", 16},
    {"Delay", 4},
    {"Dozozo Zeziziz", 11},
    {"RingMod", 35},
    {"Vovizezuz 5", 18},
    {"Gain", 43},
    {"Graphic Equalizer", 42},
    {"Varnis EQ", 6},
    {"Zidarer", 41},
    {"Stutter", 52},
    {"Stereoizer", 54},
};

juce::PluginDescription describeNative (const NativeEffect& effect)
{
    juce::PluginDescription description;
    description.name = effect.label;
    description.descriptiveName = effect.label;
    description.fileOrIdentifier = effect.label;
    description.pluginFormatName = "custom";
    description.category = "Native";
    description.manufacturerName = "Zidudov Ezadudar";
    description.version = {};
    description.uniqueId = effect.typeNumber;
    description.deprecatedUid = 0;
    description.isInstrument = false;
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    description.lastFileModTime = juce::Time();
    description.lastInfoUpdateTime = juce::Time();
    description.hasSharedContainer = false;
    description.hasARAExtension = false;
    return description;
}

juce::Array<juce::PluginDescription> typesWhere (const juce::KnownPluginList& list, bool instruments)
{
    // Rebuilt through addType, as the effect pickers expect: the newest entry first, duplicates merged.
    juce::KnownPluginList selection;
    for (const auto& type : list.getTypes())
        if (type.isInstrument == instruments)
            selection.addType (type);

    return selection.getTypes();
}

/** The native effect of a type number, null when the number names none. */
const NativeEffect* nativeOfType (int typeNumber)
{
    for (const auto& effect : nativeEffects)
        if (effect.typeNumber == typeNumber)
            return &effect;
    return nullptr;
}

bool isNativeDescription (const juce::PluginDescription& d)
{
    return d.pluginFormatName == "custom" && d.category == "Native";
}
} // namespace

void MySharedData::AddNativePlugs (juce::KnownPluginList* list)
{
    if (list == nullptr)
        return;

    // An entry a list file kept from a build that labelled a native effect otherwise is not a duplicate
    // of the current one (the label is its identifier): it would stand in the picker twice.
    for (const auto& type : list->getTypes())
        if (isNativeDescription (type))
            if (const auto* current = nativeOfType (type.uniqueId); current != nullptr && type.fileOrIdentifier != current->label)
                list->removeType (type);

    for (const auto& effect : nativeEffects)
        list->addType (describeNative (effect));
}

std::unique_ptr<juce::PluginDescription> findPluginForIdentifier (const juce::KnownPluginList& list,
                                                                 const juce::String& identifier)
{
    if (identifier.isEmpty())
        return {};
    if (auto found = list.getTypeForIdentifierString (identifier))
        return found;

    // A native effect saved under an earlier label ("custom-MultiBand EQ-<hash>-5"): its type number,
    // the identifier's last field, still names it.
    if (! identifier.startsWith ("custom-"))
        return {};
    const auto number = identifier.fromLastOccurrenceOf ("-", false, false);
    if (number.isEmpty() || ! number.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    if (const auto* native = nativeOfType (number.getHexValue32()))
        return std::make_unique<juce::PluginDescription> (describeNative (*native));
    return {};
}


juce::Array<juce::PluginDescription> MySharedData::getEffectsList()
{
    return typesWhere (knownPluginList, false);
}

juce::Array<juce::PluginDescription> MySharedData::getInstrumentsList()
{
    return typesWhere (knownPluginList, true);
}

juce::File MySharedData::getPluginListFile()
{
    return userRootFolder.getChildFile ("plugins.xml");
}

void MySharedData::loadPluginList()
{
    const auto file = getPluginListFile();

    if (file.existsAsFile())
    {
        // The list is a root, its plug-ins and their details: deeper nesting is not a list.
        auto xml = SafeFiles::parseXml (file.loadFileAsString(), 8);
        if (xml != nullptr && xml->hasTagName ("KNOWNPLUGINS"))
            knownPluginList.recreateFromXml (*xml);
        else
            SafeFiles::keepAside (file); // unreadable: keep it for the user, start from the natives
    }

    AddNativePlugs (&knownPluginList);
    savePluginList();
}

void MySharedData::clearPluginList()
{
    knownPluginList.clear();
    AddNativePlugs (&knownPluginList);
}

void MySharedData::savePluginList()
{
    // The thread that makes the process's shared data (a host's, as it creates the first instance) and the
    // plug-in's message thread (the list's change messages) both save: one at a time, for the last written
    // text and the file alike.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> saving (oneAtATime);
    const auto xml = knownPluginList.createXml();
    if (xml == nullptr)
        return;

    // Several changes in a row (a scan) arrive as one or more change messages: write only what differs
    // from the file's content.
    const auto text = xml->toString();
    if (text == lastWrittenPluginList && getPluginListFile().existsAsFile())
        return;

    if (SafeFiles::replaceFileAtomically (getPluginListFile(), text))
        lastWrittenPluginList = text;
}

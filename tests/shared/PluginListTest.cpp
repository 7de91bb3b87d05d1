/*
 * Exercises the shared plugin list from first start to lookup: it is seeded with the native
 * effects, merged with a stored plugins.xml, written back to that file and searched by identifier.
 * A juce::SharedResourcePointer creates its object with the first pointer and destroys it with the
 * last, so a test that needs a certain file on disk writes it before declaring its SharedData. The
 * checks then compare the list in memory, the effects and instruments views of it, and the names
 * read back from the file.
 */
#include "host/pluginManager.h"
#include "shared/NativeEffects.h"
#include "shared/SharedDataFixture.h"

using SharedData = juce::SharedResourcePointer<MySharedData>;

namespace
{
// The order matters: getEffectsList() is expected in this order and knownPluginList in the
// reverse. Positions are used as indexes too, with "Multi Band EQ" at 1 and "Gain" at 15, so an
// effect inserted in the middle shifts those checks and the id table of the first test.
const juce::StringArray nativesInAddedOrder{
    "AutoFilter",     "Multi Band EQ", "Compressor",  "Reverb", "Flanger",           "Tremolo",
    "Vibrato",        "Sablewick",     "BitCrusher",  "Chorus", "Limiter",           "Delay",
    "Dozozo Zeziziz", "RingMod",       "Vovizezuz 5", "Gain",   "Graphic Equalizer", "Varnis EQ",
    "Zidarer",        "Stutter",       "Stereoizer"};

// Keeps order and duplicates, so comparing its result with a list of names also checks positions
// and repeated entries.
juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;
    for (const auto& type : types)
        names.add (type.name);
    return names;
}

// Both the path and the id are derived from the name, so entries with different names do not count
// as duplicates of one another in a KnownPluginList.
juce::PluginDescription scannedPlugin (const juce::String& name, bool instrument)
{
    juce::PluginDescription description;
    description.name = name;
    description.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    description.pluginFormatName = "VST3";
    description.uniqueId = name.hashCode();
    description.isInstrument = instrument;
    return description;
}

/** The names in "plugins.xml", in file order. */
juce::StringArray readStoredNames()
{
    // A missing or unparsable file gives a null document and so an empty array. Callers see that
    // as a failed comparison, not as a crash.
    juce::StringArray names;
    if (auto xml = juce::parseXML (MySharedData::getPluginListFile()))
        for (auto* entry : xml->getChildWithTagNameIterator ("PLUGIN"))
            names.add (entry->getStringAttribute ("name"));
    return names;
}
} // namespace

TEST_F (SharedDataTest, FirstStartListsTheNativeEffectsAndWritesThem)
{
    SharedData data;

    // std::reverse works in place, so it is applied to a copy. KnownPluginList puts a new type at
    // the front: "AutoFilter", added first, ends up last in getTypes() and in the file, while
    // getEffectsList() turns the order round again.
    auto reversed = nativesInAddedOrder;
    std::reverse (reversed.begin(), reversed.end());
    EXPECT_EQ (namesOf (data->knownPluginList.getTypes()), reversed);
    EXPECT_EQ (namesOf (data->getEffectsList()), nativesInAddedOrder);
    EXPECT_TRUE (data->getInstrumentsList().isEmpty());
    EXPECT_EQ (readStoredNames(), reversed);

    const auto gain = data->getEffectsList()[15];
    EXPECT_EQ (gain.name, "Gain");
    EXPECT_EQ (gain.descriptiveName, "Gain");
    EXPECT_EQ (gain.fileOrIdentifier, "Gain");
    EXPECT_EQ (gain.uniqueId, 43);
    EXPECT_EQ (gain.pluginFormatName, "custom");
    EXPECT_EQ (gain.category, "Native");
    EXPECT_EQ (gain.manufacturerName, "Zidudov Ezadudar");
    EXPECT_EQ (gain.numInputChannels, 2);
    EXPECT_EQ (gain.numOutputChannels, 2);
    EXPECT_FALSE (gain.isInstrument);

    juce::Array<int> ids;
    for (const auto& type : data->getEffectsList())
        ids.add (type.uniqueId);
    // Matches nativesInAddedOrder position by position: 5 at index 1 is "Multi Band EQ", 43 at
    // index 15 is "Gain". Stored lists and chains are matched by these numbers, as the last test
    // shows for 5, so a changed number would cut saved data off from its effect.
    EXPECT_EQ (ids, juce::Array<int> ({2, 5, 40, 10, 8, 37, 38, 39, 17, 15, 16, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54}));
}

TEST_F (SharedDataTest, StoredListKeepsScannedPluginsAndNativePositions)
{
    juce::KnownPluginList stored;
    auto oldGain = scannedPlugin ("Gain", false);
    // Identifier and id now equal those of the native "Gain", which makes this entry the same
    // plugin to the list. The manufacturer differs on purpose, so the check further down can tell
    // whether the description was replaced.
    oldGain.fileOrIdentifier = "Gain";
    oldGain.uniqueId = 43;
    oldGain.manufacturerName = "an older build";
    // Adding at the front gives Delay, Synth, Gain, which is also the file order. Reading the file
    // adds them one by one at the front again, so they come back as Gain, Synth, Delay. The 20 new
    // natives then go in front, which leaves the three at 20, 21 and 22.
    stored.addType (oldGain);
    stored.addType (scannedPlugin ("Scanned Synth", true));
    stored.addType (scannedPlugin ("Scanned Delay", false));
    // XmlElement::writeTo does not create missing folders, so the folder has to be there first.
    userRootFolder.createDirectory();
    stored.createXml()->writeTo (MySharedData::getPluginListFile());

    SharedData data;
    const auto types = data->knownPluginList.getTypes();
    // The stored entries come back behind the 20 natives that were new; the stored native keeps its
    // place among them and takes the current description.
    ASSERT_EQ (types.size(), 23);
    EXPECT_EQ (types[20].name, "Gain");
    EXPECT_EQ (types[20].manufacturerName, "Zidudov Ezadudar");
    EXPECT_EQ (types[21].name, "Scanned Synth");
    EXPECT_EQ (types[22].name, "Scanned Delay");
    EXPECT_EQ (namesOf (data->getInstrumentsList()), juce::StringArray ("Scanned Synth"));
    // The effects view runs from the back of the list, so the entry at 22 comes first. The synth
    // is left out, hence 23 - 1 = 22 effects.
    EXPECT_EQ (data->getEffectsList().getFirst().name, "Scanned Delay");
    EXPECT_EQ (data->getEffectsList().size(), 22);

    data->clearPluginList();
    // Clearing drops the scanned entries but leaves the list with its 21 natives, not empty.
    EXPECT_EQ (data->knownPluginList.getNumTypes(), 21);
    EXPECT_FALSE (namesOf (data->knownPluginList.getTypes()).contains ("Scanned Delay"));
}

TEST_F (SharedDataTest, ListChangesAreWrittenAndUnreadableListsKeptAside)
{
    // Three ways to be unreadable: XML cut off in the middle, an empty file, and well-formed XML
    // with the wrong root element. In all three the old content must survive under another name
    // while a fresh native list takes its place.
    for (const char* content : {"<KNOWNPLUGINS><PLUGIN name=", "", "<SOMETHING_ELSE/>"})
    {
        SCOPED_TRACE (content);
        userRootFolder->deleteRecursively();
        userRootFolder.createDirectory();
        MySharedData::getPluginListFile().create();
        MySharedData::getPluginListFile().appendText (content);

        // Declared inside the loop so that it is released at the end of the round. Held outside,
        // the object of the first round would live on and the next file would not be read.
        SharedData data;
        EXPECT_EQ (data->knownPluginList.getNumTypes(), 21);
        EXPECT_EQ (userRootFolder.getChildFile ("plugins.xml.corrupt").loadFileAsString(), content);
        EXPECT_EQ (readStoredNames().size(), 21);
    }

    SharedData data;

    data->knownPluginList.addType (scannedPlugin ("Found Later", false));
    // KnownPluginList announces a change by an asynchronous message, so the file is not up to date
    // until the message loop has run.
    pumpMessages();
    EXPECT_TRUE (readStoredNames().contains ("Found Later"));
}

TEST_F (SharedDataTest, ManagePluginsOpensTheListWindow)
{
    SharedData data;
    ASSERT_TRUE (data->perform (juce::ApplicationCommandTarget::InvocationInfo (204)));

    // perform() hands back no window, so it is looked for among the open top-level windows by its
    // type.
    PluginListWindow* window = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* candidate = dynamic_cast<PluginListWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            window = candidate;

    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (window->getContentComponent()), nullptr);
    EXPECT_EQ (PluginListWindow::getDeadMansPedalFile(),
               userSettingsFolder.getChildFile ("RecentlyCrashedPluginsList"));

    // From here on window is a dangling pointer, so the close is checked by the number of windows.
    // That count reaches 0 only if no earlier test has left a top-level window open.
    window->closeButtonPressed(); // deletes itself
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (SharedDataTest, ANativeEffectStoredUnderAnEarlierLabelIsListedOnceAndStillFound)
{
    // A list and a chain saved by a build that labelled type 5 "MultiBand EQ".
    juce::PluginDescription old;
    old.name = old.descriptiveName = old.fileOrIdentifier = "MultiBand EQ";
    old.pluginFormatName = "custom";
    old.category = "Native";
    old.uniqueId = 5;
    juce::KnownPluginList stored;
    stored.addType (old);
    userRootFolder.createDirectory();
    stored.createXml()->writeTo (MySharedData::getPluginListFile());

    SharedData data;
    // Counts instead of stopping at the first match, because the failure to catch is a second
    // entry. KnownPluginList compares identifier and id, and the identifier differs here, so
    // simply adding the native effect would list type 5 twice.
    int entriesOfFive = 0;
    for (const auto& type : data->knownPluginList.getTypes())
        if (type.uniqueId == 5)
        {
            ++entriesOfFive;
            EXPECT_EQ (type.name, "Multi Band EQ");
        }
    EXPECT_EQ (entriesOfFive, 1);
    // No messages are pumped before this check, so the corrected file must have been written by
    // the time the shared object is constructed.
    EXPECT_FALSE (readStoredNames().contains ("MultiBand EQ"));

    // An identifier string joins format, name, a hash of the file or identifier, and the id in
    // hexadecimal. The old and the current one therefore differ in name and hash and share
    // "custom" and the final 5, which is what the lookup has to go by.
    for (const auto& identifier : {old.createIdentifierString(), data->getEffectsList()[1].createIdentifierString()})
    {
        SCOPED_TRACE (identifier);
        auto found = findPluginForIdentifier (data->knownPluginList, identifier);
        ASSERT_NE (found, nullptr);
        EXPECT_EQ (found->uniqueId, 5);
        EXPECT_EQ (found->name, "Multi Band EQ");
    }
    // Neither another format's number nor a number without an effect is taken for a native effect.
    EXPECT_EQ (findPluginForIdentifier (data->knownPluginList, "VST3-MultiBand EQ-1a2b-5"), nullptr);
    // 63 is no native id, whether read as decimal or as hexadecimal (99). The next string ends
    // before any number and must give null as well.
    EXPECT_EQ (findPluginForIdentifier (data->knownPluginList, "custom-Nothing-1a2b-63"), nullptr);
    EXPECT_EQ (findPluginForIdentifier (data->knownPluginList, "custom-"), nullptr);
}

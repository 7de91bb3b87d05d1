#include "HostTestHelpers.h"

#include "modulation/SeqMod.h"
#include "shared/SafeFiles.h"
#include "support/DamagedStates.h"

#include <random>

using namespace quintara::test;

namespace
{
struct StateTest : public ::testing::Test
{
    juce::SharedResourcePointer<MySharedData> shared;
};

juce::ValueTree readTree (const juce::MemoryBlock& m)
{
    return juce::ValueTree::readFromData (m.getData(), m.getSize());
}

/** A processor inside another, as the effects with an embedded compressor or equaliser hold one. Its scene
    takes a while to read, and it counts the reads that end after it has begun to be deleted. */
struct InnerProcessor : public TestProcessor
{
    explicit InnerProcessor (std::atomic<int>& lateReadsToCount) : lateReads (lateReadsToCount) {}
    ~InnerProcessor() override { gone = true; }
    const juce::String getName() const override { return "Inner Proc"; }
    void loadScene (juce::ValueTree tree) override
    {
        juce::Thread::sleep (30);
        if (gone)
            ++lateReads;
        TestProcessor::loadScene (tree);
    }
    std::atomic<bool> gone{false};
    std::atomic<int>& lateReads;
};

/** An effect that saves and restores the processor inside it within its own state. */
struct OwnerProcessor : public TestProcessor
{
    explicit OwnerProcessor (std::atomic<int>& lateReads) : inner (lateReads) {}
    void saveScene (juce::ValueTree tree) override { inner.saveToTree (tree); }
    void loadScene (juce::ValueTree tree) override { inner.loadFromTree (tree); }
    InnerProcessor inner;
};
} // namespace

TEST_F (StateTest, FreshStateHasTheDocumentedLayout)
{
    TestProcessor p;
    auto tree = readTree (stateOf (p));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "TestProc");
    EXPECT_TRUE (tree.getChildWithName ("session").isValid());
    EXPECT_TRUE (tree.getChildWithName ("intPlugEnabled").isValid());
    EXPECT_TRUE (tree.getChildWithName ("Drive").isValid());
    EXPECT_TRUE (tree.getChildWithName ("inNode").getChildWithName ("Volume").isValid());
    EXPECT_TRUE (tree.getChildWithName ("outNode").isValid());
    EXPECT_EQ ((int) tree.getProperty ("numOfMods"), 1);
    EXPECT_EQ ((int) tree.getChildWithName ("mod0").getProperty ("modType", -1), 0);
    EXPECT_FALSE (tree.hasProperty ("loaded_preset"));
}

TEST_F (StateTest, RoundTripGivesTheSameParametersModulatorsAndBytes)
{
    TestProcessor a;
    a.drive->setParamValue (0.8f);
    a.steps->setParamValue (5.0f);
    a.outNode.volume.setParamValue (-9.0f);
    a.addMod (AutoMod::MOD_TYPE (1));
    a.addMod (AutoMod::MOD_TYPE (3));
    a.drive->getParam()->setModScalar (1, 0.5f);
    const auto saved = stateOf (a);

    TestProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    // Asked for before the restore ran: the host gets what is being restored.
    EXPECT_EQ (stateOf (b), saved);
    ASSERT_TRUE (waitForRestore (b));

    EXPECT_NEAR (b.drive->getParamValue(), 0.8f, 1.0e-5f);
    EXPECT_EQ (b.steps->getParamValue(), 5.0f);
    EXPECT_NEAR (b.outNode.volume.getParamValue(), -9.0f, 1.0e-4f);
    ASSERT_EQ (b.getNumMods(), 3);
    EXPECT_EQ ((int) b.getMod (1)->type, 1);
    EXPECT_EQ ((int) b.getMod (2)->type, 3);
    EXPECT_EQ (b.drive->getParam()->getModScalar (1), 0.5f);
    EXPECT_EQ (b.loadedScenes.load(), 1);

    EXPECT_EQ (stateOf (b), saved) << readTree (stateOf (b)).toXmlString() << "\nwas saved as\n"
                                   << readTree (saved).toXmlString();
    EXPECT_EQ (stateOf (b), stateOf (b));
}

/** A state in the XML form with attributes written twice, on the root (one the processor does not know) and on a
    parameter: it plays each name's first value, and saves each name once, so that restored again it saves the
    same bytes. */
TEST_F (StateTest, AnXmlStateWithRepeatedAttributesRestoresToItsFirstValuesAndSavesTheSameBytesEachTime)
{
    TestProcessor a;
    a.drive->setParamValue (0.8f);
    auto xml = readTree (stateOf (a)).createXml();
    ASSERT_NE (xml, nullptr);
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    ASSERT_TRUE (text.startsWith ("<TestProc ") && text.contains ("<Drive "));
    text = text.replaceFirstOccurrenceOf ("<TestProc ", "<TestProc extra=\"1\" extra=\"2\" ")
               .replaceFirstOccurrenceOf ("<Drive ", "<Drive value=\"0.25\" ");
    const auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);
    ASSERT_EQ (parsed->getNumAttributes(), xml->getNumAttributes() + 2); // the parser keeps both
    juce::MemoryBlock xmlState;
    juce::AudioProcessor::copyXmlToBinary (*parsed, xmlState);

    TestProcessor b;
    b.setStateInformation (xmlState.getData(), (int) xmlState.getSize());
    ASSERT_TRUE (waitForRestore (b));
    EXPECT_NEAR (b.drive->getParamValue(), 0.25f, 1.0e-5f);
    const auto saved = stateOf (b);
    const auto tree = readTree (saved);
    EXPECT_EQ (tree["extra"].toString(), "1");
    for (const auto& t : {tree, tree.getChildWithName ("Drive")})
    {
        juce::StringArray names;
        for (int i = 0; i < t.getNumProperties(); ++i)
            names.add (t.getPropertyName (i).toString());
        auto unique = names;
        unique.removeDuplicates (false);
        EXPECT_EQ (names, unique) << t.getType().toString();
    }

    for (int round = 0; round < 2; ++round)
    {
        TestProcessor c;
        c.setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (waitForRestore (c));
        EXPECT_NEAR (c.drive->getParamValue(), 0.25f, 1.0e-5f);
        EXPECT_EQ (stateOf (c), saved) << round;
    }
    EXPECT_EQ (stateOf (b), saved);
}

/** A project names the preset its sound came from, or none: restored into an instance that had loaded another
    preset (or none), it saves the bytes it was given and shows its own preset, not the one loaded before. */
TEST_F (StateTest, ARestoredProjectSavesItsBytesWhateverPresetWasLoadedBefore)
{
    {
        TestProcessor writer;
        writer.drive->setParamValue (0.3f);
        ASSERT_TRUE (writePresetFile (writer, "Warm"));
        writer.drive->setParamValue (0.6f);
        ASSERT_TRUE (writePresetFile (writer, "Cold"));
    }

    // A project made from a preset, then edited; one made from none; one whose preset has gone from this machine.
    juce::MemoryBlock fromPreset, fromNone, fromGone;
    {
        TestProcessor a;
        a.loadPreset ("Warm", false);
        ASSERT_TRUE (waitForRestore (a));
        ASSERT_EQ (a.getCurrentPresetName(), "Warm");
        a.drive->setParamValue (0.8f);
        fromPreset = stateOf (a);
        ASSERT_EQ (readTree (fromPreset)["loaded_preset"].toString(), "Warm");

        TestProcessor n;
        n.drive->setParamValue (0.7f);
        fromNone = stateOf (n);
        ASSERT_FALSE (readTree (fromNone).hasProperty ("loaded_preset"));

        auto gone = readTree (fromPreset);
        gone.setProperty ("loaded_preset", "Gone", nullptr);
        juce::MemoryOutputStream out (fromGone, false);
        gone.writeToStream (out);
    }

    const struct
    {
        const char* project;
        const juce::MemoryBlock& bytes;
        const char* presetShown;
    } projects[] = {{"made from a preset", fromPreset, "Warm"}, {"made from none", fromNone, ""}, {"from a preset gone", fromGone, "Gone"}};

    for (const auto& project : projects)
        for (const char* loadedBefore : {"", "Cold", "Warm"})
        {
            SCOPED_TRACE (juce::String (project.project) + " restored over preset \"" + loadedBefore + "\"");
            TestProcessor b;
            if (*loadedBefore != 0)
            {
                b.loadPreset (loadedBefore, false);
                ASSERT_TRUE (waitForRestore (b));
                ASSERT_EQ (b.getCurrentPresetName(), loadedBefore);
            }
            b.setStateInformation (project.bytes.getData(), (int) project.bytes.getSize());
            ASSERT_TRUE (waitForRestore (b));
            EXPECT_EQ (stateOf (b), project.bytes) << "saves preset \"" << readTree (stateOf (b))["loaded_preset"].toString() << "\"";
            EXPECT_EQ (b.getCurrentPresetName(), juce::String (project.presetShown));

            // And again, as a host saves and restores a project once more.
            const auto again = stateOf (b);
            TestProcessor c;
            c.setStateInformation (again.getData(), (int) again.getSize());
            ASSERT_TRUE (waitForRestore (c));
            EXPECT_EQ (stateOf (c), project.bytes);
        }
}

TEST_F (StateTest, MissingModCountGivesFourSlotsAndUnknownChildrenSurvive)
{
    TestProcessor a;
    auto tree = readTree (stateOf (a));
    tree.removeProperty ("numOfMods", nullptr);
    tree.appendChild (juce::ValueTree ("FutureThing").setProperty ("x", 3, nullptr), nullptr);
    // An old "mod" child without "modType": its "Steps" child makes it a sequencer.
    tree.getOrCreateChildWithName ("mod2", nullptr).appendChild (juce::ValueTree ("Steps"), nullptr);

    TestProcessor b;
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    b.setStateInformation (out.getData(), (int) out.getDataSize());
    ASSERT_TRUE (waitForRestore (b));
    EXPECT_EQ (b.getNumMods(), 4);
    EXPECT_EQ ((int) b.getMod (2)->type, 4);

    auto again = readTree (stateOf (b));
    EXPECT_EQ ((int) again.getChildWithName ("FutureThing").getProperty ("x"), 3);
}

TEST_F (StateTest, FewerModsInTheTreeRemoveSlotsFromTheEnd)
{
    TestProcessor a;
    for (int i = 0; i < 4; ++i)
        a.addMod (AutoMod::MOD_TYPE (1));
    ASSERT_EQ (a.getNumMods(), 5);
    auto tree = readTree (stateOf (a));
    tree.setProperty ("numOfMods", 2, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    a.setStateInformation (out.getData(), (int) out.getDataSize());
    ASSERT_TRUE (waitForRestore (a));
    EXPECT_EQ (a.getNumMods(), 2);
}

TEST_F (StateTest, RestoreOnASuspendedMasterProceedsAndTheFadeReturns)
{
    TestProcessor master;
    prepareAsMaster (master, 48000.0, 256);
    master.suspendProcessing (true);
    master.drive->setParamValue (0.1f);
    const auto saved = stateOf (master);
    master.drive->setParamValue (0.9f);
    master.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitForRestore (master, 2000));
    EXPECT_NEAR (master.drive->getParamValue(), 0.1f, 1.0e-5f);
    master.suspendProcessing (false);
}

TEST_F (StateTest, RestoreOnAMasterThatIsNotCalledIsBounded)
{
    TestProcessor master;
    master.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForRestore (master));
    master.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    for (int i = 0; i < 20; ++i)
        master.processBlock (b, m); // fade fully in, then the host stops calling
    master.drive->setParamValue (0.3f);
    const auto saved = stateOf (master);
    master.drive->setParamValue (0.6f);
    master.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (waitForRestore (master, InternalPlugin::maxFadeWaitMs + 3000));
    EXPECT_NEAR (master.drive->getParamValue(), 0.3f, 1.0e-5f);
}

TEST_F (StateTest, SettingsFileIsWrittenAtomicallyAndReadBack)
{
    {
        TestProcessor master;
        master.setAsMasterProcessor (true);
        ASSERT_TRUE (waitForRestore (master));
        EXPECT_EQ (master.settingsTree.getProperty ("pluginName").toString(), "Test Proc");
        master.setFavorite (3, "Warm Pad");
        master.liveParam.setParamValue (1.0f);
    }
    auto file = userSettingsFolder.getChildFile ("Test Proc.settings");
    ASSERT_TRUE (file.existsAsFile());
    juce::FileInputStream in (file);
    auto tree = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (tree.getProperty ("favorite3").toString(), "Warm Pad");
    EXPECT_TRUE (tree.getChildWithName ("live").isValid());
    EXPECT_TRUE (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*temp*").isEmpty());
}

TEST_F (StateTest, SettingsFileIsWrittenOnlyWhenTheSettingsChanged)
{
    const auto openAndClose = [] (const juce::String& favorite)
    {
        TestProcessor master;
        master.setAsMasterProcessor (true);
        ASSERT_TRUE (waitForRestore (master));
        if (favorite.isNotEmpty())
            master.setFavorite (5, favorite);
    };
    const auto file = userSettingsFolder.getChildFile ("Test Proc.settings");
    const juce::Time longAgo (2001, 0, 1, 0, 0);
    const auto untouched = [&] { return file.getLastModificationTime() < longAgo + juce::RelativeTime::days (1); };

    openAndClose ("Glass Keys");
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_TRUE (file.setLastModificationTime (longAgo));

    openAndClose ({});
    EXPECT_TRUE (untouched()) << "closed without a change, yet the settings were written";

    openAndClose ("Warm Pad");
    EXPECT_FALSE (untouched());
    juce::FileInputStream in (file);
    EXPECT_EQ (juce::ValueTree::readFromStream (in).getProperty ("favorite5").toString(), "Warm Pad");

    // A file removed behind the process's back is written again.
    ASSERT_TRUE (file.deleteFile());
    openAndClose ({});
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (StateTest, SettingsOfANameNoFileNameMayHoldAreWrittenWhereTheyAreRead)
{
    struct OddlyNamed : TestProcessor
    {
        const juce::String getName() const override { return "Test: Proc/2?"; }
    };
    {
        OddlyNamed master;
        master.setAsMasterProcessor (true);
        ASSERT_TRUE (waitForRestore (master));
        master.setFavorite (4, "Night Bells");
    }
    // Read back from the file the next process would read, not from this process's shared copy.
    juce::ValueTree stored;
    ASSERT_EQ (SafeFiles::readValueTreeFile (MySharedData::getSettingsFile ("Test: Proc/2?"), stored),
               SafeFiles::ReadResult::ok);
    EXPECT_EQ (stored.getProperty ("favorite4").toString(), "Night Bells");
}

TEST_F (StateTest, GarbageStatesLeaveAWorkingProcessor)
{
    TestProcessor p;
    p.prepareToPlay (44100.0, 128);
    const auto good = stateOf (p);
    std::mt19937 rng (1234);
    juce::AudioBuffer<float> b (2, 128);
    juce::MidiBuffer m;
    for (int i = 0; i < 1000; ++i)
    {
        const auto data = damagedState (good, rng, i, 300);
        p.setStateInformation (data.getData(), (int) data.getSize());
        if (i % 50 == 0)
        {
            waitForRestore (p);
            fillSine (b);
            p.processBlock (b, m);
            ASSERT_TRUE (isCleanAudio (b));
        }
    }
    ASSERT_TRUE (waitForRestore (p));
    for (int i = 0; i < 20; ++i)
    {
        fillSine (b);
        p.processBlock (b, m);
        ASSERT_TRUE (isCleanAudio (b));
    }
    EXPECT_TRUE (readTree (stateOf (p)).isValid());
}

// States a host could hand over that the readers once followed to the end of the stack or for
// minutes, or took as whole though cut short: each is refused as a whole, and the processor stays
// exactly as it was.
TEST_F (StateTest, HostileStatesAreRefusedWithoutChangingAnything)
{
    auto xmlForm = [] (const juce::String& text) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        return out.getMemoryBlock();
    };
    auto repeated = [] (const char* text, int times) { return juce::String::repeatedString (text, times); };

    // A property whose int claims ten bytes: the reader takes five and reads the other five (here a
    // count of two billion children, which it allocates room for) as a count the check never saw.
    juce::MemoryOutputStream misaligned;
    misaligned.writeString ("TestProc");
    misaligned.writeCompressedInt (1);
    misaligned.writeString ("numOfMods");
    misaligned.writeCompressedInt (10);
    misaligned.writeByte (1);
    misaligned.writeInt (4);
    misaligned.writeCompressedInt (0x7fffffff);
    misaligned.writeCompressedInt (0);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "the XML form nested 40,000 deep", xmlForm ("<TestProc numOfMods=\"4\">" + repeated ("<a>", 40000)) },
        { "the XML form nested 20,000 deep", xmlForm ("<TestProc numOfMods=\"4\">" + repeated ("<a>", 20000)) },
        { "the XML form with 200,000 elements written <b>/>",
          xmlForm ("<TestProc>" + repeated ("<b>/>", 200000) + repeated ("</b>", 200000) + "</TestProc>") },
        { "a value whose length disagrees with its kind", misaligned.getMemoryBlock() },
        // Cut short: the parser would return what came before the cut as the whole state.
        { "the XML form cut inside a closing tag", xmlForm ("<TestProc numOfMods=\"2\"><mod0 modType=\"0\"/></TestPro") },
        { "the XML form cut after an attribute", xmlForm ("<TestProc numOfMods=\"2\"") },
        { "the XML form with fewer bytes than it says", [&] {
              auto whole = xmlForm ("<TestProc numOfMods=\"2\"><mod0 modType=\"0\"/></TestProc>");
              return juce::MemoryBlock (whole.getData(), whole.getSize() - 10);
          }() },
    };

    TestProcessor p;
    p.prepareToPlay (44100.0, 128);
    p.drive->setParamValue (0.3f);
    const auto before = stateOf (p);
    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        p.setStateInformation (data.getData(), (int) data.getSize());
        ASSERT_TRUE (waitForRestore (p));
        EXPECT_EQ (stateOf (p), before);
        EXPECT_FLOAT_EQ (p.drive->getParamValue(), 0.3f);
    }
}

TEST_F (StateTest, EmbeddedStateTravelsInsideItsOwnersTree)
{
    TestProcessor inner;
    inner.drive->setParamValue (0.7f);
    inner.metaTree.setProperty ("name", "Crunch", nullptr);
    juce::ValueTree parent ("OwnerScene");
    inner.saveToTree (parent);
    EXPECT_TRUE (parent.getChildWithName ("TestProc").getChildWithName ("Drive").isValid());
    EXPECT_FALSE (parent.getChildWithName ("TestProc").getChildWithName ("session").isValid());
    EXPECT_EQ (parent.getProperty ("name").toString(), "Crunch");

    TestProcessor other;
    other.loadFromTree (parent);
    ASSERT_TRUE (waitForRestore (other));
    EXPECT_NEAR (other.drive->getParamValue(), 0.7f, 1.0e-5f);
    EXPECT_EQ (other.getCurrentPresetName(), "Crunch");
}

// Restored by a host (on its thread) or by its own job (a preset, a slot's scene), an effect has the
// processor inside it restored by the time its restore ends, with no job of the inner processor's own left
// to run: such a job outlived a slot's deletion of the effect it had just replaced, and read the inner
// processor while it was being deleted.
TEST_F (StateTest, AnEmbeddedProcessorIsRestoredWithinItsOwnersRestoreAndNeverAfterIt)
{
    std::atomic<int> lateReads{0};
    OwnerProcessor a (lateReads);
    a.inner.drive->setParamValue (0.7f);
    const auto saved = stateOf (a);

    for (const bool byHost : {true, false})
    {
        SCOPED_TRACE (byHost ? "a host's restore" : "the effect's own job");
        for (int round = 0; round < 3; ++round)
        {
            auto b = std::make_unique<OwnerProcessor> (lateReads);
            if (byHost)
                b->setStateInformation (saved.getData(), (int) saved.getSize());
            else
            {
                b->setStateFromData (saved.getData(), (int) saved.getSize(), false);
                ASSERT_TRUE (waitForRestore (*b));
            }
            EXPECT_NEAR (b->inner.drive->getParamValue(), 0.7f, 1.0e-5f);
            EXPECT_FALSE (b->inner.isRestorePending());
            EXPECT_FALSE (b->inner.getLoadSaveThread()->isThreadRunning());
            pump (5);
            EXPECT_FALSE (b->inner.getLoadSaveThread()->isThreadRunning());
            // Deleted at once, as a slot deletes the effect it replaced once the effect's own job has ended.
            b.reset();
            EXPECT_EQ (lateReads.load(), 0);
        }
    }
}

TEST_F (StateTest, LiveModeEnablesTheProcessorExactlyWhileAControlIsHeld)
{
    TestProcessor p;
    p.liveParam.setParamValue (1.0f);
    p.parameterGestureChanged (0, true);
    EXPECT_EQ (p.enabledParam.getParamValue(), 1.0f);
    p.parameterGestureChanged (1, true);
    p.parameterGestureChanged (1, true);
    EXPECT_EQ (p.gesturedParams.size(), 2);
    p.parameterGestureChanged (0, false);
    EXPECT_EQ (p.enabledParam.getParamValue(), 1.0f);
    p.parameterGestureChanged (1, false);
    EXPECT_EQ (p.enabledParam.getParamValue(), 0.0f);
    p.parameterGestureChanged (0, true);
    EXPECT_EQ (p.enabledParam.getParamValue(), 1.0f);
    p.parameterGestureChanged (0, false);

    p.liveParam.setParamValue (0.0f);
    p.enabledParam.setParamValue (1.0f);
    p.parameterGestureChanged (0, true);
    p.parameterGestureChanged (0, false);
    EXPECT_EQ (p.enabledParam.getParamValue(), 1.0f);
}

TEST_F (StateTest, RecordingAGestureArmsASequencerOnTheParameter)
{
    TestProcessor p;
    p.setRecordMods (true);
    p.parameterGestureChanged (0, true);
    auto mod = p.getMod (0);
    ASSERT_NE (mod, nullptr);
    ASSERT_EQ ((int) mod->type, 4);
    EXPECT_EQ (p.drive->getParam()->getModScalar (0), 1.0f);
    auto* seq = dynamic_cast<SeqMod*> (mod.get());
    ASSERT_NE (seq, nullptr);
    EXPECT_TRUE (seq->isRecording());
    p.parameterGestureChanged (0, false);
    p.setRecordMods (false);
    EXPECT_FALSE (seq->isRecording());
}

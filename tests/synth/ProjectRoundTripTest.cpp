// A project comes back as the musician left it: each edit made the way the editor makes it (the
// parameter menu, the parameter settings panel, the modulation row, the mixer, the curve editor)
// survives save, restore into a fresh instance and save again byte for byte, and the restored
// instance sounds as the original did, in the same process and in a new one.
#include "SynthTestSupport.h"

#include "host/EffectHost.h"

#include "modulation/CurveMod.h"
#include "modulation_ui/CurveEditor.h"
#include "modulation_ui/ModMixer.h"
#include "modulation_ui/ModRow.h"
#include "support/UiTestHelpers.h"
#include "ui/ParameterMenu.h"
#include "ui/VM_Slider.h"

#include <cstdlib>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
using P = QuintaraSynthAP;
using T = AutoMod::MOD_TYPE;

/** The modulation row of the synthesizer's editor, with a knob for a parameter to link to. */
struct Panel
{
    explicit Panel (QuintaraSynthAP& s)
        : synth (s)
        , row (&s)
    {
        row.setSize (1600, 210);
        EXPECT_TRUE (pumpUntil ([&] { return row.slots.size() == s.getNumMods(); }));
    }

    /** "+", then a type from the type menu; the row replaces the blank modulator. Its slot. */
    ModRow::ModContainer& add (T type)
    {
        const int before = synth.getNumMods();
        row.addButton.onClick();
        EXPECT_TRUE (pumpUntil ([&] { return row.slots.size() == before + 1; }));
        const int index = before - 1; // before the trailing MIDI modulator
        myMenuCallback ((int) type, synth.getMod (index));
        row.rebuildEditors();
        EXPECT_EQ ((int) synth.getMod (index)->type.load(), (int) type);
        return *row.slots[index];
    }

    /** Link mode on the slot, then a click on the parameter's knob. */
    void link (ModRow::ModContainer& slot, int paramIndex)
    {
        VM_Slider knob (synth.params[paramIndex]);
        slot.linkButton.setToggleState (true, juce::dontSendNotification);
        slot.linkClicked();
        slot.mouseDown (quintara::test::mouseEventAt (knob, {2.0f, 2.0f}, {2.0f, 2.0f}));
    }

    QuintaraSynthAP& synth;
    ModRow row;
};

/** A mixer slider of a parameter moved to a depth in percent, as a drag moves it. */
void mixDepth (QuintaraSynthAP& synth, int paramIndex, int slot, double percent)
{
    ModMixer mixer (&synth, paramIndex);
    ASSERT_LT (slot, mixer.sliders.size());
    mixer.sliders[slot]->setValue (percent, juce::sendNotificationSync);
}

/** The parameter menu of the knob, chosen item by item. */
void choose (MidiParam& param, std::initializer_list<int> items)
{
    VM_Slider knob (&param);
    for (int item : items)
        VM_Slider::myMenuCallback (item, &knob);
}

void choose (QuintaraSynthAP& synth, int paramIndex, std::initializer_list<int> items)
{
    choose (*synth.params[paramIndex], items);
}

/** The rack's picker: each type into the next slot, waited for until all have loaded. */
void pickIntoRack (QuintaraSynthAP& synth, std::initializer_list<int> types)
{
    synth.prepareToPlay (rate, blockSize);
    auto& shared = *juce::SharedResourcePointer<MySharedData>();
    int slot = 0;
    for (int type : types)
    {
        auto entry = quintara::test::pickerEntry (shared, type);
        synth.getEffectsHost()->getPluginRef (slot++)->loadPlugin (entry, true);
    }
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            int s = 0;
            for (int type : types)
            {
                auto* holder = synth.getEffectsHost()->getEffect (s++);
                if (holder == nullptr || holder->getUID() != type || holder->getInternalEffect() == nullptr)
                    return false;
            }
            return ! synth.getEffectsHost()->isLoading();
        },
        20000));
}

InternalPlugin* rackEffect (QuintaraSynthAP& synth, int slot)
{
    auto* holder = synth.getEffectsHost()->getEffect (slot);
    return holder != nullptr ? holder->getInternalEffect() : nullptr;
}

/** The first of an effect's parameters its menu offers beat quantisation for. */
MidiParam* firstBeatParameter (InternalPlugin& fx)
{
    for (auto* p : fx.params)
        if (p->getParam() != nullptr && p->getParam()->getQProps (QuantizeType::Beat).available)
            return p;
    return nullptr;
}

/** What a restore must give back beyond the bytes: the types of the modulators in order. */
std::vector<int> modTypes (InternalPlugin& p)
{
    std::vector<int> types;
    for (int i = 0; i < p.getNumMods(); ++i)
        types.push_back ((int) p.getMod (i)->type.load());
    return types;
}

/** Levels of consecutive 20 ms stretches of a held note in dB (the unison copies start at random
    phases, so the sound is compared by level). */
std::vector<double> noteLevels (QuintaraSynthAP& synth)
{
    synth.prepareToPlay (rate, blockSize);
    waitForTables (synth);
    // An LFO's wave is drawn on a thread of its own: it moves nothing until it is there.
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (int i = 0; i < synth.getNumMods(); ++i)
                if (! synth.getMod (i)->isReadyToRun())
                    return false;
            return true;
        }));
    Render r{synth, blockSize};
    r.blocks (60, [] (int block, juce::MidiBuffer& m)
              {
                  if (block == 2)
                      m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
                  if (block == 40)
                      m.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
              });
    EXPECT_TRUE (r.clean);
    std::vector<double> levels;
    const size_t step = (size_t) (rate / 50);
    for (size_t start = 0; start + step <= r.left.size(); start += step)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + step; ++i)
            sum += (double) r.left[i] * r.left[i];
        levels.push_back (juce::Decibels::gainToDecibels (std::sqrt (sum / (double) step), -120.0));
    }
    return levels;
}

/** The unison copies start at random phases: the first milliseconds of an attack, far down, may sum a little
    differently, and so may any stretch where the level moves, as an echo of that attack does. */
void expectSameLevels (const std::vector<double>& heard, const std::vector<double>& restoredHeard)
{
    ASSERT_EQ (heard.size(), restoredHeard.size());
    const auto moving = [&heard] (size_t i)
    {
        const auto step = [&heard] (size_t a, size_t b) { return std::abs (heard[b] - heard[a]) > 1.0; };
        return (i > 0 && step (i - 1, i)) || (i + 1 < heard.size() && step (i, i + 1));
    };
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR (restoredHeard[i], heard[i], heard[i] <= -50.0 ? 2.0 : (moving (i) ? 1.0 : 0.5))
            << "20 ms stretch " << i;
}

/** As a host finds an instance it saves: prepared, a few blocks played, its messages delivered (the
    voices follow what the controls ask for as they play). */
void settle (QuintaraSynthAP& synth)
{
    synth.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    for (int block = 0; block < 8; ++block)
    {
        b.clear();
        synth.processBlock (b, m);
        pump (5);
    }
}

/** A new instance restored from a saved state as a host restores a project, played until the restore has
    ended and then settled: nullptr when the restore never ended. */
std::unique_ptr<QuintaraSynthAP> restoredFrom (const juce::MemoryBlock& saved)
{
    auto restored = makeSynth();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    if (! processUntilRestored (*restored, blockSize))
        return nullptr;
    settle (*restored);
    return restored;
}

struct Edit
{
    const char* name;
    std::function<void (QuintaraSynthAP&)> make;
    /** Checks the restored instance against the original beyond the bytes. */
    std::function<void (QuintaraSynthAP& original, QuintaraSynthAP& restored)> check;
    /** Whether a note played on each sounds the same. Not with an LFO on Sustain: the envelope takes the
        modulated sustain when a change message reaches it, so two instances restored from one state may
        sustain at different levels. */
    bool sameNote = true;
};

/** The plain value of a parameter's position, before the block's modulation (the filter envelope moves
    "Filter Freq" even between notes). */
float unmodulated (MidiParam& p)
{
    return p.convertFrom0to1 (p.getParam()->normalisedValue.load());
}

void sameRange (QuintaraSynthAP& a, QuintaraSynthAP& b, int index, float start, float end, float widestStart,
                float widestEnd)
{
    auto& p = *b.params[index];
    EXPECT_EQ (p.getCurrentRange().start, start);
    EXPECT_EQ (p.getCurrentRange().end, end);
    EXPECT_EQ (p.getMaxRange().start, widestStart);
    EXPECT_EQ (p.getMaxRange().end, widestEnd);
    EXPECT_EQ (p.getParamValue(), a.params[index]->getParamValue());
}

const Edit edits[] = {
    {"Sustain narrowed to 40..60 % in its settings panel",
     [] (QuintaraSynthAP& s) { s.params[P::sustainIndex]->setRange (40.0f, 60.0f); },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         sameRange (a, b, P::sustainIndex, 40.0f, 60.0f, 0.0f, 100.0f);
         EXPECT_EQ (b.params[P::sustainIndex]->getUnits(), "%");
     }},
    {"Release narrowed to 100..1000 ms in its settings panel",
     [] (QuintaraSynthAP& s) { s.params[P::releaseIndex]->setRange (100.0f, 1000.0f); },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b) { sameRange (a, b, P::releaseIndex, 100.0f, 1000.0f, 5.0f, 5000.0f); }},
    {"Filter Freq narrowed to 200..2000 Hz in its settings panel",
     [] (QuintaraSynthAP& s) { s.params[P::filterFreqIndex]->setRange (200.0f, 2000.0f); },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b) { sameRange (a, b, P::filterFreqIndex, 200.0f, 2000.0f, 20.0f, 20000.0f); }},
    {"OSC1 Tone on the major scale with base key E from its menu",
     [] (QuintaraSynthAP& s)
     {
         choose (s, P::oscToneIndex, {ParameterMenuIds::firstScale + MusicalScales::major, ParameterMenuIds::firstKey + 4});
         s.params[P::oscToneIndex]->setValueNotifyingHost (0.3f);
     },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         EXPECT_EQ (b.params[P::oscToneIndex]->getParam()->getQProps (Pitch).qKey, 4);
         EXPECT_EQ (b.params[P::oscToneIndex]->getParamValue(), a.params[P::oscToneIndex]->getParamValue());
     }},
    {"OSC1 Tone on the major scale with base key C# from its menu, left where it was",
     [] (QuintaraSynthAP& s) { choose (s, P::oscToneIndex, {ParameterMenuIds::firstScale + MusicalScales::major, ParameterMenuIds::firstKey + 1}); },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         EXPECT_EQ (b.params[P::oscToneIndex]->getParam()->getQProps (Pitch).qKey, 1);
         EXPECT_EQ (b.params[P::oscToneIndex]->getParamValue(), a.params[P::oscToneIndex]->getParamValue());
     }},
    {"Attack at 108.5 ms, inverted from its menu",
     [] (QuintaraSynthAP& s)
     {
         s.params[P::attackIndex]->setParamValue (108.5f);
         choose (s, P::attackIndex, {ParameterMenuIds::invert});
     },
     [] (QuintaraSynthAP&, QuintaraSynthAP& b)
     { EXPECT_NEAR (b.params[P::attackIndex]->getParamValue(), 108.5f, 0.01f); }},
    {"Filter Freq inverted from its menu, then set to 8000 Hz by the host",
     [] (QuintaraSynthAP& s)
     {
         choose (s, P::filterFreqIndex, {ParameterMenuIds::invert});
         auto& p = *s.params[P::filterFreqIndex];
         p.setValueNotifyingHost (1.0f - p.convertTo0to1 (8000.0f));
     },
     [] (QuintaraSynthAP&, QuintaraSynthAP& b) { EXPECT_NEAR (unmodulated (*b.params[P::filterFreqIndex]), 8000.0f, 1.0f); }},
    {"LFO made for Sustain by getOrCreateModFor",
     [] (QuintaraSynthAP& s) { s.getOrCreateModFor (AutoMod::LFO, s.params[P::sustainIndex]); },
     [] (QuintaraSynthAP&, QuintaraSynthAP& b)
     {
         EXPECT_EQ ((int) b.getMod (3)->type.load(), (int) AutoMod::LFO);
         EXPECT_EQ (b.params[P::sustainIndex]->getParam()->getModScalar (3), 1.0f);
     },
     false},
    {"LFO added in the modulation row, linked to Sustain, its depth mixed to 35 %",
     [] (QuintaraSynthAP& s)
     {
         Panel panel (s);
         panel.link (panel.add (AutoMod::LFO), P::sustainIndex);
         mixDepth (s, P::sustainIndex, 3, 35.0);
     },
     [] (QuintaraSynthAP&, QuintaraSynthAP& b)
     {
         EXPECT_EQ ((int) b.getMod (3)->type.load(), (int) AutoMod::LFO);
         EXPECT_FLOAT_EQ (b.params[P::sustainIndex]->getParam()->getModScalar (3), 0.35f);
     },
     false},
    {"Curve and ADSR added in the modulation row, a node drawn, linked to Filter Freq and Pan",
     [] (QuintaraSynthAP& s)
     {
         Panel panel (s);
         auto& curveSlot = panel.add (AutoMod::CURVE);
         auto* curve = dynamic_cast<CurveMod*> (curveSlot.mod.get());
         ASSERT_NE (curve, nullptr);
         const int nodes = curve->curve.nodes.size();
         CurveEditor editor (&curve->curve);
         editor.setSize (200, 100);
         editor.mouseDoubleClick (quintara::test::mouseEventAt (editor, {60.0f, 20.0f}, {60.0f, 20.0f}));
         ASSERT_EQ (curve->curve.nodes.size(), nodes + 1);
         panel.link (curveSlot, P::filterFreqIndex);
         panel.link (panel.add (AutoMod::ADSR), P::panIndex);
     },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         auto* curve = dynamic_cast<CurveMod*> (b.getMod (3).get());
         ASSERT_NE (curve, nullptr);
         EXPECT_EQ (curve->curve.nodes.size(), dynamic_cast<CurveMod&> (*a.getMod (3)).curve.nodes.size());
         EXPECT_EQ (b.params[P::filterFreqIndex]->getParam()->getModScalar (3),
                    a.params[P::filterFreqIndex]->getParam()->getModScalar (3));
         EXPECT_EQ (b.params[P::panIndex]->getParam()->getModScalar (4), 1.0f);
     }},
    {"Stereoizer and Delay picked into the rack, a value of each moved",
     [] (QuintaraSynthAP& s)
     {
         pickIntoRack (s, {54, 4});
         for (int slot = 0; slot < 2; ++slot)
         {
             auto& p = *rackEffect (s, slot)->params.getLast();
             p.beginChangeGesture();
             p.setValueNotifyingHost (0.37f);
             p.endChangeGesture();
         }
     },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         for (int slot = 0; slot < 2; ++slot)
         {
             auto* restored = rackEffect (b, slot);
             ASSERT_NE (restored, nullptr);
             EXPECT_EQ (restored->params.getLast()->getValue(),
                        rackEffect (a, slot)->params.getLast()->getValue());
         }
     }},
    {"Delay picked into the rack, a time of it quantised to triplets from its menu",
     [] (QuintaraSynthAP& s)
     {
         pickIntoRack (s, {4});
         auto* time = firstBeatParameter (*rackEffect (s, 0));
         ASSERT_NE (time, nullptr);
         choose (*time, {ParameterMenuIds::firstDivision + BeatQuantizations::triplets});
         time->beginChangeGesture();
         time->setValueNotifyingHost (0.42f);
         time->endChangeGesture();
     },
     [] (QuintaraSynthAP& a, QuintaraSynthAP& b)
     {
         auto* restored = rackEffect (b, 0);
         ASSERT_NE (restored, nullptr);
         auto* time = firstBeatParameter (*restored);
         ASSERT_NE (time, nullptr);
         EXPECT_EQ (time->getParam()->getBeatQuant(), BeatQuantizations::triplets);
         EXPECT_EQ (time->getParamValue(), firstBeatParameter (*rackEffect (a, 0))->getParamValue());
     }},
};

struct RoundTrip : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (RoundTrip, AnEditMadeInTheEditorIsRestoredSavedAgainAndSoundsTheSame)
{
    const auto& edit = edits[GetParam()];
    SCOPED_TRACE (edit.name);

    auto original = makeSynth();
    // Inversion is kept in the machine's settings, which an instance writes as it goes: turned back
    // before then, so that the instances made after this one start as every instance does.
    const juce::ScopeGuard turnBack{[&original]
                                    {
                                        for (auto* p : original->params)
                                            p->setInverted (false);
                                    }};
    edit.make (*original);
    settle (*original);
    const auto saved = stateOf (*original);

    const auto restored = restoredFrom (saved);
    ASSERT_NE (restored, nullptr) << "the restore never ended";

    const auto again = stateOf (*restored);
    EXPECT_EQ (saved, again) << stateDifference (saved, again);
    EXPECT_EQ (modTypes (*original), modTypes (*restored));
    edit.check (*original, *restored);

    if (! edit.sameNote)
        return;
    const auto heard = noteLevels (*original), restoredHeard = noteLevels (*restored);
    ASSERT_EQ (heard.size(), restoredHeard.size());
    expectSameLevels (heard, restoredHeard);
}

INSTANTIATE_TEST_SUITE_P (Edits, RoundTrip, ::testing::Range (0, (int) std::size (edits)));

// A host saves when it likes: an oscillator's control moved just before (a tone its base key moved, any control
// the host set) is saved as it will play, though no block has taken it to the oscillators yet; restored, the
// state saves the same bytes, and so does the original once it has played.
TEST (RoundTrip, AnOscillatorControlMovedJustBeforeASaveIsSavedAsItWillPlay)
{
    struct Case
    {
        juce::String name;
        std::function<void (QuintaraSynthAP&)> make;
    };
    std::vector<Case> cases{{"OSC1 Tone on the major scale with base key E from its menu", [] (QuintaraSynthAP& s)
                             { choose (s, P::oscToneIndex, {ParameterMenuIds::firstScale + MusicalScales::major, ParameterMenuIds::firstKey + 4}); }}};
    {
        auto synth = makeSynth();
        for (int i = 0; i < synth->params.size(); ++i)
            if (synth->params[i]->getName (64).startsWith ("OSC2 "))
                cases.push_back ({synth->params[i]->getName (64) + " set by the host",
                                  [i] (QuintaraSynthAP& s) { s.params[i]->setValueNotifyingHost (0.37f); }});
    }
    ASSERT_EQ (cases.size(), 8u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        auto original = makeSynth();
        settle (*original);
        c.make (*original);
        const auto saved = stateOf (*original);

        const auto restored = restoredFrom (saved);
        ASSERT_NE (restored, nullptr) << "the restore never ended";
        const auto again = stateOf (*restored);
        EXPECT_EQ (saved, again) << stateDifference (saved, again);

        settle (*original);
        const auto played = stateOf (*original);
        EXPECT_EQ (saved, played) << stateDifference (saved, played);
    }
}

TEST (RoundTrip, AStateRestoredOverAnotherWithMoreModulatorsKeepsTheMidiModulatorLast)
{
    // The instance a host restores into may have modulators of its own: the restored list is the
    // saved one, its MIDI modulator still the fixed one at the end.
    auto plain = makeSynth();
    const auto saved = stateOf (*plain);

    auto busy = makeSynth();
    busy->getOrCreateModFor (AutoMod::LFO, busy->params[P::sustainIndex]);
    busy->getOrCreateModFor (AutoMod::ADSR, busy->params[P::panIndex]);
    ASSERT_EQ (busy->getNumMods(), plain->getNumMods() + 2);
    busy->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (*busy, blockSize));

    EXPECT_EQ (modTypes (*busy), modTypes (*plain));
    EXPECT_TRUE (busy->getMod (busy->getNumMods() - 1)->isFixed);
    EXPECT_EQ (busy->params[P::sustainIndex]->getParam()->getModScalar (3), 0.0f);
    const auto again = stateOf (*busy);
    EXPECT_EQ (saved, again) << stateDifference (saved, again);
}

namespace
{
/** Where the parent test leaves the states for its child process, and the child its answers. */
constexpr const char* childFolderVariable = "QUINTARA_ROUND_TRIP_FOLDER";

void writeLevels (const juce::File& file, const std::vector<double>& levels)
{
    juce::StringArray lines;
    for (double l : levels)
        lines.add (juce::String (l, 3));
    ASSERT_TRUE (file.replaceWithText (lines.joinIntoString ("\n")));
}

std::vector<double> readLevels (const juce::File& file)
{
    std::vector<double> levels;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        if (line.isNotEmpty())
            levels.push_back (line.getDoubleValue());
    return levels;
}
} // namespace

TEST (RoundTrip, EveryEditComesBackByteForByteInANewProcess)
{
    // A host reopens a project in a process that never saw it: nothing the first process kept beside
    // the state (a cached table, a drawn seed, a value held only in memory) may be needed to restore it.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("round-trip", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const juce::ScopeGuard removeFolder{[&folder] { folder.deleteRecursively(); }};

    std::vector<juce::MemoryBlock> saved;
    std::vector<std::vector<double>> heard;
    for (int i = 0; i < (int) std::size (edits); ++i)
    {
        SCOPED_TRACE (edits[i].name);
        auto original = makeSynth();
        const juce::ScopeGuard turnBack{[&original]
                                        {
                                            for (auto* p : original->params)
                                                p->setInverted (false);
                                        }};
        edits[i].make (*original);
        settle (*original);
        saved.push_back (stateOf (*original));
        ASSERT_TRUE (folder.getChildFile (juce::String (i) + ".state").replaceWithData (saved.back().getData(), saved.back().getSize()));
        heard.push_back (edits[i].sameNote ? noteLevels (*original) : std::vector<double>{});
        if (edits[i].sameNote)
            writeLevels (folder.getChildFile (juce::String (i) + ".levels"), heard.back());
    }

    ASSERT_EQ (::setenv (childFolderVariable, folder.getFullPathName().toRawUTF8(), 1), 0);
    const juce::ScopeGuard unset{[] { ::unsetenv (childFolderVariable); }};
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                "--gtest_filter=RoundTripChild.*"}));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (600000));
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    ASSERT_TRUE (output.contains ("[  PASSED  ] 1 test.")) << output;

    for (int i = 0; i < (int) std::size (edits); ++i)
    {
        SCOPED_TRACE (edits[i].name);
        juce::MemoryBlock again;
        ASSERT_TRUE (folder.getChildFile (juce::String (i) + ".again").loadFileAsData (again)) << output;
        EXPECT_EQ (saved[(size_t) i], again) << stateDifference (saved[(size_t) i], again);
        if (! edits[i].sameNote)
            continue;
        const auto restoredHeard = readLevels (folder.getChildFile (juce::String (i) + ".heard"));
        ASSERT_EQ (restoredHeard.size(), heard[(size_t) i].size());
        expectSameLevels (heard[(size_t) i], restoredHeard);
    }
}

TEST (RoundTripChild, RestoresWhatItsParentSavedAndSavesItAgain)
{
    // Runs only as the child of the test above, which names the folder; ctest never runs it on its own.
    const auto folderName = juce::SystemStats::getEnvironmentVariable (childFolderVariable, {});
    if (folderName.isEmpty())
        GTEST_SKIP() << "run by RoundTrip.EveryEditComesBackByteForByteInANewProcess";
    const juce::File folder (folderName);
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.state"))
    {
        juce::MemoryBlock saved;
        ASSERT_TRUE (file.loadFileAsData (saved));
        const auto restored = restoredFrom (saved);
        ASSERT_NE (restored, nullptr) << "the restore of " << file.getFileName() << " never ended";
        const auto again = stateOf (*restored);
        ASSERT_TRUE (file.withFileExtension ("again").replaceWithData (again.getData(), again.getSize()));
        if (file.withFileExtension ("levels").existsAsFile())
            writeLevels (file.withFileExtension ("heard"), noteLevels (*restored));
    }
}

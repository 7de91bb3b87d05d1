/*
 * Checks the synthesizer's processor from the host's side: its parameters and bus layouts, its
 * saved state, its effect slots and the samples it feeds to the scope. Tests move a control or
 * setting and then read the result where it has to arrive, in the instrument, the filter envelope,
 * the voices, an effect or a second instance. Some results arrive within the call, others only
 * after messages are pumped, blocks are processed or the processor is prepared, so the waits
 * between a change and its check are part of what is tested.
 */
#include "SynthTestSupport.h"

#include "host/EffectHost.h"
#include "modulation/ADSRMod.h"
#include "synth/Quintara_MPE.h"

#include <set>

using namespace synthtest;

namespace
{
// The host's default is normalised to 0..1, so it is converted before it can be compared in the
// control's own units.
float plainDefault (MidiParam& p)
{
    return p.convertFrom0to1 (p.getDefaultValue());
}
} // namespace

TEST (SynthProcessor, IdentityParametersAndGroups)
{
    auto synth = makeSynth();
    EXPECT_EQ (synth->getName(), "Quintara Synth");
    EXPECT_EQ (synth->pluginType, 34);
    EXPECT_TRUE (synth->isMasterProcessor());
    EXPECT_TRUE (synth->supportsMPE());
    EXPECT_EQ (activeMasterPlugin, nullptr) << "construction leaves the thread's master as it found it";

    const auto& hostParams = synth->getParameters();
    ASSERT_EQ (hostParams.size(), 72);
    std::set<juce::String> ids;
    for (int i = 0; i < hostParams.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (hostParams[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_TRUE (ids.insert (withId->paramID).second) << "duplicate host id " << withId->paramID;
        // The host's order and the params array have to stay in step, since the tests use one
        // index for both.
        EXPECT_EQ (hostParams[i], synth->params[i]) << "host parameter " << i << " is array handle " << i;
        EXPECT_TRUE (synth->params[i]->acceptsModulation.load());
    }

    struct Group
    {
        int index;
        const char* name;
    };
    // Samples from the groups, not the full table; a parameter outside every group, such as 1,
    // reports an empty name.
    for (const auto& g : {Group{3, "Envelope"}, Group{16, "Filter"}, Group{24, "Filter Envelope"}, Group{52, "Effects"},
                          Group{51, "Unison"}, Group{25, "Detune"}, Group{47, "Oscillators"}, Group{71, "Synth - Advanced"},
                          Group{1, ""}})
        EXPECT_EQ (synth->getParameterGroup (g.index), juce::String (g.name)) << g.index;

    auto& voiceGain = *synth->params[QuintaraSynthAP::voiceGainIndex];
    EXPECT_EQ (voiceGain.getName (100), "Voice Gain");
    // A new instance starts at -80 while the control's default is -120, so resetting the control
    // to its default does not bring back the starting value.
    EXPECT_NEAR (voiceGain.getParamValue(), -80.0f, 1.0e-3f);
    EXPECT_NEAR (plainDefault (voiceGain), -120.0f, 1.0e-3f);

    EXPECT_EQ (synth->getNumVoices(), 12);
    EXPECT_EQ (synth->getNumMods(), 4);
    EXPECT_EQ (synth->midiModulators.size(), 6);
    for (int i = 0; i < synth->getNumMods(); ++i)
        EXPECT_TRUE (synth->getMod (i)->isFixed) << i;
}

TEST (SynthProcessor, ModWheelAndFilterFreqKeepTheirOwnValues)
{
    // Two host parameters writing one value could never both be restored: the wheel has its own,
    // and opens the filter from where "Filter Freq" stands (the sound is checked with every control).
    auto synth = makeSynth();
    auto& freq = *synth->params[QuintaraSynthAP::filterFreqIndex];
    auto& wheel = *synth->params[QuintaraSynthAP::modWheelIndex];
    EXPECT_EQ (wheel.getName (100), "Mod Wheel");
    EXPECT_FALSE (wheel.isMetaParameter());
    EXPECT_NE (wheel.getParam(), freq.getParam());
    EXPECT_EQ (wheel.getValue(), 0.0f);

    // Two different values, with the wheel read again after the filter control has moved: if both
    // wrote one value, the wheel would read 0.75.
    wheel.setValueNotifyingHost (0.25f);
    freq.setValueNotifyingHost (0.75f);
    EXPECT_NEAR (wheel.getValue(), 0.25f, 1.0e-6f);
    EXPECT_NEAR (freq.getValue(), 0.75f, 1.0e-6f);

    const auto saved = stateOf (*synth);
    auto copy = makeSynth();
    // Both controls are read straight after this call, with no block processed and no messages
    // pumped, so the restore has to set them before it returns.
    copy->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (copy->params[QuintaraSynthAP::modWheelIndex]->getValue(), 0.25f, 1.0e-6f);
    EXPECT_NEAR (copy->params[QuintaraSynthAP::filterFreqIndex]->getValue(), 0.75f, 1.0e-6f);
}

TEST (SynthProcessor, BusLayouts)
{
    auto synth = makeSynth();
    using Set = juce::AudioChannelSet;
    // An empty list means no bus at all on that side, which is refused for the input as well as
    // for the output.
    auto layout = [] (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.addArray (ins);
        l.outputBuses.addArray (outs);
        return l;
    };
    EXPECT_TRUE (synth->isBusesLayoutSupported (layout ({Set::stereo()}, {Set::stereo()})));
    EXPECT_FALSE (synth->isBusesLayoutSupported (layout ({Set::mono()}, {Set::stereo()})));
    EXPECT_FALSE (synth->isBusesLayoutSupported (layout ({Set::stereo()}, {Set::mono()})));
    EXPECT_FALSE (synth->isBusesLayoutSupported (layout ({}, {Set::stereo()})));
    EXPECT_FALSE (synth->isBusesLayoutSupported (layout ({Set::stereo()}, {})));
}

// The thread's active master, read through the thread_local's wrapper function. The undefined-
// behaviour sanitizer of GCC 12 reports a null address for that read after instances came and went
// on this thread, though the variable is there and reads correctly (the plain build and the same
// read before it agree), so the read is left out of its checks.
static __attribute__ ((no_sanitize ("undefined"))) InternalPlugin* threadsActiveMaster()
{
    return activeMasterPlugin;
}

TEST (SynthProcessor, DestroyingInstancesOutOfOrderLeavesNoMasterBehind)
{
    auto a = makeSynth();
    auto b = makeSynth();
    // The older instance goes first while b is still alive, and later b goes before the newer c,
    // so neither follows the reverse order of construction.
    a.reset();
    EXPECT_EQ (threadsActiveMaster(), nullptr);
    auto c = makeSynth();
    b.reset();
    c.reset();
    EXPECT_EQ (threadsActiveMaster(), nullptr);
}

TEST (SynthProcessor, BendAmountSetsLegacyAndMpeRanges)
{
    auto synth = makeSynth();
    // Set before either mode is chosen, so each switch below has to pick up the amount that
    // already stands.
    synth->params[QuintaraSynthAP::bendAmountIndex]->setParamValue (2.7f);

    synth->setMPEEnabled (false);
    EXPECT_TRUE (synth->getInstrument().isLegacyModeEnabled());
    EXPECT_EQ (synth->getInstrument().getLegacyModePitchbendRange(), 3) << "rounded, not truncated";

    synth->setMPEEnabled (true);
    EXPECT_FALSE (synth->getInstrument().isLegacyModeEnabled());
    // The same 2.7 gives a master range of 5 here against 3 in legacy mode. Fifteen member
    // channels and the master take up all sixteen MIDI channels.
    const auto zone = synth->getInstrument().getZoneLayout().getLowerZone();
    EXPECT_EQ (zone.numMemberChannels, 15);
    EXPECT_EQ (zone.perNotePitchbendRange, 48);
    EXPECT_EQ (zone.masterPitchbendRange, 5);
}

TEST (SynthProcessor, FilterEnvelopeControlsReachTheEnvelopeAtOnce)
{
    auto synth = makeSynth();
    auto* envelope = dynamic_cast<ADSRMod*> (synth->filterEnvelope.get());
    ASSERT_NE (envelope, nullptr);
    struct Link
    {
        int index;
        MidiParam* own;
        float value;
    };
    // Each control is written and its envelope parameter read with nothing pumped or processed in
    // between. The tolerance scales with the value: 0.12 for 1200, 0.003 for 30.
    for (const auto& l : {Link{17, &envelope->attackParam, 1200.0f}, Link{18, &envelope->decayParam, 700.0f},
                          Link{19, &envelope->sustainParam, 30.0f}, Link{20, &envelope->releaseParam, 900.0f},
                          Link{22, &envelope->attackSlopeParam, 40.0f}})
    {
        synth->params[l.index]->setParamValue (l.value);
        EXPECT_NEAR (l.own->getParamValue(), l.value, l.value * 1.0e-4f) << l.index;
    }
}

TEST (SynthProcessor, OscillatorControlsMovedWhileNoBlockRunsReachTheVoicesAtThePrepare)
{
    // A host that stopped processing moves "OSC1 Skew" and "OSC2 Volume": the change messages write nothing the
    // voices play (a block or the prepare does), and the prepare hands the moves over with their tables ready.
    auto synth = makeSynth();
    // The processor's indices run one ahead of the voice's, so + 1 reaches the first oscillator's
    // skew and + 2 the second oscillator's volume.
    constexpr int skew1 = AddSynthVoice::oscSkewIndex + 1, volume2 = AddSynthVoice::oscVolumeIndex + 2;
    const float skewBefore = synth->getVoice (3)->oscillators[0]->skew.load();
    synth->params[skew1]->setParamValue (-40.0f);
    synth->params[volume2]->setParamValue (-6.0f);
    // Delivers the change messages, so the unchanged skew checked next shows that they were
    // handled without touching the voice.
    pump (50);
    EXPECT_EQ (synth->getVoice (3)->oscillators[0]->skew.load(), skewBefore);

    synth->prepareToPlay (48000.0, 256);
    for (int v = 0; v < synth->getNumVoices(); ++v)
    {
        // The voices hold converted values: -40 percent becomes -0.4, and -6 dB becomes
        // 10^(-6/20), about 0.501187.
        EXPECT_NEAR (synth->getVoice (v)->oscillators[0]->skew.load(), -0.4f, 1.0e-6f) << v;
        EXPECT_NEAR (synth->getVoice (v)->oscillators[1]->volume.load(), 0.501187f, 1.0e-5f) << v;
    }
    EXPECT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
    synth->releaseResources();
}

TEST (SynthProcessor, LoadKeepsSavedSustainAndReleaseAndIsStable)
{
    auto a = makeSynth();
    a->params[QuintaraSynthAP::sustainIndex]->setParamValue (80.0f);
    a->params[QuintaraSynthAP::releaseIndex]->setParamValue (1234.0f);
    a->setPolyNote (false);
    juce::MemoryBlock saved;
    a->getStateInformation (saved);

    auto b = makeSynth();
    b->prepareToPlay (48000.0, 256);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    // The restore may need blocks to finish, so the controls and the mode are read only after this
    // wait.
    ASSERT_TRUE (processUntilRestored (*b, 256));
    EXPECT_NEAR (b->params[QuintaraSynthAP::sustainIndex]->getParamValue(), 80.0f, 1.0e-3f);
    EXPECT_NEAR (b->params[QuintaraSynthAP::releaseIndex]->getParamValue(), 1234.0f, 0.1f);
    EXPECT_FALSE (b->isPolyNote());

    // Loading the same state again gives the same processor.
    juce::MemoryBlock once, twice;
    // The two saves compared are both taken after a load, so the test asks that a second load
    // changes nothing, not that a save equals the state it came from.
    b->getStateInformation (once);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (*b, 256));
    b->getStateInformation (twice);
    EXPECT_TRUE (once == twice) << stateDifference (once, twice);
}

TEST (SynthProcessor, RelevantVoiceParameters)
{
    // A voice index is one below the processor's, and -1 means no voice parameter. The gap at 21
    // does not shift what follows: 22 still gives 21.
    const std::pair<int, int> cases[] = {{1, 0}, {20, 19}, {21, -1}, {22, 21}, {47, 46}, {48, -1}, {0, -1}};
    for (const auto& [index, expected] : cases)
        EXPECT_EQ (QuintaraSynthAP::getRelevantVoiceParam (index), expected) << index;
}

TEST (SynthProcessor, VoiceWideSettingsAndFilterRebuild)
{
    auto synth = makeSynth();
    synth->setVoiceWave (1, 3);
    synth->setVoiceStereo (2, true);
    EXPECT_EQ (synth->getWaveType (1), 3);
    EXPECT_TRUE (synth->isVoiceStereo (2));
    for (int v = 0; v < synth->getNumVoices(); ++v)
        EXPECT_EQ (synth->getVoice (v)->oscillators[1]->waveType.load(), 3) << v;

    // Of these types only 3 and 6 use the filter gain, so its control has to be switched on and
    // off as the type changes.
    for (const auto& [type, gainEnabled] : {std::pair<int, bool> {1, false}, {2, false}, {3, true}, {6, true}})
    {
        synth->rebuildFilter (type, 2);
        EXPECT_EQ (synth->params[QuintaraSynthAP::filterGainIndex]->isEnabled(), gainEnabled) << type;
        // The last of the twelve voices, so a rebuild that stopped early would show here.
        EXPECT_EQ (synth->getVoice (11)->filter.getFilterType(), type);
        EXPECT_EQ (synth->getFilterType(), type);
    }

    // A restore (a project, a preset) brings the voices' filter back, and what the processor reports
    // and enables with it.
    synth->rebuildFilter (3, 2);
    // The loop ended on type 6, so the saved state has to hold 3, the type set after it.
    const auto saved = stateOf (*synth);
    auto restored = makeSynth();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (*restored, 256));
    EXPECT_EQ (restored->getVoice (0)->filter.getFilterType(), 3);
    EXPECT_EQ (restored->getFilterType(), 3);
    EXPECT_TRUE (restored->params[QuintaraSynthAP::filterGainIndex]->isEnabled());
}

TEST (SynthProcessor, EffectSlotParametersFollowTheChain)
{
    auto synth = makeSynth();
    auto* chain = synth->getEffectsHost();
    ASSERT_NE (chain, nullptr);
    auto slot = chain->getPluginRef (1);
    ASSERT_NE (slot, nullptr);
    auto gain = nativeDescription ("Gain", 43);
    slot->loadPlugin (gain, true);
    ASSERT_TRUE (pumpUntil ([&] { return chain->getPlugin (1) != nullptr; }, 10000));
    // A second wait, because the effect being in its slot does not yet mean that the host
    // parameter has taken its new name.
    ASSERT_TRUE (pumpUntil ([&] { return synth->params[56]->getName (100).startsWith ("("); }, 10000));

    auto* handle = synth->params[56];
    auto* effect = chain->getEffect (1);
    // Parameter 56 stands for the first control of slot 1. Its name is the effect's name in
    // brackets, then the control's name cut to ten characters.
    EXPECT_EQ (handle->getName (100),
               "(" + effect->getName() + ") " + effect->getControlParameter (0)->getName (10));
    handle->setValueNotifyingHost (0.3f);
    EXPECT_NEAR (slot->getControlParameter (0)->getValue(), 0.3f, 1.0e-5f);
}

TEST (SynthProcessor, MadeByNameItKeepsProcessorModulationOffWhereThePluginEntryTurnsItOn)
{
    std::unique_ptr<InternalPlugin> byName (InternalPlugin::CreatePluginInstance (juce::String ("anything")));
    ASSERT_NE (dynamic_cast<QuintaraSynthAP*> (byName.get()), nullptr);
    EXPECT_EQ (byName->pluginType, 34);
    auto entry = makeSynth();
    for (int i = 0; i < 72; ++i)
    {
        EXPECT_FALSE (byName->getMidiParam (i)->acceptsModulation.load()) << i;
        EXPECT_TRUE (entry->getMidiParam (i)->acceptsModulation.load()) << i;
    }
    // Gives the load and save thread time to finish before byName is destroyed at the end of the
    // test.
    pumpUntil ([&] { return ! byName->getLoadSaveThread()->isThreadRunning(); }, 20000);
}

// The scope is fed every tenth sample of channel 0 (of the oversampled signal the synthesizer
// renders), evenly spaced however the host splits its cycles: blocks shorter than the spacing, of
// exactly the spacing, and longer than many of it.
TEST (SynthProcessor, TheScopeGetsEveryTenthSampleAcrossBlocksOfAnySize)
{
    constexpr int largest = 4096;
    auto synth = makeSynth();
    synth->prepareToPlay (48000.0, largest);
    // Room for the largest block: 4096 host samples are 8192 oversampled ones, of which at most
    // 820 are fed.
    synth->setScopeQueueSize (4000);
    waitForTables (*synth);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 76, 1.0f), 0);

    std::vector<float> fed;
    size_t done = 0;
    for (const int size : {1, 7, 9, 10, 3, 333, 2, largest, 512, 11, 19, 1000, 4, 5})
    {
        juce::AudioBuffer<float> block (2, size);
        block.clear();
        synth->processBlock (block, midi);
        midi.clear();
        // Emptied after every block, so the number ready is what this block alone added.
        const auto queue = synth->getScopeQueue();
        const auto before = fed.size();
        fed.resize (before + (size_t) queue->getNumReady());
        queue->readFrom (fed.data() + before, (int) (fed.size() - before));
        // Twice the block's length in samples, every tenth from where the last block left off.
        const auto end = done + 2 * (size_t) size;
        // (n + 9) / 10 counts the multiples of ten below n. The first block, of 1, covers samples
        // 0 and 1 and feeds one; the next, of 7, covers 2 to 15 and feeds only sample 10: 25 / 10
        // - 11 / 10 = 1.
        EXPECT_EQ (fed.size() - before, (end + 9) / 10 - (done + 9) / 10) << "a block of " << size;
        done = end;
    }
    // What it got is the note, at the scope's own rate: a tenth of the oversampled one.
    EXPECT_NEAR (dominantFrequency (fed, 2.0 * 48000.0 / 10.0, 10) / noteHz (76), 1.0, 0.03);
}

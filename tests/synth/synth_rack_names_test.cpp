#include "SynthTestSupport.h"

#include "effects/modulation_time/Delay.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"

#include <atomic>

using namespace synthtest;

namespace
{
/** What a host's wrapper hears: the news that parameter names changed, and on which thread. */
struct InfoChanges : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.parameterInfoChanged)
            return;
        ++told;
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
    }
    std::atomic<int> told{0}, offMessageThread{0};
};

/** The name a host reads for slot 0's handle j, as the slot's effect and its parameter say it. */
juce::String expectedName (EffectsHost& chain, int j)
{
    auto* effect = chain.getEffect (0);
    auto* shown = effect != nullptr ? effect->getControlParameter (j) : nullptr;
    return "(" + (effect != nullptr ? effect->getName() : juce::String()) + ") "
           + (shown != nullptr ? shown->getName (10) : juce::String());
}

/** The synthesizer's state with the given effect in slot 0, and what its own host interface says of the slot's
    four handles: names, units, and the value text at half way. */
struct SlotView
{
    juce::MemoryBlock state;
    juce::StringArray names, units, texts;
};

SlotView viewWith (juce::PluginDescription effect)
{
    auto synth = makeSynth();
    auto* chain = synth->getEffectsHost();
    chain->getPluginRef (0)->loadPlugin (effect, true);
    EXPECT_TRUE (pumpUntil ([&] { return chain->getPlugin (0) != nullptr; }, 20000));
    const auto& parameters = synth->getParameters();
    EXPECT_TRUE (pumpUntil ([&] { return parameters[52]->getName (128) == expectedName (*chain, 0); }, 20000));
    pump (100);
    SlotView view{stateOf (*synth), {}, {}, {}};
    for (int j = 0; j < 4; ++j)
    {
        view.names.add (parameters[52 + j]->getName (128));
        view.units.add (parameters[52 + j]->getLabel());
        view.texts.add (parameters[52 + j]->getText (0.5f, 128));
    }
    return view;
}
} // namespace

// Every effect the rack's picker offers, loaded into slot 0: the host reads the slot's handles as the effect
// and its parameters are named, under the same ids, and is told on its message thread each time they change.
TEST (SynthRackNames, HostNamesOfTheSlotHandlesFollowEveryPickerEntry)
{
    auto synth = makeSynth();
    InfoChanges host;
    synth->addListener (&host);
    auto* chain = synth->getEffectsHost();
    auto slot = chain->getPluginRef (0);
    const auto& parameters = synth->getParameters();
    ASSERT_NE (dynamic_cast<MidiParam*> (parameters[52]), nullptr);

    juce::SharedResourcePointer<MySharedData> shared;
    const auto entries = shared->getEffectsList();
    ASSERT_GT (entries.size(), 10);
    for (auto entry : entries)
    {
        SCOPED_TRACE (entry.name.toStdString());
        const int toldBefore = host.told;
        auto* previous = chain->getPlugin (0);
        slot->loadPlugin (entry, true);
        ASSERT_TRUE (pumpUntil ([&] { return chain->getPlugin (0) != nullptr && chain->getPlugin (0) != previous; },
                                20000));
        EXPECT_TRUE (pumpUntil ([&] { return parameters[52]->getName (128) == expectedName (*chain, 0); }, 5000));
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (parameters[52 + j]->getName (128), expectedName (*chain, j)) << j;
            EXPECT_EQ (dynamic_cast<MidiParam*> (parameters[52 + j])->getParameterID(), "synthFX0" + juce::String (j));
        }
        EXPECT_NE (parameters[52]->getName (128), "synthFX0 0");
        EXPECT_GT (host.told.load(), toldBefore) << "the host was not told that the names changed";
    }
    EXPECT_EQ (host.offMessageThread.load(), 0);

    // The chain changes without a swap: the names stay, and the host is not asked to read them all again.
    pump (200);
    const int toldBefore = host.told;
    chain->sendChangeMessage();
    pump (200);
    EXPECT_EQ (host.told.load(), toldBefore);
    synth->removeListener (&host);
}

#ifdef QUINTARA_SYNTH_VST3_PATH
// Through the built plug-in, as a host loads it: the lanes of slot 0 take the names, units and value texts of what a
// restored project puts there, and take them again when another project swaps the effect.
TEST (SynthRackNames, ThroughTheBuiltPluginTheHostSeesTheSlotsEffectParameterNamesUnitsAndValues)
{
    const auto withGain = viewWith (nativeDescription ("Gain", 43));
    const auto withDelay = viewWith (nativeDescription ("Delay", DelayProcessor::typeNumber));
    EXPECT_NE (withDelay.units.joinIntoString (""), "") << "the delay's handles have units to show";
    EXPECT_NE (withDelay.texts, withGain.texts);

    auto plugin = loadBuiltVst3 (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 72);
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[52]);
    ASSERT_NE (hosted, nullptr);
    const auto id = hosted->getParameterID();

    struct Case
    {
        const SlotView* view;
        const char* prefix;
    };
    for (auto c : {Case{&withGain, "(Gain) "}, Case{&withDelay, "(Delay) "}, Case{&withGain, "(Gain) "}})
    {
        SCOPED_TRACE (c.prefix);
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        const auto restored = withComponentState (hostState, c.view->state);
        plugin->setStateInformation (restored.getData(), (int) restored.getSize());
        EXPECT_TRUE (pumpUntil ([&] { return parameters[52]->getName (128).startsWith (c.prefix); }, 20000))
            << parameters[52]->getName (128);
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (parameters[52 + j]->getName (128), c.view->names[j]) << j;
            EXPECT_EQ (parameters[52 + j]->getLabel(), c.view->units[j]) << j;
            EXPECT_EQ (parameters[52 + j]->getText (0.5f, 128), c.view->texts[j]) << j;
        }
        EXPECT_GT (parameters[52]->getName (128).length(), (int) strlen (c.prefix))
            << "the parameter's own name follows";
        EXPECT_EQ (hosted->getParameterID(), id) << "automation stays on the same id";
    }
}
#endif

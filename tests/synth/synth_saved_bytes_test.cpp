// What hosts keep of the synthesizer: the bytes of its saved state and what it tells a host of each parameter
// (identifier, name, label, steps, default, texts). Projects and automation lanes are matched against both, so
// neither may move when the code behind them is reworked. Each is compared with a copy stored beside this file;
// a deliberate change of format is stored again with QUINTARA_STORE_SAVED_BYTES=1 (and says so in its commit). Such a
// run compares nothing with what was stored before: it counts as skipped.
#include "SynthTestSupport.h"

#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"

using namespace synthtest;

namespace
{
bool storing()
{
    return juce::SystemStats::getEnvironmentVariable ("QUINTARA_STORE_SAVED_BYTES", {}) == "1";
}

juce::File stored (const juce::String& name)
{
    return juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("synth").getChildFile ("data").getChildFile (name);
}

/** The synthesizer moved away from its defaults wherever a parameter's saved form has a branch: host positions
    everywhere, narrowed ranges, modulation depths, and an effect in a chain slot with its level moved. */
std::unique_ptr<QuintaraSynthAP> editedSynth()
{
    auto synth = makeSynth();
    auto gain = nativeDescription ("Gain", 43);
    synth->getEffectsHost()->getPluginRef (0)->loadPlugin (gain, true);
    EXPECT_TRUE (pumpUntil ([&] { return synth->getEffectsHost()->getPlugin (0) != nullptr; }, 10000));

    juce::Random random (2024);
    for (int i = 0; i < QuintaraSynthAP::firstEffectParamIndex; ++i)
        synth->params[i]->setValueNotifyingHost (random.nextFloat());
    for (int i = 0; i < synth->params.size(); i += 5)
    {
        auto* p = synth->params[i];
        const auto& widest = p->getMaxRange();
        p->setRange (widest.start + 0.125f * (widest.end - widest.start), widest.end - 0.25f * (widest.end - widest.start));
        if (auto* value = p->getParam())
            value->setModScalar (i % ParameterValueObject::maxModSlots, 0.375f);
    }
    synth->params[QuintaraSynthAP::firstEffectParamIndex]->setValueNotifyingHost (0.7f);
    // Settled as a host finds it: prepared, played a little, its messages delivered.
    synth->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer m;
    for (int block = 0; block < 8; ++block)
    {
        b.clear();
        synth->processBlock (b, m);
        pump (10);
    }
    return synth;
}

/** One line per parameter: what a host reads of it through the plug-in's parameter interface. */
juce::String parameterListing (juce::AudioProcessor& processor)
{
    juce::StringArray lines;
    const auto& all = processor.getParameters();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* p = all[i];
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        juce::StringArray fields{juce::String (i),
                                 withId != nullptr ? withId->getParameterID() : juce::String ("-"),
                                 p->getName (128),
                                 p->getName (8),
                                 p->getLabel(),
                                 juce::String (p->getNumSteps()),
                                 p->isDiscrete() ? "discrete" : "continuous",
                                 p->isBoolean() ? "boolean" : "-",
                                 p->isAutomatable() ? "automatable" : "-",
                                 p->isMetaParameter() ? "meta" : "-",
                                 juce::String ((int) p->getCategory()),
                                 juce::String (p->getDefaultValue(), 6),
                                 p->getCurrentValueAsText()};
        for (const float position : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f})
        {
            const auto text = p->getText (position, 128);
            fields.add (text);
            fields.add (p->getText (position, 4));
            fields.add (juce::String (p->getValueForText (text), 6));
        }
        lines.add (fields.joinIntoString (" | "));
    }
    return lines.joinIntoString ("\n") + "\n";
}

void compareWithStored (const juce::MemoryBlock& actual, const juce::String& name)
{
    const auto file = stored (name);
    if (storing())
    {
        ASSERT_TRUE (file.replaceWithData (actual.getData(), actual.getSize())) << file.getFullPathName();
        return;
    }
    juce::MemoryBlock expected;
    ASSERT_TRUE (file.loadFileAsData (expected)) << "nothing stored as " << file.getFullPathName();
    EXPECT_EQ (actual, expected) << name << ": " << stateDifference (expected, actual);
}
} // namespace

TEST (SavedBytes, StateStaysAsStored)
{
    // Twice each: a state that differs from one save to the next has nothing to compare.
    {
        auto fresh = makeSynth();
        const auto saved = stateOf (*fresh);
        ASSERT_EQ (saved, stateOf (*fresh)) << stateDifference (saved, stateOf (*fresh));
        compareWithStored (saved, "state_default.bin");
    }
    {
        auto edited = editedSynth();
        const auto saved = stateOf (*edited);
        ASSERT_EQ (saved, stateOf (*edited)) << stateDifference (saved, stateOf (*edited));
        compareWithStored (saved, "state_edited.bin");
    }
    for (const auto& [type, name] : {std::pair<int, const char*>{AutoFilterProcessor::internalType, "state_auto_filter.bin"},
                                     std::pair<int, const char*>{43, "state_gain.bin"}})
    {
        std::unique_ptr<InternalPlugin> effect (createInternalEffect (type));
        ASSERT_NE (effect, nullptr) << name;
        effect->loadsDefaultPreset = false;
        compareWithStored (stateOf (*effect), name);
    }
    if (storing())
        GTEST_SKIP() << "stored anew; run again without QUINTARA_STORE_SAVED_BYTES to compare";
}

TEST (SavedBytes, ParameterNamesAndTextsStayAsStored)
{
    for (const bool edited : {false, true})
    {
        auto synth = edited ? editedSynth() : makeSynth();
        const auto listing = parameterListing (*synth);
        ASSERT_EQ (listing, parameterListing (*synth));
        const auto name = juce::String (edited ? "parameters_edited.txt" : "parameters_default.txt");
        if (storing())
        {
            ASSERT_TRUE (stored (name).replaceWithText (listing));
            continue;
        }
        const auto expected = stored (name).loadFileAsString();
        ASSERT_TRUE (expected.isNotEmpty()) << "nothing stored as " << name;
        const auto a = juce::StringArray::fromLines (expected), b = juce::StringArray::fromLines (listing);
        ASSERT_EQ (a.size(), b.size()) << name;
        for (int i = 0; i < a.size(); ++i)
            EXPECT_EQ (a[i], b[i]) << name << " line " << i;
    }
    if (storing())
        GTEST_SKIP() << "stored anew; run again without QUINTARA_STORE_SAVED_BYTES to compare";
}

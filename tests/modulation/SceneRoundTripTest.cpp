/*
 * Checks that a modulator survives being saved to a scene and loaded again. One test body runs for
 * each SceneCase in the table at the end, and the case supplies the functions that build the
 * modulator, list its parameters and change fields outside that list. The body moves an original
 * off its defaults, saves it to a ValueTree, loads that tree into a second instance from the same
 * factory, then compares parameters and rendered blocks. Saving has to come after the last change,
 * or the two would differ for reasons that have nothing to do with the scene.
 */
#include "ModTestSupport.h"
#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"

using namespace quintara::test;

namespace
{
struct SceneCase
{
    const char* name;
    // Has to return a new object on each call: the test calls it twice and hands each result to an
    // AutoMod::Ptr, which owns it from then on.
    std::function<AutoMod*()> make;
    std::function<juce::Array<MidiParam*> (AutoMod&)> params;
    // May be empty, as in the "Meta" case. The test checks it first, because calling an empty
    // std::function throws.
    std::function<void (AutoMod&)> tweakFields;
};

template <typename T>
T& as (AutoMod& m)
{
    // The reference form throws std::bad_cast on a mismatch, so a case whose functions name the
    // wrong type fails instead of reading foreign memory.
    return dynamic_cast<T&> (m);
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in SceneCase's
// namespace.
void PrintTo (const SceneCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class SceneRoundTrip : public ModulatorTest, public ::testing::WithParamInterface<SceneCase>
{
};

TEST_P (SceneRoundTrip, AFreshInstanceLoadedFromTheSceneRendersTheSame)
{
    const auto& c = GetParam();
    AutoMod::Ptr original (c.make());

    // Move every parameter away from its default, each to a different place.
    float position = 0.23f;
    for (auto* p : c.params (*original))
    {
        p->setValue (position);
        // Wraps so that the position stays a valid 0..1 value: 0.23, 0.40, 0.57, 0.74, 0.91, then
        // 1.08 becomes 0.08. The eight ADSR parameters still get eight different places.
        position = std::fmod (position + 0.17f, 1.0f);
    }
    original->syncParam.setValue (0.0f); // a synced phase would hide a wrong rate
    if (c.tweakFields)
        c.tweakFields (*original);

    // The moved parameters reach the generator on the message thread, as they do for the user.
    if (auto* lfo = dynamic_cast<WaveGenMod*> (original.get()))
    {
        ASSERT_TRUE (pumpUntil ([lfo] { return lfo->generator->skew.load() == lfo->skewParam.getParamValue() / 100.0f
                                               && lfo->generator->volume == juce::jlimit (0.0f, 1.0f, lfo->ampParam.getParamValue() / 100.0f); }))
            << lfo->generator->skew.load() << " " << lfo->skewParam.getParamValue() << " " << lfo->generator->volume << " " << lfo->ampParam.getParamValue();
    }

    juce::ValueTree tree ("mod0");
    original->saveScene (tree);

    AutoMod::Ptr restored (c.make());
    restored->loadScene (tree);
    waitForTables ({original.get(), restored.get()});
    if (auto* lfo = dynamic_cast<WaveGenMod*> (original.get()))
    {
        auto* other = dynamic_cast<WaveGenMod*> (restored.get());
        EXPECT_EQ (lfo->generator->getValueAt (0.7f), other->generator->getValueAt (0.7f));
        EXPECT_EQ (lfo->generator->getValueAt (4.0f), other->generator->getValueAt (4.0f));
    }

    auto params = c.params (*original);
    auto restoredParams = c.params (*restored);
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (params[i]->getValue(), restoredParams[i]->getValue(), 1e-5f) << params[i]->getName (64);

    for (float level : {0.8f, 0.0f})
    {
        // Both sides get new states for each level, so they start from the same point. The
        // modulators themselves are shared by the two levels.
        auto a = makeState (0, level), b = makeState (0, level);
        for (int block = 0; block < 8; ++block)
        {
            const auto outA = run (*original, a, 300);
            const auto outB = run (*restored, b, 300);
            // Exact equality, although the host positions above may differ by 1e-5: the same
            // values have to reach the rendering.
            ASSERT_EQ (outA, outB) << "block " << block << " at level " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    EveryType, SceneRoundTrip,
    ::testing::Values (SceneCase{"LFO", [] { return (AutoMod*) new WaveGenMod(); },
                                 [] (AutoMod& m)
                                 {
                                     auto& l = as<WaveGenMod> (m);
                                     return juce::Array<MidiParam*>{&l.freqParam,  &l.ampParam,  &l.offsetParam,
                                                                    &l.phaseParam, &l.skewParam, &l.rangeParam};
                                 },
                                 [] (AutoMod& m)
                                 {
                                     auto& l = as<WaveGenMod> (m);
                                     // The skew belongs to "Skew", which the loop above moved.
                                     l.generator->waveType = 3;
                                 }},
                       SceneCase{"ADSR", [] { return (AutoMod*) new ADSRMod(); },
                                 [] (AutoMod& m)
                                 {
                                     auto& e = as<ADSRMod> (m);
                                     return juce::Array<MidiParam*>{
                                         &e.attackParam,      &e.decayParam,      &e.sustainParam,      &e.releaseParam,
                                         &e.attackSlopeParam, &e.decaySlopeParam, &e.releaseSlopeParam, &e.rangeParam};
                                 },
                                 [] (AutoMod& m)
                                 {
                                     auto& e = as<ADSRMod> (m);
                                     // A plain field, not a MidiParam, so the loop over the
                                     // parameters can't move it.
                                     e.triggerLevel = 0.3f;
                                     e.refreshAllParams();
                                 }},
                       SceneCase{"Meta",
                                 [] { return (AutoMod*) new MetaMod(); },
                                 [] (AutoMod& m)
                                 {
                                     auto& e = as<MetaMod> (m);
                                     return juce::Array<MidiParam*>{&e.metaParam, &e.rangeParam};
                                 },
                                 {}},
                       SceneCase{"EnvFollower", [] { return (AutoMod*) new EnvFollMod(); },
                                 [] (AutoMod& m)
                                 {
                                     auto& e = as<EnvFollMod> (m);
                                     return juce::Array<MidiParam*>{&e.attackParam,      &e.releaseParam,
                                                                    &e.attackSlopeParam, &e.releaseSlopeParam,
                                                                    &e.holdParam,        &e.rangeParam};
                                 },
                                 [] (AutoMod& m) { as<EnvFollMod> (m).setEnvRange (-42.0f, -6.0f); }}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

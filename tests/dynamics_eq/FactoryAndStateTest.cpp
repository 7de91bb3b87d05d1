// The dynamics and equaliser effects as the factory builds them, and their state in the host's project.
#include "DynamicsTestSupport.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/MultiBandEQ.h"
#include "effects/dynamics_eq/ParaEQ.h"
#include "host/pluginManager.h"
#include "shared/NativeEffects.h"

#include <random>

using namespace quintara::test;

namespace
{
// One row per effect: the type number given to the factory, the processor's name and the length of
// its parameter list.
struct Expected
{
    int type;
    const char* name;
    int numParams;
};

// The build, round-trip and random-bytes tests all loop over this table, so a new row is covered
// by the three of them at once.
constexpr Expected effects[] = {{40, "Compressor", 20},
                                {6, "Varnis EQ", 32},
                                {1, "Envelope Follower", 8},
                                {5, "Multi Band EQ", 7},
                                {3, "Multiband Compressor", 24},
                                {16, "Limiter", 3}};

// The saved bytes must be a bare ValueTree stream for this to work. Bytes that can't be parsed
// give an invalid tree, whose missing properties read as 0 when cast to int; the properties
// checked below are therefore compared with values other than 0.
juce::ValueTree treeOf (const juce::MemoryBlock& m)
{
    return juce::ValueTree::readFromData (m.getData(), m.getSize());
}
} // namespace

TEST (DynamicsFactory, BuildsEachEffectWithItsNameTypeAndParameters)
{
    for (const auto& expected : effects)
    {
        EffectUnderTest e (expected.type);
        // ASSERT leaves the whole test, because the following lines dereference the effect. Later
        // rows are not run then.
        ASSERT_NE (e.effect, nullptr) << expected.type;
        EXPECT_EQ (e.effect->getName(), expected.name);
        EXPECT_EQ (e.effect->pluginType, expected.type);
        EXPECT_EQ (e.effect->getNumParams(), expected.numParams) << expected.name;
        // Registered with the host once, although the constructor and the factory both register.
        EXPECT_EQ (e.effect->getParameters().size(), expected.numParams) << expected.name;
        EXPECT_FALSE (e.effect->isMaster);
        EXPECT_TRUE (e.effect->hasEditor());

        juce::PluginDescription description;
        e.effect->fillInPluginDescription (description);
        EXPECT_EQ (description.uniqueId, expected.type);

        // Each editor opens at a size of its own (their classes and layouts are tested in tests/dynamics_eq_ui).
        std::unique_ptr<juce::Component> ui (e.effect->createNativeUI());
        // The editor is declared after e, so it is destroyed first and doesn't outlive the
        // processor that made it.
        ASSERT_NE (ui, nullptr);
        EXPECT_FALSE (ui->getBounds().isEmpty()) << expected.name;
    }
}

TEST (DynamicsFactory, PickerLabelsFindTheEffectsAgain)
{
    // A chain slot saves the identifier of the processor's own description and finds the effect again by it:
    // through the picker's entry, whose label is the processor's name. (A chain saved by a build that named
    // the Multi Band EQ "MultiBand EQ" is found by its type number, tests/shared.)
    juce::SharedResourcePointer<MySharedData> shared;
    for (int type : {5, 6, 16, 40})
    {
        EffectUnderTest e (type);
        juce::PluginDescription own;
        e.effect->fillInPluginDescription (own);
        // The lookup starts from the processor's own description, but the result is the picker's
        // entry, which is why its number and category are checked afterwards.
        auto found = findPluginForIdentifier (shared->knownPluginList, own.createIdentifierString());
        ASSERT_NE (found, nullptr) << type;
        EXPECT_EQ (found->uniqueId, type);
        EXPECT_EQ (found->category, "Native");
    }
}

TEST (DynamicsFactory, ParameterNamesAndIdentifiersInOrder)
{
    EffectUnderTest compressor (40);
    // The array position is the parameter index. Tests and hosts address parameters by that index,
    // so inserting one in the middle shifts every later entry.
    const char* compressorIds[] = {"intPlugEnabled", "Mix", "PreGain", "Threshold", "Ratio", "Attack", "Release",
                                   "Knee", "Lookahead", "PostGain", "AutoMakeup", "Sidechain", "MidSideMode",
                                   "StereoLink", "AutoRelease", "UsePeak", "SoftClip", "Saturation",
                                   "TanHSaturation", "EnableEQ"};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (compressor.param (i).getId().toString(), compressorIds[i]) << i;
    // The visible name may be shorter than the identifier: index 2 is PreGain but shows Pre.
    EXPECT_EQ (compressor.param (2).getName (100), "Pre");
    EXPECT_EQ (compressor.param (9).getName (100), "Post");
    EXPECT_EQ (compressor.param (15).getName (100), "Peak");
    // The starting value and the default are two different things here: the compressor starts at
    // -15, while its default is -12. getDefaultValue is normalised, so the next line converts it
    // to a plain value first.
    EXPECT_NEAR (compressor.param (3).getParamValue(), -15.0f, 1.0e-4f);
    EXPECT_NEAR (compressor.param (3).getNormalisableRange().convertFrom0to1 (compressor.param (3).getDefaultValue()), -12.0f, 1.0e-3f);
    // The value at the middle of the range pins the skew of the control, which checking the end
    // points would miss.
    EXPECT_NEAR (compressor.param (6).getNormalisableRange().convertFrom0to1 (0.5f), 500.0f, 0.5f);
    EXPECT_NEAR (compressor.param (9).getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);
    EXPECT_FALSE (compressor.param (16).isEnabled());
    auto* detector = &dynamic_cast<CompressorProcessor&> (*compressor.effect).detectorEQ;
    // The last parameter is no copy: it is the detector equaliser's own switch, so moving either
    // one moves both.
    EXPECT_EQ (compressor.param (19).getParam(), detector->enabledParam.getParam());

    EffectUnderTest eq (6);
    EXPECT_EQ (eq.param (0).getName (100), "Mix");
    EXPECT_EQ (eq.param (1).getName (100), "Post Gain");
    // Two global parameters come first, then frequency, gain and Q for each of ten bands. Counting
    // bands from 0, the frequency of band b sits at 2 + 3 * b: "Freq 3" is band 2, index 8, and "Q
    // 10" is 2 + 27 + 2 = 31, the last of 32.
    EXPECT_EQ (eq.param (8).getName (100), "Freq 3");
    EXPECT_EQ (eq.param (9).getName (100), "Gain 3");
    EXPECT_EQ (eq.param (31).getName (100), "Q 10");
    // The start frequencies don't rise with the band number: the fifth band starts at 800 Hz,
    // between the second and the third.
    const float startHz[] = {94.4f, 429.0f, 1452.2f, 4940.2f, 800.0f};
    for (int band = 0; band < 5; ++band)
        EXPECT_NEAR (eq.param (VarnisEQAP::freqIndexOf (band)).getParamValue(), startHz[band], 0.5f) << band;

    EffectUnderTest follower (1);
    const char* followerNames[] = {"Mode", "Threshold", "A", "D", "S", "R", "A Slope", "R Slope"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (follower.param (i).getName (100), followerNames[i]) << i;
    EXPECT_EQ (follower.effect->enabledParam.getParamValue(), 0.0f); // starts switched off

    EffectUnderTest bands (5);
    EXPECT_EQ (bands.param (0).getParam(), bands.effect->mixParam.getParam());
    // These two crossovers are also what MultiBandEQTest.cpp passes to treeDb for its untouched
    // start, so a change here must be made there too.
    EXPECT_NEAR (bands.param (5).getParamValue(), 200.0f, 0.01f);
    EXPECT_NEAR (bands.param (6).getParamValue(), 8000.0f, 0.5f);
    EXPECT_NEAR (bands.param (1).getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);
}

TEST (DynamicsState, EachEffectSurvivesARoundTripByteForByte)
{
    for (const auto& expected : effects)
    {
        EffectUnderTest a (expected.type);
        // Every parameter away from where it starts (on positions a float holds exactly), then the scene values
        // the editors set.
        juce::Random random (expected.type);
        // Seeding with the type makes each run repeat the same positions. nextInt (62) gives 0 to
        // 61, so positions run from 1/64 to 62/64 and never touch the ends of a range. Index 0
        // keeps its start value; it is a different control per effect, such as Mix or Mode.
        for (int i = 0; i < a.effect->getNumParams(); ++i)
            if (i != 0)
                a.param (i).setValueNotifyingHost ((float) (1 + random.nextInt (62)) / 64.0f);
        // The pointer cast gives null for the other effects, which skip this block. Mode and
        // filter types are not among the parameters moved above, so they are set directly.
        if (auto* compressor = dynamic_cast<CompressorProcessor*> (a.effect.get()))
        {
            compressor->setMode (CompressorProcessor::ExpandDown);
            compressor->sideCompBy = 1;
            compressor->detectorEQ.bands[3]->filterType = 1;
            // Writing filterType only stores the number; the band's filter is rebuilt by this
            // separate call.
            compressor->detectorEQ.rebuildFilter (3);
            // A known value, so that the restored detector can be checked against 3000 Hz below.
            compressor->detectorEQ.params[VarnisEQAP::freqIndexOf (2)]->setParamValue (3000.0f);
        }
        if (auto* eq = dynamic_cast<VarnisEQAP*> (a.effect.get()))
        {
            eq->bands[3]->filterType = 2;
            eq->bands[3]->numStages = 4;
            eq->rebuildFilter (3);
            eq->bands[6]->inUse = true;
            eq->bands[6]->enabled = true;
            eq->bands[6]->rightEnabled = false;
        }
        // Besides running the new settings, this checks through render that they give finite
        // output.
        a.settle (2048);
        const auto saved = a.state();

        EffectUnderTest b (expected.type);
        // restore waits until the state was applied. Reading b earlier could still show its start
        // settings.
        restore (b, saved);
        // Comparing bytes also catches a changed property order or a rounded float. The loop after
        // it compares value by value, so a failure names the parameter index.
        EXPECT_EQ (b.state(), saved) << expected.name;
        for (int i = 0; i < a.effect->getNumParams(); ++i)
            EXPECT_EQ (b.param (i).getParamValue(), a.param (i).getParamValue()) << expected.name << " " << i;

        auto tree = treeOf (saved);
        if (expected.type == 40)
        {
            // The property names are part of the saved format, so they are read from the bytes of
            // a, while the live fields are read from b.
            EXPECT_EQ ((int) tree.getProperty ("compressorMode"), (int) CompressorProcessor::ExpandDown);
            EXPECT_EQ ((int) tree.getProperty ("filterType3"), 1);
            auto& detector = dynamic_cast<CompressorProcessor&> (*b.effect).detectorEQ;
            EXPECT_EQ (dynamic_cast<CompressorProcessor&> (*b.effect).mode.load(), CompressorProcessor::ExpandDown);
            EXPECT_EQ (detector.bands[3]->filterType.load(), 1);
            // The detector's bands keep their settings too.
            EXPECT_NEAR (detector.params[VarnisEQAP::freqIndexOf (2)]->getParamValue(), 3000.0f, 0.5f);
        }
        if (expected.type == 6)
        {
            EXPECT_EQ ((int) tree.getProperty ("filterType3"), 2);
            auto& eq = dynamic_cast<VarnisEQAP&> (*b.effect);
            EXPECT_EQ (eq.bands[3]->numStages.load(), 4);
            EXPECT_TRUE (eq.bands[6]->inUse.load());
            EXPECT_FALSE (eq.bands[6]->rightEnabled.load());
        }
    }
}

TEST (DynamicsState, RandomBytesLeaveAWorkingInstance)
{
    // A fixed seed, so a failing attempt comes back on the next run.
    std::mt19937 generator (29);
    for (const auto& expected : effects)
        for (int attempt = 0; attempt < 6; ++attempt)
        {
            EffectUnderTest e (expected.type);
            // From 1 to 600 bytes, never empty. Even attempts replace this noise below, but the
            // generator has still advanced.
            juce::MemoryBlock junk ((size_t) (1 + generator() % 600));
            for (size_t i = 0; i < junk.getSize(); ++i)
                junk[i] = (char) (generator() & 0xff);
            // Half the attempts a valid state with some bytes flipped, half plain noise.
            if (attempt % 2 == 0)
            {
                junk = e.state();
                // Up to eight bytes change: a position can be drawn twice, or receive the value it
                // already had.
                for (int k = 0; k < 8; ++k)
                    junk[(size_t) (generator() % junk.getSize())] = (char) (generator() & 0xff);
            }
            e.effect->setStateInformation (junk.getData(), (int) junk.getSize());
            // The restore has to finish even when the bytes are refused; otherwise this wait
            // fails.
            EXPECT_TRUE (processUntilRestored (*e.effect, e.block));

            const auto output = e.render (makeSine (2, 4096, 440.0, e.rate, 0.5f));
            // render has already made this check, but only here does the message name the effect.
            EXPECT_TRUE (isCleanAudio (output)) << expected.name;
            EXPECT_GT (e.state().getSize(), 0u);
        }
}

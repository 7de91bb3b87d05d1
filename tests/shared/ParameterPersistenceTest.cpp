/*
 * Checks what a MidiParam writes to a ValueTree and what it takes back. The usual path is to set
 * up a parameter, call saveScene, load the tree into a second parameter and compare the two; other
 * tests write the tree by hand to reach states that saving would not give. A scene holds one child
 * per parameter, named after it, with the value in range units rather than as a 0 to 1 position.
 * Inversion is kept apart, in the settings, so a scene has to give the same sound whichever way
 * the receiving handle is turned.
 */
#include <gtest/gtest.h>

#include "shared/ParameterReferencer.h"
#include "shared/ParamTestProcessor.h"

using namespace quintara::test;

namespace
{
using Range = juce::NormalisableRange<float>;

// One row of the round trip table. The position is a handle position from 0 to 1, not a value in
// the range.
struct ParamShape
{
    const char* name;
    Range range;
    bool inverted;
    int beat;  // 0: none
    int scale; // 1: none
    bool narrowed;
    float position;
};

// Builds the parameter without applying narrowed or position. The caller sets those on the saved
// parameter, and the loaded one has to get them from the scene. Quantisation properties are given
// before the index that selects a step or scale.
std::unique_ptr<MidiParam> makeParam (const ParamShape& s)
{
    auto p = std::make_unique<MidiParam> (s.name, s.range);
    p->setInverted (s.inverted);
    if (s.beat != 0)
    {
        p->setQProps (Beat, Range (0.015625f, 4.0f), 0, false);
        p->setBeatQuant (s.beat);
    }
    if (s.scale != MusicalScales::off)
    {
        p->setQProps (Pitch, Range (-24.0f, 24.0f), 0, true);
        p->setPitchQuant (s.scale);
    }
    return p;
}

TEST (ParameterPersistence, SceneRoundTripRestoresIdenticalValues)
{
    const ParamShape shapes[] = {
        {"Linear", Range (0.0f, 100.0f), false, 0, 1, false, 0.37f},
        {"Inverted", Range (0.0f, 100.0f), true, 0, 1, false, 0.25f},
        {"Skewed", Range (20.0f, 20000.0f, 0.0f, 0.3f), false, 0, 1, false, 0.61f},
        {"SkewInv", Range (20.0f, 20000.0f, 0.0f, 0.3f), true, 0, 1, true, 0.4f},
        {"Stepped", Range (-12.0f, 12.0f, 1.0f), false, 0, 1, true, 0.7f},
        {"Beat", Range (0.0f, 1.0f), false, BeatQuantizations::common, 1, false, 0.3f},
        {"Pitch", Range (0.0f, 1.0f), true, 0, MusicalScales::minor, false, 0.55f},
        {"Bipolar", Range (-1.0f, 1.0f), false, 0, 1, true, 0.9f},
        {"Whole", Range (0.0f, 37.0f), true, BeatQuantizations::allInts, 1, false, 0.41f},
    };

    for (const auto& shape : shapes)
    {
        auto saved = makeParam (shape);
        if (shape.narrowed)
        {
            const auto& r = saved->getMaxRange();
            // Cuts a tenth off the bottom and a fifth off the top, so Bipolar goes from -1..1 to
            // -0.8..0.6. This comes before updateValue, so the position is applied to the narrowed
            // range.
            saved->setRange (r.start + (r.end - r.start) * 0.1f, r.end - (r.end - r.start) * 0.2f);
        }
        saved->updateValue (shape.position, true, 0);
        saved->getParam()->setModScalar (1, 0.5f);

        juce::ValueTree scene ("scene");
        saved->saveScene (scene);

        // Through the binary form a host stores.
        juce::MemoryOutputStream out;
        scene.writeToStream (out);
        const auto restored = juce::ValueTree::readFromData (out.getData(), out.getDataSize());

        // Starts on the full range, so a matching narrow range afterwards must have come from the
        // scene.
        auto loaded = makeParam ({shape.name, shape.range, shape.inverted, shape.beat, shape.scale, false, 0.0f});
        loaded->loadScene (restored);

        EXPECT_FLOAT_EQ (loaded->getParamValue(), saved->getParamValue()) << shape.name;
        EXPECT_FLOAT_EQ (loaded->getValue(), saved->getValue()) << shape.name;
        EXPECT_EQ (loaded->getCurrentRange().start, saved->getCurrentRange().start) << shape.name;
        EXPECT_EQ (loaded->getCurrentRange().end, saved->getCurrentRange().end) << shape.name;
        EXPECT_EQ (loaded->getParam()->getBeatQuant(), saved->getParam()->getBeatQuant()) << shape.name;
        EXPECT_EQ (loaded->getParam()->getPitchQuant(), saved->getParam()->getPitchQuant()) << shape.name;
        EXPECT_EQ (loaded->getUnits(), saved->getUnits()) << shape.name;
        EXPECT_FLOAT_EQ (loaded->getParam()->getModScalar (1), 0.5f) << shape.name;

        // Saving the restored parameter gives the same scene.
        juce::ValueTree again ("scene");
        loaded->saveScene (again);
        // Comparing whole trees also catches a property that was lost or added on the way and that
        // the checks above do not read.
        EXPECT_TRUE (again.isEquivalentTo (restored)) << shape.name;
    }
}

TEST (ParameterPersistence, SceneKeysAndLayout)
{
    MidiParam p ("Dry-Wet Mix!", Range (0.0f, 10.0f));
    p.getParam()->setModScalar (0, 0.5f);
    p.getParam()->setModScalar (2, -0.25f);
    p.updateValue (0.3f, true, 0);

    juce::ValueTree scene ("scene");
    p.saveScene (scene);
    // The child's name is the parameter's name without spaces and punctuation, which would not do
    // in a tree identifier.
    const auto child = scene.getChildWithName ("DryWetMix");
    ASSERT_TRUE (child.isValid());
    EXPECT_FALSE (child.hasProperty ("UnQ_Prop_CurrentRange_min")); // ranges at their widest are not written
    // No quantisation is 0 for beats but 1 for pitch, and both are written even when nothing was
    // chosen.
    EXPECT_EQ ((int) child["QIndex"], 0);
    EXPECT_EQ ((int) child["pitch_QIndex"], 1);
    // Position 0.3 on a range of 0 to 10 is saved as 3.0.
    EXPECT_DOUBLE_EQ ((double) child["value"], 3.0);
    EXPECT_TRUE (child.getChildWithName ("Automator").isValid());

    const auto* depths = child["mod_scalars"].getArray();
    ASSERT_NE (depths, nullptr);
    ASSERT_EQ (depths->size(), 8);
    // All eight depths are written by position, with 0 for those not set, so index 2 stays index 2
    // after loading.
    const double expected[] = {0.5, 0, -0.25, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ ((double) (*depths)[i], expected[i]);
}

TEST (ParameterPersistence, ARangeWidenedAgainLeavesNoStaleKey)
{
    MidiParam p ("P", Range (0.0f, 10.0f));
    juce::ValueTree scene ("scene");
    p.setRange (2.0f, 8.0f);
    p.saveScene (scene);
    EXPECT_TRUE (scene.getChild (0).hasProperty ("UnQ_Prop_CurrentRange_min"));

    p.setRange (0.0f, 10.0f);
    // This save reuses the child from the first one, so the two range keys have to be removed, not
    // just left unwritten. Otherwise the old 2 to 8 would come back on the next load.
    p.saveScene (scene);
    EXPECT_FALSE (scene.getChild (0).hasProperty ("UnQ_Prop_CurrentRange_min"));
    EXPECT_FALSE (scene.getChild (0).hasProperty ("UnQ_Prop_CurrentRange_max"));

    MidiParam fresh ("P", Range (0.0f, 10.0f));
    // Narrowed beforehand to show that missing range keys widen the range to its full extent
    // instead of leaving it as it was.
    fresh.setRange (3.0f, 4.0f);
    fresh.loadScene (scene);
    EXPECT_EQ (fresh.getCurrentRange().start, 0.0f);
    EXPECT_EQ (fresh.getCurrentRange().end, 10.0f);
}

TEST (ParameterPersistence, AParameterMissingFromASceneReturnsToItsDefault)
{
    // The default is given in range units, so it has to come back as 1000 with the handle turned
    // either way.
    for (bool inverted : {false, true})
    {
        MidiParam p ("Cutoff", Range (20.0f, 20000.0f, 0.0f, 0.3f));
        p.setInverted (inverted);
        p.setDefaultValue (1000.0f, false);
        p.getParam()->setModScalar (0, 0.75f);
        // Moves the value well away from the default, so that the return to it is visible.
        p.setParamValue (5000.0f);

        juce::ValueTree scene ("scene");
        p.loadScene (scene);
        EXPECT_NEAR (p.getParamValue(), 1000.0f, 0.5f) << inverted;
        EXPECT_TRUE (scene.getChildWithName ("Cutoff").isValid()); // an empty child was added
        EXPECT_FLOAT_EQ (p.getParam()->getModScalar (0), 0.75f);   // depths are kept
    }
}

TEST (ParameterPersistence, AnInvertedValueIsSavedAsItPlaysAndComesBackSoWhicheverWayTheHandleIsTurned)
{
    MidiParam p ("P", Range (0.0f, 100.0f));
    p.setInverted (true);
    // setValue takes the handle position. Inverted, 0.25 becomes 1 - 0.25 = 0.75 of the range,
    // which is 75.
    p.setValue (0.25f);
    EXPECT_FLOAT_EQ (p.getParamValue(), 75.0f);
    juce::ValueTree scene ("scene");
    p.saveScene (scene);
    EXPECT_DOUBLE_EQ ((double) scene.getChild (0)["value"], 75.0);

    // Inversion lives in the machine's settings: the instance a project is restored into may have
    // it either way.
    for (bool inverted : {true, false})
    {
        MidiParam loaded ("P", Range (0.0f, 100.0f));
        loaded.setInverted (inverted);
        // Starts away from 75, so the value checked below must come from the scene.
        loaded.setParamValue (10.0f);
        loaded.loadScene (scene);
        EXPECT_FLOAT_EQ (loaded.getParamValue(), 75.0f) << inverted;
        // The value is 75 both times and the position follows the handle: 0.25 when inverted, 0.75
        // when not.
        EXPECT_FLOAT_EQ (loaded.getValue(), inverted ? 0.25f : 0.75f) << inverted;
        juce::ValueTree again ("scene");
        loaded.saveScene (again);
        EXPECT_TRUE (again.isEquivalentTo (scene)) << inverted;
    }
}

TEST (ParameterPersistence, TheBaseKeyIsSavedWhenOneWasChosen)
{
    // Both parameters get the same scale and pitch range, so the key is the one pitch setting that
    // the scene has to carry across.
    auto pitched = []
    {
        auto p = std::make_unique<MidiParam> ("Tone", Range (-24.0f, 24.0f));
        p->setQProps (Pitch, Range (-24.0f, 24.0f), 0, true);
        p->setPitchQuant (MusicalScales::major);
        return p;
    };

    auto saved = pitched();
    saved->setQKey (4);
    saved->setParamValue (3.0f);
    juce::ValueTree scene ("scene");
    saved->saveScene (scene);
    EXPECT_EQ ((int) scene.getChild (0)["pitch_QKey"], 4);

    auto loaded = pitched();
    loaded->loadScene (scene);
    EXPECT_EQ (loaded->getParam()->getQProps (Pitch).qKey, 4);
    EXPECT_EQ (loaded->getParamValue(), saved->getParamValue());

    // Back on C the key is left out, as in every state written before it was kept; such a state
    // puts the key back on C, and a key no scale has is ignored.
    saved->setQKey (0);
    saved->saveScene (scene);
    EXPECT_FALSE (scene.getChild (0).hasProperty ("pitch_QKey"));
    loaded->loadScene (scene);
    EXPECT_EQ (loaded->getParam()->getQProps (Pitch).qKey, 0);

    // A key other than 0 shows that a damaged key is ignored rather than reset to C. The values 12
    // and -1 lie just outside the keys 0 to 11.
    loaded->setQKey (7);
    for (int damaged : {12, -1})
    {
        scene.getChild (0).setProperty ("pitch_QKey", damaged, nullptr);
        loaded->loadScene (scene);
        EXPECT_EQ (loaded->getParam()->getQProps (Pitch).qKey, 7) << damaged;
    }
}

TEST (ParameterPersistence, MixAndPanComeBackOnTheirPresentRanges)
{
    // These two names get special treatment: although built on 0..1 and -1..1, the parameters end
    // up on 0..100 and -100..100 once loaded.
    MidiParam mix ("Wet mIx", Range (0.0f, 1.0f));
    mix.setUnits ("%");
    mix.setQProps (Beat, Range (0.015625f, 4.0f), 0, false);
    MidiParam pan ("pan", Range (-1.0f, 1.0f));

    juce::ValueTree scene ("scene");
    auto mixChild = scene.getOrCreateChildWithName ("WetmIx", nullptr);
    // 40 does not fit the range given to the constructor, so it can only come back unchanged on
    // the wider one.
    mixChild.setProperty ("value", 40.0, nullptr);
    // The stored beat index and the upper limit of 0.5 are both dropped for the mix: it loads with
    // beat index 0 and its full range.
    mixChild.setProperty ("QIndex", 3, nullptr);
    mixChild.setProperty ("UnQ_Prop_CurrentRange_max", 0.5, nullptr);
    scene.getOrCreateChildWithName ("pan", nullptr).setProperty ("value", -50.0, nullptr);

    mix.loadScene (scene);
    pan.loadScene (scene);
    EXPECT_EQ (mix.getMaxRange().end, 100.0f);
    EXPECT_EQ (mix.getCurrentRange().end, 100.0f);
    EXPECT_EQ (mix.getParam()->getBeatQuant(), 0);
    EXPECT_FLOAT_EQ (mix.getParamValue(), 40.0f);
    EXPECT_EQ (pan.getMaxRange().start, -100.0f);
    EXPECT_FLOAT_EQ (pan.getParamValue(), -50.0f);
}

TEST (ParameterPersistence, MetaParametersAndStoppingLoadersIgnoreScenes)
{
    MidiParam meta ("Meta", Range (0.0f, 1.0f));
    meta.isMeta = true;
    meta.updateValue (0.5f, true, 0);
    juce::ValueTree scene ("scene");
    meta.loadScene (scene);
    EXPECT_FLOAT_EQ (meta.getParamValue(), 0.5f);
    // A meta parameter leaves the tree untouched, whereas an ordinary one adds an empty child when
    // its own is missing.
    EXPECT_EQ (scene.getNumChildren(), 0);

    MidiParam p ("P", Range (0.0f, 1.0f));
    p.updateValue (0.5f, true, 0);
    juce::Thread::launch (
        [&]
        {
            // The exit flag is raised on the loading thread itself before the load begins, so
            // loadScene finds it set from the start and leaves the value alone.
            juce::Thread::getCurrentThread()->signalThreadShouldExit();
            p.loadScene (scene);
        });
    juce::Thread::sleep (50);
    EXPECT_FLOAT_EQ (p.getParamValue(), 0.5f);
}

TEST (ParameterPersistence, SettingsKeepInversionMapAndMachineWideScenes)
{
    MidiParam plain ("Plain", Range (0.0f, 1.0f));
    plain.setInverted (true);
    juce::ValueTree settings ("settings");
    plain.saveSettings (settings);
    const auto node = settings.getChildWithName ("Plain");
    // In the default save mode the settings hold the inversion and no scene, so the value is not
    // shared across the machine.
    EXPECT_EQ (node.getNumProperties(), 1);
    EXPECT_TRUE ((bool) node["inverted"]);
    EXPECT_EQ (node.getNumChildren(), 0);

    MidiParam machineWide ("Wide", Range (0.0f, 10.0f));
    // Mode 1 also stores a scene inside the parameter's settings node. That scene has its own
    // child named after the parameter, hence the lookup of Wide within Wide.
    machineWide.saveMode = 1;
    machineWide.setParamValue (7.0f);
    machineWide.saveSettings (settings);
    EXPECT_DOUBLE_EQ ((double) settings.getChildWithName ("Wide").getChildWithName ("Wide")["value"], 7.0);

    MidiParam restored ("Wide", Range (0.0f, 10.0f));
    // The receiving parameter is put in the same mode before loading, so that the stored scene
    // applies to it as well.
    restored.saveMode = 1;
    restored.loadSettings (settings);
    EXPECT_FLOAT_EQ (restored.getParamValue(), 7.0f);
    EXPECT_FALSE (restored.isInverted());
}

TEST (ParameterPersistence, BadScenesLeaveEveryParameterValid)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    using Setter = std::function<void (juce::ValueTree&)>;
    // Each row pairs a label for failure messages with a function that damages the parameter's
    // child in one particular way.
    const std::pair<const char*, Setter> corruptions[] = {
        {"nan value", [=] (juce::ValueTree& c) { c.setProperty ("value", nan, nullptr); }},
        {"infinite value", [=] (juce::ValueTree& c) { c.setProperty ("value", -inf, nullptr); }},
        {"huge value", [] (juce::ValueTree& c) { c.setProperty ("value", 1e30, nullptr); }},
        {"text value", [] (juce::ValueTree& c) { c.setProperty ("value", "loud", nullptr); }},
        {"array value",
         [] (juce::ValueTree& c) {
             c.setProperty ("value", juce::Array<juce::var>{1, 2}, nullptr);
         }},
        {"inverted range",
         [] (juce::ValueTree& c)
         {
             // The value here is a good one, so the row tests the range keys alone: a minimum of 9
             // above a maximum of 1.
             c.setProperty ("value", 5.0, nullptr);
             c.setProperty ("UnQ_Prop_CurrentRange_min", 9.0, nullptr);
             c.setProperty ("UnQ_Prop_CurrentRange_max", 1.0, nullptr);
         }},
        {"range outside",
         [=] (juce::ValueTree& c)
         {
             c.setProperty ("value", 5.0, nullptr);
             c.setProperty ("UnQ_Prop_CurrentRange_min", -1e9, nullptr);
             c.setProperty ("UnQ_Prop_CurrentRange_max", nan, nullptr);
             c.setProperty ("Beat_Prop_CurrentRange_min", inf, nullptr);
         }},
        {"wild quantisation",
         [] (juce::ValueTree& c)
         {
             c.setProperty ("value", 5.0, nullptr);
             c.setProperty ("QIndex", 9999, nullptr);
             c.setProperty ("pitch_QIndex", -7, nullptr);
             c.setProperty ("units", juce::var(), nullptr);
         }},
        {"bad depths",
         [=] (juce::ValueTree& c)
         {
             c.setProperty ("value", 5.0, nullptr);
             juce::Array<juce::var> depths;
             // Far more entries than the eight a save writes, alternating between NaN and text, so
             // both the length and the contents are wrong.
             for (int i = 0; i < 500; ++i)
                 depths.add (i % 2 == 0 ? juce::var (nan) : juce::var ("x"));
             c.setProperty ("mod_scalars", depths, nullptr);
         }},
        {"depths not an array", [] (juce::ValueTree& c) { c.setProperty ("mod_scalars", 3, nullptr); }},
    };

    for (const auto& [label, corrupt] : corruptions)
    {
        // A fresh parameter for every row keeps one kind of damage from affecting the next.
        MidiParam p ("P", Range (0.0f, 10.0f));
        p.setQProps (Beat, Range (0.015625f, 4.0f), 0, false);
        p.setQProps (Pitch, Range (-24.0f, 24.0f), 0, false);
        juce::ValueTree scene ("scene");
        auto child = scene.getOrCreateChildWithName ("P", nullptr);
        // A property the parameter does not know must not disturb the load.
        child.setProperty ("extra", "ignored", nullptr);
        corrupt (child);
        p.loadScene (scene);

        // No particular result is demanded, just what must hold after any load: a finite value
        // within the full range, a current range with its start below its end, and a finite sum of
        // depths.
        const auto v = p.getParamValue();
        const auto& r = p.getMaxRange();
        EXPECT_TRUE (std::isfinite (v)) << label;
        EXPECT_GE (v, r.start) << label;
        EXPECT_LE (v, r.end) << label;
        EXPECT_TRUE (std::isfinite (p.getValue())) << label;
        EXPECT_LT (p.getCurrentRange().start, p.getCurrentRange().end) << label;
        EXPECT_TRUE (std::isfinite (p.getParam()->getModScalarSum())) << label;
        // Converting the value back must give a usable position. A NaN would fail here too, since
        // comparisons with it are false.
        const auto n = p.convertTo0to1 (v);
        EXPECT_TRUE (n >= 0.0f && n <= 1.0f) << label;
    }
}
} // namespace

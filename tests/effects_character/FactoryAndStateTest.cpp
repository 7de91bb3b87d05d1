/*
 * Checks seven effects, each built through createInternalEffect from its type number. A first test
 * compares every effect's name, parameter count and user interface with a table. The others work
 * on saved state: one instance's bytes are loaded into a second and must come back identical, the
 * sequencer's keys are read and written directly, and random or damaged bytes must leave an effect
 * that still plays. Loading finishes in stages, so results are read only after
 * processUntilRestored has succeeded, and those of embedded effects only after their load-save
 * threads have stopped.
 */
#include "effects_character/CharacterTestSupport.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/Gater.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Stutter.h"
#include "effects/character/Vocoder.h"
#include "effects/character/Zidarer.h"

using namespace quintara::test;

TEST (CharacterFactory, BuildsEachEffectWithItsNameAndParameterCount)
{
    struct Case
    {
        int type;
        const char* name;
        int numParams;
    };
    // A row must change together with its effect: adding a parameter breaks the count here, and a
    // saved state depends on the same type numbers.
    for (const auto& c : {Case{11, "Dozozo Zeziziz", 24}, Case{31, "Vocoder", 3}, Case{32, "Vovoda Voda", 2},
                          Case{52, "Stutter", 10}, Case{17, "BitCrusher", 16}, Case{18, "Vovizezuz 5", 15},
                          Case{41, "Zidarer", 36}})
    {
        // The factory hands over a raw pointer, so the smart pointer takes ownership at once. The
        // null check below is an ASSERT because the next lines dereference the result.
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (c.type));
        ASSERT_NE (fx, nullptr) << c.type;
        EXPECT_EQ (fx->getName(), c.name);
        EXPECT_EQ (fx->getNumParams(), c.numParams) << c.name;
        EXPECT_EQ (fx->getParameters().size(), c.numParams) << c.name;
        EXPECT_EQ (fx->pluginType, c.type);
        std::unique_ptr<juce::Component> ui (fx->createNativeUI());
        ASSERT_NE (ui, nullptr);
        EXPECT_EQ (ui->getName(), c.name);
    }
}

namespace
{
/** Moves a few controls of each effect away from their starting values. */
void changeSettings (InternalPlugin& fx)
{
    // Spreads normalised values over the controls without randomness: control 0 gets 0.37, control
    // 4 gets 0.89, and control 5 wraps from 1.02 to about 0.02. Neighbours differ, so a state that
    // mixes up two of them is noticed.
    for (int i = 0; i < fx.getNumParams(); ++i)
    {
        auto* p = fx.getControlParameter (i);
        p->setValueNotifyingHost (std::fmod (0.37f + 0.13f * (float) i, 1.0f));
    }
    if (auto* gater = dynamic_cast<GaterProcessor*> (&fx))
        for (int s = 0; s < 16; ++s)
            gater->sequencer.setChance (s, (float) s / 16.0f);
    if (auto* glitch = dynamic_cast<GlitchProcessor*> (&fx))
    {
        // Falls from 1 in steps of 1/32, giving 0.875 for step 4. These fractions are exact in a
        // float, which lets the round trip be compared with EXPECT_EQ.
        for (int s = 0; s < 16; ++s)
            glitch->sequencer.setChance (s, 1.0f - (float) s / 32.0f);
        glitch->filter.setFilterOrder (3);
    }
    if (auto* crusher = dynamic_cast<BitCrusherProcessor*> (&fx))
        crusher->filter.outNode.volume.setParamValue (-3.0f); // only the filter's own part holds it
    if (auto* drive = dynamic_cast<OverdriveProcessor*> (&fx))
    {
        // Settings of the members that only their own state holds.
        drive->compressor.params[CompressorProcessor::attackIndex]->setParamValue (40.0f);
        drive->equaliser.params[MultiBandEQProcessor::freqHiIndex]->setParamValue (5000.0f);
    }
    if (auto* zidarer = dynamic_cast<ZidarerProcessor*> (&fx))
        zidarer->compressor.params[CompressorProcessor::releaseIndex]->setParamValue (700.0f);
}

juce::ValueTree treeOf (const juce::MemoryBlock& m)
{
    // Bytes that do not parse give an invalid tree rather than an exception, so callers have to
    // test isValid().
    return juce::ValueTree::readFromData (m.getData(), m.getSize());
}
} // namespace

TEST (CharacterState, SurvivesANewInstanceByteForByte)
{
    // Holding this pointer keeps the one shared object alive for the whole test, so the audio
    // setup made here is what every effect in the loop finds.
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 256);
    for (int type : {11, 31, 32, 52, 17, 18, 41})
    {
        std::unique_ptr<InternalPlugin> a (createInternalEffect (type));
        a->prepareToPlay (48000.0, 256);
        changeSettings (*a);
        const auto saved = stateOf (*a);

        std::unique_ptr<InternalPlugin> b (createInternalEffect (type));
        b->prepareToPlay (48000.0, 256);
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (processUntilRestored (*b, 256)) << type;
        // Taken before the embedded effects are waited for, so the outer state must already equal
        // the saved bytes while their threads may still be applying their parts.
        const auto restored = stateOf (*b);
        EXPECT_EQ (restored, saved) << a->getName() << "\n" << treeOf (saved).toXmlString() << "\n"
                                    << treeOf (restored).toXmlString();
        // Compares the live controls as well, because equal bytes alone would not show that the
        // values had reached the parameters.
        for (int i = 0; i < a->getNumParams(); ++i)
            EXPECT_EQ (a->getControlParameter (i)->getValue(), b->getControlParameter (i)->getValue())
                << a->getName() << " " << i;

        const auto tree = treeOf (restored);
        // Both of these effects store a sequencer's 16 chances in their own tree as prob0 to
        // prob15; a prob16 would mean the step count had changed.
        if (type == 11 || type == 32)
        {
            for (int s = 0; s < 16; ++s)
                EXPECT_TRUE (tree.hasProperty ("prob" + juce::String (s))) << s;
            EXPECT_FALSE (tree.hasProperty ("prob16"));
        }
        if (type == 11)
        {
            EXPECT_TRUE (tree.getChildWithName ("AutoFilter").isValid());
            auto& glitch = dynamic_cast<GlitchProcessor&> (*b);
            // The embedded filter applies its part on its own load-save thread.
            ASSERT_TRUE (pumpUntil ([&] { return ! glitch.filter.isRestorePending()
                                                 && ! glitch.filter.getLoadSaveThread()->isThreadRunning(); },
                                    5000));
            // This and the chance below are the values given in changeSettings: order 3, and 1 -
            // 4/32 = 0.875 for step 4.
            EXPECT_EQ (glitch.filter.getFilterOrder(), 3);
            EXPECT_EQ (glitch.sequencer.getChance (4), 1.0f - 4.0f / 32.0f);
            EXPECT_EQ ((int) tree.getProperty ("numOfMods"), 1);
        }
        if (type == 17)
        {
            // Here the filter's tree sits one level deeper than in type 11, inside a child named
            // "filter".
            EXPECT_TRUE (tree.getChildWithName ("filter").getChildWithName ("AutoFilter").isValid());
            auto& crusher = dynamic_cast<BitCrusherProcessor&> (*b);
            ASSERT_TRUE (pumpUntil ([&] { return ! crusher.filter.isRestorePending()
                                                 && ! crusher.filter.getLoadSaveThread()->isThreadRunning(); },
                                    5000));
            EXPECT_NEAR (crusher.filter.outNode.volume.getParamValue(), -3.0f, 1.0e-4f);
            // Saves a second time now that the filter has taken its part: applying it must not
            // alter what the effect would write.
            EXPECT_EQ (stateOf (*b), saved);
        }
        if (type == 18)
        {
            EXPECT_TRUE (tree.getChildWithName ("Compressor").isValid());
            EXPECT_TRUE (tree.getChildWithName ("MultiBandEQ").isValid());
            auto& drive = dynamic_cast<OverdriveProcessor&> (*b);
            // Two members restore independently, so all four conditions must hold at once before
            // either one's settings are read.
            ASSERT_TRUE (pumpUntil ([&] { return ! drive.compressor.isRestorePending()
                                                 && ! drive.compressor.getLoadSaveThread()->isThreadRunning()
                                                 && ! drive.equaliser.isRestorePending()
                                                 && ! drive.equaliser.getLoadSaveThread()->isThreadRunning(); },
                                    5000));
            EXPECT_NEAR (drive.compressor.params[CompressorProcessor::attackIndex]->getParamValue(), 40.0f, 1.0e-3f);
            EXPECT_NEAR (drive.equaliser.params[MultiBandEQProcessor::freqHiIndex]->getParamValue(), 5000.0f, 0.05f);
            // Once the members have taken their parts, the state is still the one saved.
            EXPECT_EQ (stateOf (*b), saved);
        }
        if (type == 41)
        {
            EXPECT_TRUE (tree.getChildWithName ("Compressor").isValid());
            EXPECT_TRUE (tree.getChildWithName ("GraphicEqualizer").isValid());
            auto& zidarer = dynamic_cast<ZidarerProcessor&> (*b);
            ASSERT_TRUE (pumpUntil ([&] { return ! zidarer.compressor.isRestorePending()
                                                 && ! zidarer.compressor.getLoadSaveThread()->isThreadRunning()
                                                 && ! zidarer.graphicEQ.isRestorePending()
                                                 && ! zidarer.graphicEQ.getLoadSaveThread()->isThreadRunning(); },
                                    5000));
            // 700 was set only on the member itself, so reading it back proves that the embedded
            // compressor's own state travelled inside the effect's.
            EXPECT_NEAR (zidarer.compressor.params[CompressorProcessor::releaseIndex]->getParamValue(), 700.0f, 0.01f);
            EXPECT_EQ (stateOf (*b), saved);
        }
    }
}

TEST (CharacterState, SequencerKeysAreReadAsTheyStandAndMissingOnesAreZero)
{
    ProbabilitySequencer sequencer;
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ (sequencer.getChance (s), 0.0f);
    EXPECT_EQ (sequencer.currentStep.load(), -1);

    sequencer.setChance (3, 0.75f);
    sequencer.setChance (5, 0.5f);
    juce::ValueTree tree ("x");
    // All 16 chances are written, zeros included, although only two were set. They are stored as
    // doubles, and 0.5 survives the conversion from float exactly.
    sequencer.saveScene (tree);
    EXPECT_EQ (tree.getNumProperties(), 16);
    EXPECT_TRUE (tree.getProperty ("prob5").isDouble());
    EXPECT_EQ ((double) tree.getProperty ("prob5"), 0.5);

    // Step 3 still holds 0.75 in memory. Loading without its key must reset it to 0, otherwise a
    // chance from the previous scene would linger.
    tree.removeProperty ("prob3", nullptr);
    sequencer.loadScene (tree);
    EXPECT_EQ (sequencer.getChance (3), 0.0f);
    EXPECT_EQ (sequencer.getChance (5), 0.5f);

    // A chance of 1 always fires and a negative step never does; every draw consumes one number.
    for (int s = 0; s < 16; ++s)
        sequencer.setChance (s, 1.0f);
    // Steps count on past the pattern's end and wrap: step 39 shows as 7. The negative step
    // afterwards must leave that 7 in place.
    for (int s = 0; s < 40; ++s)
    {
        EXPECT_TRUE (sequencer.drawStep (s));
        EXPECT_EQ (sequencer.currentStep.load(), s % 16);
    }
    EXPECT_FALSE (sequencer.drawStep (-3));
    EXPECT_EQ (sequencer.currentStep.load(), 39 % 16);
}

TEST (CharacterState, RandomBytesLeaveAWorkingEffect)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (44100.0, 128);
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    juce::Random rng (77);
    for (int type : {11, 31, 32, 52, 17, 18, 41})
    {
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (type));
        fx->prepareToPlay (44100.0, 128);
        const auto good = stateOf (*fx);
        for (int round = 0; round < 60; ++round)
        {
            juce::MemoryBlock data;
            // Even rounds send pure noise of 0 to 399 bytes. Odd rounds send a real state cut
            // short by at least one byte, with one byte overwritten, which gets further into the
            // parser than noise does.
            if (round % 2 == 0)
            {
                data.setSize ((size_t) rng.nextInt (400));
                for (size_t k = 0; k < data.getSize(); ++k)
                    data[k] = (char) rng.nextInt (256);
            }
            else
            {
                data = good;
                data.setSize ((size_t) rng.nextInt ((int) good.getSize()));
                // An empty block has no byte to overwrite, and nextInt needs a range above zero.
                if (data.getSize() > 0)
                    data[(size_t) rng.nextInt ((int) data.getSize())] = (char) rng.nextInt (256);
            }
            fx->setStateInformation (data.getData(), (int) data.getSize());
            // Only rounds 0, 10, 20 and so on process audio in between; the other loads pile up on
            // the same instance, so later ones arrive while earlier ones may be unfinished.
            if (round % 10 == 0)
                processUntilRestored (*fx, 128);
        }
        ASSERT_TRUE (processUntilRestored (*fx, 128)) << type;
        juce::AudioBuffer<float> b (2, 128);
        juce::MidiBuffer m;
        for (int i = 0; i < 50; ++i)
        {
            // The block is refilled each time because processBlock writes its output over the
            // input. One channel moves and the other holds a constant level, so both kinds of
            // signal are covered.
            for (int s = 0; s < 128; ++s)
                b.setSample (0, s, std::sin ((float) s * 0.1f)), b.setSample (1, s, 0.3f);
            fx->processBlock (b, m);
            ASSERT_TRUE (isCleanAudio (b)) << type;
        }
        EXPECT_TRUE (treeOf (stateOf (*fx)).isValid());
    }
}

// What every time and modulation effect owes its host: its name and parameters from the factory, its
// state byte for byte, survival of garbage states, no allocation per block and clean output at every
// rate and block length.

#include "TimeEffectTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/DamagedStates.h"

#include <random>

using namespace quintara::test;

namespace
{
// Turns the bytes of a saved state back into a tree, so tests can look inside it or print it as
// XML when a comparison fails. Bytes that hold no tree give an invalid one rather than an
// exception, which is why callers check isValid.
juce::ValueTree readTree (const juce::MemoryBlock& m)
{
    return juce::ValueTree::readFromData (m.getData(), m.getSize());
}
} // namespace

TEST (TimeEffectFactory, EachTypeNumberBuildsItsEffectWithItsParameters)
{
    // What one type number must build. The entries of ids and names at the same index describe the
    // parameter at that index, so the order in a row is part of the expectation and not only its
    // content.
    struct Row
    {
        int type;
        const char* name;
        std::vector<juce::String> ids, names;
        int mixAt = 0; // the handle on the framework's own dry/wet, -1 for none
        // A width of 0 leaves the size open: the panel then only has to be wider than nothing, and
        // its height is not looked at.
        int width = 0, height = 0;
    };
    // The Delay's lists start with three shared parameters and then take twelve for "1" and twelve
    // for "2", 27 in all. "Gain2" therefore sits at index 3 + 12 = 15.
    std::vector<juce::String> delayIds{"intPlugEnabled", "Wet", "Dry"}, delayNames{"Enabled", "Wet", "Dry"};
    for (const juce::String k : {"1", "2"})
    {
        for (auto* id : {"Gain", "Feedback", "Time", "Offset", "Pan", "Sweep", "Res", "FilterGain", "LFOF", "LFOAmt", "LFOSkew", "LFOOffset"})
            delayIds.push_back (id + k);
        // Must stay in step with the ids above: "Gain" is shown as "Mix " and "FilterGain" as
        // "Gain ", so a swap in one list alone pairs an id with the wrong name.
        for (auto* name : {"Mix ", "Feedback ", "Time ", "Offset ", "Pan ", "Freq ", "Res ", "Gain ", "LFO F ", "LFO Amt ", "LFO Skew ", "LFO Offset "})
            delayNames.push_back (name + k);
    }
    // Rows that end after their two lists take the defaults: mix at index 0 and no fixed size. The
    // RingMod has its enable switch first, which moves its mix to index 1.
    const Row rows[] = {
        {37, "Tremolo", {"Mix", "Amp", "Freq", "Warp"}, {"Mix", "Depth", "Freq", "Skew"}},
        {38, "Vibrato", {"Mix", "Delay", "Depth", "Freq", "Warp"}, {"Mix", "Delay", "Depth", "Freq", "Skew"}},
        {15, "Chorus", {"Mix", "Freq", "Delay", "Amp", "Stereo"}, {"Mix", "Freq", "Delay", "Depth", "Stereo"}},
        {8,
         "Flanger",
         {"Mix", "Amp", "Feedback", "Freq", "Warp", "Phase", "Tone", "Spread"},
         {"Mix", "Depth", "Feedback", "Freq", "Warp", "Phase", "Tone", "Spread"}},
        {54, "Stereoizer", {"Mix", "Width", "MinFreq", "MaxFreq"}, {"Mix", "Width", "Min Freq", "Max Freq"}},
        {4, "Delay", delayIds, delayNames, -1, 750, 400},
        {10,
         "Reverb",
         {"Mix", "PreDelay", "Size", "Damping", "Width", "Freeze", "FilterEnabled", "FilterMix", "FilterFreq", "FilterRes",
          "FilterGain", "FilterLFOFreq", "FilterLFO", "FilterLFOSkew", "FilterLFOPhase"},
         {"Mix", "PreDelay", "Size", "Damping", "Width", "Freeze", "Filter Enabled", "Filter Mix", "Freq", "Q", "Filter Gain",
          "LFO F", "LFO %", "Filter LFO Skew", "Filter LFO Phase"},
         0,
         400,
         200},
        {35,
         "RingMod",
         {"intPlugEnabled", "Mix", "Freq", "Warp", "Phase", "Tone", "ToneDepth", "FlangerEnable", "FlangerMix", "FlangerF",
          "FlangerFeedback", "ChorusEnable", "ChorusMix", "ChorusF", "ChorusDepth", "StereoEnable", "StereoMix", "StereoWidth",
          "StereoMin", "StereoMax"},
         {"Enabled", "Mix", "Freq", "Skew", "Phase", "Tone", "Tone Depth", "Flanger Enable", "Flanger Mix", "Flanger F",
          "Flanger Feedback", "Chorus Enable", "Chorus Mix", "Chorus F", "Chorus Depth", "Stereo Enable", "Stereo Mix",
          "Stereo Width", "Stereo Min", "Stereo Max"},
         1,
         620,
         400},
    };
    for (const auto& row : rows)
    {
        std::unique_ptr<InternalPlugin> p (createInternalEffect (row.type));
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE (p, nullptr) << row.type;
        EXPECT_EQ (p->getName(), row.name);
        EXPECT_EQ (p->pluginType, row.type);
        // Both the list the host sees and the effect's own list must have the row's length. These
        // are fatal checks because the loop below indexes params by the row's count.
        ASSERT_EQ (p->getParameters().size(), (int) row.ids.size()) << row.name;
        ASSERT_EQ (p->params.size(), (int) row.ids.size()) << row.name;
        for (size_t i = 0; i < row.ids.size(); ++i)
        {
            EXPECT_EQ (p->params[(int) i]->getId().toString(), row.ids[i]) << row.name << " " << i;
            EXPECT_EQ (p->params[(int) i]->getName (100), row.names[i]) << row.name << " " << i;
        }
        // "Mix" is the framework's own dry/wet.
        if (row.mixAt >= 0)
        {
            // Compares the underlying parameter and not its value: a separate parameter that
            // happened to hold the same mix would not do.
            EXPECT_EQ (p->params[row.mixAt]->getParam(), p->mixParam.getParam()) << row.name;
        }
        EXPECT_EQ (p->enabledParam.getParamValue(), 1.0f) << row.name;

        juce::PluginDescription d;
        p->fillInPluginDescription (d);
        EXPECT_EQ (d.uniqueId, row.type);

        // Until their editors are built, each shows a plain panel of its editor's size.
        std::unique_ptr<juce::Component> ui (p->createNativeUI());
        ASSERT_NE (ui, nullptr);
        EXPECT_GT (ui->getWidth(), 0);
        if (row.width > 0)
        {
            EXPECT_EQ (ui->getWidth(), row.width) << row.name;
            EXPECT_EQ (ui->getHeight(), row.height) << row.name;
        }
    }
}

TEST (TimeEffectFactory, EffectsShareTheirLfosParameters)
{
    TremoloProcessor tremolo;
    // Index 0 is the mix, so the parameters shared with the oscillator start at 1. Equal getParam
    // results show that effect and oscillator work on one parameter, with no copying between them.
    EXPECT_EQ (tremolo.params[1]->getParam(), tremolo.lfo.parameter (WaveGenProcessor::ampIndex).getParam());
    EXPECT_EQ (tremolo.params[2]->getParam(), tremolo.lfo.parameter (WaveGenProcessor::freqIndex).getParam());
    EXPECT_EQ (tremolo.params[3]->getParam(), tremolo.lfo.parameter (WaveGenProcessor::warpIndex).getParam());
    // The tremolo's rate is tempo-synced on the common grid, at most half a measure.
    EXPECT_EQ (tremolo.params[2]->getUnits(), "meas");
    EXPECT_EQ (tremolo.params[2]->getNormalisableRange().end, 0.5f);
    EXPECT_NEAR (tremolo.params[1]->getParamValue(), 8.0f, 1.0e-4f);

    VibratoProcessor vibrato;
    EXPECT_EQ (vibrato.params[3]->getUnits(), "meas");
    EXPECT_NEAR (vibrato.params[1]->getParamValue(), 25.0f, 1.0e-3f);
    EXPECT_NEAR (vibrato.params[2]->getParamValue(), 50.0f, 1.0e-3f);
    // The vibrato's depth reads 50 while its oscillator's amplitude target stays 1, so the depth
    // is not carried by that amplitude.
    EXPECT_EQ (vibrato.lfo.getAmplitudeTarget(), 1.0f);

    ChorusProcessor chorus;
    EXPECT_EQ (chorus.params[1]->getUnits(), "meas");
    EXPECT_NEAR (chorus.params[1]->getParamValue(), 0.25f, 1.0e-4f);
    EXPECT_NEAR (chorus.params[3]->getParamValue(), 50.0f, 1.0e-3f);
    // "Stereo" reads 0 and the LFO's stereo flag agrees.
    EXPECT_EQ (chorus.params[4]->getParamValue(), 0.0f);
    EXPECT_FALSE (chorus.lfo.waveGenerator->stereo);
    // Goes through the host's parameter list, and the flag is read straight afterwards without a
    // wait: the change has to reach the oscillator within this call.
    chorus.getParameters()[4]->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (chorus.lfo.waveGenerator->stereo);

    FlangerProcessor flanger;
    EXPECT_EQ (flanger.params[3]->getUnits(), "Hz");
    EXPECT_EQ (flanger.lfo.getAmplitudeTarget(), 1.0f);
    EXPECT_NEAR (flanger.params[1]->getParamValue(), 8.0f, 1.0e-4f);
    EXPECT_NEAR (flanger.params[7]->getParamValue(), 150.0f, 1.0e-3f);
    EXPECT_EQ (flanger.scopeQueueLeft->getTotalSize(), 1000);

    StereoizerProcessor stereoizer;
    EXPECT_NEAR (stereoizer.params[2]->getParamValue(), 20.0f, 1.0e-2f);
    EXPECT_NEAR (stereoizer.params[3]->getParamValue(), 20000.0f, 1.0f);
    // A new stereoizer stands at 20 and 20000, yet its parameters' defaults are 200 and 8000.
    // getDefaultValue is a 0 to 1 position, so it has to go through the range before it can be
    // compared in plain units.
    EXPECT_NEAR (stereoizer.params[2]->getNormalisableRange().convertFrom0to1 (stereoizer.params[2]->getDefaultValue()), 200.0f, 0.5f);
    EXPECT_NEAR (stereoizer.params[3]->getNormalisableRange().convertFrom0to1 (stereoizer.params[3]->getDefaultValue()), 8000.0f, 5.0f);
}

TEST (TimeEffectState, RoundTripIsByteForByte)
{
    for (const int type : effectTypes)
    {
        // Restores into a new instance, so nothing left over in the saved effect can hide a value
        // missing from the state. It waits for the restore before handing the effect out. The
        // check is an EXPECT because a fatal one returns void, which a lambda with a result cannot
        // do.
        auto restoreInto = [type] (const juce::MemoryBlock& state)
        {
            std::unique_ptr<InternalPlugin> p (createInternalEffect (type));
            p->setStateInformation (state.getData(), (int) state.getSize());
            EXPECT_TRUE (waitForRestore (*p));
            return p;
        };

        // A fresh effect's state.
        auto fresh = makeEffect (type, 48000.0, 256);
        const auto freshState = stateOf (*fresh);
        auto b = restoreInto (freshState);
        EXPECT_EQ (stateOf (*b), freshState) << b->getName() << "\n"
                                             << readTree (stateOf (*b)).toXmlString() << "\nwas saved as\n"
                                             << readTree (freshState).toXmlString();

        // Every parameter moved by the host and the LFO's wave changed by a scene.
        for (int i = 0; i < fresh->getParameters().size(); ++i)
            hostSet (*fresh, i, std::fmod (0.3f + 0.05f * (float) i, 1.0f));
        // Effects without an oscillator give null here and are tested on their parameters alone.
        if (auto* lfo = lfoOf (*fresh))
            lfo->waveGenerator->waveType = waveTriangle;
        const auto moved = stateOf (*fresh);
        auto c = restoreInto (moved);
        // The tolerance grows with the value: 1e-6 at 0, but about 0.02 at 20000, where a fixed
        // 1e-6 would be finer than a float can resolve.
        for (int i = 0; i < fresh->getParameters().size(); ++i)
            EXPECT_NEAR (c->params[i]->getParamValue(), fresh->params[i]->getParamValue(),
                         1.0e-6f * (1.0f + std::abs (fresh->params[i]->getParamValue())))
                << c->getName() << " " << i;
        if (auto* lfo = lfoOf (*c))
        {
            EXPECT_EQ (lfo->waveGenerator->waveType.load(), (int) waveTriangle) << c->getName();
        }
        // What a restored effect saves, it restores to the same bytes. (A value on a skewed range may
        // come back a float step away from where the host put it: the parameter layer re-derives its
        // position from the plain value.)
        const auto restored = stateOf (*c);
        auto d = restoreInto (restored);
        EXPECT_EQ (stateOf (*d), restored) << d->getName() << "\n"
                                           << readTree (stateOf (*d)).toXmlString() << "\nwas saved as\n"
                                           << readTree (restored).toXmlString();
    }
}

TEST (TimeEffectState, TheTremolosSceneHoldsItsOscillator)
{
    TremoloProcessor tremolo;
    // A missing property converts to false, so the flag is raised before saving: the last check
    // can then tell a stored flag from an absent one.
    tremolo.lfo.waveGenerator->stereo = true;
    auto tree = readTree (stateOf (tremolo));
    auto child = tree.getChildWithName ("WaveGenProcessor");
    ASSERT_TRUE (child.isValid());
    // The fallback makes an absent wave show up as -1, where an empty value would have converted
    // to 0.
    EXPECT_EQ ((int) child.getProperty ("waveType", -1), (int) waveSine);
    EXPECT_TRUE ((bool) child.getProperty ("stereo"));
}

TEST (TimeEffectState, GarbageStatesLeaveAWorkingEffect)
{
    // The fixed seed repeats the same damage on each run. The generator is shared by the types in
    // turn, so changing the list or the count of rounds changes what later types receive.
    std::mt19937 rng (99);
    for (const int type : effectTypes)
    {
        auto p = makeEffect (type, 44100.0, 128);
        const auto good = stateOf (*p);
        juce::AudioBuffer<float> block (2, 128);
        juce::MidiBuffer midi;
        for (int i = 0; i < 60; ++i)
        {
            const auto data = damagedState (good, rng, i, 400);
            p->setStateInformation (data.getData(), (int) data.getSize());
            // Waits only at rounds 0, 10, 20, 30, 40 and 50. After the other 54 states the next
            // block is played at once, without knowing whether the restore has finished.
            if (i % 10 == 0)
                waitForRestore (*p);
            block.makeCopyOf (noise (128, i));
            p->processBlock (block, midi);
            ASSERT_TRUE (isClean (block)) << p->getName();
        }
        // The last damaged state must be fully taken in before the 40 blocks below, which test the
        // effect as it was left.
        ASSERT_TRUE (waitForRestore (*p));
        for (int i = 0; i < 40; ++i)
        {
            block.makeCopyOf (noise (128, i));
            p->processBlock (block, midi);
            ASSERT_TRUE (isClean (block)) << p->getName();
        }
        EXPECT_TRUE (readTree (stateOf (*p)).isValid());
    }
}

TEST (TimeEffectRealTime, NoAllocationPerBlockOncePrepared)
{
    for (const int type : effectTypes)
    {
        auto p = makeEffect (type, 96000.0, 1024);
        juce::AudioBuffer<float> block (2, 1024);
        juce::MidiBuffer midi;
        // Four blocks run uncounted first, so work done once at the start of playing does not
        // enter the sum.
        for (int i = 0; i < 4; ++i)
        {
            block.makeCopyOf (noise (1024, i), true);
            p->processBlock (block, midi);
        }
        int allocations = 0;
        for (int i = 0; i < 32; ++i)
        {
            block.makeCopyOf (noise (1024, i), true);
            // Automation from the host between blocks, and blocks shorter and longer than prepared.
            hostSet (*p, 1 + i % (p->getParameters().size() - 1), (float) (i % 7) / 6.0f);
            // Cycles through 1024, 100 and 64 samples, so a full block follows a short one. The
            // automation above starts at index 1 and leaves out parameter 0; its values run from 0
            // to 1 in sixths.
            const int n = i % 3 == 0 ? 1024 : (i % 3 == 1 ? 100 : 64);
            // Refers to the samples of block without copying them, so block must outlive it and
            // keep its storage.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
            // Created after the noise, the automation and the view, so that their allocations stay
            // out of the count. It ends with the round, hence the running sum outside.
            ScopedAllocationCounter counter;
            p->processBlock (view, midi);
            allocations += counter.allocations();
        }
        EXPECT_EQ (allocations, 0) << p->getName();
    }
}

TEST (TimeEffectRealTime, CleanOutputAtEveryRateAndBlockLengthUnderAutomation)
{
    std::mt19937 rng (7);
    for (const int type : effectTypes)
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const int block : {64, 256, 1024})
            {
                auto p = makeEffect (type, rate, block);
                // The arguments depend on type and block but not on the rate, so the three rates
                // ask for the same noise.
                auto input = noise (block * 24, type + block);
                int k = 0;
                // With a block of 64 the lengths are 64, 32, 32 and 64: none exceeds what the
                // effect was prepared for.
                const auto output = render (*p, input, {block, block / 2, 32, block},
                                            [&] (int)
                                            {
                                                // Random automation of a random parameter every block.
                                                const int index = (int) (rng() % (unsigned) p->getParameters().size());
                                                // Dividing by 999 lets both ends of the range occur,
                                                // 0 and exactly 1. Parameter 0 can be drawn too,
                                                // unlike in the allocation test.
                                                hostSet (*p, index, (float) (rng() % 1000) / 999.0f);
                                                ++k;
                                            });
                ASSERT_TRUE (isClean (output)) << p->getName() << " " << rate << " " << block;
                // Silence would pass the check above, so the output must also contain something.
                EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.0f) << p->getName();
            }
}

// Every entry of the effect picker in a chain slot of the synthesizer, edited as a musician edits it (its
// values, on every step where they snap to steps, its own settings, the slot's handles), saved, restored into a
// fresh synthesizer and saved again: the same bytes, the same values, and where the effect's sound follows from
// its settings and its input alone, the same sound.
#include "SynthTestSupport.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Sablewick.h"
#include "effects/character/Zidarer.h"
#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/ParaEQ.h"
#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/RingMod.h"
#include "effects/modulation_time/Tremolo.h"
#include "effects/modulation_time/Vibrato.h"
#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"
#include "support/EffectRenderCases.h"
#include "support/ImpulseFiles.h"

#include <set>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct SlotCase
{
    int type;
    /** What the effect's editor sets beside its parameters; nullptr where it sets nothing else. */
    std::function<void (InternalPlugin&)> ownSettings;
    /** Its sound follows from its settings and its input alone: no draws of chance of its own. */
    bool repeatsItsSound;
};

void compressorSettings (CompressorProcessor& c)
{
    // As the mode buttons and the mid/side switch of its editor set them.
    c.setMode (CompressorProcessor::ExpandUp);
    c.useMidSideMode = true;
    c.midCompBy = 1;
}

const SlotCase slotCases[] = {
    {2, nullptr, true},  // AutoFilter
    {5, nullptr, true},  // Multi Band EQ
    {40, [] (InternalPlugin& fx) { compressorSettings (dynamic_cast<CompressorProcessor&> (fx)); }, true},
    {10, nullptr, true}, // Reverb
    {8, nullptr, true},  // Flanger
    {37, nullptr, true}, // Tremolo
    {38, nullptr, true}, // Vibrato
    {39,
     [] (InternalPlugin& fx)
     {
         // A recorded space of the user's, as the editor's file chooser loads it.
         const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("round-trip-space.wav");
         ASSERT_TRUE (quintara::test::writeUnitImpulse (file, rate));
         auto& sablewick = dynamic_cast<SablewickProcessor&> (fx);
         sablewick.loadImpulseFromFile (file);
         ASSERT_TRUE (pumpUntil ([&] { return sablewick.convolution.getImpulseFile() == file; }, 20000));
     },
     true},
    {17, nullptr, true}, // BitCrusher
    {15, nullptr, true}, // Chorus
    {16, nullptr, true}, // Limiter
    {4, nullptr, true},  // Delay
    // Dozozo Zeziziz: a chance of the pattern, as its editor's pattern sets one; each step's firing is drawn.
    {11, [] (InternalPlugin& fx) { dynamic_cast<GlitchProcessor&> (fx).sequencer.setChance (3, 0.75f); }, false},
    {35, nullptr, true}, // RingMod
    {18, [] (InternalPlugin& fx) { compressorSettings (dynamic_cast<OverdriveProcessor&> (fx).compressor); }, true},
    {43, nullptr, true}, // Gain
    {42, nullptr, true}, // Graphic Equalizer
    {6,
     [] (InternalPlugin& fx)
     {
         // A band taken into use, as a click on the graph's free band does.
         auto& eq = dynamic_cast<VarnisEQAP&> (fx);
         eq.getControlParameter (VarnisEQAP::freqIndexOf (2))->updateValue (0.3f, true, 0.0);
         eq.bands[2]->enabled = true;
         eq.bands[2]->inUse = true;
         eq.rebuildFilter (2);
     },
     true},
    {41, [] (InternalPlugin& fx) { compressorSettings (dynamic_cast<ZidarerProcessor&> (fx).compressor); }, true},
    {52, nullptr, true}, // Stutter
    {54, nullptr, true}, // Stereoizer: its angles are drawn per instance, and kept with its state
};

void PrintTo (const SlotCase& c, std::ostream* os)
{
    *os << "effect type " << c.type;
}

std::unique_ptr<QuintaraSynthAP> preparedSynth()
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    return synth;
}

PluginEffect* slotHolder (QuintaraSynthAP& synth)
{
    return synth.getEffectsHost()->getEffect (0);
}

InternalPlugin* slotEffect (QuintaraSynthAP& synth)
{
    auto* holder = slotHolder (synth);
    return holder != nullptr ? holder->getInternalEffect() : nullptr;
}

/** The slot holds the effect of this type, with nothing of it still to load. */
bool holds (QuintaraSynthAP& synth, int type)
{
    auto* holder = slotHolder (synth);
    return holder != nullptr && holder->getUID() == type && slotEffect (synth) != nullptr
           && ! synth.getEffectsHost()->isLoading() && ! synth.isRestorePending();
}

bool isSwitch (InternalPlugin& fx, MidiParam& p)
{
    return p.getParam() == fx.enabledParam.getParam();
}

/** The values a parameter snaps to over the whole travel the host has (whole numbers, beat divisions, the
    notes of a scale), each a value the parameter keeps as it is; empty for a parameter that does not snap. Those
    past the end of a narrowed range are set as a host sets them (the value then stays at that end). */
std::vector<float> stepsOf (MidiParam& p)
{
    auto* value = p.getParam();
    if (value == nullptr || ! (value->integerSteps || value->isQuantizing()))
        return {};
    const auto& r = p.getNormalisableRange();
    const float lo = juce::jmin (r.start, r.end), hi = juce::jmax (r.start, r.end);

    std::set<float> candidates;
    for (float whole = std::ceil (lo); whole <= hi && candidates.size() < 256; whole += 1.0f)
        candidates.insert (whole);
    if (! value->integerSteps)
        for (int k = -8; k <= 4; ++k)
            for (const double division : {1.0, 0.75, 2.0 / 3.0})
                candidates.insert ((float) (division * std::ldexp (1.0, k)));

    std::vector<float> steps;
    for (const float c : candidates)
        if (c >= lo && c <= hi && (value->integerSteps ? c == std::trunc (c) : p.quantizeValue (c) == c))
            steps.push_back (c);
    return steps;
}

bool insideCurrentRange (MidiParam& p, float plain)
{
    const auto& r = p.getCurrentRange();
    return plain >= juce::jmin (r.start, r.end) && plain <= juce::jmax (r.start, r.end);
}

/** A value the way the host or a knob sets it: at the host position of that plain value. */
void setPlain (MidiParam& p, float plain)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
    p.endChangeGesture();
}

juce::MemoryBlock effectState (InternalPlugin& fx)
{
    juce::MemoryBlock m;
    fx.getStateInformation (m);
    return m;
}

/** The effect's wave tables (its own modulators' and those of the LFOs it is built on, in the shapes their
    parameters ask for) are rendered on their threads: its sound repeats once they are there. */
bool tablesReady (InternalPlugin& fx)
{
    std::vector<WaveGenProcessor*> lfos;
    if (auto* t = dynamic_cast<TremoloProcessor*> (&fx))
        lfos = {&t->lfo};
    else if (auto* v = dynamic_cast<VibratoProcessor*> (&fx))
        lfos = {&v->lfo};
    else if (auto* f = dynamic_cast<FlangerProcessor*> (&fx))
        lfos = {&f->lfo};
    else if (auto* c = dynamic_cast<ChorusProcessor*> (&fx))
        lfos = {&c->lfo};
    else if (auto* r = dynamic_cast<RingModProcessor*> (&fx))
    {
        // Its flanger and chorus run (and so look at their shapes) only while switched on.
        lfos = {&r->carrier};
        if (r->flanger.enabledParam.getParamValue() != 0.0f)
            lfos.push_back (&r->flanger.lfo);
        if (r->chorus.enabledParam.getParamValue() != 0.0f)
            lfos.push_back (&r->chorus.lfo);
    }
    for (auto* lfo : lfos)
        if (! lfo->isShapeCurrent())
            return false;
    return quintara::fixtures::modulatorTablesReady (fx);
}

/** A silent block through the chain, as a host plays on after an edit or a restore. */
void playOn (QuintaraSynthAP& synth)
{
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi, scratch;
    synth.getEffectsHost()->processMidi (midi, scratch);
    synth.getEffectsHost()->applyEffects (block, midi);
}

/** Noise through the synthesizer's chain, in blocks, as its owner runs it. */
juce::AudioBuffer<float> throughChain (QuintaraSynthAP& synth, int numBlocks)
{
    juce::Random random (68);
    juce::AudioBuffer<float> out (2, numBlocks * blockSize), block (2, blockSize);
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        juce::MidiBuffer midi, scratch;
        synth.getEffectsHost()->processMidi (midi, scratch);
        synth.getEffectsHost()->applyEffects (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, blockSize);
    }
    return out;
}

class SlotRoundTrip : public ::testing::TestWithParam<SlotCase>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Picker, SlotRoundTrip, ::testing::ValuesIn (slotCases),
                          [] (const ::testing::TestParamInfo<SlotCase>& tested) { return "type" + std::to_string (tested.param.type); });

/** The k-th round trip sets each parameter that snaps on its k-th step (its last one once it has no more), saves,
    restores into a fresh processor and saves again: so every step of every parameter goes through a restore. */
void walkEverySnappingStep (InternalPlugin& processor, const std::function<std::unique_ptr<InternalPlugin>()>& makeFresh,
                            const juce::String& name)
{
    std::vector<std::pair<MidiParam*, std::vector<float>>> snapping;
    size_t rounds = 0;
    for (auto* p : processor.params)
        if (! isSwitch (processor, *p))
            if (auto steps = stepsOf (*p); ! steps.empty())
            {
                rounds = juce::jmax (rounds, steps.size());
                snapping.emplace_back (p, std::move (steps));
            }

    for (size_t k = 0; k < rounds; ++k)
    {
        for (auto& [p, steps] : snapping)
            setPlain (*p, steps[juce::jmin (k, steps.size() - 1)]);
        // A block and the message loop, as a host runs them on after an edit.
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        pump (10);
        const auto saved = effectState (processor);

        auto fresh = makeFresh();
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        for (auto& [p, steps] : snapping)
        {
            const auto index = processor.params.indexOf (p);
            const float step = steps[juce::jmin (k, steps.size() - 1)];
            if (insideCurrentRange (*p, step))
            {
                EXPECT_EQ (p->getParamValue(), step) << name << " " << p->getName (64) << " did not land on its step";
            }
            EXPECT_EQ (fresh->params[index]->getParamValue(), p->getParamValue()) << name << " " << p->getName (64) << " set to " << step;
            EXPECT_EQ (fresh->params[index]->getValue(), p->getValue()) << name << " " << p->getName (64) << " set to " << step;
        }
        ASSERT_EQ (effectState (*fresh), saved) << name << " round " << k << ": " << stateDifference (saved, effectState (*fresh));
    }
}

TEST_P (SlotRoundTrip, EveryStepOfEveryParameterComesBackWhereItWas)
{
    const auto& c = GetParam();
    auto synth = preparedSynth();
    auto entry = quintara::test::pickerEntry (*juce::SharedResourcePointer<MySharedData>(), c.type);
    ASSERT_EQ (entry.uniqueId, c.type);
    synth->getEffectsHost()->getPluginRef (0)->loadPlugin (entry, true);
    ASSERT_TRUE (pumpUntil ([&] { return holds (*synth, c.type); }, 20000)) << entry.name;
    walkEverySnappingStep (
        *slotEffect (*synth),
        [&]
        {
            std::unique_ptr<InternalPlugin> fresh (createInternalEffect (c.type));
            fresh->loadsDefaultPreset = false;
            return fresh;
        },
        entry.name);
}

TEST (SynthRoundTrip, EveryStepOfEveryParameterComesBackWhereItWas)
{
    auto synth = preparedSynth();
    walkEverySnappingStep (*synth, [] { return std::unique_ptr<InternalPlugin> (makeSynth().release()); }, "synthesizer");
}

TEST_P (SlotRoundTrip, AnEditedSlotComesBackByteForByteAndSoundsTheSame)
{
    const auto& c = GetParam();
    auto synth = preparedSynth();
    auto entry = quintara::test::pickerEntry (*juce::SharedResourcePointer<MySharedData>(), c.type);
    synth->getEffectsHost()->getPluginRef (0)->loadPlugin (entry, true);
    ASSERT_TRUE (pumpUntil ([&] { return holds (*synth, c.type); }, 20000)) << entry.name;
    auto& fx = *slotEffect (*synth);

    // Every parameter moved (the switch left on); those that snap put on one of their steps.
    juce::Random random (c.type);
    for (int i = 0; i < fx.params.size(); ++i)
    {
        auto& p = *fx.params[i];
        if (isSwitch (fx, p))
            continue;
        if (const auto steps = stepsOf (p); ! steps.empty())
            setPlain (p, steps[(size_t) (i * 7 + c.type) % steps.size()]);
        else
        {
            p.beginChangeGesture();
            p.setValueNotifyingHost (0.15f + 0.7f * random.nextFloat());
            p.endChangeGesture();
        }
    }
    if (c.ownSettings)
        c.ownSettings (fx);
    if (HasFatalFailure())
        return;

    // The slot's handles on the synthesizer, moved as a host automates them: those the effect gives a control.
    for (int j = 0; j < 4; ++j)
        if (fx.getControlParameter (j) != nullptr)
        {
            auto* handle = synth->params[QuintaraSynthAP::firstEffectParamIndex + j];
            handle->beginChangeGesture();
            handle->setValueNotifyingHost (0.2f + 0.15f * (float) j);
            handle->endChangeGesture();
        }
    pump (50);

    const auto saved = stateOf (*synth);
    ASSERT_EQ (saved, stateOf (*synth)) << entry.name << " saves other bytes each time";

    auto copy = preparedSynth();
    copy->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return holds (*copy, c.type); }, 20000)) << entry.name;
    pump (50);
    EXPECT_EQ (stateOf (*copy), saved) << entry.name << ": " << stateDifference (saved, stateOf (*copy));

    auto& restored = *slotEffect (*copy);
    for (int i = 0; i < fx.params.size(); ++i)
        EXPECT_EQ (restored.params[i]->getParamValue(), fx.params[i]->getParamValue()) << entry.name << " " << fx.params[i]->getName (64);
    for (int j = 0; j < 4; ++j)
    {
        const int index = QuintaraSynthAP::firstEffectParamIndex + j;
        EXPECT_EQ (copy->params[index]->getValue(), synth->params[index]->getValue()) << entry.name << " handle " << j;
    }

    // The sound of both, played on as a host plays on (a new LFO shape reaches its oscillator through the message
    // loop after a block), their wave tables rendered.
    auto settled = [&]
    {
        playOn (*synth);
        playOn (*copy);
        return tablesReady (fx) && tablesReady (restored);
    };
    ASSERT_TRUE (pumpUntil (settled, 20000)) << entry.name;
    // And on, until what a new shape sets gliding (the phase it starts at) has come where it goes in both.
    for (int k = 0; k < 16; ++k)
    {
        playOn (*synth);
        playOn (*copy);
        pump (5);
    }
    const auto original = throughChain (*synth, 94);
    const auto again = throughChain (*copy, 94);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < original.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (original.getSample (ch, i))) << entry.name << " sample " << i;
    if (c.repeatsItsSound)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < original.getNumSamples(); ++i)
                ASSERT_EQ (again.getSample (ch, i), original.getSample (ch, i)) << entry.name << " channel " << ch << " sample " << i;
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (juce::Decibels::gainToDecibels (again.getRMSLevel (ch, 0, original.getNumSamples())),
                         juce::Decibels::gainToDecibels (original.getRMSLevel (ch, 0, original.getNumSamples())), 1.0)
                << entry.name << " channel " << ch;
    }
}

/** What a host or the user sets right after an effect took on a state (its default preset as a slot loads it, a
    host's restore) stays, blocks and the message loop later: no part of that state (the processors an effect is
    built on restore theirs with it) lands afterwards to put the old values back. The same moves made once the
    state has long settled are the measure (some values hold others within bounds, or snap as they play). */
TEST_P (SlotRoundTrip, ValuesSetRightAfterTheDefaultPresetOrARestoreStay)
{
    const auto& c = GetParam();
    auto fresh = [&]
    {
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (c.type));
        fx->loadsDefaultPreset = false;
        fx->prepareToPlay (rate, blockSize);
        return fx;
    };
    // Blocks and the message loop, as a host plays on.
    auto playOnFor = [] (InternalPlugin& fx)
    {
        for (int k = 0; k < 10; ++k)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            juce::MidiBuffer midi;
            fx.processBlock (block, midi);
            pump (10);
        }
        return pumpUntil ([&] { return ! fx.isLoading() && ! fx.isRestorePending(); }, 20000);
    };
    // Every parameter moved through the host interface (those that snap onto one of their steps), then played on.
    auto valuesAfterMoves = [&] (InternalPlugin& fx)
    {
        juce::Random random (c.type);
        for (auto* p : fx.params)
        {
            if (const auto steps = stepsOf (*p); ! steps.empty())
                setPlain (*p, steps[(size_t) random.nextInt ((int) steps.size())]);
            else if (! isSwitch (fx, *p))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (0.15f + 0.7f * random.nextFloat());
                p->endChangeGesture();
            }
        }
        EXPECT_TRUE (playOnFor (fx)) << fx.getName();
        std::vector<float> values;
        for (auto* p : fx.params)
            values.push_back (p->getParamValue());
        return values;
    };
    auto expectSame = [] (InternalPlugin& fx, const std::vector<float>& values, const std::vector<float>& measure, const char* after)
    {
        for (int i = 0; i < fx.params.size(); ++i)
            EXPECT_EQ (values[(size_t) i], measure[(size_t) i]) << fx.getName() << " " << fx.params[i]->getName (64) << " set right after " << after;
    };

    // The default preset, as a slot loads it for a new effect.
    auto loaded = [&]
    {
        auto fx = fresh();
        fx->loadDefaultPreset();
        return fx;
    };
    // Settled by the message loop alone: both then play the same blocks from the same moves on.
    auto settle = [] (InternalPlugin& fx)
    {
        pump (200);
        return pumpUntil ([&] { return ! fx.isLoading() && ! fx.isRestorePending(); }, 20000);
    };
    auto settledFirst = loaded();
    ASSERT_TRUE (settle (*settledFirst));
    const auto measure = valuesAfterMoves (*settledFirst);
    auto movedAtOnce = loaded();
    expectSame (*movedAtOnce, valuesAfterMoves (*movedAtOnce), measure, "the default preset");

    // A host's restore of a state, then its automation.
    const auto saved = effectState (*settledFirst);
    auto restored = [&]
    {
        auto fx = fresh();
        fx->setStateInformation (saved.getData(), (int) saved.getSize());
        return fx;
    };
    auto settledRestore = restored();
    ASSERT_TRUE (settle (*settledRestore));
    const auto restoreMeasure = valuesAfterMoves (*settledRestore);
    auto automatedAtOnce = restored();
    expectSame (*automatedAtOnce, valuesAfterMoves (*automatedAtOnce), restoreMeasure, "a host's restore");
}

/** The BitCrusher's sweep moves "Filter Freq" block by block in a chain slot. What the user set stays the value
    whatever the sweep has reached: through a change of the parameter's range, skew or steps (its menu, a
    restore that sets them before the value) and in what is saved and restored. */
TEST (SweptParameter, KeepsTheUsersValueThroughChangesOfItsRangeAndInWhatIsSaved)
{
    const struct
    {
        const char* edit;
        std::function<void (MidiParam&)> change;
    } edits[] = {
        {"a narrower range", [] (MidiParam& p) { p.setRange (100.0f, 10000.0f); }},
        {"another skew", [] (MidiParam& p) { p.setSkewFactor (0.3); }},
        {"another widest range", [] (MidiParam& p) { p.setMaxRange (10.0f, 20000.0f); }},
        {"another key of its scale", [] (MidiParam& p) { p.setQKey (3); }},
    };
    for (const auto& e : edits)
    {
        SCOPED_TRACE (e.edit);
        auto make = []
        {
            std::unique_ptr<InternalPlugin> fx (createInternalEffect (BitCrusherProcessor::typeNumber));
            fx->loadsDefaultPreset = false;
            fx->runsOwnModulators = true; // as a chain slot builds it
            fx->prepareToPlay (rate, blockSize);
            return fx;
        };
        auto fx = make();
        auto* freq = fx->params[BitCrusherProcessor::filterFreqIndex];
        fx->params[BitCrusherProcessor::filterLfoFirstIndex]->setValueNotifyingHost (0.6f);     // the sweep's rate
        fx->params[BitCrusherProcessor::filterLfoFirstIndex + 1]->setValueNotifyingHost (0.8f); // and depth
        setPlain (*freq, 430.0f);
        const float set = freq->getParamValue();
        for (int k = 0; k < 30; ++k)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            juce::MidiBuffer midi;
            fx->processBlock (block, midi);
        }
        ASSERT_GT (std::abs (freq->getParamValue() - set), 1.0f) << "the sweep moved nothing";

        e.change (*freq);
        EXPECT_FLOAT_EQ (freq->getValueOfPosition (freq->getParam()->normalisedValue.load()), set);
        const auto saved = effectState (*fx);
        auto restored = make();
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (restored->params[BitCrusherProcessor::filterFreqIndex]->getParamValue(), set);
    }
}

/*
 * Checks what the modulator base class does for its subclasses: keeping the list of voice states,
 * choosing the current one, feeding the display history, and handing out type, colour and icon. A
 * state is made, registered with addState(), then run with processAutomation() or passed to
 * updateQueue(); if it is a displayed one it becomes currentState and its output feeds the
 * history. Removing it hands currentState back to the modulator's own state, where there is one.
 * Two tests repeat this cycle on a second thread while the main thread reads, and a parameterised
 * suite runs oversized blocks through four modulator types.
 */
#include <thread>

#include "ModTestSupport.h"
#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"
#include "ui/Style.h"

using quintara::test::ModulatorTest;

namespace
{
void pushValues (AutoMod& mod, const AutoMod::StatePtr& s, std::initializer_list<float> values)
{
    // Each value becomes the whole output of one block, so one call to updateQueue() stands for
    // one history entry.
    for (auto v : values)
    {
        s->output.clearQuick();
        s->output.add (v);
        mod.updateQueue (s.get());
    }
}
} // namespace

class AutoModBase : public ModulatorTest
{
};

TEST_F (AutoModBase, NewModulatorIsAnEnabledBlankSlotWithSyncOffAndRangeOn)
{
    AutoMod::Ptr mod (new AutoMod());
    EXPECT_TRUE (mod->enabled);
    EXPECT_EQ (mod->type, AutoMod::BLANK);
    EXPECT_FALSE (mod->changed);
    EXPECT_FALSE (mod->isFixed);
    EXPECT_EQ (mod->syncParam.getParamValue(), 0.0f);
    EXPECT_EQ (mod->rangeParam.getParamValue(), 1.0f);
    EXPECT_TRUE (mod->rangeParam.isBoolean());
    EXPECT_TRUE (mod->syncParam.isBoolean());
    // The plain base class has no state of its own, unlike WaveGenMod further down, so code
    // reading currentState on a blank slot must expect null.
    EXPECT_EQ (mod->currentState, nullptr);

    const auto data = mod->getLatestData();
    // The history has its full length from the start, filled with zeros, so a reader can index it
    // before any block has run.
    ASSERT_EQ (data.size(), AutoMod::historyLength);
    for (auto v : data)
        EXPECT_EQ (v, 0.0f);
}

TEST_F (AutoModBase, SetTypeFlagsOnlyARealChange)
{
    AutoMod::Ptr mod (new ADSRMod());
    // An ADSRMod already carries this type when constructed, so setting it again is no change and
    // must leave the flag down.
    mod->setType (AutoMod::ADSR);
    EXPECT_FALSE (mod->changed);
    mod->setType (AutoMod::BLANK);
    EXPECT_EQ (mod->type, AutoMod::BLANK);
    EXPECT_TRUE (mod->changed);
}

TEST_F (AutoModBase, ConsecutiveModulatorsTurnTheHueByATenth)
{
    AutoMod::Ptr a (new AutoMod()), b (new AutoMod());
    float diff = b->colour.getHue() - a->colour.getHue();
    // Hue wraps at 1: going from 0.95 to 0.05 gives -0.9, and adding 1 brings back the step of
    // 0.1. Only the difference is checked, so the hue the first modulator happens to get does not
    // matter.
    if (diff < 0.0f)
        diff += 1.0f;
    EXPECT_NEAR (diff, 0.1f, 0.01f);
    EXPECT_EQ (a->colour.getAlpha(), 255);
}

TEST_F (AutoModBase, StatesAreListedOnceAndOutOfRangeIndicesGiveNull)
{
    AutoMod::Ptr mod (new AutoMod());
    auto s = makeState (64);
    mod->addState (s);
    // Registering the same state twice must keep one entry; otherwise the single removeState()
    // below would leave a stale one behind.
    mod->addState (s);
    EXPECT_EQ (mod->getNumActiveStates(), 1);
    EXPECT_EQ (mod->getActiveState (0), s);
    EXPECT_EQ (mod->getActiveState (1), nullptr);
    EXPECT_EQ (mod->getActiveState (-1), nullptr);

    mod->removeState (makeState (1)); // never registered: nothing happens
    EXPECT_EQ (mod->getNumActiveStates(), 1);
    mod->removeState (s);
    EXPECT_EQ (mod->getNumActiveStates(), 0);
}

TEST_F (AutoModBase, UpdateQueueShowsOnlyDisplayedRegisteredStates)
{
    AutoMod::Ptr mod (new AutoMod());
    auto hidden = makeState (0);
    auto shown = makeState (0, 0.0f, true);

    mod->updateQueue (shown.get()); // no registered states yet: nothing
    mod->addState (hidden);
    mod->addState (shown);
    // Three values would be enough to move the history, so the zero read afterwards shows that the
    // hidden state was ignored, not that its values are still waiting.
    pushValues (*mod, hidden, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ (mod->currentState, nullptr);
    EXPECT_EQ (mod->getLatestData().getLast(), 0.0f);

    shown->output.clearQuick(); // an empty output shows 0
    mod->updateQueue (shown.get());
    EXPECT_EQ (mod->currentState, shown);
    // With the 0 from the empty output, these two make three waiting values, and the history ends
    // in 0, 0.5, 0.75 at indices 67 to 69.
    pushValues (*mod, shown, {0.5f, 0.75f});
    const auto data = mod->getLatestData();
    EXPECT_EQ (data[67], 0.0f);
    EXPECT_EQ (data[68], 0.5f);
    EXPECT_EQ (data[69], 0.75f);
}

TEST_F (AutoModBase, HistoryMovesOnlyOnceThreeValuesWaitAndKeepsTheNewest70)
{
    AutoMod::Ptr mod (new AutoMod());
    auto s = makeState (0, 0.0f, true);
    mod->addState (s);

    // Two values stay queued, so the history still ends in 0. The third one releases them all in
    // order.
    pushValues (*mod, s, {1.0f, 2.0f});
    EXPECT_EQ (mod->getLatestData().getLast(), 0.0f);
    pushValues (*mod, s, {3.0f});
    auto data = mod->getLatestData();
    EXPECT_EQ (data[67], 1.0f);
    EXPECT_EQ (data[68], 2.0f);
    EXPECT_EQ (data[69], 3.0f);

    // The 80 values run from 100 to 179. Only 70 fit, so 1, 2, 3 and 100 to 109 drop out and index
    // 0 holds 110. As 80 is no multiple of three, the newest value must not be held back for a
    // full group.
    for (int i = 0; i < 80; ++i)
        pushValues (*mod, s, {(float) (100 + i)});
    data = mod->getLatestData();
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ (data[i], (float) (110 + i));
}

TEST_F (AutoModBase, IconsFollowTheTypeAndTheFollowerSharesOneWithTheCurve)
{
    AutoMod::Ptr mod (new AutoMod());
    auto iconOf = [&] (int t)
    {
        // The type is written directly, without setType(), because only the icon lookup is being
        // tested and the changed flag plays no part.
        mod->type = (AutoMod::MOD_TYPE) t;
        return mod->getIcon();
    };
    EXPECT_EQ (iconOf (2).toString(), iconOf (6).toString());
    EXPECT_NE (iconOf (1).toString(), iconOf (3).toString());
    for (int t = 0; t <= 7; ++t)
        EXPECT_FALSE (iconOf (t).isEmpty()) << t;
    // No modulator holds a number outside its types (an enum made from one is undefined): the
    // style sheet itself has no icon for one.
    const auto* sheet = dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // The cast gives null when the default look and feel is not a StyleSheet; the assertion ends
    // the test before the pointer is used.
    ASSERT_NE (sheet, nullptr);
    EXPECT_TRUE (sheet->getModIcon (8).isEmpty());
    EXPECT_TRUE (sheet->getModIcon (-1).isEmpty());
}

TEST_F (AutoModBase, RemovingTheCurrentStateFallsBackToTheModulatorsOwnState)
{
    AutoMod::Ptr mod (new WaveGenMod());
    // Kept as a bare address to compare with later: the fallback must return to this very state
    // and not to a new one.
    auto* own = mod->currentState.get();
    ASSERT_NE (own, nullptr);

    auto voice = makeState (16, 0.0f, true);
    mod->addState (voice);
    mod->processAutomation (voice.get());
    EXPECT_EQ (mod->currentState, voice);

    auto held = mod->getCurrentState(); // an editor's reference keeps the state alive after its removal
    mod->removeState (voice);
    // With the modulator's and the test's references gone, held alone keeps the voice alive, so
    // reading numSamples below depends on it.
    voice = nullptr;
    EXPECT_EQ (mod->currentState.get(), own);
    EXPECT_EQ (held->numSamples, 16);
}

TEST_F (AutoModBase, EditorsReadTheCurrentStateSafelyWhileVoicesComeAndGo)
{
    AutoMod::Ptr mod (new EnvFollMod());
    std::atomic<bool> stop{false};

    std::thread audio (
        [&]
        {
            while (!stop)
            {
                // A new state each round means that removal can drop the last reference at any
                // moment, unless the reading side holds one of its own.
                auto voice = makeState (32, 0.5f, true);
                mod->addState (voice);
                mod->processAutomation (voice.get());
                mod->removeState (voice);
            }
        });

    float sum = 0.0f;
    for (int i = 0; i < 20000; ++i)
        if (auto s = mod->getCurrentState())
            sum += s->phase + (float) s->output.size();

    // The flag must be set before join(), or the loop would never end and the join would wait
    // forever. The join also keeps mod and stop alive for as long as the thread uses them.
    stop = true;
    audio.join();
    EXPECT_TRUE (std::isfinite (sum));
}

TEST_F (AutoModBase, TheEnvelopeEditorsReadingsSurviveVoicesComingAndGoing)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> env (new ADSRMod());
    std::atomic<bool> stop{false};

    std::thread audio (
        [&]
        {
            while (!stop)
            {
                // An input of 1.0 opens the gate, so each voice is really playing and the readings
                // vary between its values and those of the idle envelope.
                auto voice = makeState (32, 1.0f, true);
                env->addState (voice);
                env->processAutomation (voice.get());
                env->removeState (voice);
            }
        });

    float sum = 0.0f;
    // Here the caller holds no reference: each of these calls has to keep the state it reads alive
    // by itself, and the two may see different states. The sum only makes use of the readings; its
    // value is not predictable.
    for (int i = 0; i < 20000; ++i)
        sum += env->getCurrentEnvelopValue() + (env->isPlaying() ? 1.0f : 0.0f);

    stop = true;
    audio.join();
    EXPECT_TRUE (std::isfinite (sum));
}

//==============================================================================
// Blocks longer than a state's room must neither overflow nor allocate.

struct LongBlockCase
{
    const char* name;
    // Returns a newly allocated modulator on each call. The caller must put it in an AutoMod::Ptr
    // at once, which then owns it.
    std::function<AutoMod*()> make;
};

// GoogleTest finds this overload by argument type and prints the case's name in messages instead
// of its raw bytes.
void PrintTo (const LongBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongBlocks : public ModulatorTest, public ::testing::WithParamInterface<LongBlockCase>
{
};

TEST_P (LongBlocks, StayWithinTheRoomAndKeepTheBlocksFinalValue)
{
    AutoMod::Ptr mod (GetParam().make());
    // The second block runs on a fresh modulator of the same type, so nothing the first block left
    // in its modulator can affect the comparison.
    AutoMod::Ptr twin (GetParam().make());
    quintara::test::waitForTables ({mod.get(), twin.get()});

    auto longState = makeState (5000, 1.0f);
    // If the output array had to grow it could move to other memory, so an unchanged address after
    // the block is taken as the sign that it did not allocate.
    const float* storage = longState->output.getRawDataPointer();
    mod->processAutomation (longState.get());

    EXPECT_EQ (longState->output.size(), AutoMod::ModState::defaultRoom);
    EXPECT_EQ (longState->output.getRawDataPointer(), storage);

    // With room reserved ahead of time the same block is stored whole and ends on the same value.
    auto roomy = makeState (5000, 1.0f);
    roomy->reserve (5000);
    twin->processAutomation (roomy.get());
    ASSERT_EQ (roomy->output.size(), 5000);
    // The last slot of the short output must hold the value of sample 4999, not of the sample at
    // its own index, so that whoever reads the block's last value gets the true end. Index 100
    // shows that earlier samples stay in their own places.
    EXPECT_FLOAT_EQ (longState->output.getLast(), roomy->output.getLast());
    EXPECT_FLOAT_EQ (longState->output[100], roomy->output[100]);
}

// The final argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores. A new modulator type needs its own entry here to be
// covered.
INSTANTIATE_TEST_SUITE_P (EveryType, LongBlocks,
                          ::testing::Values (LongBlockCase{"LFO", [] { return (AutoMod*) new WaveGenMod(); }},
                                             LongBlockCase{"ADSR", [] { return (AutoMod*) new ADSRMod(); }},
                                             LongBlockCase{"Meta", [] { return (AutoMod*) new MetaMod(); }},
                                             LongBlockCase{"EnvFollower", [] { return (AutoMod*) new EnvFollMod(); }}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

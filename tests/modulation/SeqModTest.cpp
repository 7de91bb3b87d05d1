/*
 * Tests the step sequencer modulator through its 128-cell buffer. Each step owns one key cell,
 * which clearing, drawing, recording or loading a scene sets; rebuildAutomation then derives the
 * cells between the keys from the destination, amount, shape and skew. Playback turns a sample
 * count or the host position into a place from 0 to 1 and reads the buffer there. Tests that write
 * cells directly therefore have to rebuild before they look at the cells in between. The fixture
 * shares one modulator and one state, so a block moves the position for the next one.
 */
#include "modulation/SeqMod.h"

#include "modulation/ModTestSupport.h"

#include <thread>

using namespace quintara::test;

namespace
{
class SeqModTest : public ModulatorTest
{
protected:
    juce::ReferenceCountedObjectPtr<SeqMod> mod{new SeqMod()};
    AutoMod::StatePtr state = makeState (0);

    void SetUp() override
    {
        // The base class goes first, since the lines below use the play head that it provides.
        ModulatorTest::SetUp();
        mod->followPlayHead (&playHead);
        mod->addState (state);
    }

    juce::Array<float> block (int n) { return run (*mod, state, n); }

    float cell (int i) const { return mod->autoData[i]; }

    /** Key cell 0 at 1, every other key cell (16 steps) at 0. */
    void firstStepHigh()
    {
        // Clearing comes first so that no old key survives, and rebuilding last, since set()
        // changes cell 0 alone and leaves cells 1 to 7 as they were.
        mod->clearAutomation (0.0f);
        mod->autoData.set (0, 1.0f);
        mod->rebuildAutomation();
    }
};
} // namespace

TEST_F (SeqModTest, StartsFlatWithItsParameters)
{
    EXPECT_EQ ((int) mod->type, 4);
    EXPECT_EQ (mod->autoData.size(), 128);
    EXPECT_FLOAT_EQ (mod->steps.getParamValue(), 16.0f);
    EXPECT_FLOAT_EQ (mod->shape.getParamValue(), 1.0f);
    EXPECT_FLOAT_EQ (mod->skew.getParamValue(), 0.0f);
    EXPECT_FLOAT_EQ (mod->dest.getParamValue(), 1.0f);
    EXPECT_FLOAT_EQ (mod->amt.getParamValue(), 100.0f);
    EXPECT_FLOAT_EQ (mod->len.getParamValue(), 1.0f);
    EXPECT_EQ (mod->len.displayPrefix, "1/");
    EXPECT_EQ (mod->shape.valueNames[3], "exp");
    EXPECT_TRUE (mod->currentState != nullptr);

    // The host positions agree with the values (a scene saves the value of the host position).
    for (auto* p : {&mod->steps, &mod->shape, &mod->skew, &mod->dest, &mod->amt, &mod->len})
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), p->getParamValue(), 1.0e-4f) << p->getName (100);

    EXPECT_FLOAT_EQ (block (64).getLast(), 0.0f);
    // The flat buffer holds 0 in a range of -1 to 1. With the range parameter at 0 the output is
    // unipolar, so that middle value reads as 0.5.
    mod->rangeParam.setValue (0.0f);
    EXPECT_FLOAT_EQ (block (64).getLast(), 0.5f);
}

TEST_F (SeqModTest, StepGridKeyCells)
{
    EXPECT_EQ (mod->getKeyIndexForPerc (0.0f), 0);
    EXPECT_EQ (mod->getKeyIndexForPerc (0.0624f), 0);
    // With 16 steps of 8 cells, 0.0625 is exactly the start of step 1. Just below it the step is
    // still 0, and 1.0 wraps round to the first step.
    EXPECT_EQ (mod->getKeyIndexForPerc (0.0625f), 8);
    EXPECT_EQ (mod->getKeyIndexForPerc (0.99f), 120);
    EXPECT_EQ (mod->getKeyIndexForPerc (1.0f), 0);

    // 128 cells don't divide evenly by 5: the starts 25.6, 51.2, 76.8 and 102.4 are cut to whole
    // cells, so the steps are 25 or 26 cells long.
    mod->steps.setParamValue (5.0f);
    std::vector<int> keys;
    for (int i = 0; i < 5; ++i)
        keys.push_back (mod->getKeyIndexForPerc ((float) i / 5.0f));
    EXPECT_EQ (keys, (std::vector<int>{0, 25, 51, 76, 102}));
}

TEST_F (SeqModTest, LinearStepsRunTowardsTheNextStep)
{
    firstStepHigh();
    for (int d = 1; d < 8; ++d)
        EXPECT_NEAR (cell (d), 1.0f - (float) d / 8.0f, 1.0e-6f) << d;
    for (int d = 9; d <= 120; ++d)
        ASSERT_FLOAT_EQ (cell (d), 0.0f) << d;
    // The last step has no successor in the buffer and runs towards step 0, so cell 124 lies half
    // way up at 0.5.
    for (int d = 121; d < 128; ++d)
        EXPECT_NEAR (cell (d), (float) (d - 120) / 8.0f, 1.0e-6f) << d;

    // Reading interpolates between cells and wraps from the last cell into the first.
    EXPECT_NEAR (mod->getAutoVal (0.5f / 128.0f), 0.9375f, 1.0e-6f);
    // Half way between cell 127 at 0.875 and cell 0 at 1.
    EXPECT_NEAR (mod->getAutoVal (127.5f / 128.0f), 0.9375f, 1.0e-6f);
}

TEST_F (SeqModTest, DestinationsAmountsAndShapes)
{
    struct Case
    {
        float dest, amt, shape, skew;
        int cellIndex;
        float expected;
    };
    // Step 0 holds 1 (key cell 0); step 1 (key cell 8) holds 0.5; cell 4 lies half way through step 0.
    const Case cases[] = {
        {5, 100, 1, 0, 4, 0.5f},    // zero: falls from 1 towards 0
        {5, 50, 1, 0, 4, 0.75f},    // zero at half amount: falls only to 0.5
        {3, 100, 1, 0, 12, 0.75f},  // max: step 1 rises from 0.5 towards 1
        {4, 100, 1, 0, 12, -0.25f}, // min
        {2, 100, 1, 0, 12, 0.75f},  // prev: towards step 0's 1
        {1, 100, 1, 100, 4, 0.25f}, // linear, skew +100 aims at three times the distance
        {1, 100, 2, 0, 4, 0.75f},   // bezier at skew 0 (c = 0.5) is straight
        {1, 100, 2, -100, 4, 0.9f}, // bezier, c = -0.1: u = 2c(B - B^2) + B^2 = 0.2
        {1, 100, 3, 0, 4, 0.75f},   // quad at skew 0 is straight too
        {1, 100, 4, 0, 4, 1.0f - 0.5f * (float) std::pow (0.5, 2.125)}, // exp, power 2.125
    };
    for (const auto& c : cases)
    {
        // Each case writes all four parameters, so nothing carries over from the case before. The
        // explicit rebuild below means the test needn't wait for a parameter listener.
        mod->dest.setParamValue (c.dest);
        mod->amt.setParamValue (c.amt);
        mod->shape.setParamValue (c.shape);
        mod->skew.setParamValue (c.skew);
        mod->clearAutomation (0.0f);
        mod->autoData.set (0, 1.0f);
        mod->autoData.set (8, 0.5f);
        mod->rebuildAutomation();
        EXPECT_NEAR (cell (c.cellIndex), c.expected, 1.0e-5f)
            << "dest " << c.dest << " amt " << c.amt << " shape " << c.shape << " skew " << c.skew;
    }
}

TEST_F (SeqModTest, ClearingSetsEveryCell)
{
    mod->clearAutomation (0.5f);
    for (auto v : block (64))
        ASSERT_FLOAT_EQ (v, 0.5f);
    mod->rebuildAutomation();
    EXPECT_FLOAT_EQ (cell (3), 0.5f);

    // Destination 5 aims at zero: the key cell keeps 0.5 and cell 4, half way through the step,
    // falls to 0.25.
    mod->dest.setParamValue (5.0f);
    mod->rebuildAutomation();
    EXPECT_FLOAT_EQ (cell (0), 0.5f);
    EXPECT_NEAR (cell (4), 0.25f, 1.0e-6f);
}

TEST_F (SeqModTest, DrawingFillsSkippedStepsWithinOneGesture)
{
    mod->setGesturing (true);
    mod->setAutomationData (0.125f, 0.0f);  // key cell 16
    mod->setAutomationData (0.3125f, 1.0f); // key cell 40
    // The line from cell 16 to cell 40 is 24 cells long. A skipped step takes the value which that
    // line has at the step's last cell: cell 31 gives 15/24 for key cell 24, and cell 39 gives
    // 23/24 for key cell 32.
    EXPECT_NEAR (cell (24), 15.0f / 24.0f, 1.0e-6f);
    EXPECT_NEAR (cell (32), 23.0f / 24.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (cell (40), 1.0f);

    // Across the end of the buffer, both ways round.
    for (auto [from, to] : {std::pair{120, 8}, std::pair{8, 120}})
    {
        mod->clearAutomation (0.0f);
        // Ending and restarting the gesture makes the modulator forget the last drawn position;
        // otherwise the second pass would fill from where the first one stopped.
        mod->setGesturing (false);
        mod->setGesturing (true);
        mod->setAutomationData ((float) from / 128.0f, 0.0f);
        mod->setAutomationData ((float) to / 128.0f, 1.0f);
        // Cells 120 and 8 are 16 apart across the end but 112 apart through the middle. Cell 0
        // must be filled and cell 64 left alone, which shows that the shorter way is taken.
        EXPECT_GT (cell (0), 0.0f) << from << " to " << to;
        EXPECT_FLOAT_EQ (cell (64), 0.0f);
    }

    // A new gesture fills nothing in between.
    mod->clearAutomation (0.0f);
    mod->setAutomationData (0.125f, 1.0f);
    mod->setGesturing (false);
    mod->setGesturing (true);
    mod->setAutomationData (0.5f, 1.0f);
    EXPECT_FLOAT_EQ (cell (32), 0.0f);
}

TEST_F (SeqModTest, FreeRunningRepeatsEveryMeasureLength)
{
    setSampleRate (48000.0);
    playHead.setBpm (120.0f);
    firstStepHigh();

    // At 120 bpm a measure of four beats lasts 2 seconds, or 96000 samples. Count 48000 is half
    // way, and 120000 is one whole cycle plus a quarter.
    state->sampleCount = 48000;
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (state), 0.5f);
    state->sampleCount = 96000 + 24000;
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (state), 0.25f);
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (nullptr), 0.0f);

    state->sampleCount = 0;
    const auto first = block (1000);
    state->sampleCount = 96000;
    const auto again = block (1000);
    EXPECT_EQ (first, again);
    EXPECT_EQ (state->sampleCount, 97000);
    EXPECT_NEAR (state->envTime, 1000.0f / 96000.0f, 1.0e-6f);

    mod->len.setParamValue (2.0f);
    // A length of 2 stretches the cycle: in 192000 samples, count 96000 is half way. A cycle
    // halved to 48000 would give 0 here.
    state->sampleCount = 96000;
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (state), 0.5f);

    // Without a sample rate there is no cycle length to divide by, so the position falls back to
    // 0.
    setSampleRate (0.0);
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (state), 0.0f);
}

TEST_F (SeqModTest, SyncedPositionFollowsTheHost)
{
    // Six beats at four to the measure are one and a half measures, so the position is 0.5. The
    // state's own count is neither read nor advanced while synced.
    setHostPosition (6.0, 120.0, 4);
    mod->syncParam.setValue (1.0f);
    firstStepHigh();

    state->sampleCount = 12345;
    EXPECT_FLOAT_EQ (mod->getCurrentPercentage (state), 0.5f);
    const auto out = block (256);
    for (auto v : out)
        ASSERT_FLOAT_EQ (v, out[0]);
    EXPECT_EQ (state->sampleCount, 12345);
}

TEST_F (SeqModTest, SceneKeepsEveryCell)
{
    {
        juce::ValueTree fresh ("mod0");
        mod->saveScene (fresh);
        juce::ReferenceCountedObjectPtr<SeqMod> copy (new SeqMod());
        // The copy is moved off the defaults first, to show that a scene holding default values
        // resets them and doesn't just leave the copy alone.
        copy->steps.setParamValue (5.0f);
        copy->len.setParamValue (4.0f);
        copy->loadScene (fresh);
        EXPECT_FLOAT_EQ (copy->steps.getParamValue(), 16.0f);
        EXPECT_FLOAT_EQ (copy->len.getParamValue(), 1.0f);
    }

    mod->steps.setParamValue (8.0f);
    mod->setGesturing (false);
    mod->setAutomationData (0.25f, -0.5f);

    juce::ValueTree tree ("mod0");
    mod->saveScene (tree);
    ASSERT_TRUE (tree.getProperty ("autoData").isArray());
    EXPECT_EQ (tree.getProperty ("autoData").getArray()->size(), 128);

    juce::ReferenceCountedObjectPtr<SeqMod> loaded (new SeqMod());
    loaded->loadScene (tree);
    EXPECT_FLOAT_EQ (loaded->steps.getParamValue(), 8.0f);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ (loaded->autoData[i], mod->autoData[i]) << i;

    juce::Array<juce::var> tooLong;
    // The surplus entries hold 9.0 so that one landing in cell 0 would show. With 8 steps cell 16
    // is a key cell, so it shows how the infinity was loaded and not an interpolated value.
    for (int i = 0; i < 200; ++i)
        tooLong.add (i < 128 ? 0.25 : 9.0);
    tooLong.set (16, std::numeric_limits<double>::infinity());
    tree.setProperty ("autoData", tooLong, nullptr);
    loaded->loadScene (tree);
    EXPECT_FLOAT_EQ (loaded->autoData[0], 0.25f);
    EXPECT_FLOAT_EQ (loaded->autoData[16], 0.0f);

    // A scene without the cells has to clear the buffer, not keep the pattern of the previous
    // scene.
    tree.removeProperty ("autoData", nullptr);
    loaded->loadScene (tree);
    for (auto v : loaded->autoData)
        ASSERT_FLOAT_EQ (v, 0.0f);
}

TEST_F (SeqModTest, ParameterChangesRebuildOnceListening)
{
    firstStepHigh();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30); // the listener registration arrives
    mod->dest.setParamValue (5.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // This is the cell that proves the rebuild: it was 0.5 while the last step rose towards step
    // 0. Cell 4 reads 0.5 with either destination, because step 1 holds 0.
    EXPECT_NEAR (cell (124), 0.0f, 1.0e-6f);
    EXPECT_NEAR (cell (4), 0.5f, 1.0e-6f);
}

TEST_F (SeqModTest, RecordsAParametersMovesAsOffsets)
{
    setSampleRate (48000.0);
    MidiParam target ("Cutoff", {0.0f, 1.0f});
    target.setValue (0.4f);

    // Set to the other end first, so that the switch back to 1 by setRecording can be seen.
    mod->rangeParam.setValue (0.0f);
    mod->setRecording (&target);
    EXPECT_TRUE (mod->recording);
    EXPECT_TRUE (mod->wasRecorded);
    EXPECT_FLOAT_EQ (mod->recordBase, 0.4f);
    EXPECT_FLOAT_EQ (mod->rangeParam.getValue(), 1.0f);

    target.startGesture();
    target.setValue (0.65f);
    block (512);
    EXPECT_TRUE (target.getParam()->recordIndicator);
    // What is stored is the distance from the base, 0.65 - 0.4, in the key cell of the step just
    // played.
    EXPECT_NEAR (cell (mod->getKeyIndexForPerc (state->envTime)), 0.25f, 1.0e-5f);

    target.endGesture();
    // The block after the gesture is needed before the checks: the parameter should then be back
    // at its base and the indicator off.
    block (512);
    EXPECT_FLOAT_EQ (target.getValue(), 0.4f);
    EXPECT_FALSE (target.getParam()->recordIndicator);

    mod->setRecording (nullptr);
    EXPECT_FALSE (mod->recording);
    EXPECT_EQ (mod->getRecordedParam(), nullptr);
}

TEST_F (SeqModTest, ARecordedParameterThatGoesAwayIsForgotten)
{
    auto target = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float>{0.0f, 1.0f});
    mod->setRecording (target.get());
    target.reset();
    EXPECT_EQ (mod->getRecordedParam(), nullptr);
    block (256); // must not touch the deleted parameter
    SUCCEED();
}

TEST_F (SeqModTest, BlocksDoNotWaitForTheEditorsLock)
{
    mod->clearAutomation (0.5f);

    std::atomic<bool> locked{false}, release{false};
    std::thread editor (
        [&]
        {
            const juce::ScopedLock sl (mod->lock);
            mod->autoData.set (0, -1.0f); // a drawing in progress
            // Set after the write, so once the main thread sees it, the lock is held and cell 0 is
            // already changed.
            locked = true;
            while (!release)
                std::this_thread::yield();
        });
    while (!locked)
        std::this_thread::yield();

    // The editor thread keeps the lock until release is set further down, so a block that waited
    // for it would hang the test. The output is still 0.5, not the -1 being drawn.
    const auto out = block (64);
    EXPECT_FLOAT_EQ (out[0], 0.5f);
    // Has to come before join(), or both threads would wait for ever. An ASSERT above this line
    // could return early and destroy a joinable thread, which ends the program.
    release = true;
    editor.join();
}

/*
 * Tests the LFO modulator, whose generator holds a wave table while each state holds its own phase
 * and sample count. A block takes its start phase from the state, or from the song position when
 * synced, reads the table with phase shift, skew, gain and range applied, then stores the phase
 * for the next block. Because of that split one modulator can serve several states, and many tests
 * run two side by side and compare them. Tables have to be ready before a comparison, so the
 * fixture waits after it builds the modulator and after each change of shape.
 */
#include "modulation/WaveGenMod.h"
#include "ModTestSupport.h"
#include "support/SimdLevels.h"

using namespace quintara::test;

class LfoModulator : public ModulatorTest
{
protected:
    void SetUp() override
    {
        ModulatorTest::SetUp();
        // Created here and not in a member initialiser, so that the base class is set up first.
        lfo = new WaveGenMod();
        lfo->followPlayHead (&playHead);
        waitForTables ({lfo.get()});
    }

    /** Switches to a smooth shape (sine 0 or triangle 3) and waits for its table. */
    void useSmoothWave (int waveType)
    {
        lfo->generator->waveType = waveType;
        // Setting waveType alone isn't relied on to change the table: the refresh asks for a new
        // one, and the wait lets it arrive.
        lfo->generator->triggerRefresh();
        waitForTables ({lfo.get()});
        // Confirms that the square, which sits at full level here, is gone; the sine is about 0.3
        // at this angle. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_LT (std::abs (lfo->generator->getValueAt (0.3f)), 0.9f);
    }

    juce::ReferenceCountedObjectPtr<WaveGenMod> lfo;
};

TEST_F (LfoModulator, DefaultSquareSwingsBetweenPlusAndMinusAQuarter)
{
    auto s = makeState (0);
    const auto out = run (*lfo, s, 48000); // one second at 1 Hz: one whole cycle
    int atTop = 0, atBottom = 0;
    for (auto v : out)
    {
        // The quarter comes from an amplitude of 50 % times the half that scales each reading: 0.5
        // * 1 * 0.5.
        EXPECT_LE (std::abs (v), 0.25f + 1e-6f);
        atTop += std::abs (v - 0.25f) < 1e-6f ? 1 : 0;
        atBottom += std::abs (v + 0.25f) < 1e-6f ? 1 : 0;
    }
    // Only the samples around the square's two edges are interpolated.
    EXPECT_GT (atTop + atBottom, 48000 - 200);
    EXPECT_GT (atTop, 20000);
    EXPECT_GT (atBottom, 20000);
}

TEST_F (LfoModulator, UnipolarAtFullAmplitudeStaysWithinZeroToOne)
{
    // At 0 the range adds 1 to the wave before halving, so -1..1 becomes 0..1.
    lfo->rangeParam.setParamValue (0.0f);
    lfo->ampParam.setParamValue (100.0f);
    const auto out = run (*lfo, makeState (0), 48000);
    const auto range = juce::FloatVectorOperations::findMinAndMax (out.begin(), out.size());
    EXPECT_NEAR (range.getStart(), 0.0f, 1e-6f);
    EXPECT_NEAR (range.getEnd(), 1.0f, 1e-6f);
}

TEST_F (LfoModulator, ConsecutiveBlocksContinueWithoutASeam)
{
    useSmoothWave (3); // triangle: a seam would show as a jump
    lfo->freqParam.setParamValue (7.0f);

    // Two states on one modulator: the second run isn't disturbed by the first, since the phase
    // lives in the state.
    auto split = makeState (0), whole = makeState (0);
    auto first = run (*lfo, split, 256);
    first.addArray (run (*lfo, split, 256));
    const auto reference = run (*lfo, whole, 512);

    EXPECT_EQ (split->sampleCount, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (first[i], reference[i]) << i;
}

TEST_F (LfoModulator, SyncSetsTheBlockStartFromTheSongPosition)
{
    lfo->syncParam.setParamValue (1.0f);
    setHostPosition (3.25, 120.0, 4);
    auto s = makeState (0);
    // A start value that can't be mistaken for the synced one, to show that it is overwritten.
    s->phase = 2.0f;
    run (*lfo, s, 0); // an empty block leaves the start phase in the state
    // 3.25 beats at 120 bpm are 1.625 seconds, which at 1 Hz is one whole cycle and 0.625 of the
    // next.
    EXPECT_NEAR (s->phase, 0.625f * juce::MathConstants<float>::twoPi, 1e-5f);

    setHostPosition (3.25, 0.0, 4); // a tempo of 0 counts as 120
    run (*lfo, s, 0);
    EXPECT_NEAR (s->phase, 0.625f * juce::MathConstants<float>::twoPi, 1e-5f);
}

TEST_F (LfoModulator, RateInMeasuresFollowsTempoAndTimeSignature)
{
    lfo->freqParam.setBeatQuant (3);
    lfo->freqParam.setParamValue (1.0f);
    // The expected rates hold only for one measure per cycle, so the test stops if the unit in use
    // doesn't keep the value 1.
    ASSERT_FLOAT_EQ (lfo->freqParam.getParamValue(), 1.0f);

    struct Case
    {
        double bpm;
        int numerator;
        float hz;
    };
    // Each measure here lasts 2 seconds: four beats at 120 bpm or three at 90. A numerator of 0
    // counts as 4 and a tempo of 0 as 120.
    for (auto c : {Case{120.0, 4, 0.5f}, Case{120.0, 0, 0.5f}, Case{0.0, 4, 0.5f}, Case{90.0, 3, 0.5f}})
    {
        setHostPosition (0.0, c.bpm, c.numerator);
        EXPECT_NEAR (lfo->getRateHz(), c.hz, 1e-5f) << c.bpm << " bpm, " << c.numerator << " beats";
    }
}

TEST_F (LfoModulator, PhaseShiftsTheReadingButNotTheStoredPhase)
{
    useSmoothWave (0);

    auto plain = makeState (0), shifted = makeState (0);
    const auto a = run (*lfo, plain, 12000); // a quarter cycle at 1 Hz and 48 kHz
    lfo->phaseParam.setParamValue (90.0f);
    const auto b = run (*lfo, shifted, 12000);

    EXPECT_FLOAT_EQ (plain->phase, shifted->phase);
    // The shifted sine starts at its peak, where the plain one arrives after a quarter cycle. The
    // stored phases agree because the shift is added only when the table is read.
    EXPECT_NEAR (b[0], a[11999], 1e-4f);
    EXPECT_NEAR (b[0], 0.25f, 1e-4f);
}

TEST_F (LfoModulator, OffsetIsKeptButChangesNothing)
{
    auto s1 = makeState (0), s2 = makeState (0);
    const auto before = run (*lfo, s1, 512);
    lfo->offsetParam.setParamValue (0.8f);
    EXPECT_EQ (run (*lfo, s2, 512), before);

    juce::ValueTree tree ("mod0");
    lfo->saveScene (tree);
    juce::ReferenceCountedObjectPtr<WaveGenMod> other (new WaveGenMod());
    other->loadScene (tree);
    EXPECT_NEAR (other->offsetParam.getParamValue(), 0.8f, 1e-6f);
}

TEST_F (LfoModulator, WaveSettingsComeFromAWaveGenProcessorChildWhenThereIsOne)
{
    juce::ValueTree tree ("mod0");
    lfo->saveScene (tree);
    // The two places hold different shapes, so the result tells which one was used.
    tree.setProperty ("waveType", 1, nullptr);
    juce::ValueTree child ("WaveGenProcessor");
    child.setProperty ("waveType", 3, nullptr);
    tree.appendChild (child, nullptr);

    juce::ReferenceCountedObjectPtr<WaveGenMod> other (new WaveGenMod());
    other->loadScene (tree);
    EXPECT_EQ (other->generator->waveType, 3);
}

TEST_F (LfoModulator, NoSampleRateLeavesTheStateAlone)
{
    setSampleRate (0.0);
    auto s = makeState (64);
    // Called directly on a state with no output yet. An output still empty and a count still at 0
    // show that the call leaves before it writes.
    lfo->processAutomation (s.get());
    EXPECT_TRUE (s->output.isEmpty());
    EXPECT_EQ (s->sampleCount, 0);
}

TEST_F (LfoModulator, ParameterChangesReachTheGeneratorOnceListening)
{
    ASSERT_TRUE (pumpUntil ([] { return true; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // lets the listener registration run
    lfo->ampParam.setParamValue (80.0f);
    EXPECT_TRUE (pumpUntil ([this] { return std::abs (lfo->generator->volume - 0.8f) < 1e-6f; }));
}

TEST_F (LfoModulator, AngleDeltaFollowsTheRateAndPutsFreeUnitsBackToHertz)
{
    lfo->freqParam.setParamValue (2.0f);
    lfo->freqParam.setUnits ("bpm");
    // Brings the units back to Hz and works out the angle per sample: 2 / 48000 of a full turn.
    lfo->calculateAngleDelta();
    EXPECT_EQ (lfo->freqParam.getUnits(), "Hz");
    EXPECT_NEAR (lfo->generator->currentAngleChange, 2.0f / 48000.0f * juce::MathConstants<float>::twoPi, 1e-7f);

    setSampleRate (0.0); // without a rate nothing moves
    lfo->freqParam.setParamValue (5.0f);
    // The frequency is now 5, yet the change per sample still belongs to 2 Hz: without a rate the
    // old value is kept and nothing is divided by zero.
    lfo->calculateAngleDelta();
    EXPECT_NEAR (lfo->generator->currentAngleChange, 2.0f / 48000.0f * juce::MathConstants<float>::twoPi, 1e-7f);
}

TEST_F (LfoModulator, BlockReadingGivesTheValuesOfTheOneSampleAtATimeReading)
{
    // Each case: rate (Hz), phase (degrees), skew (%), amplitude (%), unipolar. Several blocks each, so the
    // phase wraps within and between blocks.
    struct Case
    {
        float hz, degrees, skew, amp;
        bool unipolar;
    };
    const Case cases[] = {{1.0f, 0.0f, 0.0f, 50.0f, false},  {7.3f, 0.0f, 0.0f, 100.0f, true},
                          {10.0f, 90.0f, 0.0f, 80.0f, false}, {3.1f, -135.0f, 0.0f, 50.0f, true},
                          {5.0f, 0.0f, 40.0f, 50.0f, false},  {9.7f, 170.0f, -60.0f, 100.0f, false}};
    constexpr float twoPi = 6.2831855f;
    useSmoothWave (3);

    // Four values a step where the processor allows it, one at a time otherwise: every width gives these.
    for (const auto level : everySimdLevel)
    {
        // Lives for one pass of the loop, so each level is lifted again before the next is set.
        ScopedSimdLimit limit (level);
        for (const auto& c : cases)
        {
            lfo->freqParam.setParamValue (c.hz);
            lfo->phaseParam.setParamValue (c.degrees);
            lfo->skewParam.setParamValue (c.skew);
            lfo->ampParam.setParamValue (c.amp);
            lfo->rangeParam.setParamValue (c.unipolar ? 0.0f : 1.0f);

            // The reading sample by sample, as the modulator defines it.
            const WaveGenerator::TableReader tables (*lfo->generator);
            const auto& wave = tables->currentWave;
            const int length = wave.size();
            // The output is compared for exact equality, so these float expressions must keep
            // their order of operations; a rearranged formula can differ in the last bit.
            const float inc = lfo->getRateHz() / 48000.0f * twoPi;
            const float shift = c.degrees / 180.0f * 3.1415927f;
            const float gain = c.amp / 100.0f;
            const float offset = lfo->rangeParam.getParamValueProp() == 0.0f ? 1.0f : 0.0f;
            const float skew = c.skew / 100.0f;
            float blockStart = 0.0f;
            // Each sample's phase counts from the block's start, in double precision.
            auto phaseAfter = [&] (int j)
            {
                // Multiplying the index by the increment, and not adding it sample after sample,
                // keeps rounding errors from piling up within a block.
                const double t = (double) blockStart + (double) j * (double) inc;
                const auto p = (float) (t - std::floor (t / (double) twoPi) * (double) twoPi);
                // The double is below a full turn, but rounding it to float can give exactly
                // twoPi, which has to become 0.
                return p >= twoPi ? p - twoPi : p;
            };

            auto s = makeState (0);
            for (int block = 0; block < 12; ++block)
            {
                const auto out = run (*lfo, s, 1024);
                ASSERT_EQ (out.size(), 1024);
                for (int i = 0; i < 1024; ++i)
                {
                    const float phi = phaseAfter (i);
                    float a = shift + phi;
                    // One wrap is enough, as the phase is under a full turn and the shift under
                    // half a turn. At -135 degrees and phase 0 the angle is -2.356, which becomes
                    // 3.927.
                    a = a >= twoPi ? a - twoPi : (a < 0.0f ? a + twoPi : a);
                    if (skew != 0.0f)
                        a = WaveGenerator::WaveRenderer::skewAngle (a, skew);
                    const float position = a * ((float) length / twoPi);
                    int index = (int) position;
                    const float fraction = position - (float) index;
                    // An angle just under a full turn can round to a position equal to the length,
                    // one past the last entry.
                    index = index >= length ? index - length : index;
                    // The last entry is interpolated towards the first, which closes the cycle.
                    const int next = index + 1 >= length ? 0 : index + 1;
                    const float w = wave[index] + fraction * (wave[next] - wave[index]);
                    ASSERT_EQ (out[i], gain * ((offset + w) * 0.5f)) << nameOf (level) << ", case " << c.hz << " Hz, block " << block << ", sample " << i;
                }
                // The phase after 1024 steps belongs to the first sample of the next block, and
                // the state must hold exactly this float.
                blockStart = phaseAfter (1024);
                ASSERT_EQ (s->phase, blockStart);
            }
        }
    }
}

TEST_F (LfoModulator, ReadingOnlyTheLastValueKeepsTheLastValueAndThePhaseOfTheFullReading)
{
    // Rate (Hz), phase (degrees), skew (%): blocks of several lengths, so the phase wraps within blocks
    // and between them.
    struct Case
    {
        float hz, degrees, skew;
    };
    const Case cases[] = {{1.0f, 0.0f, 0.0f}, {9.7f, 0.0f, 0.0f}, {3.1f, -135.0f, 0.0f}, {15.0f, 170.0f, -60.0f}};
    // Length 1 makes the last value also the first, while 7 and 333 aren't multiples of four and
    // leave a remainder when four values are read at a time.
    const int lengths[] = {1, 7, 512, 1024, 333};
    useSmoothWave (3);

    for (const auto& c : cases)
    {
        lfo->freqParam.setParamValue (c.hz);
        lfo->phaseParam.setParamValue (c.degrees);
        lfo->skewParam.setParamValue (c.skew);
        auto full = makeState (0), last = makeState (0);
        last->lastValueOnly = true;

        for (int block = 0; block < 40; ++block)
        {
            const int n = lengths[block % 5];
            const auto expected = run (*lfo, full, n);
            const auto got = run (*lfo, last, n);
            // Only the last element is compared: what the short reading leaves in the others isn't
            // part of its contract.
            ASSERT_EQ (got.getLast(), expected.getLast()) << c.hz << " Hz, block " << block;
            ASSERT_EQ (last->phase, full->phase) << c.hz << " Hz, block " << block;
            ASSERT_EQ (last->sampleCount, full->sampleCount);
        }
    }

    // A displayed state is shown by its last value (the editors read nothing else): it too is read for that alone,
    // and shows what the full reading ends on.
    auto shown = makeState (0, 0.0f, true), reference = makeState (0);
    shown->lastValueOnly = true;
    for (int block = 0; block < 5; ++block)
    {
        const int n = lengths[block % 5];
        const auto expected = run (*lfo, reference, n);
        EXPECT_EQ (run (*lfo, shown, n).getLast(), expected.getLast()) << "block " << block;
        EXPECT_EQ (shown->phase, reference->phase) << "block " << block;
    }
}

TEST_F (LfoModulator, KeepsItsRateOverLongPlaysWhateverTheBlockLengths)
{
    // Adding a small increment to a phase in float rounds the same way at every sample: a slow LFO ran
    // off its rate by up to a tenth of a percent, a quarter of a cycle after a few minutes.
    const int lengths[] = {512, 64, 1024, 333};
    for (const float hz : {0.37f, 1.0f, 4.0f})
    {
        lfo->freqParam.setParamValue (hz);
        // Rounded in float first and widened afterwards, like the modulator's own increment, so
        // the test measures drift alone and not the rounding of the increment.
        const double inc = (double) (lfo->getRateHz() / 48000.0f * 6.2831855f);
        for (const bool lastOnly : {false, true})
        {
            auto s = makeState (0);
            s->lastValueOnly = lastOnly;
            long long samples = 0;
            // The four lengths add up to 1933, so 10000 blocks make 4832500 samples, about 100
            // seconds or 37 cycles at 0.37 Hz.
            for (int block = 0; block < 10000; ++block)
            {
                const int n = lengths[block % 4];
                run (*lfo, s, n);
                samples += n;
            }
            const double expected = std::fmod ((double) samples * inc, 6.2831855);
            double error = std::abs ((double) s->phase - expected);
            // Measures the distance round the circle: a phase of 0.0002 against an expected 6.2830
            // differs by 6.2828, but is really only about 0.0004 away.
            error = juce::jmin (error, 6.2831855 - error);
            // A rate wrong by a tenth of a percent would be about 0.23 radians off after 37
            // cycles, far above this limit.
            EXPECT_LT (error, 1.0e-3) << hz << " Hz" << (lastOnly ? ", last value only" : "");
        }
    }
}

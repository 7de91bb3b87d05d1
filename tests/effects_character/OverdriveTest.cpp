/*
 * Measures what the distortion does to sound by rendering known signals and comparing levels,
 * single harmonics or exact samples. Most tests use Drive, a rig that is switched on with "Pre
 * Gain" at 0 dB, and look only at the second half of a one-second sine. Expected levels come from
 * formulas or from a second rig that differs in the setting under test. The compressor and
 * equaliser are members with their own parameters, so some tests reach into them directly, and the
 * last one waits for their separate restores.
 */
#include "effects_character/CharacterTestSupport.h"

#include "dsp/SignalProbes.h"
#include "effects/character/Overdrive.h"

using namespace quintara::test;

namespace
{
using Index = OverdriveProcessor::ParamIndex;

/** A switched-on distortion at 48 kHz with "Pre Gain" at 0 dB; with `quietCompressor` the embedded
    compressor is switched off, so that a stage before it can be measured alone. */
struct Drive : EffectRig<OverdriveProcessor>
{
    // A new instance starts switched off and with about 16 dB of drive, so both are set here
    // before anything is measured.
    explicit Drive (bool quietCompressor = false, int blockSize = 512)
        : EffectRig (48000.0, blockSize)
    {
        set (Index::enabledIndex, 1.0f);
        set (Index::preGainIndex, 0.0f);
        if (quietCompressor)
            effect->compressor.enabledParam.setParamValue (0.0f);
    }

    /** The output of a sine after the first half second (the gain stages and ramps settled). */
    juce::AudioBuffer<float> renderSine (double hz, float amplitude)
    {
        // 48000 samples are one second at this rate. The kept 24000 hold exactly 500 cycles of 1
        // kHz, and whole cycles of its harmonics too, so no partial cycle disturbs a measurement.
        auto out = render (makeSine (2, 48000, hz, rate, amplitude));
        juce::AudioBuffer<float> tail (2, 24000);
        for (int c = 0; c < 2; ++c)
            tail.copyFrom (c, 0, out, c, 24000, 24000);
        return tail;
    }
};

double rmsOf (const juce::AudioBuffer<float>& b)
{
    // Reads channel 0 only. Silence comes out as -200 dB instead of minus infinity, which keeps
    // differences between levels finite.
    return juce::Decibels::gainToDecibels ((double) b.getRMSLevel (0, 0, b.getNumSamples()), -200.0);
}
} // namespace

TEST (Vovizezuz, SwitchedOffLeavesEveryBlockBitForBitAndNothingMoves)
{
    EffectRig<OverdriveProcessor> rig (44100.0, 512);
    EXPECT_EQ (rig.param (Index::enabledIndex).getValue(), 0.0f); // the chain slot switches it on
    // These settings would be plainly audible if the effect were on, so an unchanged output shows
    // that the switch bypasses them all.
    rig.set (Index::fattenIndex, 100.0f);
    rig.set (Index::distBIndex, 100.0f);
    rig.set (Index::postGainIndex, 12.0f);
    rig.render (silence (44100)); // past the base's load fade and its gain stages' fade-in

    juce::Random random (3);
    juce::AudioBuffer<float> input (2, 4096);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    const auto out = rig.render (input);
    // Exact equality, not a tolerance: even a multiplication by a gain that is nearly 1 would fail
    // here.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << c << " " << i;
    // While off, the smoothed amounts must stay at 0 despite the raised knobs.
    EXPECT_EQ (rig->fattenAmount.getCurrentValue(), 0.0f);
    EXPECT_FALSE (rig->harmonicLevels[0].isSmoothing());
    EXPECT_EQ (rig->harmonicLevels[0].getCurrentValue(), 0.0f);
}

TEST (Vovizezuz, FattenCurve)
{
    // The expected numbers fit (1 + w)x / (1 + w|x|): for x = 0.5 and w = 12 that is 6.5 / 7 =
    // 0.9286. Full scale maps to itself, and a negative input mirrors a positive one.
    EXPECT_NEAR (OverdriveProcessor::fatten (0.5f, 12.0f), 0.9286f, 1.0e-4f);
    EXPECT_NEAR (OverdriveProcessor::fatten (0.1f, 12.0f), 0.5909f, 1.0e-4f);
    EXPECT_NEAR (OverdriveProcessor::fatten (-0.1f, 12.0f), -0.5909f, 1.0e-4f);
    EXPECT_EQ (OverdriveProcessor::fatten (1.0f, 12.0f), 1.0f);
    EXPECT_NEAR (OverdriveProcessor::fatten (0.5f, 6.0f), 0.875f, 1.0e-6f);
}

TEST (Vovizezuz, FattenAtFullAmountShapesTheSignalByTheCurve)
{
    // The host's 100 % and 25 % are the normalised 1 and 0.5 (skew 0.5): w = 12 and w = 6. A quiet sine stays
    // below the compressor; the equaliser and the high-pass leave the level of its harmonics as it is.
    for (const auto& [percent, w] : {std::pair{100.0f, 12.0f}, std::pair{25.0f, 6.0f}})
    {
        constexpr float amplitude = 0.02f;
        Drive plain;
        plain.set (Index::thresholdIndex, 0.0f);
        const double before = rmsOf (plain.renderSine (1000.0, amplitude));

        Drive drive;
        drive.set (Index::thresholdIndex, 0.0f);
        drive.set (Index::fattenIndex, percent);
        // With the skew of 0.5 the position is the square root of the fraction: 25 % gives 0.5,
        // and 0.5 times 12 is w = 6.
        EXPECT_FLOAT_EQ (drive.param (Index::fattenIndex).getValue(), w / 12.0f);
        const double after = rmsOf (drive.renderSine (1000.0, amplitude));

        // Works out the expected gain by applying the curve to 100 cycles of 48 samples each. Both
        // sums cover the same samples, so their ratio is a power ratio and takes 10 log10 without
        // dividing by the count.
        double shaped = 0.0, pure = 0.0;
        for (int i = 0; i < 4800; ++i)
        {
            const float x = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / 48.0);
            shaped += std::pow ((double) OverdriveProcessor::fatten (x, w), 2.0);
            pure += (double) x * x;
        }
        EXPECT_NEAR (after - before, 10.0 * std::log10 (shaped / pure), 0.1) << percent;
    }
}

TEST (Vovizezuz, EachDistKnobAddsItsHarmonic)
{
    // Order k of a sine of amplitude A adds its k-th harmonic at A^k.
    constexpr float amplitude = 0.3f;
    for (int k = 0; k < OverdriveProcessor::numHarmonics; ++k)
    {
        // The first knob makes the second harmonic, so k = 0 is order 2. At amplitude 0.3 that is
        // expected at 0.09, about -20.9 dB, and order 3 at 0.027, about -31.4 dB.
        const int order = k + 2;
        const double harmonicHz = 1000.0 * order;
        Drive off (true);
        const auto dry = off.renderSine (1000.0, amplitude);
        // Shows first that nothing is present at this frequency with the knobs down, so what is
        // found later comes from the knob.
        EXPECT_LT (amplitudeAt (dry, 0, 0, 24000, harmonicHz, 48000.0), 1.0e-5) << order;

        Drive drive (true);
        // Relies on the harmonic knobs standing next to each other in ParamIndex, in rising order;
        // inserting another parameter between them would break this.
        drive.set (Index::distBIndex + k, 100.0f);
        const auto out = drive.renderSine (1000.0, amplitude);
        const double expected = std::pow (amplitude, (double) order);
        EXPECT_NEAR (toDb (amplitudeAt (out, 0, 0, 24000, harmonicHz, 48000.0)), toDb (expected), 0.5) << order;
        EXPECT_NEAR (toDb (amplitudeAt (out, 1, 0, 24000, harmonicHz, 48000.0)), toDb (expected), 0.5) << order;
    }
}

TEST (Vovizezuz, ARaisedHarmonicRampsInWithinItsFirstBlock)
{
    Drive drive (true, 512);
    // Lets the rig settle with the knob at 0, so that the ramp measured below starts from a steady
    // state.
    drive.renderSine (1000.0, 0.5f);
    drive.set (Index::distBIndex, 100.0f);
    auto block = makeSine (2, 512, 1000.0, 48000.0, 0.5f);
    juce::MidiBuffer midi;
    drive->processBlock (block, midi);
    // 5 ms at 48 kHz is 240 samples: the level has arrived inside the block, and the harmonic sounds after it.
    EXPECT_FALSE (drive->harmonicLevels[0].isSmoothing());
    EXPECT_EQ (drive->harmonicLevels[0].getCurrentValue(), 1.0f);
    // The window covers samples 264 to 503, after the 240-sample ramp and still inside the block,
    // and holds 10 full cycles of 2 kHz. The expected level is 0.5 squared, 0.25.
    EXPECT_NEAR (toDb (amplitudeAt (block, 0, 264, 240, 2000.0, 48000.0)), toDb (0.25), 1.0);
}

TEST (Vovizezuz, GainsAndTheSharedControlsReachTheSound)
{
    // Quiet enough that raised gain should simply add in dB: even with 16 dB on top the sine peaks
    // near 0.032.
    constexpr float amplitude = 0.005f;
    Drive reference;
    const double level = rmsOf (reference.renderSine (1000.0, amplitude));

    // A new instance drives its input by about +16 dB: the position 100/124 of "Pre Gain", also its reset.
    EffectRig<OverdriveProcessor> fresh (48000.0, 512);
    fresh.set (Index::enabledIndex, 1.0f);
    auto& preGain = fresh.param (Index::preGainIndex);
    // The scale is bent so that 0 dB lies at the middle of -100 to 24. Position p then gives -100
    // + 124 p^0.3103, and p = 100/124 = 0.8065 gives 15.99 dB.
    EXPECT_NEAR (preGain.getParamValue(), 15.99f, 0.01f);
    EXPECT_NEAR (preGain.getValue(), 100.0f / 124.0f, 1.0e-5f);
    EXPECT_NEAR (preGain.getDefaultValue(), 100.0f / 124.0f, 1.0e-5f);
    const auto driven = fresh.render (makeSine (2, 48000, 1000.0, 48000.0, amplitude));
    EXPECT_NEAR (juce::Decibels::gainToDecibels (driven.getRMSLevel (0, 24000, 24000)) - level, 15.99, 0.1);
    fresh.set (Index::preGainIndex, 0.0f);
    EXPECT_NEAR (preGain.getValue(), 0.5f, 1.0e-5f);

    Drive post;
    post.set (Index::postGainIndex, 12.0f);
    EXPECT_NEAR (rmsOf (post.renderSine (1000.0, amplitude)) - level, 12.0, 0.05);

    // "Lo" is the equaliser's low band.
    Drive lowCut;
    lowCut.set (Index::loIndex, -80.0f);
    EXPECT_EQ (lowCut->equaliser.params[MultiBandEQProcessor::lowIndex]->getParamValue(), -80.0f);
    // Compares with an untouched rig at the same 60 Hz, because the 1 kHz reference says nothing
    // about the low band.
    EXPECT_LT (rmsOf (lowCut.renderSine (60.0, 0.1f)), rmsOf (Drive().renderSine (60.0, 0.1f)) - 30.0);

    // "Threshold" and "Ratio" are the compressor's.
    Drive loud, squashed;
    // Both rigs get the same loud sine and differ only in these two controls, so the 10 dB between
    // them is the compressor's work.
    loud.set (Index::thresholdIndex, 0.0f);
    loud.set (Index::ratioIndex, 0.1f);
    squashed.set (Index::thresholdIndex, -40.0f);
    squashed.set (Index::ratioIndex, 1.0f);
    EXPECT_EQ (squashed->compressor.params[CompressorProcessor::thresholdIndex]->getParamValue(), -40.0f);
    EXPECT_LT (rmsOf (squashed.renderSine (1000.0, 0.5f)), rmsOf (loud.renderSine (1000.0, 0.5f)) - 10.0);
}

TEST (Vovizezuz, PreGainAtTheBottomSilencesTheInput)
{
    Drive drive;
    // The lowest position must mute completely. Taken as a plain factor, -100 dB would still let
    // 0.00001 of the noise through, and the check below demands exact zeros.
    drive.set (Index::preGainIndex, -100.0f);
    drive.set (Index::fattenIndex, 50.0f);
    drive.set (Index::distCIndex, 50.0f);
    juce::Random random (5);
    juce::AudioBuffer<float> noise (2, 8192);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);
    const auto out = drive.render (noise);
    // Skips the first 1024 samples, two blocks of 512, to leave the gain time to reach zero.
    EXPECT_EQ (out.getMagnitude (1024, 8192 - 1024), 0.0f);
}

TEST (Vovizezuz, StateBringsBackTheCompressorsHiddenSettingsAndThePreGainRange)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 256);
    OverdriveProcessor a;
    a.prepareToPlay (48000.0, 256);
    a.compressor.params[CompressorProcessor::attackIndex]->setParamValue (80.0f);
    a.compressor.params[CompressorProcessor::releaseIndex]->setParamValue (900.0f);
    a.equaliser.params[MultiBandEQProcessor::freqLoIndex]->setParamValue (300.0f);
    // A state whose "Pre Gain" carries a narrower range of its own.
    a.params[OverdriveProcessor::preGainIndex]->setRange (-20.0f, 6.0f);
    // The new instance stood at 15.99 dB, above the narrowed top of 6, so the value carried by
    // this state is 6.
    const auto saved = stateOf (a);
    const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    EXPECT_TRUE (tree.getChildWithName ("Compressor").isValid());
    EXPECT_TRUE (tree.getChildWithName ("MultiBandEQ").isValid());

    OverdriveProcessor b;
    b.prepareToPlay (48000.0, 256);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (b, 256));
    ASSERT_TRUE (pumpUntil ([&] { return ! b.compressor.isRestorePending() && ! b.compressor.getLoadSaveThread()->isThreadRunning()
                                         && ! b.equaliser.isRestorePending() && ! b.equaliser.getLoadSaveThread()->isThreadRunning(); },
                            5000));
    EXPECT_NEAR (b.compressor.params[CompressorProcessor::attackIndex]->getParamValue(), 80.0f, 1.0e-3f);
    EXPECT_NEAR (b.compressor.params[CompressorProcessor::releaseIndex]->getParamValue(), 900.0f, 1.0e-2f);
    EXPECT_NEAR (b.equaliser.params[MultiBandEQProcessor::freqLoIndex]->getParamValue(), 300.0f, 1.0e-2f);
    auto& restored = *b.params[OverdriveProcessor::preGainIndex];
    // The value 6 comes back, but the saved range of -20 to 6 must not: the full -100 to 24 has to
    // apply again, or the control could no longer reach its ends.
    EXPECT_EQ (restored.getParamValue(), 6.0f);
    EXPECT_EQ (restored.getCurrentRange().start, -100.0f);
    EXPECT_EQ (restored.getCurrentRange().end, 24.0f);
    EXPECT_EQ (restored.getMaxRange().start, -100.0f);
    EXPECT_EQ (restored.getMaxRange().end, 24.0f);
}

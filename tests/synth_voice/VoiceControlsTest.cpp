// The voice's parameters, unison law, pitch maths, change mapping and scene.

#include "synth_voice/VoiceTestSupport.h"

using namespace quintara::test;

namespace
{
constexpr float twoPi = AddSynthVoice::twoPi;
} // namespace

// The indices checked here are the plain numbers that the other tests in this code pass to
// getMidiParam, so a parameter inserted or moved in the middle shifts their meaning as well.
TEST (SynthVoiceParameters, FiftyOneInOrderSharingPanAndFilterValues)
{
    VoiceRig rig;
    auto& voice = *rig.voice;
    ASSERT_EQ (voice.getNumParams(), AddSynthVoice::numVoiceParams);

    // Names are compared exactly, double spaces included. From 26 on the oscillators' parameters
    // come in threes, one for each oscillator counted from 0: 30 is the pan of oscillators[1],
    // shown as OSC2, and 31 that of oscillators[2].
    const std::pair<int, const char*> names[] = {
        {0, "Voice Gain"}, {1, "Pan"}, {2, "Attack"}, {8, "Release Slope"}, {9, "Freq"}, {10, "Res"}, {11, "Gain"},
        {12, "Filter LFO Freq"}, {20, "Filter Env Str"}, {25, "Detune Decay"}, {27, "OSC2 Volume"}, {30, "OSC2  Pan"},
        {33, "OSC2  Pitch"}, {36, "OSC2  Tone"}, {39, "OSC2  Skew"}, {42, "OSC2 Phase"}, {45, "OSC2 Overtones"},
        {47, "Voices"}, {48, "Detune"}, {49, "Spread"}, {50, "Curve"}};
    for (auto [index, name] : names)
        EXPECT_EQ (voice.getMidiParam (index)->getName (100), name) << index;
    // The id is a string of its own, not derived from the shown name "Voices".
    EXPECT_EQ (voice.getMidiParam (47)->getId().toString(), "UnisonDepth");
    // Both ends of the envelope group are probed, then the first index past it, which has no
    // group.
    EXPECT_EQ (voice.getParameterGroup (2), "Envelope");
    EXPECT_EQ (voice.getParameterGroup (8), "Envelope");
    EXPECT_TRUE (voice.getParameterGroup (9).isEmpty());

    // Freq, Res and Gain at 9, 10 and 11 stand for the filter's parameters from freqIndex on, so
    // both lists have to keep the same order.
    EXPECT_EQ (voice.getParamAsValue (1), voice.outputNode.pan.getParam());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (voice.getParamAsValue (9 + i), voice.filter.getParamAsValue (AutoFilterProcessor::freqIndex + i));

    // Initial values in units; the tone snaps to semitones.
    const std::pair<int, float> values[] = {{26, 0.0f}, {29, 0.0f}, {32, 0.0f}, {35, 0.0f}, {41, 0.0f},
                                            {47, 1.0f}, {48, 10.0f}, {49, 100.0f}, {50, 0.0f}};
    for (auto [index, value] : values)
        EXPECT_NEAR (voice.getMidiParam (index)->getParamValue(), value, 1.0e-4f) << index;
    voice.getMidiParam (35)->setParamValue (7.4f);
    EXPECT_NEAR (voice.getMidiParam (35)->getParamValue(), 7.0f, 1.0e-4f);

    // The filter runs in the voice alone: no analysis, no preset.
    EXPECT_EQ (voice.filter.enabledParam.getParamValue(), 1.0f);
    EXPECT_EQ (voice.filter.findAnalyser(), nullptr);
    EXPECT_FALSE (voice.filter.loadsDefaultPreset);
    EXPECT_EQ (voice.getMaster(), nullptr);
}

//==================================================================================================
struct UnisonCase
{
    // The count is a float because the control is one: the 3.7 case expects the positions of three
    // copies, so a fraction is dropped rather than rounded up to four.
    float voices, curve;
    std::vector<float> u;     // position of each copy
    std::vector<float> shape; // detune position after the curve
};

// Empty on purpose: it only ties the suite to its parameter type.
class SynthVoiceUnison : public ::testing::TestWithParam<UnisonCase>
{
};

TEST_P (SynthVoiceUnison, CopiesLieAtTheLawsPositions)
{
    const auto& c = GetParam();
    VoiceRig rig;
    auto& voice = *rig.voice;
    voice.getMidiParam (47)->setParamValue (c.voices);
    voice.getMidiParam (48)->setParamValue (10.0f);
    voice.getMidiParam (49)->setParamValue (80.0f);
    voice.getMidiParam (50)->setParamValue (c.curve);
    // Called directly, so the law is tested without the step that follows parameter moves at the
    // start of a block.
    voice.updateUnisonFactors();

    for (size_t k = 0; k < c.u.size(); ++k)
    {
        // Spread scales the position before the curve: at 80 % a copy at -0.25 is panned to -0.2,
        // whatever the curve.
        EXPECT_NEAR (voice.unisonPans[k], 0.8f * c.u[k], 1.0e-6f) << k;
        // Detune scales the position after the curve, in cents: shape -1 at 10 cents gives
        // 2^(-10/1200), about 0.99424.
        EXPECT_NEAR (voice.unisonPitchFactors[k], std::pow (2.0f, 10.0f * c.shape[k] / 1200.0f), 1.0e-6f) << k;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Law, SynthVoiceUnison,
    ::testing::Values (UnisonCase{1.0f, 0.0f, {0.0f}, {0.0f}}, UnisonCase{2.0f, 0.0f, {0.0f, -1.0f}, {0.0f, -1.0f}},
                       UnisonCase{3.7f, 0.0f, {0.0f, -1.0f, 1.0f}, {0.0f, -1.0f, 1.0f}},
                       UnisonCase{4.0f, 0.0f, {0.0f, -0.5f, 0.5f, -1.0f}, {0.0f, -0.5f, 0.5f, -1.0f}},
                       UnisonCase{9.0f, 0.0f,
                                  {0.0f, -0.25f, 0.25f, -0.5f, 0.5f, -0.75f, 0.75f, -1.0f, 1.0f},
                                  {0.0f, -0.25f, 0.25f, -0.5f, 0.5f, -0.75f, 0.75f, -1.0f, 1.0f}},
                       UnisonCase{9.0f, 20.0f,
                                  {0.0f, -0.25f, 0.25f, -0.5f, 0.5f, -0.75f, 0.75f, -1.0f, 1.0f},
                                  {0.0f, -0.015625f, 0.015625f, -0.125f, 0.125f, -0.421875f, 0.421875f, -1.0f, 1.0f}}));

//==================================================================================================
TEST (SynthVoicePitch, PortamentoStartsFromTheNoteHeardNow)
{
    VoiceRig rig (48000.0);
    auto& voice = *rig.voice;
    auto& osc = *voice.oscillators[0];
    auto playAt = [&] (double hz, float masterPitch, float bend)
    {
        // Puts the oscillator in the state of a sounding note. Its frequency is in radians per
        // sample, so the 48000 here must match the rig's rate: 880 Hz is about 0.1152. The glide
        // takes the bend as a ratio, the voice takes it in semitones.
        osc.masterPitchOffset = masterPitch;
        osc.pitchGlide.setCurrentAndTargetValue (std::pow (2.0f, bend / 12.0f));
        osc.setCurrentFreq ((float) (hz / 48000.0) * twoPi);
        voice.pitchBend = bend;
    };

    struct Case
    {
        double hz;
        float masterPitch, bend, target, slide;
    };
    // The slide is the sounding note minus the target, in semitones: 81 - 69 = 12. 8000 Hz lies
    // near note 119, which would give about 29 without the limit at 96. Neither the pitch offset
    // nor the bend is counted in: 220 Hz stays note 57, and 57 - 69 = -12.
    const Case cases[] = {
        {880.0, 1.0f, 0.0f, 69.0f, 12.0f},   // at note 81
        {0.0, 1.0f, 0.0f, 60.0f, -60.0f},    // no frequency: note 0
        {8000.0, 1.0f, 0.0f, 90.0f, 6.0f},   // above note 96: 96
        {220.0, 2.0f, 0.0f, 69.0f, -12.0f},  // note 57 an octave up by its pitch offset
        {440.0, 1.0f, 2.0f, 60.0f, 9.0f}};   // note 69 bent by 2: the new note brings its own bend
    for (const auto& c : cases)
    {
        playAt (c.hz, c.masterPitch, c.bend);
        voice.setPortamentoSlide (c.target);
        EXPECT_NEAR (voice.portamentoSlide, c.slide, 1.0e-3f) << c.hz << " " << c.masterPitch << " " << c.bend;
    }
}

TEST (SynthVoicePitch, SlideAndDetuneEnvelopeFollowTheirLaws)
{
    VoiceRig rig (48000.0);
    auto& voice = *rig.voice;

    // 600 x dt = 0.4 for 32 samples at 48 kHz: the slide keeps 60 % per block.
    voice.portamentoSlide = 12.0f;
    for (float expected : {7.2f, 4.32f, 2.592f})
    {
        voice.updateVoice (32);
        EXPECT_NEAR (voice.portamentoSlide, expected, 1.0e-4f);
    }
    // 512 samples make 600 x dt = 6.4. Without a limit at 1 the slide would become -1 x (1 - 6.4)
    // = 5.4, a jump to the other side of the note.
    voice.portamentoSlide = -1.0f;
    voice.updateVoice (512); // 600 x dt > 1: straight to 0, never past it
    EXPECT_EQ (voice.portamentoSlide, 0.0f);

    // 50 cents falling to 0 within 100 ms.
    rig.setPlain (AddSynthVoice::detuneAmountIndex, -100.0f, 100.0f, 50.0f);
    rig.setPlain (AddSynthVoice::detuneDecayIndex, 5.0f, 500.0f, 100.0f);
    // The envelope is in semitones, so 50 cents are 0.5. A block of 480 samples lasts 10 ms, a
    // tenth of the decay, and takes off 0.05.
    voice.detuneEnvelope = 0.5f;
    for (int block = 1; block <= 10; ++block)
    {
        voice.updateVoice (480);
        EXPECT_NEAR (voice.detuneEnvelope, 0.5f - 0.05f * block, 1.0e-4f) << block;
    }
    // An eleventh block, after the decay has run out, must leave exactly 0 and not go on below it.
    voice.updateVoice (480);
    EXPECT_EQ (voice.detuneEnvelope, 0.0f);
}

TEST (SynthVoicePitch, PitchAndToneOffsetsKeepEachOther)
{
    VoiceRig rig;
    auto& voice = *rig.voice;
    auto& osc = *voice.oscillators[1];

    // The tone is set first, so the pitch change that follows has something to preserve.
    // syncPitchOffset carries both together, 12 + 7 = 19 semitones, while masterPitchOffset
    // carries the pitch alone.
    voice.setToneOffset (1, 7.0);
    EXPECT_NEAR (voice.getToneOffset (1), 7.0f, 1.0e-4f);
    voice.setPitchOffset (1, 12.0f);
    EXPECT_NEAR (osc.masterPitchOffset.load(), 2.0f, 1.0e-5f);
    EXPECT_NEAR (voice.getToneOffset (1), 7.0f, 1.0e-4f);
    EXPECT_NEAR (osc.syncPitchOffset.load(), std::pow (2.0f, 19.0f / 12.0f), 1.0e-5f);

    voice.setPitchOffset (5, 3.0f); // no such oscillator
    // A NaN that got through would fail the check below, since no comparison with NaN holds.
    voice.setPitchOffset (1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR (osc.masterPitchOffset.load(), 2.0f, 1.0e-5f);
}

//==================================================================================================
TEST (SynthVoiceChanges, ParameterMovesSetTheOscillatorsAtTheNextBlock)
{
    VoiceRig rig;
    auto& voice = *rig.voice;
    // What a block does before it plays: the oscillators take the controls' positions.
    auto change = [&] (int index, float value)
    {
        voice.getMidiParam (index)->setParamValue (value);
        voice.followParametersOnAudioThread();
    };

    // The bottom of the range is real silence: -80 dB gives 0, not the 0.0001 of the formula,
    // while -79 dB already follows 10^(dB/20). The tolerance of 1e-7 is fine enough to tell these
    // apart.
    struct VolumeCase
    {
        float db, linear;
    };
    for (auto c : {VolumeCase{-100.0f, 0.0f}, VolumeCase{-80.0f, 0.0f}, VolumeCase{-79.0f, 0.000112202f},
                   VolumeCase{0.0f, 1.0f}})
    {
        change (26, c.db);
        EXPECT_NEAR (voice.oscillators[0]->volume, c.linear, 1.0e-7f) << c.db;
    }

    change (42, 90.0f);
    EXPECT_NEAR (voice.oscillators[1]->getPhaseTarget(), juce::MathConstants<float>::halfPi, 1.0e-6f);
    // The controls' scales differ: pan 50 becomes 0.75, skew -40 becomes -0.4, and overtones 40
    // stay 40.
    change (31, 50.0f);
    EXPECT_NEAR (voice.oscillators[2]->pan, 0.75f, 1.0e-6f);
    change (38, -40.0f);
    EXPECT_NEAR (voice.oscillators[0]->skew.load(), -0.4f, 1.0e-6f);
    change (45, 40.0f);
    EXPECT_NEAR (voice.oscillators[1]->blepOvertoneDepth.load(), 40.0f, 1.0e-3f);

    // "OSC3 Pitch" 12 then "OSC3 Tone" 7: P = 2, T = 2^(19/12).
    change (34, 12.0f);
    change (37, 7.0f);
    EXPECT_NEAR (voice.oscillators[2]->masterPitchOffset.load(), 2.0f, 1.0e-5f);
    EXPECT_NEAR (voice.oscillators[2]->syncPitchOffset.load(), std::pow (2.0f, 19.0f / 12.0f), 1.0e-5f);

    // The detune is set while one copy plays and must still count once there are two: copy 1 lies
    // at -1, hence -30 cents.
    change (48, 30.0f);
    change (47, 2.0f);
    EXPECT_NEAR (voice.unisonPitchFactors[1], std::pow (2.0f, -30.0f / 1200.0f), 1.0e-6f);

    // The change message (message thread) writes nothing the blocks play: the next block applies the move. Other
    // broadcasters are ignored.
    auto* volume2 = voice.getMidiParam (27);
    volume2->setParamValue (-6.0f);
    voice.changeListenerCallback (volume2);
    // A plain broadcaster is no parameter, so the callback must identify its sender before using
    // it as one.
    juce::ChangeBroadcaster stranger;
    voice.changeListenerCallback (&stranger);
    // Still the starting volume, as index 27 was not moved earlier in this test.
    EXPECT_EQ (voice.oscillators[1]->volume.load(), 1.0f);
    voice.followParametersOnAudioThread();
    EXPECT_NEAR (voice.oscillators[1]->volume, 0.501187f, 1.0e-5f);

    // A change message that arrives after the block applied its move asks for nothing more: what was set on the
    // oscillator itself since stays.
    voice.oscillators[1]->volume = 0.25f;
    // If this late message marked the parameter as moved again, the next block would write
    // 0.501187 over the 0.25.
    voice.changeListenerCallback (volume2);
    voice.followParametersOnAudioThread();
    EXPECT_EQ (voice.oscillators[1]->volume.load(), 0.25f);
}

//==================================================================================================
TEST (SynthVoiceScene, SavingTwiceGivesTheSameTreeAndLoadingFillsGaps)
{
    VoiceRig rig;
    auto& voice = *rig.voice;
    voice.oscillators[2]->waveType = waveTriangle;
    voice.setPitchOffset (2, -5.0f);
    voice.filter.setFilterType (2);

    juce::ValueTree tree ("voice");
    voice.saveScene (tree);
    // A deep copy is needed: a plain ValueTree copy shares its data, and the comparison would then
    // be of the tree with itself.
    const auto once = tree.createCopy();
    voice.saveScene (tree);
    EXPECT_TRUE (tree.isEquivalentTo (once));
    // One child for each parameter and one for each of the three oscillators. A second save that
    // appended instead of updating would double them.
    EXPECT_EQ (tree.getNumChildren(), AddSynthVoice::numVoiceParams + 3);
    EXPECT_EQ ((int) tree.getProperty ("filterType"), 2);
    EXPECT_EQ ((int) tree.getChildWithName ("waveType2").getProperty ("waveType"), (int) waveTriangle);

    // Into a fresh voice: the oscillators and filter come back; a missing oscillator child is created empty
    // and that oscillator takes the defaults.
    VoiceRig other;
    auto& copy = *other.voice;
    tree.removeChild (tree.getChildWithName ("waveType1"), nullptr);
    // The glide stands at 1.5 on its way to 2, so that loading meets one in progress.
    copy.oscillators[1]->pitchGlide.setCurrentAndTargetValue (1.5f);
    copy.oscillators[1]->pitchGlide.setTargetValue (2.0f);
    copy.loadScene (tree);
    EXPECT_TRUE (tree.getChildWithName ("waveType1").isValid());
    EXPECT_EQ (tree.getChildWithName ("waveType1").getNumProperties(), 0);
    EXPECT_EQ (copy.oscillators[2]->waveType.load(), (int) waveTriangle);
    EXPECT_NEAR (copy.oscillators[2]->masterPitchOffset.load(), std::pow (2.0f, -5.0f / 12.0f), 1.0e-5f);
    EXPECT_EQ (copy.oscillators[1]->waveType.load(), (int) waveSine);
    EXPECT_EQ (copy.filter.getFilterType(), 2);
    // A glide in progress stops where it is.
    copy.oscillators[1]->pitchGlide.skip (1000);
    // Had the target stayed at 2, skipping 1000 samples would have moved the value off 1.5.
    EXPECT_NEAR (copy.oscillators[1]->pitchGlide.getCurrentValue(), 1.5f, 1.0e-6f);
}

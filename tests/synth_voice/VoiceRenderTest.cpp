// What a voice sounds like: pitch, bends, glides, the end of its note, and real-time safety of its render path.

#include "modulation/WaveGenMod.h"
#include "support/AllocationCounter.h"
#include "support/SimdLevels.h"
#include "synth_voice/VoiceTestSupport.h"

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace quintara::test;

namespace
{
constexpr double rate = 48000.0;

double noteHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

juce::MidiBuffer notes (std::initializer_list<std::pair<int, juce::MidiMessage>> events)
{
    juce::MidiBuffer midi;
    for (auto& [at, message] : events)
        midi.addEvent (message, at);
    return midi;
}

/** Reaches the glide of a monophonic synthesizer: a note that arrives while the voice sounds glides to it. */
struct GlidingSynth : public VoiceTestSynth
{
    void noteAdded (juce::MPENote newNote) override
    {
        auto* voice = dynamic_cast<AddSynthVoice*> (getVoice (0));
        if (voice->isActive())
            voice->setPortamentoSlide ((float) newNote.initialNote);
        else
            voice->resetPitch (0.0f);
        startVoice (voice, newNote);
    }
};
/** What a read of readLength samples left in two channels that held 0.25 and -0.5, and where it ended. */
constexpr int readLength = 1021;
struct Read
{
    std::vector<float> left = std::vector<float> ((size_t) readLength, 0.25f), right = std::vector<float> ((size_t) readLength, -0.5f);
    double end = 0.0;
};

/** A read (reading (left, right) returns its end) with the loops limited to a width; right null when not stereo. */
template <typename Reading>
Read readLimitedTo (SimdLevel level, bool stereo, Reading&& reading)
{
    const ScopedSimdLimit limit (level);
    Read read;
    read.end = reading (read.left.data(), stereo ? read.right.data() : nullptr);
    return read;
}
} // namespace

TEST (SynthVoiceSound, PlaysTheNotesPitchAndAPerNoteBendOfTwelveRaisesItAnOctave)
{
    VoiceRig rig (rate);
    rig.useMpe();
    rig.playSinesOnly();

    // 48 semitones per-note range: +12 is a quarter of the way up.
    const auto midi = notes ({{0, juce::MidiMessage::noteOn (2, 57, (juce::uint8) 100)},
                              {24000, juce::MidiMessage::pitchWheel (2, 8192 + 2048)}});
    const auto out = rig.render (1.0, 256, midi);

    EXPECT_NEAR (peakFrequency (out, 4800, rate), noteHz (57), 1.0);
    EXPECT_NEAR (peakFrequency (out, 24000 + 9600, rate), noteHz (69), 2.0);
    EXPECT_NEAR (rig.voice->pitchBend, 12.0f, 0.01f);
    EXPECT_GT (rmsOf (out, 4800, 4800), 0.01);
}

TEST (SynthVoiceSound, SameRenderAtEverySampleRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
    };
    for (auto c : {Case{44100.0, 64}, Case{48000.0, 1024}, Case{96000.0, 480}, Case{96000.0, 4096}})
    {
        VoiceRig rig (c.rate);
        rig.playSinesOnly();
        const auto midi = notes ({{0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127)},
                                  {(int) c.rate / 2, juce::MidiMessage::noteOff (1, 64)}});
        const auto out = rig.render (1.0, c.block, midi);
        EXPECT_NEAR (peakFrequency (out, (int) (c.rate / 10), c.rate), noteHz (64), 1.5) << c.rate << " " << c.block;
        EXPECT_FALSE (rig.voice->isActive()) << c.rate << " " << c.block;
    }
}

TEST (SynthVoiceSound, GlideSlidesFromTheOldNote)
{
    VoiceRig rig (rate, std::make_unique<GlidingSynth>());
    rig.playSinesOnly();

    const int second = 24000; // the second note comes half a second in, while the first still sounds
    const auto out = rig.render (1.0, 256,
                                 notes ({{0, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127)},
                                         {second, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127)}}));

    const double before = crossingFrequency (out, second - 2400, 2400, rate);
    const double early = crossingFrequency (out, second + 240, 960, rate);
    const double later = crossingFrequency (out, second + 14400, 4800, rate);
    EXPECT_NEAR (before, noteHz (57), 2.0);
    EXPECT_LT (early, noteHz (57) * 1.25) << "the new note starts near the old one";
    EXPECT_NEAR (later, noteHz (69), 2.0);
}

TEST (SynthVoiceSound, DetuneEnvelopeBendsTheNoteStart)
{
    VoiceRig rig (rate);
    rig.playSinesOnly();
    rig.setPlain (AddSynthVoice::detuneAmountIndex, -100.0f, 100.0f, 100.0f); // a semitone
    rig.setPlain (AddSynthVoice::detuneDecayIndex, 5.0f, 500.0f, 500.0f);

    const auto out = rig.render (1.0, 128, notes ({{0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127)}}));
    const double start = crossingFrequency (out, 480, 1920, rate);
    const double settled = crossingFrequency (out, 36000, 4800, rate);
    EXPECT_GT (start, 440.0 * std::pow (2.0, 0.5 / 12.0)) << "well above the note at its start";
    EXPECT_NEAR (settled, 440.0, 1.5);
}

TEST (SynthVoiceSound, AnLfoOnVoiceGainMovesTheLevelWithinEachBlock)
{
    // A fast triangle LFO takes modulator slot 0 and reaches "Voice Gain": the level must follow it sample
    // by sample, not step from block to block (a steady block varies by 4 % in these windows).
    VoiceRig rig (rate);
    rig.playSinesOnly();
    auto* lfo = new WaveGenMod();
    lfo->freqParam.setParamValue (40.0f);
    lfo->ampParam.setParamValue (100.0f);
    lfo->rangeParam.setParamValue (0.0f); // 0 to 1, taken away from the envelope's full level below
    lfo->generator->waveType = 3;         // a triangle: it moves at every sample
    lfo->generator->triggerRefresh();
    rig.mods.set (0, lfo);
    rig.voice->syncModulators (&rig.mods);
    // As in the synthesizer: the gain stands at its bottom and the envelope lifts it.
    rig.setPlain (AddSynthVoice::voiceGainIndex, -120.0f, 0.0f, -120.0f);
    rig.voice->getMidiParam (AddSynthVoice::voiceGainIndex)->getParam()->setModScalar (0, -0.5f);
    ASSERT_TRUE (rig.tablesReady());
    ASSERT_TRUE (pumpUntil ([&] { return lfo->generator->renderer.isReady() && lfo->generator->getValueAt (1.0f) != 0.0f; }, 20000));

    constexpr int block = 1024;
    const auto out = rig.render (0.5, block, notes ({{0, juce::MidiMessage::noteOn (1, 96, (juce::uint8) 127)}}));

    // The level in 64-sample windows: within every block of the sustain it moves with the LFO.
    int movingBlocks = 0, blocks = 0;
    for (int start = 4 * block; start + block <= out.getNumSamples(); start += block, ++blocks)
    {
        double lowest = 1.0e9, highest = 0.0;
        for (int w = start; w < start + block; w += 64)
        {
            const double level = rmsOf (out, w, 64);
            lowest = std::min (lowest, level);
            highest = std::max (highest, level);
        }
        movingBlocks += highest > 1.4 * lowest ? 1 : 0;
    }
    EXPECT_GT (blocks, 10);
    EXPECT_EQ (movingBlocks, blocks);
}

TEST (SynthVoiceNotes, NoteEndsAfterItsReleaseOrAtOnceWithoutTail)
{
    VoiceRig rig (rate);
    rig.playSinesOnly();
    auto& voice = *rig.voice;

    auto out = rig.render (0.25, 512,
                           notes ({{0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127)},
                                   {4800, juce::MidiMessage::noteOff (1, 60, (juce::uint8) 90)}}));
    EXPECT_GT (rmsOf (out, 2400, 2400), 0.01);
    EXPECT_FALSE (voice.isActive()) << "20 ms of release are long over";
    EXPECT_EQ (rmsOf (out, 9600, 2400), 0.0);
    EXPECT_NEAR (voice.midiModStates[AddSynthVoice::releaseSource]->inputLevel, 90.0f / 127.0f, 1.0e-2f);

    // Held: the note goes on; stopped without tail-off: free at once, and the next note starts afresh.
    rig.render (0.1, 512, notes ({{0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127)}}));
    ASSERT_TRUE (voice.isActive());
    rig.synth->turnOffAllVoices (false);
    EXPECT_FALSE (voice.isActive());
    out = rig.render (0.05, 512);
    EXPECT_EQ (rmsOf (out, 0, 2400), 0.0);

    // No state plays at all (no envelope): the voice ends in its first block.
    rig.envelope->enabled = false;
    rig.render (0.02, 512, notes ({{0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127)}}));
    EXPECT_FALSE (voice.isActive());
}

TEST (SynthVoiceNotes, EnvelopeEndsTheNoteBelowOneThousandth)
{
    VoiceRig rig (rate);
    auto& voice = *rig.voice;
    rig.synth->startVoice (&voice, heldNote (1, 60, juce::MPEValue::maxValue()));
    juce::AudioBuffer<float> out (2, 64);
    out.clear();
    voice.renderNextBlock (out, 0, 64);
    auto envelope = voice.modStates[AddSynthVoice::amplitudeEnvelopeSlot];
    ASSERT_TRUE (envelope->playing);

    // A blank modulator in slot 1 leaves the state as it is: release with its last value set by hand.
    auto blank = new AutoMod();
    blank->type = AutoMod::LFO; // runs, but computes nothing
    rig.mods.set (1, blank);
    voice.allocateModStates(); // the sync that follows every change of the list
    for (auto [last, ends] : {std::pair{0.001f, false}, std::pair{0.0009f, true}})
    {
        envelope->envStage = ADSRMod::releasePhase;
        envelope->playing = true;
        envelope->output.clearQuick();
        envelope->output.insertMultiple (0, last, 64);
        voice.renderNextBlock (out, 0, 64);
        EXPECT_EQ (voice.isActive(), ! ends) << last;
        EXPECT_EQ (envelope->playing, ! ends) << last;
    }
}

//==================================================================================================
TEST (SynthVoiceUnisonReads, EveryCopyReadsOnFromItsOwnPosition)
{
    // Three undetuned copies of the square at their own phases: each copy's read stands where that copy's
    // phase has got to, block after block (one read position for all would stand where the last copy left it).
    VoiceRig rig (rate);
    auto& voice = *rig.voice;
    voice.getMidiParam (AddSynthVoice::unisonDepthIndex)->setParamValue (3.0f);
    voice.getMidiParam (AddSynthVoice::unisonDetuneIndex)->setParamValue (0.0f);
    voice.updateUnisonFactors();
    juce::AudioBuffer<float> out (2, 512);
    const auto note = heldNote (3, 64, juce::MPEValue::from7BitInt (100));
    rig.synth->startVoice (&voice, note);

    for (int block = 0; block < 4; ++block)
    {
        out.clear();
        voice.renderNextBlock (out, 0, 512);
        for (int i = 0; i < 3; ++i)
        {
            const double phase = voice.unisonAngles[0][i] / (double) AddSynthVoice::twoPi;
            const double read = voice.lastReadPositions[0][i];
            EXPECT_LT (std::abs (std::remainder (phase - read, 1.0)), 1.0e-6) << "block " << block << ", copy " << i;
        }
        auto apart = [&voice] (int a, int b)
        { return std::abs (std::remainder (voice.lastReadPositions[0][a] - voice.lastReadPositions[0][b], 1.0)); };
        EXPECT_GT (juce::jmax (apart (0, 1), apart (1, 2)), 1.0e-3) << "the copies start at phases of their own";
    }
}

//==================================================================================================
// The steady read (one multiplier for the block) skips the wrap checks where a stretch cannot reach the table's
// end; it must give what the read checked at every sample gives with the same multiplier throughout.
TEST (SynthVoiceUnisonReads, SteadyReadGivesTheSampleBySampleCheckedRead)
{
    juce::Random random (41);
    for (const int length : {8192, 1000, 2})
    {
        juce::Array<float> table;
        for (int i = 0; i < length; ++i)
            table.add (random.nextFloat() * 2.0f - 1.0f);
        // Steps from tiny to nearly the whole table, starting anywhere, including just below the last sample.
        const double steps[] = {1.0e-7, 3.0e-6, 0.013, 0.999, 1.0, 2.37, 170.6, length * 0.61, length * 0.999};
        const double starts[] = {0.0, 0.5, length - 1.0, length - 1.0e-9, length * 0.37};
        for (const double step : steps)
            for (const double start : starts)
                for (const int n : {1, 7, 1024, 2048})
                {
                    SCOPED_TRACE (juce::String (length) + " " + juce::String (step) + " " + juce::String (start) + " " + juce::String (n));
                    const float multiplier = 1.0f + random.nextFloat() * 0.01f;
                    const double scale = step / multiplier;
                    std::vector<float> multipliers ((size_t) n, multiplier);
                    std::vector<float> fastL ((size_t) n, 0.25f), fastR ((size_t) n, -0.5f);
                    auto checkedL = fastL, checkedR = fastR;
                    const double fastEnd = AddSynthVoice::readCopy (table, start, scale, multipliers.data(), true, n, 0.3f,
                                                                    0.7f, fastL.data(), fastR.data());
                    const double checkedEnd = AddSynthVoice::readCopy (table, start, scale, multipliers.data(), false, n,
                                                                       0.3f, 0.7f, checkedL.data(), checkedR.data());
                    // Read into one channel (a copy in the middle), the same samples reach it.
                    std::vector<float> monoL ((size_t) n, 0.25f);
                    ASSERT_EQ (AddSynthVoice::readCopy (table, start, scale, multipliers.data(), true, n, 0.3f, 0.7f,
                                                        monoL.data(), nullptr), fastEnd);
                    ASSERT_EQ (monoL, fastL);
                    // The steady read places each position from its stretch's first, the checked one adds its
                    // steps one by one: they agree to the rounding of those additions.
                    ASSERT_NEAR (fastEnd, checkedEnd, 1.0e-6);
                    for (size_t i = 0; i < (size_t) n; ++i)
                    {
                        ASSERT_NEAR (fastL[i], checkedL[i], 2.0e-5f) << i;
                        ASSERT_NEAR (fastR[i], checkedR[i], 2.0e-5f) << i;
                    }
                }
    }
}

// The steady read at every width this processor runs. Every width runs the same fixed-point positions and the same
// float operations, so all give the plain loop's samples to the bit, also where reads stand at the table's last
// sample (start 2047.5 at small steps: its neighbour is the first), which the eight-wide loop reads another way.
TEST (SynthVoiceUnisonReads, EveryWidthReadsWhatThePlainLoopReads)
{
    juce::Random random (62);
    juce::Array<float> table;
    for (int i = 0; i < 2048; ++i)
        table.add (random.nextFloat() * 2.0f - 1.0f);
    const double steps[] = {0.001, 0.37, 1.0, 5.93, 700.1};
    for (const double step : steps)
        for (const double start : {0.0, 1000.25, 2047.5})
            for (const bool stereo : {true, false})
            {
                SCOPED_TRACE (juce::String (step) + " " + juce::String (start) + (stereo ? " stereo" : " mono"));
                constexpr int n = readLength;
                const std::vector<float> multipliers ((size_t) n, 1.0f);
                auto readAt = [&] (SimdLevel level)
                {
                    return readLimitedTo (level, stereo, [&] (float* left, float* right)
                                          { return AddSynthVoice::readCopy (table, start, step, multipliers.data(), true, n,
                                                                            0.3f, 0.7f, left, right); });
                };

                // The plain loop: each value from base + j step, read between its two neighbours.
                const auto plain = readAt (SimdLevel::scalar);
                double position = start;
                for (int k = 0; k < n && step < 1.0; ++k)
                {
                    const int index = (int) position;
                    const float a = table[index];
                    const float b = table[(index + 1) % table.size()];
                    const float v = a + (float) (position - (double) index) * (b - a);
                    ASSERT_NEAR (plain.left[(size_t) k], 0.25f + 0.3f * v, 1.0e-6f) << k;
                    position = std::fmod (position + step, (double) table.size());
                }

                const auto fourWide = readAt (SimdLevel::sse2);
                for (const auto level : everySimdLevel)
                {
                    SCOPED_TRACE (nameOf (levelTakenAt (level)));
                    const auto read = readAt (level);
                    EXPECT_NEAR (read.end, plain.end, 1.0e-6);
                    for (size_t i = 0; i < (size_t) n; ++i)
                    {
                        ASSERT_NEAR (read.left[i], plain.left[i], 2.0e-6f) << i;
                        ASSERT_NEAR (read.right[i], plain.right[i], 2.0e-6f) << i;
                    }
                    EXPECT_EQ (read.left, plain.left);
                    EXPECT_EQ (read.right, plain.right);
                    EXPECT_EQ (read.left, fourWide.left);
                }
            }
}

// Two oscillators of one shape and pitch read the same samples (the default patch's two sines): the voice reads them
// once with their gains added; of other shapes at one pitch and phase (its square and sines), both tables are read in
// one pass. Whatever tells their reads apart keeps them apart: each pair played together sounds as the sum of each
// played alone.
TEST (SynthVoiceUnisonReads, OscillatorsReadingTogetherSoundAsTheirSum)
{
    struct Case
    {
        const char* difference;
        int first; // the oscillator played beside oscillator 3
        std::function<void (AddSynthVoice&)> setThird;
    };
    const Case cases[] = {
        {"none", 1, [] (AddSynthVoice&) {}},
        {"shape", 0, [] (AddSynthVoice&) {}},
        {"shape and phase", 0, [] (AddSynthVoice& v) { v.getMidiParam (AddSynthVoice::oscPhaseIndex + 2)->setParamValue (90.0f); }},
        {"phase", 1, [] (AddSynthVoice& v) { v.getMidiParam (AddSynthVoice::oscPhaseIndex + 2)->setParamValue (90.0f); }},
        {"pitch", 1, [] (AddSynthVoice& v) { v.getMidiParam (AddSynthVoice::oscPitchIndex + 2)->setParamValue (7.0f); }},
        {"pan", 1, [] (AddSynthVoice& v) { v.getMidiParam (AddSynthVoice::oscPanIndex + 2)->setParamValue (-60.0f); }},
        {"volume", 1, [] (AddSynthVoice& v) { v.getMidiParam (AddSynthVoice::oscVolumeIndex + 2)->setParamValue (-6.0f); }},
    };
    const auto midi = notes ({{0, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100)}});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.difference);
        // The other oscillator silent; the first, the third or both sound, three unison copies spread across the
        // channels.
        auto play = [&] (bool first, bool third)
        {
            VoiceRig rig (rate);
            auto& voice = *rig.voice;
            voice.getMidiParam (AddSynthVoice::unisonDepthIndex)->setParamValue (3.0f);
            voice.updateUnisonFactors();
            voice.phaseRandom.setSeed (62);
            voice.getMidiParam (AddSynthVoice::oscVolumeIndex + 1 - c.first)->setParamValue (-100.0f);
            c.setThird (voice);
            if (! first)
                voice.getMidiParam (AddSynthVoice::oscVolumeIndex + c.first)->setParamValue (-100.0f);
            if (! third)
                voice.getMidiParam (AddSynthVoice::oscVolumeIndex + 2)->setParamValue (-100.0f);
            return rig.render (0.2, 512, midi);
        };
        const auto both = play (true, true), first = play (true, false), third = play (false, true);
        EXPECT_GT (first.getMagnitude (0, 0, both.getNumSamples()), 0.1f);
        EXPECT_GT (third.getMagnitude (1, 0, both.getNumSamples()), 0.05f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < both.getNumSamples(); ++i)
                ASSERT_NEAR (both.getSample (ch, i), first.getSample (ch, i) + third.getSample (ch, i), 2.0e-6f)
                    << "channel " << ch << ", sample " << i;
    }
}

// Two tables read in one pass at every width: the plain loop's samples to the bit, and the two reads made one after
// the other to float rounding, also where reads stand at the tables' last sample.
TEST (SynthVoiceUnisonReads, APairOfTablesReadsWhatEachReadsAloneAtEveryWidth)
{
    juce::Random random (63);
    juce::Array<float> first, second;
    for (int i = 0; i < 2048; ++i)
    {
        first.add (random.nextFloat() * 2.0f - 1.0f);
        second.add (random.nextFloat() * 2.0f - 1.0f);
    }
    constexpr int n = readLength;
    const float leftGains[2] = {0.3f, -0.45f}, rightGains[2] = {0.7f, 0.2f};
    for (const double step : {0.001, 0.37, 5.93, 700.1})
        for (const double start : {0.0, 1000.25, 2047.5})
            for (const bool stereo : {true, false})
            {
                SCOPED_TRACE (juce::String (step) + " " + juce::String (start) + (stereo ? " stereo" : " mono"));
                auto readAt = [&] (SimdLevel level)
                {
                    return readLimitedTo (level, stereo, [&] (float* left, float* right)
                                          { return AddSynthVoice::readCopyPair (first, second, start, step, n, leftGains,
                                                                                rightGains, left, right); });
                };
                const auto plain = readAt (SimdLevel::scalar);

                Read apart;
                const float multiplier = 1.0f;
                for (int t = 0; t < 2; ++t)
                    apart.end = AddSynthVoice::readCopy (t == 0 ? first : second, start, step, &multiplier, true, n,
                                                         leftGains[t], rightGains[t], apart.left.data(),
                                                         stereo ? apart.right.data() : nullptr);
                EXPECT_EQ (plain.end, apart.end);
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    ASSERT_NEAR (plain.left[i], apart.left[i], 1.0e-6f) << i;
                    ASSERT_NEAR (plain.right[i], apart.right[i], 1.0e-6f) << i;
                }

                for (const auto level : everySimdLevel)
                {
                    SCOPED_TRACE (nameOf (levelTakenAt (level)));
                    const auto read = readAt (level);
                    EXPECT_EQ (read.end, plain.end);
                    EXPECT_EQ (read.left, plain.left);
                    EXPECT_EQ (read.right, plain.right);
                }
            }
}

// The first read of a block writes over channels that were never cleared, and the last one applies a whole block's
// voice gain as it stores: at every width, to the bit what reading into cleared channels and scaling after gives,
// whatever the channels held (NaN too), for the paired read, the steady read and the checked one.
TEST (SynthVoiceUnisonReads, AReadThatOverwritesOrScalesGivesTheClearedAndScaledRead)
{
    juce::Random random (64);
    juce::Array<float> first, second, odd;
    for (int i = 0; i < 2048; ++i)
    {
        first.add (random.nextFloat() * 2.0f - 1.0f);
        second.add (random.nextFloat() * 2.0f - 1.0f);
    }
    for (int i = 0; i < 1000; ++i)
        odd.add (random.nextFloat() * 2.0f - 1.0f);
    constexpr int n = readLength;
    const float leftGains[2] = {0.3f, -0.45f}, rightGains[2] = {0.7f, 0.2f};
    const std::vector<float> multipliers ((size_t) n, 1.0f);
    const float gain = 0.173f;
    struct Reader
    {
        const char* name;
        std::function<double (float*, float*, AddSynthVoice::Blend)> read;
    };
    const double step = 5.93, start = 2047.5;
    const Reader readers[] = {
        {"pair", [&] (float* l, float* r, AddSynthVoice::Blend b)
         { return AddSynthVoice::readCopyPair (first, second, start, step, n, leftGains, rightGains, l, r, b); }},
        {"steady", [&] (float* l, float* r, AddSynthVoice::Blend b)
         { return AddSynthVoice::readCopy (first, start, step, multipliers.data(), true, n, 0.3f, 0.7f, l, r, b); }},
        {"checked", [&] (float* l, float* r, AddSynthVoice::Blend b)
         { return AddSynthVoice::readCopy (odd, 999.5, step, multipliers.data(), false, n, 0.3f, 0.7f, l, r, b); }},
    };
    for (const auto& reader : readers)
        for (const bool stereo : {true, false})
            for (const auto level : everySimdLevel)
            {
                SCOPED_TRACE (juce::String (reader.name) + (stereo ? " stereo " : " mono ") + nameOf (levelTakenAt (level)));
                const ScopedSimdLimit limit (level);
                // Read into cleared channels and scaled after; into what the channels held and scaled after.
                Read cleared, added;
                std::fill (cleared.left.begin(), cleared.left.end(), 0.0f);
                std::fill (cleared.right.begin(), cleared.right.end(), 0.0f);
                cleared.end = reader.read (cleared.left.data(), stereo ? cleared.right.data() : nullptr, {});
                added.end = reader.read (added.left.data(), stereo ? added.right.data() : nullptr, {});
                for (auto* channel : {&cleared.left, &cleared.right, &added.left, &added.right})
                    for (auto& sample : *channel)
                        sample *= gain;

                Read overwritten, scaled;
                const float garbage = std::numeric_limits<float>::quiet_NaN();
                std::fill (overwritten.left.begin(), overwritten.left.end(), garbage);
                if (stereo)
                    std::fill (overwritten.right.begin(), overwritten.right.end(), garbage);
                else
                    std::fill (overwritten.right.begin(), overwritten.right.end(), 0.0f);
                overwritten.end = reader.read (overwritten.left.data(), stereo ? overwritten.right.data() : nullptr, {true, gain});
                scaled.end = reader.read (scaled.left.data(), stereo ? scaled.right.data() : nullptr, {false, gain});
                if (! stereo)
                {
                    // The channel not read into is left as it was.
                    EXPECT_EQ (scaled.right, std::vector<float> ((size_t) n, -0.5f));
                    std::fill (scaled.right.begin(), scaled.right.end(), -0.5f * gain);
                }

                EXPECT_EQ (overwritten.end, cleared.end);
                EXPECT_EQ (scaled.end, cleared.end);
                EXPECT_EQ (overwritten.left, cleared.left);
                EXPECT_EQ (overwritten.right, cleared.right);
                EXPECT_EQ (scaled.left, added.left);
                EXPECT_EQ (scaled.right, added.right);
            }
}

// The voice does not clear its buffer before a block: its first read writes over it, and a block that reads nothing
// clears it. Whatever the buffer held before each block (NaN here) never reaches the sound: centred and spread
// copies, the note's release and end, and the blocks after it render what a voice whose buffer was never touched
// renders, to the bit.
TEST (SynthVoiceSound, WhatTheVoiceBufferHeldBeforeABlockNeverReachesTheSound)
{
    for (const int copies : {1, 3})
    {
        SCOPED_TRACE (juce::String (copies) + " copies");
        auto play = [copies] (bool poison)
        {
            VoiceRig rig (rate);
            rig.voice->getMidiParam (AddSynthVoice::unisonDepthIndex)->setParamValue ((float) copies);
            rig.voice->updateUnisonFactors();
            rig.voice->phaseRandom.setSeed (65);
            constexpr int block = 256, blocks = 40;
            juce::AudioBuffer<float> out (2, block * blocks);
            out.clear();
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                midi.clear();
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
                if (b == 12)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
                if (poison)
                    for (int ch = 0; ch < rig.voice->voiceBuffer.getNumChannels(); ++ch)
                        juce::FloatVectorOperations::fill (rig.voice->voiceBuffer.getWritePointer (ch),
                                                           std::numeric_limits<float>::quiet_NaN(),
                                                           rig.voice->voiceBuffer.getNumSamples());
                juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, b * block, block);
                rig.synth->renderNextBlock (piece, midi, 0, block);
            }
            EXPECT_FALSE (rig.voice->isActive()) << "the note ends within the render";
            return out;
        };
        const auto untouched = play (false), poisoned = play (true);
        EXPECT_GT (untouched.getMagnitude (0, 0, untouched.getNumSamples()), 0.05f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < untouched.getNumSamples(); ++i)
                ASSERT_EQ (poisoned.getSample (ch, i), untouched.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    }
}

TEST (SynthVoiceRealTime, RenderAndNotesAllocateNothingOnceStatesExist)
{
    VoiceRig rig (rate);
    auto& voice = *rig.voice;
    voice.getMidiParam (AddSynthVoice::unisonDepthIndex)->setParamValue (9.0f);
    voice.updateUnisonFactors();
    juce::AudioBuffer<float> out (2, 4096);
    out.clear();
    const auto note = heldNote (3, 64, juce::MPEValue::from7BitInt (100));

    // A modulator added while the voice plays gets its state from allocateModStates, off the audio thread.
    rig.mods.add (new WaveGenMod());
    voice.allocateModStates();
    ASSERT_EQ (voice.modStates.size(), 3);

    auto play = [&]
    {
        rig.synth->startVoice (&voice, note);
        for (int n : {32, 64, 480, 1024, 4096, 37})
            voice.renderNextBlock (out, 0, n);
        voice.setPortamentoSlide (52.0f);
        rig.synth->stopVoice (&voice, note, true);
        for (int i = 0; i < 40; ++i)
            voice.renderNextBlock (out, 0, 512);
        rig.synth->startVoice (&voice, note);
        rig.synth->stopVoice (&voice, note, false);
    };
    play(); // warm up: first calls may size what they keep

    // A modulator removed: the voice runs without its state until allocateModStates trims it.
    rig.mods.removeLast();
    ScopedAllocationCounter counter;
    play();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
    VoiceRig::checkSamples (out);
}

TEST (SynthVoiceRealTime, AnEnvelopeEndingWhileTheListsAreBusyNeitherWaitsNorLeavesStaleDisplayFlags)
{
    VoiceRig rig (rate);
    auto& voice = *rig.voice;
    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    const auto note = heldNote (1, 60, juce::MPEValue::maxValue());
    rig.synth->startVoice (&voice, note);
    voice.renderNextBlock (out, 0, 512);
    ASSERT_TRUE (voice.isActive());

    // The envelope's release falls below a thousandth in the next block (a blank modulator in its slot keeps the
    // state as set here), and this voice's states are the ones shown (as in a synthesizer whose editor is open).
    auto envelope = voice.modStates[AddSynthVoice::amplitudeEnvelopeSlot];
    auto blank = new AutoMod();
    blank->type = AutoMod::LFO; // runs, but computes nothing
    rig.mods.set (AddSynthVoice::amplitudeEnvelopeSlot, blank);
    voice.allocateModStates(); // the sync that follows every change of the list
    envelope->envStage = ADSRMod::releasePhase;
    envelope->playing = true;
    envelope->output.clearQuick();
    envelope->output.insertMultiple (0, 0.0005f, 512);
    for (auto* states : {&voice.modStates, &voice.midiModStates})
        for (auto& state : *states)
            state->displayed = true;

    // The message thread changes the MIDI modulators' list meanwhile and holds their states' lock.
    std::promise<void> letGo;
    std::promise<void> holding;
    std::thread messageThread (
        [&]
        {
            const juce::ScopedLock sl (voice.midiModStates.getLock());
            holding.set_value();
            letGo.get_future().wait_for (std::chrono::seconds (20));
        });
    holding.get_future().wait();

    auto audioThread = std::async (std::launch::async, [&] { voice.renderNextBlock (out, 0, 512); });
    const bool prompt = audioThread.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    letGo.set_value();
    messageThread.join();
    audioThread.wait();
    EXPECT_TRUE (prompt) << "the audio thread waited for the message thread's lock";
    EXPECT_FALSE (voice.isActive());
    EXPECT_FALSE (envelope->playing);

    // The flags the busy lock kept are set right by the next block the voice renders.
    rig.mods.set (AddSynthVoice::amplitudeEnvelopeSlot, rig.envelope.get());
    voice.allocateModStates();
    rig.synth->startVoice (&voice, note);
    voice.renderNextBlock (out, 0, 512);
    for (auto* states : {&voice.modStates, &voice.midiModStates})
        for (auto& state : *states)
            EXPECT_FALSE (state->displayed) << "a voice of no synthesizer is never shown";
}

TEST (SynthVoiceRealTime, ModulatorsAddedAndRemovedOnAnotherThreadWhileTheVoicePlays)
{
    // A host's thread adds and removes an LFO (each change followed by the sync that gives the voice its states) while
    // the audio thread renders the voice: the blocks go on with the modulation they hold and touch nothing the sync
    // writes (under ThreadSanitizer a shared field is reported), and once the changes end the voice plays the last list.
    VoiceRig rig (rate);
    auto& voice = *rig.voice;
    constexpr int lfoSlot = 2;
    // The LFO reaches "Filter Freq", so a pass modulates it while the LFO is there and sets its plain value otherwise.
    voice.getMidiParam (AddSynthVoice::filterFreqIndex)->getParam()->setModScalar (lfoSlot, 0.5f);
    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    rig.synth->startVoice (&voice, heldNote (1, 60, juce::MPEValue::maxValue()));

    constexpr int changes = 301; // odd: the list ends with the LFO in it
    std::atomic<int> changed{0};
    auto host = std::async (std::launch::async,
                            [&]
                            {
                                for (int i = 0; i < changes; ++i)
                                {
                                    if (rig.mods.size() > lfoSlot)
                                        rig.mods.removeLast();
                                    else
                                        rig.mods.add (new WaveGenMod());
                                    voice.allocateModStates();
                                    changed.store (i + 1);
                                }
                            });
    int blocks = 0;
    for (; changed.load() < changes || blocks < 16; ++blocks)
    {
        voice.renderNextBlock (out, 0, 1 + (blocks * 37) % 256); // every size, as a host splits its cycles
        VoiceRig::checkSamples (out);
    }
    host.get();

    ASSERT_EQ (rig.mods.size(), lfoSlot + 1);
    voice.renderNextBlock (out, 0, 256);
    VoiceRig::checkSamples (out);
    EXPECT_TRUE (voice.isActive());
    EXPECT_GT (out.getRMSLevel (0, 0, 256), 0.01f);
    ASSERT_EQ (voice.modStates.size(), lfoSlot + 1);
    EXPECT_EQ (rig.mods[lfoSlot]->getNumActiveStates(), 1) << "the LFO's state is registered with it alone";
    EXPECT_EQ (voice.modStates[lfoSlot]->output.size(), 256) << "the last block ran the LFO on its state";
}

/*
 * Plays MIDI into a whole synthesizer and checks which notes sound, by asking its voices and
 * instrument and, where pitch matters, by measuring rendered audio. Each test makes a prepared
 * synthesizer of its own and sends events through play, which puts them at the start of the first
 * block. The synthesizer carries on between play calls, so notes held in one are still held in the
 * next, and the order of the calls is part of the test.
 */
#include "SynthTestSupport.h"

#include "synth/Quintara_MPE.h"

using namespace synthtest;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

struct PreparedSynth
{
    // The default member initializer of synth runs before this body although the member is
    // declared last, so the pointer is already set here.
    PreparedSynth() { synth->prepareToPlay (hostRate, blockSize); }

    /** Sends the events in one block, then renders enough for a pitch measurement. */
    Render play (std::initializer_list<juce::MidiMessage> events, int blocks = 80)
    {
        Render r{*synth, blockSize};
        r.blocks (blocks,
                  [&] (int k, juce::MidiBuffer& m)
                  {
                      if (k == 0)
                          for (const auto& e : events)
                              m.addEvent (e, 0);
                  });
        return r;
    }

    AddSynthVoice* voicePlaying (int note) const
    {
        for (int i = 0; i < synth->getNumVoices(); ++i)
            if (auto* v = synth->getVoice (i); v->isActive() && v->getCurrentlyPlayingNote().initialNote == note)
                return v;
        return nullptr;
    }

    std::unique_ptr<QuintaraSynthAP> synth = makeSynth();
};

/** Renders one voice on its own (at the voice's own, oversampled, rate). */
std::vector<float> renderVoice (AddSynthVoice& voice, int samples)
{
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, 1024);
    // Whole blocks are added until there are enough, so the result can be longer than asked: 1500
    // samples would give 2048.
    while ((int) out.size() < samples)
    {
        b.clear();
        voice.renderNextBlock (b, 0, b.getNumSamples());
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    }
    return out;
}

juce::MidiMessage on (int note, int channel = 1, juce::uint8 velocity = 100)
{
    return juce::MidiMessage::noteOn (channel, note, velocity);
}

juce::MidiMessage off (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}
} // namespace

TEST (SynthNotes, MonoStackStartsTheNoteBelowAgain)
{
    PreparedSynth p;
    p.synth->setPolyNote (false);
    auto& instrument = p.synth->getInstrument();

    p.play ({on (60), on (64), on (67), on (67)}, 4);
    EXPECT_EQ (instrument.getNumStackedNotes(), 3) << "a note already held is not stacked twice";
    EXPECT_NE (p.voicePlaying (67), nullptr);

    struct Step
    {
        int release;
        int sounding;
    };
    // Each release uncovers the newest note still held: 60, 64, 67 without 67 leaves 64 on top,
    // and without 64 leaves 60. The pitch may be 0.5 percent off, far less than the 6 percent to
    // the next semitone.
    for (const auto& step : {Step{67, 64}, Step{64, 60}})
    {
        auto r = p.play ({off (step.release)});
        EXPECT_EQ (p.synth->getVoice (0)->getCurrentlyPlayingNote().initialNote, step.sounding);
        EXPECT_NEAR (dominantFrequency (r.left, hostRate), noteHz (step.sounding), noteHz (step.sounding) * 0.005)
            << "after releasing " << step.release;
    }

    p.play ({off (60)}, 2);
    EXPECT_EQ (instrument.getNumStackedNotes(), 0);
    EXPECT_EQ (instrument.getNumPlayingNotes(), 0);
}

TEST (SynthNotes, MonoReleaseBelowTheTopStartsNothing)
{
    PreparedSynth p;
    p.synth->setPolyNote (false);
    // 64 leaves the middle of the stack while 67 sounds on, so the later release of 67 has to fall
    // back past it to 60.
    p.play ({on (60), on (64), on (67), off (64)}, 4);
    EXPECT_EQ (p.synth->getVoice (0)->getCurrentlyPlayingNote().initialNote, 67);
    p.play ({off (67)}, 4);
    EXPECT_EQ (p.synth->getVoice (0)->getCurrentlyPlayingNote().initialNote, 60);
}

TEST (SynthNotes, ModeSwitchesForgetHeldNotes)
{
    PreparedSynth p;
    p.synth->setPolyNote (false);
    p.play ({on (60), on (64)}, 2);
    ASSERT_EQ (p.synth->getInstrument().getNumStackedNotes(), 2);
    p.synth->setMPEEnabled (false);
    EXPECT_EQ (p.synth->getInstrument().getNumStackedNotes(), 0);

    p.play ({on (62)}, 2);
    p.synth->setPolyNote (true);
    p.synth->setPolyNote (false);
    EXPECT_EQ (p.synth->getInstrument().getNumStackedNotes(), 0);

    // A release of a forgotten note must not bring an older one back.
    p.play ({off (62)}, 2);
    EXPECT_EQ (p.synth->getInstrument().getNumPlayingNotes(), 0);
}

TEST (SynthNotes, PerNoteBendRaisesOnlyItsNote)
{
    PreparedSynth p;
    p.synth->setMPEEnabled (true);
    p.play ({on (57, 2), on (64, 3)}, 4);
    // +12 semitones of the 48-semitone per-note range.
    p.play ({juce::MidiMessage::pitchWheel (2, 8192 + 2048)}, 8);

    auto* bent = p.voicePlaying (57);
    auto* other = p.voicePlaying (64);
    ASSERT_NE (bent, nullptr);
    ASSERT_NE (other, nullptr);
    // A voice rendered directly gives its oversampled signal. Measured at hostRate instead of
    // twice that, its pitch would come out an octave too low.
    const double voiceRate = hostRate * 2.0;
    EXPECT_NEAR (dominantFrequency (renderVoice (*bent, 1 << 16), voiceRate), 2.0 * noteHz (57), 2.0 * noteHz (57) * 0.005);
    EXPECT_NEAR (dominantFrequency (renderVoice (*other, 1 << 16), voiceRate), noteHz (64), noteHz (64) * 0.005);
    EXPECT_NEAR (p.synth->params[QuintaraSynthAP::pitchBendIndex]->getParamValue(), 0.0f, 1.0e-6f)
        << "a member channel's bend leaves the Pitch Bend control alone";
}

TEST (SynthNotes, MainWheelMovesPitchBendControl)
{
    PreparedSynth p;
    auto& bend = *p.synth->params[QuintaraSynthAP::pitchBendIndex];
    // The 14-bit wheel has no exact middle: 8192 / 16383 is about 0.50003, which mapped straight
    // onto -1 to 1 would give 0.00006 and miss the tolerance.
    p.play ({juce::MidiMessage::pitchWheel (1, 8192)}, 1);
    EXPECT_NEAR (bend.getParamValue(), 0.0f, 1.0e-6f) << "the centre is within one step of 0.5";
    p.play ({juce::MidiMessage::pitchWheel (1, 16383)}, 1);
    EXPECT_NEAR (bend.getParamValue(), 1.0f, 1.0e-6f);
}

TEST (SynthNotes, PolyStealsWhenAllVoicesAreBusyAndSurvivesNoVoices)
{
    PreparedSynth p;
    // Thirteen notes, one more than the synthesizer has voices, so with all held 69 can only sound
    // by taking a voice from an earlier note.
    std::initializer_list<juce::MidiMessage> chord = {on (48), on (50), on (52), on (53), on (55), on (57), on (59),
                                                      on (60), on (62), on (64), on (65), on (67), on (69)};
    p.play (chord, 2);
    EXPECT_NE (p.voicePlaying (69), nullptr);
    EXPECT_TRUE (p.synth->isLastVoiceTriggered (p.voicePlaying (69)));

    // A synthesiser without voices finds none: nothing starts and nothing breaks.
    Quintara_MPEInstrument lonelyInstrument;
    // Has an instrument of its own and is given no voices, but is made with the prepared
    // synthesizer, whose last triggered voice is read at the end.
    Quintara_Synthesiser lonely (lonelyInstrument, *p.synth);
    lonely.setCurrentPlaybackSampleRate (hostRate);
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    juce::MidiBuffer m;
    m.addEvent (on (60), 0);
    lonely.renderNextBlock (b, m, 0, 64);
    EXPECT_EQ (p.synth->getLastVoiceTriggered(), p.synth->getVoice (0));
}

/*
 * Drives the oscillator dials, the pitch wheel and the note display, and checks them against the
 * synthesizer behind them. The pitch split is tested as a plain function; the other tests share
 * the fixture's synthesizer and editor. Parameter and button changes cross between editor and
 * synthesizer through the message loop, so the tests pump it before they read the other side. MIDI
 * takes another path: it is queued or passed in a buffer and has its effect when processBlock()
 * runs, after prepareToPlay().
 */
#include "SynthUiSupport.h"

#include "synth/Quintara_MPE.h"

using namespace synthui;

namespace
{
// One row: the pitch in semitones, the octave, semis and cents the dials show beforehand, and the
// three values expected after the split.
struct Split
{
    float pitch, octave, semis, cents;
    int o, s, c;
};
} // namespace

TEST (OscillatorPitchSplit, SplitsIntoOctaveSemisAndRoundedCents)
{
    // The parts add up to the pitch as 12 * octave + semis + cents / 100 and carry its sign: -13.5
    // is -12 - 1 - 0.5. The row that keeps its dials is the exception, as 7 semis and -50 cents
    // make 6.5.
    const Split cases[] = {
        {7.25f, 0, 0, 0, 0, 7, 25},     {-13.5f, 0, 0, 0, -1, -1, -50},
        {7.29f, 0, 0, 0, 0, 7, 29},     // a truncating split showed 28 and the dial jumped back
        {-7.29f, 0, 0, 0, 0, -7, -29},  {11.0f, 0, 0, 0, 0, 11, 0},
        {12.0f, 0, 0, 0, 1, 0, 0},      {19.25f, 1, 7, 25, 1, 7, 25},
        {7.5f, 0, 7, -50, 0, 7, -50},   // cents 100 away from the dial's keep the dial's
        {8.0f, 0, 7, 0, 0, 8, 0},       // a whole semitone left after rounding moves the semis
    };
    for (const auto& t : cases)
    {
        const auto r = OscillatorEditor::splitPitch (t.pitch, t.octave, t.semis, t.cents);
        EXPECT_EQ (r.octave, t.o) << t.pitch;
        EXPECT_EQ (r.semis, t.s) << t.pitch;
        EXPECT_EQ (r.cents, t.c) << t.pitch;
    }
}

TEST_F (SynthEditorTest, OscillatorDialsShowAndSetTheOscillatorsPitch)
{
    auto& osc = *editor->oscillatorPanel.editors[1];
    EXPECT_EQ (osc.getSelectedOsc(), 1);
    auto* pitch = synth->getControlParameter (OscillatorEditor::firstPitchIndex + 1);
    pitch->setParamValue (7.25f);
    pumpUntil ([&] { return (int) osc.semisParam.getParamValue() == 7; });
    EXPECT_EQ ((int) osc.octaveParam.getParamValue(), 0);
    EXPECT_EQ ((int) osc.semisParam.getParamValue(), 7);
    EXPECT_EQ ((int) osc.centsParam.getParamValue(), 25);

    // The user turns "Octave" to 1 (through the dial's parameter, as a drag does).
    osc.octaveDial.setValue (1, juce::sendNotificationSync);
    // Semis 7 and cents 25 stay as they are, so 7.25 becomes 12 + 7 + 0.25 = 19.25.
    pumpUntil ([&] { return std::abs (pitch->getParamValue() - 19.25f) < 1.0e-3f; });
    EXPECT_NEAR (pitch->getParamValue(), 19.25f, 1.0e-3f);

    // A dial set to 29 cents stays at 29.
    osc.centsDial.setValue (29, juce::sendNotificationSync);
    pumpUntil ([&] { return std::abs (pitch->getParamValue() - 19.29f) < 1.0e-3f; }, 1000);
    EXPECT_EQ ((int) osc.centsParam.getParamValue(), 29);
    EXPECT_NEAR (pitch->getParamValue(), 19.29f, 1.0e-3f);

    // Wave and stereo reach every voice.
    osc.waveSelector.selectedIndex = 3;
    osc.waveSelector.sendChangeMessage();
    pumpUntil ([&] { return synth->getWaveType (1) == 3; });
    EXPECT_EQ (synth->getWaveType (1), 3);
    osc.stereoButton.triggerClick();
    pumpUntil ([&] { return synth->isVoiceStereo (1); });
    for (int v = 0; v < synth->getNumVoices(); ++v)
        EXPECT_TRUE (synth->getVoice (v)->oscillators[1]->stereo) << v;

    const char* captions[] = {"Tone", "Volume", "Pan", "Warp", "Phase", "Depth"};
    VM_Slider* knobs[] = {&osc.toneKnob, &osc.volumeFader, &osc.panSlider, &osc.warpKnob, &osc.phaseKnob, &osc.depthKnob};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (knobs[i]->getName(), captions[i]);
    EXPECT_EQ (osc.toneKnob.getTooltip(), "Tone\nHard sync tone offset");
    EXPECT_EQ (osc.toneKnob.getMidiParam(), synth->getControlParameter (37));
    // The knobs belong to the editor and not to one oscillator: selecting oscillator 2 points the
    // tone knob at the next parameter, 38 after 37.
    osc.setSelectedOsc (2);
    EXPECT_EQ (osc.toneKnob.getMidiParam(), synth->getControlParameter (38));
    osc.setSelectedOsc (1);
    saveSnapshot (osc, "OscillatorEditor");
}

TEST_F (SynthEditorTest, PitchWheelSpringsBackAndReachesTheSynthThroughTheAudioThread)
{
    auto& wheel = *editor->pitchWheel;
    auto* bend = synth->getControlParameter (QuintaraSynthAP::pitchBendIndex);
    ASSERT_EQ (synth->getSynthesiser().getNumPostedMidi(), 0) << "an editor that opens sends nothing";
    bend->setParamValue (1.0f);
    wheel.updatePitchWheelInSynth();
    EXPECT_EQ (synth->getSynthesiser().getNumPostedMidi(), 16) << "legacy mode: one message per channel, queued";

    synth->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    // Set back to 0 so that the 1 read after the loop can come from nowhere but the queued wheel
    // messages.
    bend->setParamValue (0.0f);
    // Blocks play once the processor is not loading (a fresh one may still be fading in).
    for (int k = 0; k < 200 && synth->getSynthesiser().getNumPostedMidi() > 0; ++k)
    {
        synth->processBlock (b, m);
        pumpUntil ([] { return false; }, 5);
    }
    EXPECT_EQ (synth->getSynthesiser().getNumPostedMidi(), 0) << "drained at the block start " << synth->isLoading() << " " << synth->getSampleRate() << " notes " << synth->getInstrument().getPublishedNotes().count;
    EXPECT_NEAR (bend->getParamValue(), 1.0f, 1.0e-3f) << "the synth played the queued wheel";

    // Released at the top: 0.7, 0.49, 0.343 ... then exactly 0 and the timer stops.
    float expected = 1.0f;
    // The cut-off looks at the value before the step: once 0.9 * value is below 0.01, the tick
    // sets 0. Twelve ticks leave 0.0138 and thirteen 0.0097, so the fourteenth ends it.
    int ticks = 0;
    wheel.startTimer (50);
    // The callback is called by hand and no messages are pumped here, so the real timer adds no
    // ticks. The cap of 40 ends the loop if the wheel doesn't stop its timer.
    while (wheel.isTimerRunning() && ticks < 40)
    {
        wheel.timerCallback();
        ++ticks;
        expected = std::abs (0.9f * expected) < 0.01f ? 0.0f : 0.7f * expected;
        EXPECT_NEAR (bend->getParamValue(), expected, 1.0e-4f) << ticks;
    }
    EXPECT_FALSE (wheel.isTimerRunning());
    EXPECT_EQ (bend->getParamValue(), 0.0f);
    EXPECT_EQ (ticks, 14);

    // MPE mode: one message on channel 1.
    synth->processBlock (b, m);
    synth->setMPEEnabled (true);
    wheel.updatePitchWheelInSynth();
    EXPECT_EQ (synth->getSynthesiser().getNumPostedMidi(), 1);
    saveSnapshot (editor->keyboardPanel, "SynthKeyboardPanel");
}

TEST_F (SynthEditorTest, NoteDisplayDrawsPublishedNotesAndRestsAfterTheLast)
{
    synth->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    m.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 1);
    synth->processBlock (b, m);
    EXPECT_EQ (synth->getInstrument().getPublishedNotes().count, 1);
    EXPECT_EQ (synth->getInstrument().getPublishedNotes().notes[0].initialNote, 60);

    auto& display = *editor->noteDisplay;
    display.lookAtNotes();
    EXPECT_EQ (display.lastNoteCount, 1);

    // The circle sits over the played key, two thirds down at timbre 0, as wide as the pressure says.
    auto& keys = *editor->keyboard;
    const int h = display.getHeight();
    // The midpoint between the starts of keys 60 and 61, in the keyboard's coordinates; the
    // display has the keyboard's bounds, so the same x works in its picture.
    const int x = (keys.getKeyStartPosition (60) + keys.getKeyStartPosition (61)) / 2;
    const auto withNote = render (display);
    EXPECT_GT (withNote.getPixelAt (x, (2 * h) / 3).getAlpha(), 0) << "a circle over middle C";
    EXPECT_EQ (withNote.getPixelAt (keys.getKeyStartPosition (72), (2 * h) / 3).getAlpha(), 0) << "nothing an octave up";

    m.clear();
    m.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    synth->processBlock (b, m);
    EXPECT_EQ (synth->getInstrument().getPublishedNotes().count, 0);
    display.lookAtNotes();
    EXPECT_EQ (display.lastNoteCount, 0);
    EXPECT_EQ (render (display).getPixelAt (x, (2 * h) / 3).getAlpha(), 0);
}

/*
 * Drives three effect editors headlessly against live processors and checks both the layout and
 * what the controls do to parameters and sound. Each test builds an effect rig, takes the editor
 * that the processor itself creates, compares child bounds in pixels, then works a control as a
 * user would and reads the result back from the processor. The overdrive and Zidarer tests also
 * render a tone before and after the control moves, so the same rig must serve both renders. Each
 * test ends its layout or sound checks with a saved snapshot of the editor somewhere along the
 * way.
 */
#include "CharacterUiSupport.h"

#include "effects/character/OverdriveUI.h"
#include "effects/character/VocoderUI.h"
#include "effects/character/ZidarerUI.h"

using namespace charui;

TEST_F (EditorTest, VocoderKnobsSitInARowAndFollowTheHost)
{
    // The rig is declared before the editor, so the editor is destroyed first, while the processor
    // it was created from still exists.
    EffectRig<Vocoder> rig;
    std::unique_ptr<VocoderUI> editor (dynamic_cast<VocoderUI*> (rig->createNativeUI()));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    ASSERT_EQ (editor->knobs.size(), 3);
    // The steps between knobs are uneven (110, then 120), so the positions are listed rather than
    // computed.
    const int xs[] = {10, 120, 240};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (editor->knobs[i]->getBounds(), juce::Rectangle<int> (xs[i], 10, 80, 80));

    // A host change relays the editor out with the same bounds.
    rig.set (Vocoder::pitchShiftIndex, 7.0f);
    // The condition is never true, so this pumps messages for the whole timeout and lets the
    // relayout happen before the bounds are read again.
    pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (editor->knobs[1]->getBounds(), juce::Rectangle<int> (120, 10, 80, 80));

    // Turning "Pitch Shift" fully up through the knob moves the processor's pitch shift to its top.
    auto& shift = *editor->knobs[Vocoder::pitchShiftIndex];
    dragControl (shift, shift.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, -400.0f));
    EXPECT_FLOAT_EQ (rig.param (Vocoder::pitchShiftIndex).getValue(), 1.0f);
    saveShownSnapshot (*editor, "VocoderUI");
}

TEST_F (EditorTest, OverdriveLaysOutItsThreeSections)
{
    EffectRig<OverdriveProcessor> rig;
    std::unique_ptr<OverdriveUI> editor (dynamic_cast<OverdriveUI*> (rig->createNativeUI()));
    ASSERT_NE (editor, nullptr);
    using O = OverdriveProcessor;
    auto knob = [&] (int i) { return editor->knobs[i]->getBounds(); };
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 700, 220));
    EXPECT_EQ (knob (O::preGainIndex), juce::Rectangle<int> (0, 0, 20, 220));
    EXPECT_EQ (editor->scope.getBounds(), juce::Rectangle<int> (24, 12, 280, 142));
    // The first step is 64 pixels and the others 54, which leaves one pixel between the later
    // knobs, each 53 wide.
    const int xs[] = {24, 88, 142, 196, 250};
    for (int j = 0; j < 5; ++j)
    {
        // Relies on the five parameters from fattenIndex on having consecutive indices, in the
        // order of their positions.
        EXPECT_EQ (knob (O::fattenIndex + j), juce::Rectangle<int> (xs[j], 158, 53, 62)) << j;
        EXPECT_TRUE (editor->knobs[O::fattenIndex + j]->forceRotary);
    }
    EXPECT_EQ (editor->eqEditor->getBounds(), juce::Rectangle<int> (308, 12, 140, 203));
    EXPECT_EQ (editor->compressorGraph->getBounds(), juce::Rectangle<int> (472, 12, 188, 188));
    EXPECT_EQ (knob (O::thresholdIndex), juce::Rectangle<int> (455, 12, 15, 188));
    // The ratio slider touches the graph's lower edge: 12 + 188 = 200.
    EXPECT_EQ (knob (O::ratioIndex), juce::Rectangle<int> (472, 200, 188, 15));
    EXPECT_EQ (knob (O::postGainIndex), juce::Rectangle<int> (665, 12, 15, 188));
    EXPECT_EQ (knob (O::mixIndex), juce::Rectangle<int> (682, 12, 15, 188));
    for (int hidden : {0, 8, 9, 10, 11})
        EXPECT_TRUE (knob (hidden).isEmpty()) << hidden;

    // "Dist B" turned up through its knob adds the second harmonic to a pure tone (at unity gain, the
    // compressor out of the way).
    rig.set (O::enabledIndex, 1.0f);
    rig.set (O::preGainIndex, 0.0f);
    rig->compressor.enabledParam.setParamValue (0.0f);
    // Amplitude of the component at f, by correlating with a cosine and a sine. The sum runs over
    // the last 8192 samples, past the start-up, and dividing by half that count gives the peak
    // amplitude whatever the phase.
    auto partial = [&] (const juce::AudioBuffer<float>& b, double f) {
        double re = 0.0, im = 0.0;
        for (int i = 8192; i < 16384; ++i)
        {
            const double ph = juce::MathConstants<double>::twoPi * f * i / 44100.0;
            re += b.getSample (0, i) * std::cos (ph);
            im += b.getSample (0, i) * std::sin (ph);
        }
        return std::sqrt (re * re + im * im) / 4096.0;
    };
    const auto tone = quintara::test::sine (16384, 441.0, 44100.0, 0.3f);
    const double before = partial (rig.render (tone), 882.0);
    auto& distB = *editor->knobs[O::distBIndex];
    dragControl (distB, distB.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, -400.0f));
    EXPECT_FLOAT_EQ (rig.param (O::distBIndex).getValue(), 1.0f);
    const double after = partial (rig.render (tone), 882.0);
    // Not compared with zero: the window holds 163.84 cycles of 882 Hz, so the 441 Hz tone leaks
    // slightly into the measurement.
    EXPECT_LT (before, 1.0e-3);
    // The harmonic is expected at the square of the tone's 0.3 amplitude, 0.09.
    EXPECT_NEAR (after, 0.3 * 0.3, 0.03);

    rig.render (quintara::test::sine (4096, 220.0, 44100.0, 0.5f));
    editor->scope.frameDue = true;
    saveShownSnapshot (*editor, "OverdriveUI");
}

TEST_F (EditorTest, ZidarerColumnHoldsTheSwitchesAndKnobs)
{
    EffectRig<ZidarerProcessor> rig;
    std::unique_ptr<ZidarerProcessorUI> editor (dynamic_cast<ZidarerProcessorUI*> (rig->createNativeUI()));
    ASSERT_NE (editor, nullptr);
    using Z = ZidarerProcessor;
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 670, 280));
    EXPECT_EQ (editor->eqEditor->getBounds(), juce::Rectangle<int> (0, 4, 612, 276));
    // The column stacks with 4-pixel margins: the switches end at 48, the knobs run from 52 to 162
    // and from 166 to 276, in a height of 280.
    EXPECT_EQ (editor->limitButton.getBounds(), juce::Rectangle<int> (616, 4, 50, 22));
    EXPECT_EQ (editor->filterButton.getBounds(), juce::Rectangle<int> (616, 26, 50, 22));
    EXPECT_EQ (editor->knobs[Z::qIndex]->getBounds(), juce::Rectangle<int> (616, 52, 50, 110));
    EXPECT_EQ (editor->knobs[Z::mixIndex]->getBounds(), juce::Rectangle<int> (616, 166, 50, 110));
    EXPECT_EQ (editor->knobs.size(), 36);
    for (auto* knob : editor->knobs)
        EXPECT_TRUE (knob->forceRotary);
    saveShownSnapshot (*editor, "ZidarerProcessorUI");

    // A click on "Filter" switches the 8 kHz low-pass off for the next block and the state saves it.
    const auto high = quintara::test::sine (8192, 16000.0, 44100.0, 0.5f);
    // Both levels skip the first half of the render, so settling after the start or the switch
    // does not count.
    const double filtered = quintara::test::rmsDb (rig.render (high), 4096, 4096);
    const juce::Point<float> centre (25.0f, 11.0f);
    editor->filterButton.mouseDown (mouseEventAt (editor->filterButton, centre));
    editor->filterButton.mouseUp (mouseEventAt (editor->filterButton, centre));
    // Read without pumping messages, so the click has to reach the parameter synchronously.
    EXPECT_FLOAT_EQ (rig.param (Z::filterIndex).getValue(), 0.0f);
    const double open = quintara::test::rmsDb (rig.render (high), 4096, 4096);
    EXPECT_GT (open, filtered + 12.0);

    juce::MemoryBlock state;
    rig->getStateInformation (state);
    // A fresh rig starts with the filter on, as the first one did before its click, so a zero here
    // can only come from the saved state.
    EffectRig<ZidarerProcessor> restored;
    restored->setStateInformation (state.getData(), (int) state.getSize());
    // The state is not taken to be in force when setStateInformation returns; blocks are processed
    // until the restore is complete.
    ASSERT_TRUE (quintara::test::processUntilRestored (*restored, 512));
    EXPECT_FLOAT_EQ (restored.param (Z::filterIndex).getValue(), 0.0f);
}

#include "CharacterUiSupport.h"

#include "effects/character/DozozoZezizizUI.h"

using namespace charui;
using G = GlitchProcessor;

namespace
{
struct DozozoEditor : public EditorTest
{
    DozozoEditor()
    {
        editor.reset (dynamic_cast<DozozoZezizizUI*> (rig->createNativeUI()));
        EXPECT_NE (editor, nullptr);
    }

    juce::Rectangle<int> boundsOf (int index) { return editor->knobs[index]->getBounds(); }

    EffectRig<G> rig;
    std::unique_ptr<DozozoZezizizUI> editor;
};
} // namespace

TEST_F (DozozoEditor, LaysOutItsViewsAndKnobRowsAtItsDefaultSize)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 720, 300));
    EXPECT_EQ (editor->dryMeter.getBounds(), juce::Rectangle<int> (0, 0, 44, 201));
    EXPECT_EQ (editor->wetMeter.getBounds(), juce::Rectangle<int> (676, 0, 44, 201));
    EXPECT_EQ (editor->viewer.getBounds(), juce::Rectangle<int> (48, 0, 416, 62));
    EXPECT_EQ (editor->pattern.getBounds(), juce::Rectangle<int> (48, 66, 416, 150));
    EXPECT_EQ (editor->pattern.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    // Knob rows from y 236, 51 wide and 64 high: "Grain" 3..6, then 8, 9, 10 and 7 after a gap.
    const int grain[] = {3, 4, 5, 6}, pitch[] = {8, 9, 10, 7};
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (boundsOf (grain[j]), juce::Rectangle<int> (48 + j * 51, 236, 51, 64)) << grain[j];
        EXPECT_EQ (boundsOf (pitch[j]), juce::Rectangle<int> (48 + 4 * 51 + 4 + j * 51, 236, 51, 64)) << pitch[j];
        EXPECT_TRUE (editor->knobs[grain[j]]->forceRotary);
    }
    for (int hidden : {0, 1, 2, 11, 12, 15, 19, 20, 21, 22, 23})
        EXPECT_TRUE (boundsOf (hidden).isEmpty()) << hidden;

    // Right column: LFO graph, filter graph under it, envelope panel below.
    const int rx = 464 + 4, gw = 720 - rx - 44 - 4 - 15;
    EXPECT_EQ (editor->lfoGraph->getBounds(), juce::Rectangle<int> (rx + 15, 0, gw, 47));
    EXPECT_EQ (boundsOf (17), juce::Rectangle<int> (rx, 0, 15, 47));
    EXPECT_EQ (editor->filterGraph->getBounds(), juce::Rectangle<int> (rx + 17, 66, gw, 135));
    EXPECT_EQ (boundsOf (13), juce::Rectangle<int> (rx + 17, 201, gw, 15));
    EXPECT_EQ (editor->envelopePanel->getBounds(), juce::Rectangle<int> (rx + 2, 220, gw + 15, 80));

    const std::pair<int, const char*> captions[] = {{7, "Reverse"}, {8, "Chance"}, {9, "Amount"}, {10, "Ramp"},
                                                    {13, "Freq"},    {14, "Res"},    {16, "Freq"},   {17, "%"},
                                                    {18, "Skew"}};
    for (const auto& [index, caption] : captions)
        EXPECT_EQ (editor->knobs[index]->getName(), caption);
    EXPECT_EQ (rig.param (G::dryIndex).getName (32), "Thru");
    ASSERT_NE (editor->wetMeter.slider, nullptr);
    EXPECT_EQ (editor->wetMeter.slider->getName(), "Glitches");
    EXPECT_EQ (editor->dryMeter.slider->getName(), "Thru");
}

TEST_F (DozozoEditor, TheLfoGraphShowsTheLfoAndItsSelectorPicksItsWave)
{
    expectWaveGraphOfTheLfo (editor->lfoGraph.get(), *rig, rig->getControlParameter (16), rig->getControlParameter (17));
}

TEST_F (DozozoEditor, ShowsTheRecordingLoopAndPatternWhilePlaying)
{
    for (int i = 0; i < 16; ++i)
        rig->sequencer.setChance (i, i % 4 == 0 ? 1.0f : 0.25f);
    // Two seconds at 120 bpm: a whole measure recorded, glitches running.
    rig.render (quintara::test::sine (88200, 220.0, 44100.0, 0.6f));
    ASSERT_GT (rig->getRecordLength(), 0);

    const auto viewer = render (editor->viewer);
    const auto background = editor->viewer.findColour (StyleSheet::darkBackgroundColourId);
    EXPECT_TRUE (drawsOtherThan (viewer, {60, 28, 300, 6}, background));
    rig->getInstancePlayHead().updateFromDAW (&rig.playHead);
    saveShownSnapshot (*editor, "DozozoZezizizUI");
    saveSnapshot (editor->viewer, "StutterViewer");

    // Narrower than 50 pixels the viewer shows its background only.
    editor->viewer.setSize (49, 62);
    const auto narrow = render (editor->viewer);
    EXPECT_FALSE (drawsOtherThan (narrow, {4, 20, 40, 30}, narrow.getPixelAt (4, 20)));
}

TEST_F (DozozoEditor, TheLoopWindowIsShadedOutsideItAlsoWhenItWraps)
{
    auto& viewer = editor->viewer;
    viewer.setSize (400, 62);
    rig->shownMeasureLength = 1000;
    auto shadeAt = [&] (int start, int end) {
        rig->shownLoopStart = start;
        rig->shownLoopEnd = end;
        const auto image = render (viewer);
        return std::pair (meanBrightness (image, {40, 20, 20, 20}), meanBrightness (image, {190, 20, 20, 20}));
    };
    // A window in the middle of the measure leaves its middle lit and its edges shaded ...
    const auto [edgeInside, middleInside] = shadeAt (250, 750);
    // ... and one that wraps past the measure's end (from 750 on round to 250) the other way round.
    const auto [edgeWrapped, middleWrapped] = shadeAt (750, 250);
    EXPECT_GT (edgeWrapped, edgeInside);
    EXPECT_GT (middleInside, middleWrapped);
}

TEST_F (DozozoEditor, KnobsAndMeterSlidersReachTheGlitch)
{
    // The "Glitches" slider on the wet meter sets the wet stage's gain.
    auto* wet = editor->wetMeter.slider.get();
    ASSERT_NE (wet, nullptr);
    const float before = rig.param (G::wetIndex).getValue();
    dragControl (*wet, {(float) wet->getWidth() / 2.0f, (float) wet->getHeight()});
    EXPECT_NE (rig.param (G::wetIndex).getValue(), before);

    // "Amount" (pitch shift) turned fully down reaches -12 semitones.
    auto& amount = *editor->knobs[G::pitchShiftIndex];
    dragControl (amount, amount.getLocalBounds().toFloat().getCentre() + juce::Point<float> (0.0f, 400.0f));
    EXPECT_FLOAT_EQ (rig.param (G::pitchShiftIndex).getParamValue(), -12.0f);
}

TEST_F (DozozoEditor, AStoppedIdleViewerDoesNotRepaint)
{
    // The timer is ticked by hand: the window system's own exposes are not the view's doing.
    auto& viewer = editor->viewer;
    render (viewer);
    for (int tick = 0; tick < 30; ++tick)
        viewer.timerCallback();
    EXPECT_EQ (viewer.repaintsAsked, 0);
}

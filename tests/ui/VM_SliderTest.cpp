/*
 * Drives a parameter slider the way a user would, through mouse events, menu ids and label edits,
 * and reads the result from the parameter behind it. A case makes its parameter, puts a slider on
 * it and usually gives it bounds, because the shape decides whether it acts as a knob or a bar.
 * The fixture's probe counts gesture begins, gesture ends and value changes; it is cleared after
 * the setup and before the action, so that preparing a value does not count. Label text and change
 * counts that arrive later are waited for by pumping the message loop.
 */
#include "ParameterControlsSupport.h"

#include "ui/VM_Slider.h"

using namespace uitest;

namespace
{
/** A press at from, a drag to to, and the release, as the user makes them. */
void dragOn (VM_Slider& slider, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
{
    // The second point is where the press happened. It stays at from for the drag and the release,
    // as it does in a real JUCE drag.
    slider.mouseDown (mouseEventAt (slider, from, from, mods));
    slider.mouseDrag (mouseEventAt (slider, to, from, mods));
    slider.mouseUp (mouseEventAt (slider, to, from, mods));
}

// Down and up at one point with no drag between them, so an effect seen after it cannot come from
// movement.
void click (VM_Slider& slider, juce::Point<float> at, juce::ModifierKeys mods = {})
{
    slider.mouseDown (mouseEventAt (slider, at, at, mods));
    slider.mouseUp (mouseEventAt (slider, at, at, mods));
}
} // namespace

TEST_F (ParameterControls, AKnobDragsByCombinedMovementAndAModifierGivesATenth)
{
    struct Case
    {
        // The modifiers are held for the whole gesture, from press to release.
        juce::ModifierKeys mods;
        float expected;
    };
    // The drag goes 150 pixels right and 150 up, 300 combined. With shift it adds 0.08 to the
    // starting 0.2, giving 0.28; ten times that is 0.8, which takes the plain drag to 1.0.
    for (const auto& c : {Case{{}, 1.0f}, Case{juce::ModifierKeys::shiftModifier, 0.28f}})
    {
        auto* p = addParam ("Cutoff");
        VM_Slider knob (p);
        knob.setBounds (0, 0, 40, 40);
        p->updateValue (0.2f, true, 0.0);
        // Cleared after updateValue, so that only what the drag causes is counted.
        probe = {};

        dragOn (knob, {20.0f, 20.0f}, {170.0f, -130.0f}, c.mods);
        EXPECT_NEAR (p->getValue(), c.expected, 1.0e-5f);
        // Begin and end must already be counted when the drag returns, while the change is waited
        // for below.
        EXPECT_EQ (probe.begins, 1);
        EXPECT_EQ (probe.ends, 1);
        EXPECT_TRUE (pumpUntil ([&] { return probe.changes > 0; })); // the host hears the value
    }
}

TEST_F (ParameterControls, BarsJumpToThePointerAtThePress)
{
    struct Case
    {
        int w, h;
        juce::Point<float> at;
        // Normalised value after the press: 25 / 100 along the wide bar, and (40 - 30) / 40 on the
        // tall one, which fills from its bottom edge.
        float expected;
    };
    // 100 x 50 is a horizontal bar; 20 x 40 drags as a vertical bar.
    for (const auto& c : {Case{100, 50, {25.0f, 10.0f}, 0.25f}, Case{20, 40, {10.0f, 30.0f}, 0.25f}})
    {
        auto* p = addParam ("Mix");
        VM_Slider bar (p);
        bar.setBounds (0, 0, c.w, c.h);
        probe = {};
        bar.mouseDown (mouseEventAt (bar, c.at, c.at));
        // Read before the release and without a drag, so the press alone must have moved the
        // value.
        EXPECT_NEAR (p->getValue(), c.expected, 1.0e-5f);
        EXPECT_EQ (probe.begins, 1);
        bar.mouseUp (mouseEventAt (bar, c.at, c.at));
        EXPECT_EQ (probe.ends, 1);
    }

    // forceRotary makes a wide control a knob: the press keeps the value.
    auto* p = addParam ("Wide");
    VM_Slider wide (p);
    wide.forceRotary = true;
    wide.setBounds (0, 0, 100, 20);
    p->updateValue (0.6f, true, 0.0);
    // A press at x = 90 of 100 would take a bar to about 0.9, so a value still at 0.6 shows that
    // the control behaved as a knob.
    click (wide, {90.0f, 10.0f});
    EXPECT_NEAR (p->getValue(), 0.6f, 1.0e-5f);
}

TEST_F (ParameterControls, ASwitchTogglesPerClickWithoutAGestureAndIgnoresDrags)
{
    auto* p = addSwitch ("Power");
    VM_Slider button (p);
    button.setBounds (0, 0, 40, 40);
    // Fatal, because the clicks below mean something else on a control that is not in button mode.
    ASSERT_TRUE (button.isButtonMode());

    probe = {};
    click (button, {20.0f, 20.0f});
    EXPECT_EQ (p->getParamValue(), 1.0f);
    click (button, {20.0f, 20.0f});
    EXPECT_EQ (p->getParamValue(), 0.0f);
    // Two full clicks have been made by now, and neither may open a gesture.
    EXPECT_EQ (probe.begins, 0);

    // The switch stands at 0 here. It must already read 1 before the release, and the long drag in
    // between must not turn it back or move it.
    button.mouseDown (mouseEventAt (button, {20.0f, 20.0f}));
    button.mouseDrag (mouseEventAt (button, {200.0f, -200.0f}, {20.0f, 20.0f}));
    EXPECT_EQ (p->getParamValue(), 1.0f);
    button.mouseUp (mouseEventAt (button, {200.0f, -200.0f}, {20.0f, 20.0f}));
}

TEST_F (ParameterControls, ADoubleClickRestoresTheDefaultExactlyInOneGesture)
{
    auto* p = addParam ("Skewed");
    // With a skew the normalised and the plain value differ, so a reset that mixed up the two
    // would miss the plain 0.5.
    p->setSkewFactor (2.0);
    p->setDefaultValue (0.5f, false);
    // Starts away from the default, so that the reset has something to change.
    p->setParamValue (0.9f);
    VM_Slider knob (p);
    knob.setBounds (0, 0, 40, 40);

    probe = {};
    // Calls the handler directly, without the presses that JUCE sends before a real double click.
    // The single begin and end counted below therefore belong to the handler itself.
    knob.mouseDoubleClick (mouseEventAt (knob, {20.0f, 20.0f}));
    EXPECT_FLOAT_EQ (p->getParamValue(), 0.5f);
    EXPECT_EQ (probe.begins, 1);
    EXPECT_EQ (probe.ends, 1);
}

TEST_F (ParameterControls, LosingFocusOrLinkModeNeverLeavesAGestureOrAChange)
{
    auto* p = addParam ("Drive");
    VM_Slider knob (p);
    knob.setBounds (0, 0, 40, 40);
    probe = {};

    knob.mouseDown (mouseEventAt (knob, {20.0f, 20.0f}));
    // There is no release in this sequence: losing the focus has to close the gesture that the
    // press opened, or the host would see it held for ever.
    knob.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (probe.begins, 1);
    EXPECT_EQ (probe.ends, 1);

    // The flag lives in the shared data and not in the slider, so it must be switched off again
    // after the drag, or it would stay on for whoever reads it next.
    shared->linkMode = true;
    p->updateValue (0.3f, true, 0.0);
    probe = {};
    dragOn (knob, {20.0f, 20.0f}, {100.0f, -60.0f});
    shared->linkMode = false;
    // One check for two counters: the sum is zero only if neither a gesture nor a change was
    // reported.
    EXPECT_EQ (probe.begins + probe.changes, 0);
    // Although nothing was changed in link mode, the parameter is noted as the last one touched.
    EXPECT_EQ (shared->lastTouchedParam.get(), p);
}

TEST_F (ParameterControls, TypedEntryTakesPlainNumbersAndRatiosAndIgnoresTheRest)
{
    struct Case
    {
        const char* text;
        bool ratio;
        float expected; // plain value afterwards; the value before is 0.5
    };
    // A ratio r is stored as 1 - 1 / r, so "4" gives 0.75. "0" has no such value and "4:1" is not
    // a plain number, so both leave 0.5. Without the ratio, "0.2" is taken as it stands and "7"
    // ends at the top of the range, 1.0.
    const Case cases[] = {{"4", true, 0.75f},  {"4:1", true, 0.5f}, {"", true, 0.5f},  {"abc", true, 0.5f},
                          {"0", true, 0.5f},   {"0.2", false, 0.2f}, {"-", false, 0.5f}, {"", false, 0.5f},
                          {"7", false, 1.0f}};
    for (const auto& c : cases)
    {
        // Names the row in a failure message. The ratio mark is needed because the empty text
        // occurs in both forms.
        SCOPED_TRACE (juce::String (c.text) + (c.ratio ? " ratio" : ""));
        auto* p = addParam ("Ratio");
        // The ":1" prefix is what makes the slider read and show the value as a ratio.
        if (c.ratio)
            p->displayPrefix = ":1";
        p->setParamValue (0.5f);
        VM_Slider knob (p);
        knob.setBounds (0, 0, 40, 60);
        probe = {};

        // Command-click (ctrl on Linux) opens the label's editor with the plain value.
        knob.mouseDown (mouseEventAt (knob, {20.0f, 20.0f}, {20.0f, 20.0f}, juce::ModifierKeys::commandModifier));
        // The label owns the editor, and the pointer is null unless the press really opened one,
        // hence the fatal check before it is used.
        auto* editor = knob.label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getText(), "0.5");
        editor->setText (c.text);
        // False means that the typed text is committed and not discarded. The label deletes its
        // editor here, so the pointer must not be used afterwards.
        knob.label.hideEditor (false);

        EXPECT_FLOAT_EQ (p->getParamValue(), c.expected);
        // Typing a value is not a drag: even the rows that change the value open no gesture.
        EXPECT_EQ (probe.begins, 0);
    }
}

TEST_F (ParameterControls, ValueNamesAreChosenFromTheListAtAClick)
{
    auto* p = addParam ("Mode");
    p->valueNames = {"One", "Two", "Three", "Four"};
    VM_Slider knob (p);
    knob.setBounds (0, 0, 40, 40);

    // Menu ids count from 1, so 3 picks "Three", index 2 of 0 to 3, and the normalised value
    // becomes 2 / 3. Calling the callback directly saves opening a real menu.
    VM_Slider::enumMenuCallback (3, &knob);
    EXPECT_NEAR (p->getValue(), 2.0f / 3.0f, 1.0e-5f);
    VM_Slider::enumMenuCallback (0, &knob); // dismissed
    EXPECT_NEAR (p->getValue(), 2.0f / 3.0f, 1.0e-5f);

    auto* division = addParam ("Division", 0.0f, 4.0f);
    division->valueNames = {"1/4", "1/2", "1", "2"};
    // Now the names themselves are read as numbers. Item 1, "1/4", gives 0.25 and item 4, "2",
    // gives 2.0; by position the last item would land on the top of the range, 4.0.
    division->valueNamesAreNumbers = true;
    VM_Slider divisionKnob (division);
    VM_Slider::enumMenuCallback (1, &divisionKnob);
    EXPECT_FLOAT_EQ (division->getParamValue(), 0.25f);
    VM_Slider::enumMenuCallback (4, &divisionKnob);
    EXPECT_FLOAT_EQ (division->getParamValue(), 2.0f);
}

TEST_F (ParameterControls, AKnobWhoseParameterWentIsInert)
{
    // Owned by the test and not made with addParam, so that it can be destroyed while the slider
    // still refers to it.
    auto p = std::make_unique<MidiParam> ("Temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    VM_Slider knob (p.get());
    knob.setBounds (0, 0, 40, 40);
    p.reset();
    // The slider must report null here and not a dangling pointer; the calls below then go through
    // dragging, resetting, the menu, painting and the label without a parameter.
    EXPECT_EQ (knob.getMidiParam(), nullptr);
    dragOn (knob, {20.0f, 20.0f}, {50.0f, 0.0f});
    knob.mouseDoubleClick (mouseEventAt (knob, {20.0f, 20.0f}));
    VM_Slider::myMenuCallback (12, &knob);
    EXPECT_TRUE (render (knob).isValid());
    EXPECT_TRUE (knob.label.getCurrentValueString().isEmpty());
}

//==============================================================================
namespace
{
// One row of the table below: a parameter's units, range and plain value, and the text its label
// must give.
struct TextCase
{
    const char* units;
    // The range matters to the text as well: "semis" over 0 to 127 is shown as note names, over
    // -24 to 24 as a number of semitones.
    float start, end, plain;
    const char* expected;
    const char* prefix = "";
    // Zero leaves the beat quantisation untouched.
    int beat = 0;
};
} // namespace

TEST_F (ParameterControls, TheValueTextFormatsUnitsFractionsRatiosAndNotes)
{
    // Fractions are of a whole: 1/6 is 2/3 of a quarter, so "trip", and 0.375 is 1.5 quarters, so
    // "dot". 3/16 lies nearer to 1/6 than to 1/4 and reads as the triplet. A ratio is 1 / (1 -
    // value): 0.75 gives 4.0, and 1.0 would divide by zero, so the infinity sign stands in.
    const TextCase cases[] = {
        {"Hz", 0, 20000, 440, "440 Hz"},
        {"Hz", 0, 20000, 1500, "1.5 kHz"},
        {"ms", 0, 5000, 2500, "2.5 s"},
        {"", 0, 20000, 12345, "12 k"},
        {"meas", 0, 4, 0.25f, "1/4 ", "", 3},
        {"meas", 0, 4, 1.0f / 6.0f, "1/4 trip", "", 3},
        {"meas", 0, 4, 0.375f, "1/4 dot", "", 3},
        {"meas", 0, 4, 3.0f / 16.0f, "1/4 trip", "", 3},
        {"meas", 0, 4, 1.0f, "1 meas", "", 3},
        {"", 0, 1, 0.75f, "4.0:1 ", ":1"},
        {"", 0, 1, 1.0f, "\xe2\x88\x9e:1 ", ":1"},
        {"semis", 0, 127, 61, "Db4"},
        {"semis", 0, 127, 60, "C4"},
        {"semis", -24, 24, 7, "7 semis"},
        {"dB", -100, 24, 2.9995f, "3 dB"},
        {"dB", -100, 24, -2.9995f, "-3 dB"},
        {"dB", -100, 24, 0.004f, "0 dB"},
        {"dB", -100, 24, 0.25f, "0.25 dB"},
        {"dB", -100, 24, 3.05f, "3 dB"},
        {"dB", -100, 24, 3.5f, "3.5 dB"},
        {"dB", -100, 24, -2.5f, "-2.5 dB"},
        {"dB", -100, 24, -12.7f, "-13 dB"},
        {"dB", -100, 24, -0.5f, "-0.50 dB"},
    };
    // In the dB rows, sizes below 1 get two decimals ("-0.50"), sizes below 10 get one ("3.5") and
    // larger ones none ("-13"). A result that rounds to a whole number drops its decimals, as
    // 2.9995 does with "3".
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.plain) + " " + c.units);
        auto* p = addParam ("Value", c.start, c.end);
        p->getParam()->currentUnits = c.units;
        p->displayPrefix = c.prefix;
        p->setParamValue (c.plain);
        if (c.beat != 0)
            p->getParam()->setBeatQuant (c.beat); // shown as a fraction; the stored value stays as set
        VM_Slider knob (p);
        // The expected text is read as UTF-8 because the infinity sign takes several bytes, which
        // a plain conversion from char would not accept.
        EXPECT_EQ (knob.label.getCurrentValueString(), juce::String (juce::CharPointer_UTF8 (c.expected)));
    }

    auto* named = addParam ("Wave");
    named->valueNames = {"Sine", "Saw", "Square", "Noise"};
    // Four names span the indices 0 to 3, so 0.5 falls on 1.5, between "Saw" and "Square"; the
    // lower one is shown.
    named->updateValue (0.5f, true, 0.0);
    VM_Slider knob (named);
    EXPECT_EQ (knob.label.getCurrentValueString(), "Saw");
}

TEST_F (ParameterControls, TheLabelShowsTheValueWhileItChangesThenTheCaption)
{
    auto* p = addParam ("Level", 0.0f, 100.0f);
    p->getParam()->currentUnits = "%";
    VM_Slider knob (p);
    knob.setBounds (0, 0, 50, 60);
    EXPECT_EQ (knob.label.getText(), "Level");

    p->setParamValue (42.0f);
    // The value has to be seen first. Without this wait, the caption from before the change would
    // satisfy the next one at once.
    ASSERT_TRUE (pumpUntil ([&] { return knob.label.getText() == "42 %"; }));
    // The while is counted in the message thread's polls, which come further apart on a busy machine.
    ASSERT_TRUE (pumpUntil ([&] { return knob.label.getText() == "Level"; }, 20000));
}

//==============================================================================
namespace
{
// Lists the top level of a menu in order. Entries with id 0, such as headings and submenus, appear
// by their text and the others by their id, which is why the checks below look for "11" and "12".
juce::StringArray topLevelTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // The iterator does not go into submenus unless it is asked to.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().itemID == 0 ? it.getItem().text : juce::String (it.getItem().itemID));
    return texts;
}
} // namespace

TEST_F (ParameterControls, TheMenuOffersLearnQuantisationMixerInversionAndLinks)
{
    auto* target = addParam ("Target");
    auto* p = addParam ("Cutoff");
    VM_Slider knob (p);

    // Without an owner array there is no "Parameter" submenu.
    auto texts = topLevelTexts (knob.buildMenu());
    EXPECT_EQ (texts[0], "Midi Learn");
    EXPECT_FALSE (texts.contains ("Parameter"));
    EXPECT_TRUE (texts.contains ("11")); // "Mix Mods"
    EXPECT_TRUE (texts.contains ("12")); // "Invert"

    // With an owner array the slider knows which other parameters it can be linked to, and adds
    // the submenu at the end.
    knob.linkedArray = &processor;
    texts = topLevelTexts (knob.buildMenu());
    EXPECT_EQ (texts[texts.size() - 1], "Parameter");

    // Linking shares the target's value object; only names not starting with "Mod" take the target's.
    const auto targetIndex = processor.params.indexOf (target);
    // A link item's id is the base plus the target's index in the owner's array, so the callback
    // can find the parameter from the id alone.
    VM_Slider::myMenuCallback (ParamLinkableComponent::linkItemBase + targetIndex, &knob);
    // The pointers must be the same, not just the values equal: what is set through one parameter
    // is then seen through the other.
    EXPECT_EQ (p->getParam(), target->getParam());
    EXPECT_EQ (p->name, "Target");

    auto* mod = addParam ("ModDepth");
    VM_Slider modKnob (mod);
    modKnob.linkedArray = &processor;
    mod->name = "ModDepth";
    VM_Slider::myMenuCallback (ParamLinkableComponent::linkItemBase + targetIndex, &modKnob);
    EXPECT_EQ (mod->name, "ModDepth");

    // Inversion, and an out-of-range link index does nothing.
    VM_Slider::myMenuCallback (12, &knob);
    EXPECT_TRUE (p->isOrientationInverted());
    VM_Slider::myMenuCallback (ParamLinkableComponent::linkItemBase + 9999, &knob);
    // The earlier link still stands: the bad index neither replaced nor removed it.
    EXPECT_EQ (p->getParam(), target->getParam());
}

TEST_F (ParameterControls, TheMenuSetsQuantisationAndKey)
{
    auto* p = addParam ("Pitch", 0.0f, 127.0f);
    VM_Slider knob (p);
    // The setting travels inside the id: 44095 is 40000 plus the pitch quantisation 4095, 60003 is
    // 60000 plus the key 3, and 50000 is the beat quantisation 0.
    VM_Slider::myMenuCallback (44095, &knob);
    EXPECT_EQ (p->getParam()->getPitchQuant(), 4095);
    VM_Slider::myMenuCallback (60003, &knob);
    EXPECT_EQ (p->getParam()->getQProps (QuantizeType::Pitch).qKey, 3);
    VM_Slider::myMenuCallback (50000, &knob);
    EXPECT_EQ (p->getParam()->getBeatQuant(), 0);
}

//==============================================================================
TEST_F (ParameterControls, KnobLayersAreParsedOncePerColourAndRenderEveryShape)
{
    auto* p = addParam ("Cutoff");
    p->getParam()->setColor (juce::Colours::orange, false);
    VM_Slider knob (p);
    knob.setBounds (0, 0, 60, 70);
    for (int i = 0; i < 5; ++i)
        (void) render (knob);
    // Five paints in one colour share one parse.
    EXPECT_EQ (knob.svgRecolourCount, 1);
    for (auto& layer : knob.layers)
        EXPECT_NE (layer.drawable, nullptr);

    // Setting the colour is not enough by itself to show in the count; it is checked after the
    // next paint, which has to notice the change.
    p->getParam()->setColor (juce::Colours::green, false);
    (void) render (knob);
    EXPECT_EQ (knob.svgRecolourCount, 2);

    // The snapshot: knobs across the sweep, a restricted range, modulation, bars, a fader, switches.
    Backdrop sheet;
    sheet.setSize (520, 330);
    // Owns the sliders, since the sheet only refers to its children. Being declared after the
    // sheet, the array is destroyed first, while the parent still exists.
    juce::OwnedArray<VM_Slider> controls;
    auto place = [&] (MidiParam* param, juce::Rectangle<int> bounds, int style = juce::Slider::RotaryHorizontalVerticalDrag)
    {
        auto* c = controls.add (new VM_Slider (param));
        c->style = style;
        c->setBounds (bounds);
        sheet.addAndMakeVisible (c);
        c->resized();
        return c;
    };
    const juce::Colour colours[] = {juce::Colours::orange, juce::Colours::skyblue, juce::Colours::limegreen,
                                    juce::Colours::hotpink, juce::Colours::gold};
    for (int i = 0; i < 5; ++i)
    {
        auto* q = addParam ("Knob " + juce::String (i));
        q->getParam()->setColor (colours[i], false);
        q->updateValue ((float) i / 4.0f, true, 0.0);
        if (i == 2)
        {
            // The allowed range becomes the middle half of the full one, 2.5 to 7.5 out of 0 to
            // 10.
            q->setMaxRange (0.0f, 10.0f);
            q->setRange (2.5f, 7.5f);
        }
        place (q, {10 + i * 62, 10, 56, 70});
    }
    auto* h = addParam ("Bar");
    h->updateValue (0.6f, true, 0.0);
    place (h, {330, 10, 180, 30});
    auto* v = addParam ("Vert");
    v->updateValue (0.3f, true, 0.0);
    place (v, {330, 50, 20, 120});
    auto* fader = addParam ("Fader");
    fader->updateValue (0.7f, true, 0.0);
    place (fader, {360, 50, 30, 120}, juce::Slider::LinearVertical);
    auto* on = addSwitch ("On");
    on->setParamValue (1.0f);
    place (on, {400, 50, 50, 50});
    on->getParam()->setIconPath (style().powerIcon.getPath());
    on->getParam()->setOnIconPath (style().powerOnIcon.getPath());
    auto* learn = addParam ("Learn");
    learn->mapNextMidi();
    place (learn, {10, 90, 56, 70});
    auto* modulated = addParam ("Big", 0.0f, 10.0f);
    modulated->getParam()->setColor (juce::Colours::cyan, false);
    modulated->setRange (1.0f, 9.0f);
    modulated->updateValue (0.5f, true, 0.0);
    // Has to stay the last control placed, as the pixel checks below fetch it with getLast().
    place (modulated, {80, 90, 160, 180});
    saveSnapshot (sheet, "VM_Slider");
    // The value arc fills the track's band up to the value; the restricted range tints the rest.
    const auto big = render (*controls.getLast());
    // At 0.5 the value arc ends at the top of the sweep, so the left side is filled and the right
    // side is not. Both points lie 68 pixels from x = 80, the middle of the 160 pixel wide
    // control.
    const auto arc = big.getPixelAt (80 - 68, 80);     // 9 o'clock, inside the value arc
    const auto range = big.getPixelAt (80 + 68, 80);   // 3 o'clock, past the value, inside the range
    EXPECT_EQ (arc.getAlpha(), 255);
    EXPECT_GT (arc.getBlue(), arc.getRed()); // cyan under the yellow tint
    // The margin of 10 asks for a clear tint, not a difference that rounding could make.
    EXPECT_GT (range.getRed(), range.getBlue() + 10);
    EXPECT_GT (arc.getBrightness(), range.getBrightness());
}

/*
 * Checks the parameter buttons by pressing them directly and comparing three things: the
 * parameter's value, the gestures the host hears, and the click callback. The fixture's probe
 * listens to each parameter it adds, so a press must show up there as one begin and one matching
 * end, whatever the button does to the value. The remaining tests cover drawing, from single
 * pixels of the painted body to whole snapshots, and a button that outlives its parameter.
 */
#include "ParameterControlsSupport.h"

#include "ui/VM_buttons.h"

using namespace uitest;

namespace
{
// A complete click at one point. Tests that need to see the state between press and release call
// the two handlers themselves.
void press (juce::Component& c, juce::Point<float> at)
{
    c.mouseDown (mouseEventAt (c, at, at));
    c.mouseUp (mouseEventAt (c, at, at));
}
} // namespace

TEST_F (ParameterControls, AToggleButtonFlipsPerPressWithOneGestureEach)
{
    auto* p = addParam ("Bypass");
    VM_Button button (p);
    button.setMidiParam (p);
    button.setBounds (0, 0, 40, 20);
    // Clears whatever the set-up caused, so the counts below belong to the presses alone.
    // Assigning over the probe keeps the same object, which therefore stays registered as a
    // listener.
    probe = {};

    // The value flips on the press, not on the release. The gesture stays open in between, so
    // begins is already 1 while ends is still 0.
    button.mouseDown (mouseEventAt (button, {10.0f, 10.0f}));
    EXPECT_EQ (p->getParamValue(), 1.0f);
    EXPECT_EQ (probe.begins, 1);
    EXPECT_EQ (probe.ends, 0);
    button.mouseUp (mouseEventAt (button, {10.0f, 10.0f}));
    EXPECT_EQ (p->getParamValue(), 1.0f);
    EXPECT_EQ (probe.ends, 1);

    press (button, {10.0f, 10.0f});
    EXPECT_EQ (p->getParamValue(), 0.0f);
    EXPECT_EQ (probe.begins, 2);
    EXPECT_EQ (probe.ends, 2);
    EXPECT_EQ (shared->lastTouchedParam.get(), p);
}

TEST_F (ParameterControls, AMomentaryButtonHoldsOneWhilePressedAndClosesEveryGesture)
{
    auto* p = addParam ("Hold");
    VM_Button button (p);
    // Turns the toggle into a momentary button: 1 while held, 0 after the release.
    button.setAsButton (true);
    button.setBounds (0, 0, 40, 20);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    probe = {};

    button.mouseDown (mouseEventAt (button, {10.0f, 10.0f}));
    EXPECT_EQ (p->getParamValue(), 1.0f);
    button.mouseUp (mouseEventAt (button, {10.0f, 10.0f}));
    EXPECT_EQ (p->getParamValue(), 0.0f);
    EXPECT_EQ (probe.begins, 1);
    EXPECT_EQ (probe.ends, 1);
    EXPECT_EQ (clicks, 1);
    // The gesture counts above are read at once, but the value change is given time to arrive
    // through the message loop.
    EXPECT_TRUE (pumpUntil ([&] { return probe.changes > 0; }));

    // Pressed while already on (held by learned MIDI): it goes off, and the release still ends the gesture.
    p->setParamValue (1.0f);
    // Reset after the value is set from outside, so that only what the press itself sends is
    // counted.
    probe = {};
    press (button, {10.0f, 10.0f});
    EXPECT_EQ (p->getParamValue(), 0.0f);
    EXPECT_EQ (probe.begins, 1);
    EXPECT_EQ (probe.ends, 1);
}

TEST_F (ParameterControls, ATriggerButtonPressesOnTheLeftHalfAndClicksOnTheRight)
{
    auto* p = addParam ("Trigger");
    TriggerButton trigger (p);
    // The left half toggles here, so its new value stays after the release and can be read below.
    trigger.setAsButton (false);
    trigger.setBounds (0, 0, 100, 24);
    int clicks = 0;
    trigger.onClick = [&] { ++clicks; };

    // With a width of 100 the halves meet at x = 50, which already counts as the right: the
    // parameter stays at 0. One pixel to the left, the next press flips it. The click callback
    // runs for both halves, so clicks reaches 2.
    press (trigger, {50.0f, 12.0f});
    EXPECT_EQ (p->getParamValue(), 0.0f);
    EXPECT_EQ (clicks, 1);

    press (trigger, {49.0f, 12.0f});
    EXPECT_EQ (p->getParamValue(), 1.0f);
    EXPECT_EQ (clicks, 2);

    // Empty state callbacks read as false instead of failing.
    trigger.hasState = nullptr;
    trigger.getState = nullptr;
    trigger.refreshColorsByState (true);
    EXPECT_TRUE (render (trigger).isValid());
}

TEST_F (ParameterControls, ConnectedEdgesMakeTheBodySquare)
{
    auto* p = addParam ("Edge");
    VM_Button button (p);
    EXPECT_EQ (button.connectedEdges, 12);
    button.setConnectedEdges (3);
    EXPECT_TRUE ((bool) button.getProperties()["square"]);
    button.setConnectedEdges (0);
    // Checked apart from the value, because a property that is missing also converts to false.
    // Clearing the edges must store false, not remove the entry.
    EXPECT_TRUE (button.getProperties().contains ("square"));
    EXPECT_FALSE ((bool) button.getProperties()["square"]);
}

TEST_F (ParameterControls, AButtonWhoseParameterWentUsesItsOwnPrivateParameter)
{
    auto p = std::make_unique<MidiParam> ("Temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    VM_Button button (p.get());
    button.setBounds (0, 0, 40, 20);
    // The button is still there when its parameter is destroyed, and must go on taking presses and
    // drawing.
    p.reset();
    press (button, {10.0f, 10.0f});
    EXPECT_TRUE (render (button).isValid());

    auto* own = button.getMidiParam();
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->getName (100), "button");
    // Asking again gives the same object: the substitute is kept, not made anew at each call.
    EXPECT_EQ (button.getMidiParam(), own);
}

TEST_F (ParameterControls, PaintAsButtonFillsTheBodyInTheOnColourAndLeavesSmallOnesEmpty)
{
    juce::Component c;
    c.setColour (juce::TextButton::buttonColourId, juce::Colours::blue);
    c.setColour (juce::TextButton::buttonOnColourId, juce::Colours::red);

    // Paints onto a cleared transparent image and samples near the top edge, in the middle. An
    // alpha of 0 there means nothing was drawn. The component is resized first so that its bounds
    // match the image.
    auto topCentre = [&] (int w, int h, bool on)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        c.setSize (w, h);
        paintAsButton (g, c, false, false, on);
        return image.getPixelAt (w / 2, 2);
    };

    // A width of 9 is too narrow for a body, even in the on state and with ample height.
    EXPECT_EQ (topCentre (9, 30, true).getAlpha(), 0);
    const auto off = topCentre (40, 20, false);
    // The channels are compared with each other, not with the exact colour, since the body is
    // drawn as a translucent fade.
    EXPECT_GT (off.getBlue(), off.getRed());
    const auto on = topCentre (40, 20, true);
    EXPECT_GT (on.getRed(), on.getBlue());
    EXPECT_GT (on.getFloatAlpha(), 0.35f); // the top of the fade, capped at 0.45
    // Leaves room for rounding to 8 bits: 0.45 of 255 is 114.75, stored as 115, which reads back
    // as about 0.451.
    EXPECT_LE (on.getFloatAlpha(), 0.46f);

    // The presence of this property is what counts, not its value: set to false, it still gives
    // the on colour to a button that is off.
    c.getProperties().set ("alwaysOn", false);
    const auto always = topCentre (40, 20, false);
    EXPECT_GT (always.getRed(), always.getBlue());
}

TEST_F (ParameterControls, ButtonSnapshots)
{
    Backdrop sheet;
    sheet.setSize (300, 60);
    auto* off = addParam ("Sidechain");
    off->getParam()->setColor (juce::Colours::orange, false);
    auto* onParam = addParam ("Power");
    onParam->getParam()->setColor (juce::Colours::skyblue, false);
    onParam->getParam()->setIconPath (style().powerIcon.getPath());
    onParam->getParam()->setOnIconPath (style().powerOnIcon.getPath());

    VM_Button a (off), b (onParam);
    a.setMidiParam (off);
    b.setMidiParam (onParam);
    onParam->setParamValue (1.0f);
    a.setBounds (10, 10, 80, 24);
    b.setBounds (100, 10, 40, 40);
    b.setConnectedEdges (1);
    sheet.addAndMakeVisible (a);
    sheet.addAndMakeVisible (b);
    // Brings both buttons up to date with their parameters by a direct call, so the picture does
    // not depend on a pending refresh.
    a.refreshUI();
    b.refreshUI();
    saveSnapshot (sheet, "VM_Button");

    Backdrop triggers;
    triggers.setSize (240, 40);
    TriggerButton t1 (addParam ("Play")), t2 (addParam ("Loop"));
    t1.setBounds (10, 8, 100, 24);
    t2.setBounds (120, 8, 100, 24);
    // Gives the second trigger callbacks that report a state which is on, while the first keeps
    // its own, so the picture shows the two looks side by side.
    t2.hasState = [] { return true; };
    t2.getState = [] { return true; };
    t1.refreshColorsByState (false);
    t2.refreshColorsByState (true);
    triggers.addAndMakeVisible (t1);
    triggers.addAndMakeVisible (t2);
    saveSnapshot (triggers, "TriggerButton");

    Backdrop tabs;
    tabs.setSize (240, 30);
    VM_TabButton first ("Osc"), second ("Filter");
    // Selects the tab without telling any listener, as only its look matters here.
    first.setToggleState (true, juce::dontSendNotification);
    first.tabColour = juce::Colours::orange;
    first.icon.setPath (style().sineIcon.getPath());
    first.setBounds (10, 4, 100, 24);
    second.setBounds (112, 4, 100, 24);
    tabs.addAndMakeVisible (first);
    tabs.addAndMakeVisible (second);
    saveSnapshot (tabs, "VM_TabButton");
}

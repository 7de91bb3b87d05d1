/*
 * Paints and runs the buttons that are bound to a MidiParam. A press opens a gesture on the
 * parameter and writes the new value, and the release closes that gesture. Change messages from
 * the parameter lead to refreshUI, which sets glow and colours, and the paint methods then read
 * the value and icon afresh. TriggerButton hands presses on its left half to the VM_Button code
 * and takes its on/off look from two callbacks of its owner. The body of both comes from
 * paintAsButton, while the tab button paints itself entirely from its toggle state, name and icon.
 */
#include "ui/VM_buttons.h"

#include "ui/DisplayWindow.h"
#include "ui/Style.h"

void paintAsButton (juce::Graphics& g, juce::Component& c, bool isMouseOver, bool isMouseDown, bool isOn)
{
    const int w = c.getWidth();
    const int h = c.getHeight();
    // From 10 pixels up, the corner radius h / 3 - 2 used below is at least 1 (10 / 3 - 2 = 1).
    if (w < 10 || h < 10)
        return;

    const auto& props = c.getProperties();
    // The mere presence of "alwaysOn" counts, even with the value false, whereas "square" further
    // down is read by its value.
    const bool on = isOn || props.contains ("alwaysOn");
    auto colour = c.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    // Hover and press share one highlight, so a press changes nothing more on a button the mouse
    // is already over.
    if (isMouseOver || isMouseDown)
        colour = colour.withMultipliedBrightness (1.1f);
    if (!c.isEnabled())
        colour = colour.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.66f);

    // Neighbouring buttons of one colour differ slightly in hue by their place.
    colour = colour.withRotatedHue ((float) (c.getX() + c.getY()) / 15000.0f);
    // The cap comes after the dimming: an opaque enabled button ends at 0.45, a disabled one stays
    // at 0.33.
    if (colour.getFloatAlpha() > 0.45f)
        colour = colour.withAlpha (0.45f);

    // The fade runs down to the larger of h and w / 2, so wide flat buttons don't fade out
    // completely: at 100 by 20 it ends at y = 50, and the bottom edge keeps about 60 % of the
    // opacity.
    g.setGradientFill (juce::ColourGradient (colour, (float) (w / 2), 0.0f, colour.withAlpha (0.0f), (float) (w / 2),
                                             (float) juce::jmax (h, w / 2), false));

    if ((bool) props.getWithDefault ("square", false))
        g.fillRect (1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2));
    else
        g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2));
}

namespace
{
// Tests the length because a path may have elements and still draw no line, such as a lone start
// point.
bool onPathLength (const juce::DrawablePath& d) { return d.getPath().getLength() > 0.0f; }

// Null when the default look-and-feel is not a StyleSheet, so the result must be tested before
// use.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

bool darkTheme()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::baseColourId).getBrightness() < 0.5f;
}
} // namespace

//==============================================================================
VM_Button::VM_Button (MidiParam* p)
{
    // Debug builds stop here on null. Release builds go on with an unbound button, which paints
    // nothing and ignores presses until a parameter is bound.
    jassert (p != nullptr);
    if (p != nullptr)
        setTooltip (p->getName (100));
    param = p;
    // The parameter's buttonMode and range stay as they are here; setMidiParam is the way that
    // also prepares them.
    connectedEdges = 12;
    if (p != nullptr)
    {
        if (p->getParam() != nullptr)
            setName (p->getName (100));
    }
    setRepaintsOnMouseActivity (true);
    if (p != nullptr)
        p->addChangeListener (this);
    refreshUI();
}

// The order matters: the parameter may belong to this button and goes with its members, so the
// gesture and the listener are taken off it first.
VM_Button::~VM_Button()
{
    // A button deleted while pressed gets no mouseUp, so the gesture is closed here.
    closeGesture();
    if (auto* p = param.get())
        p->removeChangeListener (this);
    valueWatch.stopRefreshing();
    // The component holds a bare pointer to glow, which is destroyed before the Component base is.
    setComponentEffect (nullptr);
}

void VM_Button::changeListenerCallback (juce::ChangeBroadcaster*) { refreshUI(); }

void VM_Button::refreshUI()
{
    if (!isBound())
        return;
    auto* p = param.get();

    // Learn mode wins over automation when both apply: orange means a control is mapped, green
    // that none is yet.
    if (p->isMidiLearnEnabled())
    {
        glow.setGlowProperties (3.0f, p->isMappedToMidi() ? juce::Colours::orange : juce::Colours::green);
        setComponentEffect (&glow);
    }
    else if (p->isAutomating())
    {
        glow.setGlowProperties (3.0f, findColour (StyleSheet::edgeColourId, false).interpolatedWith (juce::Colours::blue, 0.5f));
        setComponentEffect (&glow);
    }
    else
    {
        glow.setGlowProperties (0.0f, juce::Colours::transparentBlack);
        setComponentEffect (nullptr);
    }

    const auto colour = p->getParam()->getColor();
    // Keeps both shades visible for extreme colours: white gives 0.66 when on and 0.33 when off,
    // black gives 0.1 and 0.05.
    const auto b = juce::jlimit (0.1f, 0.66f, colour.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (b));
    setColour (juce::TextButton::buttonColourId, colour.withBrightness (b * 0.5f));

    // Without a linkedArray the name is left alone, so one set by the owner outlasts change
    // messages.
    if (linkedArray != nullptr)
        setName (p->getName (100));
    repaint();
}

// Rebinds in a fixed order: gesture and listener leave the old parameter before param is
// overwritten. A null argument leaves the old binding as it was.
void VM_Button::setMidiParam (MidiParam* p)
{
    jassert (p != nullptr);
    if (p == nullptr)
        return;
    closeGesture();
    if (auto* old = param.get())
        old->removeChangeListener (this);
    param = p;
    setName (p->getName (100));
    p->addChangeListener (this);
    // Works on param, so it must come after the new binding. Mode 2 stays 2, and any other mode
    // becomes 1.
    setAsButton (p->buttonMode == 2);
    if (auto* value = p->getParam())
        setColour (StyleSheet::controlColourId, value->getColor());
    repaint();
}

// Hands back a parameter even when the bound one was deleted, since the weak reference then reads
// as null. TriggerButton relies on this and uses the result without a null test.
MidiParam* VM_Button::getMidiParam()
{
    if (param == nullptr)
    {
        // Owned by this button, so it lives exactly as long as the button needs it.
        ownParam = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f));
        param = ownParam.get();
    }
    return param.get();
}

void VM_Button::setAsButton (bool momentary)
{
    auto* p = param.get();
    jassert (p != nullptr);
    if (p == nullptr)
        return;
    p->buttonMode = momentary ? 2 : 1;
    p->setMaxRange (0.0f, 1.0f);
    p->setRange (0.0f, 1.0f);
    if (auto* value = p->getParam())
        value->integerSteps = true;
}

void VM_Button::setConnectedEdges (int edgeFlags)
{
    // The repaint depends on a change, but the property below does not: connectedEdges starts as
    // 12, so a first call with 12 finds no change and must still mark the body as square.
    if (edgeFlags != connectedEdges)
    {
        connectedEdges = edgeFlags;
        repaint();
    }
    getProperties().set ("square", edgeFlags != 0);
}

void VM_Button::addShortcut (const juce::KeyPress& key)
{
    // Invalid keys and duplicates are dropped, so each key is listed once.
    if (key.isValid() && !shortcuts.contains (key))
        shortcuts.add (key);
    if (auto* top = getTopLevelComponent())
    {
        top->removeKeyListener (this);
        top->addKeyListener (this);
    }
}

void VM_Button::waitForKeyPress()
{
    waitingForKey = true;
    displayMessageWindow ("Please Press a Key");
}

// Clears the reference after ending, so a second call does nothing and endGesture goes out once
// per start. The gesture's own reference is used because param may have been rebound since the
// press.
void VM_Button::closeGesture()
{
    if (auto* p = gestureParam.get())
        p->endGesture();
    gestureParam = nullptr;
}

void VM_Button::mouseDown (const juce::MouseEvent&)
{
    // A disabled or unbound button swallows the press without calling onClick.
    if (!isEnabled() || !isBound())
        return;
    auto* p = param.get();
    if (p->displayMenuIfAppropriate (this))
        return;

    sharedData->linkStateFor (this).lastTouchedParam = p;

    // A press always opens one gesture, which its release closes.
    closeGesture();
    p->startGesture();
    gestureParam = p;
    // Momentary at 0 goes to 1. Every other case flips: exactly 0 becomes 1 and anything else
    // becomes 0, so a toggle resting at 0.3 goes to 0 first, and so does a momentary button found
    // already on.
    if (p->buttonMode == 2 && p->getParamValue() == 0.0f)
        p->updateValue (1.0f, true, 0.0);
    else
        p->updateValue (p->getValue() == 0.0f ? 1.0f : 0.0f, true, 0.0);

    // Called after the update, so the callback sees the new value. The button is used again
    // afterwards, so the callback must not delete it.
    if (onClick)
        onClick();
    repaint();
}

void VM_Button::mouseUp (const juce::MouseEvent&)
{
    // A press that went to the learn menu (or was ignored) opened no gesture: its release does
    // nothing, so the menu is not offered a second time.
    auto* p = param.get();
    if (p == nullptr || gestureParam == nullptr)
    {
        closeGesture();
        repaint();
        return;
    }

    // The return to 0 is written while the gesture is still open, so both edges of the press
    // belong to one gesture. Nothing is written when the press itself already took the value to 0.
    if (p->buttonMode == 2 && p->getParamValue() != 0.0f)
        p->updateValue (0.0f, true, 0.0);
    closeGesture();
    repaint();
}

void VM_Button::paint (juce::Graphics& g)
{
    if (!isBound())
        return;
    auto* p = param.get();
    auto* value = p->getParam();
    const int w = getWidth(), h = getHeight();

    const auto v = p->getParamValue();
    // A local copy, so the fills and strokes set below leave the parameter's own icon untouched.
    auto icon = value->getIcon();
    if (v > 0.0f)
    {
        const auto on = value->getOnIcon();
        // Without a drawable on icon the off icon stays, and the lit body alone shows the state.
        if (onPathLength (on))
        {
            icon.setPath (on.getPath());
            icon.setFill (on.getFill());
            icon.setStrokeFill (on.getStrokeFill());
        }
    }

    paintAsButton (g, *this, isMouseOverOrDragging (true), isMouseButtonDown (false), v > 0.0f);

    auto label = value->getColor();
    // Pushes the label away from the background: a brightness of 0.5 becomes 0.75 on a dark theme
    // and 0.25 on a light one.
    label = darkTheme() ? label.withBrightness (juce::jlimit (0.75f, 1.0f, label.getBrightness()))
                        : label.withBrightness (juce::jlimit (0.0f, 0.25f, label.getBrightness()));
    const bool hasIcon = onPathLength (icon);
    if (!hasIcon && label.getSaturation() > 0.33f)
        label = label.withSaturation (0.33f);
    // Comes after the theme adjustment and replaces its brightness with 0.8 on either theme.
    if (p->tintWhenOff && v <= 0.0f)
        label = label.withRotatedHue (0.1f).withBrightness (0.8f);

    if (w < 10 || h < 10)
        return;
    // The margin is a fifth of the shorter side: a 60 by 20 button gets 4 pixels and an icon box
    // of 52 by 12.
    const int m = juce::jmin (w / 5, h / 5);
    if (hasIcon)
    {
        auto stroke = label.interpolatedWith (icon.getStrokeFill().colour, 0.5f);
        if (stroke.getLightness() > 0.66f)
            stroke = stroke.withLightness (0.66f);
        const auto iconFill = icon.getFill().colour;
        // A fully transparent fill is kept, because mixing it with the opaque label would make an
        // outline icon half filled.
        const auto fill = iconFill.getAlpha() == 0 ? iconFill : label.interpolatedWith (iconFill, 0.5f);
        icon.setStrokeFill (stroke);
        icon.setFill (fill);
        icon.setStrokeType (juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        icon.drawWithin (g, juce::Rectangle<int> (m, m, w - 2 * m, h - 2 * m).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        // Takes the hue from the parameter but the lightness from the theme's text colour, so the
        // name reads like other text.
        g.setColour (label.withLightness (findColour (StyleSheet::textColourId, false).getBrightness()));
        // Shrinks the font on low buttons: a height of 16 gives 10, and from 20 up it stays at 14.
        g.setFont (h < 20 ? (float) (h - 6) : 14.0f);
        g.drawText (getName(), juce::Rectangle<int> (m / 2, m / 2, w - m, h - m), juce::Justification::centred, true);
    }
}

//==============================================================================
TriggerButton::TriggerButton (MidiParam* p)
    : VM_Button (p)
{
}

// Lists what the look depends on, and a difference between two readings triggers the repaint. A
// new condition in paint needs an entry here, or its change may not show until something else
// repaints.
void TriggerButton::readShown (std::vector<float>& v) const
{
    v.push_back (stateShown() ? 1.0f : 0.0f);
    v.push_back (stateOn() ? 1.0f : 0.0f);
    // Over the button, its left zone lights: the pointer is asked for only while it is over it.
    const bool hovered = isMouseOver (false);
    v.push_back (hovered ? 1.0f : 0.0f);
    // The same 0.4 test as inLeftZone in paint; the two must stay alike.
    v.push_back (hovered && 0.4f * (float) getWidth() > (float) getMouseXYRelative().x ? 1.0f : 0.0f);
}

TriggerButton::~TriggerButton()
{
    // Stopped before the callbacks are emptied, because readShown calls both.
    stateWatch.stopRefreshing();
    hasState = nullptr;
    getState = nullptr;
    triggerShape.clear();
}

void TriggerButton::mouseDown (const juce::MouseEvent& e)
{
    // Splits at w / 2, while the hover light ends at 0.4 w: on a 100 pixel button, x = 45 presses
    // the parameter without lighting the left zone. A right-half press opens no gesture, so its
    // mouseUp just repaints.
    if (e.getMouseDownX() < getWidth() / 2)
    {
        VM_Button::mouseDown (e);
        return;
    }
    if (onClick)
        onClick();
    repaint();
}

void TriggerButton::refreshColorsByState (bool on)
{
    auto* p = getMidiParam();
    auto colour = p->getParam() != nullptr ? p->getParam()->getColor() : findColour (StyleSheet::controlColourId, false);
    if (!on)
        colour = colour.withMultipliedBrightness (0.5f).withMultipliedSaturation (0.5f);
    // When there is a state to show, the outline colour replaces the parameter's colour
    // altogether.
    if (stateShown())
    {
        const auto outline = on ? juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::highlightColourId)
                                : juce::Colours::lightgrey.darker (0.4f);
        setColour (StyleSheet::highlightColourId, outline);
        colour = outline.withMultipliedLightness (0.7f);
    }
    // True by default, since getState starts as a callback returning false; only an emptied
    // callback skips the brightening.
    if (getState != nullptr)
        colour = colour.withMultipliedBrightness (1.3f);
    setColour (StyleSheet::controlColourId, colour);
    setColour (juce::TextButton::buttonColourId, colour.withMultipliedBrightness (0.5f));
    setColour (juce::TextButton::buttonOnColourId, colour);
}

void TriggerButton::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool S = stateShown();
    const bool A = S && stateOn();
    const bool hovered = isMouseOver (false);
    auto C = findColour (StyleSheet::controlColourId, false);

    // The state is passed in place of the mouse and toggle flags: A gives the brighter press look,
    // S selects the on colour.
    paintAsButton (g, *this, hovered, A, S);

    if (S)
    {
        g.setColour (findColour (StyleSheet::highlightColourId, false));
        g.drawRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2), 1.5f);
        C = C.withMultipliedLightness (1.2f);
    }
    if (hasState == nullptr)
        C = C.withMultipliedSaturation (0.5f);

    if (triggerShape.getLength() > 0.0f)
    {
        auto P = C;
        // While on or hovered the shape turns into a faint black backdrop for the icons drawn over
        // it.
        if (A || hovered)
            P = P.withMultipliedAlpha (0.33f).withBrightness (0.0f);
        if (hasState == nullptr)
            P = P.withMultipliedBrightness (0.5f).withMultipliedSaturation (0.5f);
        auto shape = triggerShape;
        // With w = 100 and the default width of 0.4 the box is 40 - 8 = 32 wide, and the shape is
        // stretched to fill it without keeping its proportions.
        shape.applyTransform (shape.getTransformToScaleToFit (
            juce::Rectangle<float> (4.0f, 6.0f, (float) juce::jmax (juce::jmin (w, (int) (triggerShapeWidth * (float) w)) - 8, 0),
                                    (float) juce::jmax (h - 12, 0)),
            false, juce::Justification::centred));
        g.setGradientFill (juce::ColourGradient (P.withMultipliedAlpha (0.66f), 0.33f * (float) w, 0.0f,
                                                 P.withMultipliedAlpha (0.1f), 0.7f * (float) w, 0.0f, false));
        g.strokePath (shape, juce::PathStrokeType (1.5f));
        // At rest the shape stands alone; the play triangle and the right half appear on hover or
        // while on.
        if (!A && !hovered)
            return;
    }

    const int Z = juce::jmin (w, (int) (0.4f * (float) w));
    const bool inLeftZone = hovered && 0.4f * (float) w > (float) getMouseXYRelative().x;
    const auto G = stateOn() ? C.brighter (0.4f) : C;

    if (auto* sheet = defaultSheet())
    {
        auto play = sheet->playIcon.getPath();
        play.applyTransform (play.getTransformToScaleToFit (
            juce::Rectangle<float> (6.0f, 6.0f, (float) juce::jmax (Z - 8, 0), (float) juce::jmax (h - 12, 0)), false,
            juce::Justification::centred));
        g.setColour (G.withAlpha (A ? 1.0f : 0.25f));
        g.fillPath (play);
        g.setColour (G.withAlpha (A || inLeftZone ? 0.7f : 0.33f));
        g.strokePath (play, juce::PathStrokeType (1.5f));
    }

    const int R = juce::jmin (w, w / 2);
    auto* p = getMidiParam();
    if (auto* value = p->getParam())
    {
        // Whichever icon the state picks must be drawable, or the name is shown instead; there is
        // no falling back from the on icon to the off icon here.
        auto icon = A ? value->getOnIcon() : value->getIcon();
        if (onPathLength (icon))
        {
            icon.setStrokeFill (G);
            // Half opacity while the pointer is in the left zone and the state is off, which puts
            // the stress on the play triangle.
            icon.drawWithin (g,
                             juce::Rectangle<float> ((float) (w - R), 2.0f, (float) juce::jmax (R - 8, 0),
                                                     (float) juce::jmax (h - 4, 0)),
                             juce::RectanglePlacement::centred, inLeftZone && !A ? 0.5f : 1.0f);
            return;
        }
    }
    g.setColour (G);
    g.setFont (juce::Font (13.0f, juce::Font::italic));
    g.drawText (getName(), juce::Rectangle<int> (w / 2, 0, w / 2, h), juce::Justification::centred, true);
}

//==============================================================================
void VM_TabButton::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool selected = getToggleState();
    g.setFont (11.0f);

    const auto textColour = findColour (StyleSheet::textColourId, false);
    auto B = findColour (StyleSheet::surfaceColourId, false);
    auto E = textColour;
    auto L = textColour;
    auto I = textColour;
    if (!selected)
    {
        B = B.withAlpha (0.15f);
        // Alpha 0 makes the side and top lines below invisible on an unselected tab.
        E = textColour.withMultipliedBrightness (0.25f).withAlpha (0.0f);
        L = textColour.withMultipliedBrightness (0.45f);
    }

    g.setGradientFill (juce::ColourGradient (B, 0.0f, 0.0f, selected ? B.withAlpha (0.0f) : B, 0.0f, (float) h, false));
    if (selected)
        g.fillAll();
    else
        g.fillRect (1, 1, w - 2, h - 1);

    // The tab's own colour reaches just the icon, and just while selected; the label keeps the
    // text colour.
    if (selected && !tabColour.isTransparent())
        I = tabColour;

    const auto name = getName();
    juce::AttributedString measure;
    measure.append (name);
    juce::TextLayout layout;
    // The huge width limit keeps the name on one line, so getWidth gives its full length.
    layout.createLayout (measure, 1.0e6f);
    const auto T = name.isEmpty() ? 0.0f : layout.getWidth();
    // 0.7 of the 11 pixel font is 7.7, used both as text height and as icon size. A name 40 wide
    // with an icon makes W = 40 + 7.7 + 4 = 51.7, starting at X = 24.15 in a 100 pixel tab.
    const auto S = 0.7f * g.getCurrentFont().getHeight();
    const bool hasIcon = !icon.getPath().isEmpty();
    const auto W = hasIcon ? T + S + 4.0f : T;
    const auto X = ((float) w - W) / 2.0f;
    const auto Y = ((float) h - S) / 2.0f;

    if (!hasIcon)
    {
        g.setColour (L);
        g.drawText (name, juce::Rectangle<float> (X, Y, W, S).toNearestInt(), juce::Justification::centred, true);
    }
    else
    {
        juce::DrawablePath drawn;
        drawn.setPath (icon.getPath());
        drawn.setStrokeFill (selected ? I : L);
        drawn.setStrokeThickness (2.0f);
        drawn.setFill (I.withAlpha (0.1f));
        const auto box = juce::jmin (W, S);
        drawn.drawWithin (g, juce::Rectangle<float> (X, Y, box, S), juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        g.setColour (L);
        g.drawText (name, juce::Rectangle<float> (X + box, Y, W - box, S).toNearestInt(),
                    juce::Justification::centredRight, true);
    }

    g.setColour (E);
    g.drawLine (0.0f, 0.0f, 0.0f, (float) h + 1.0f, 2.0f);
    g.drawLine ((float) w, 0.0f, (float) w, (float) h + 1.0f, 2.0f);
    g.drawLine (0.0f, 0.0f, (float) w, 0.0f, 2.0f);
    // The line under the unselected tabs is missing under the selected one, which joins it to the
    // page below.
    if (!selected)
    {
        g.setColour (textColour);
        g.drawLine (-1.0f, (float) h, (float) w + 2.0f, (float) h, 2.0f);
    }
}

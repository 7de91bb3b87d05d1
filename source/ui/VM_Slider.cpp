#include "ui/VM_Slider.h"

VM_Slider::VM_Slider (MidiParam* p)
{
    if (p != nullptr)
        setName (p->getName (10));
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (true);

    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    label.setInterceptsMouseClicks (false, false);
    label.setFont (juce::Font (11.0f));
    label.addListener (this);
    addAndMakeVisible (label);

    setMidiParam (p, true);
    refreshUI();
}

VM_Slider::~VM_Slider()
{
    if (auto* p = param.get())
        p->removeChangeListener (this);
    label.removeListener (this);
}

void VM_Slider::setMidiParam (MidiParam* p, bool takeName)
{
    if (p != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);
        param = p;
        if (p != nullptr)
            p->addChangeListener (this);
        refreshUI();
    }

    if (auto* bound = param.get(); bound != nullptr && takeName && bound->getName (10) != getName())
    {
        setName (bound->getName (10));
        refreshLabel();
    }
    refreshLabel();
}

void VM_Slider::refreshUI()
{
    if (!isBound())
        return;
    if (!isMouseButtonDown())
        setEnabled (param->isEnabled());
    repaint();
}

void VM_Slider::refreshLabel()
{
    juce::String caption = getName();
    if (caption.isEmpty() && param != nullptr)
        caption = param->getName (10);
    label.setName (caption);
    label.setText (caption, juce::dontSendNotification);
    label.setVisible (labelsVisible && isVisible());
    label.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId, false));
}

void VM_Slider::hideLabels()
{
    labelsVisible = false;
    label.setVisible (false);
}

void VM_Slider::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && labelsVisible);
}

void VM_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void VM_Slider::resized()
{
    label.setBounds (getLocalBounds().removeFromBottom (juce::jmin (14, getHeight() / 3)));
}

void VM_Slider::paint (juce::Graphics& g)
{
    refreshColors();
    if (!isBound())
        return;

    const auto bounds = getLocalBounds().toFloat();
    const auto value = juce::jlimit (0.0f, 1.0f, param->getValue());
    const auto accent = findColour (StyleSheet::highlightColourId, false);

    if (style == juce::Slider::RotaryHorizontalVerticalDrag || forceRotary)
    {
        const auto area = bounds.withTrimmedBottom (label.isVisible() ? (float) label.getHeight() : 0.0f).reduced (3.0f);
        const auto size = juce::jmin (area.getWidth(), area.getHeight());
        const auto knob = area.withSizeKeepingCentre (size, size);
        const auto start = juce::MathConstants<float>::pi * -0.75f;
        const auto end = juce::MathConstants<float>::pi * 0.75f;
        juce::Path track, fill;
        track.addCentredArc (knob.getCentreX(), knob.getCentreY(), size / 2, size / 2, 0.0f, start, end, true);
        fill.addCentredArc (knob.getCentreX(), knob.getCentreY(), size / 2, size / 2, 0.0f, start,
                            start + value * (end - start), true);
        g.setColour (findColour (StyleSheet::edgeColourId, false));
        g.strokePath (track, juce::PathStrokeType (2.0f));
        g.setColour (accent);
        g.strokePath (fill, juce::PathStrokeType (2.0f));
        return;
    }

    // A fader: a thin handle at the value's height over whatever the owner draws beneath.
    const auto y = (1.0f - value) * bounds.getHeight();
    g.setColour (accent.withAlpha (isMouseOverOrDragging() ? 0.9f : 0.6f));
    g.fillRect (juce::Rectangle<float> (bounds.getX(), y - 1.5f, bounds.getWidth(), 3.0f));
}

float VM_Slider::proportionAt (const juce::MouseEvent& e) const
{
    const auto w = (float) juce::jmax (1, getWidth());
    const auto h = (float) juce::jmax (1, getHeight());
    const auto x = (float) e.position.x;
    const auto y = (float) e.position.y;
    float p;
    if (style == juce::Slider::LinearVertical)
        p = (h - y) / h;
    else if (!forceRotary && w >= 2.0f * h)
        p = x / w;
    else if (!forceRotary && h >= 2.0f * w)
        p = (h - y) / h;
    else
    {
        const auto offset = e.getOffsetFromDragStart();
        p = dragStartProportion + (float) (offset.x - offset.y) / 300.0f;
    }
    p = juce::jlimit (0.0f, 1.0f, p);

    if ((juce::ModifierKeys::getCurrentModifiersRealtime().getRawFlags() & 15) != 0)
        p = dragStartProportion + (p - dragStartProportion) / 10.0f;
    return p;
}

void VM_Slider::applyDrag (const juce::MouseEvent& e)
{
    param->updateValue (proportionAt (e), true, 0.0);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void VM_Slider::mouseDown (const juce::MouseEvent& e)
{
    if (!isEnabled())
        setEnabled (true);
    if (!isBound())
        return;
    sharedData->lastTouchedParam = param.get();
    if (e.mods.isPopupMenu())
        return;
    if (param->isMidiLearnEnabled())
    {
        param->mapNextMidi();
        return;
    }
    param->startGesture();
    dragStartProportion = param->getValue();
    applyDrag (e);
}

void VM_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (isBound() && isEnabled() && !e.mods.isPopupMenu())
        applyDrag (e);
}

void VM_Slider::mouseUp (const juce::MouseEvent&)
{
    if (!isBound())
        return;
    param->endGesture();
    setEnabled (param->isEnabled());
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VM_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (!isBound() || !isEnabled())
        return;
    // The host default is already a displayed proportion: it goes back unchanged, so the default
    // value returns exactly.
    param->startGesture();
    param->updateValue (param->getDefaultValue(), true, 0.0);
    param->endGesture();
    repaint();
}

void VM_Slider::focusLost (FocusChangeType)
{
    if (isBound() && param->isGesturing())
        param->endGesture();
}

void VM_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

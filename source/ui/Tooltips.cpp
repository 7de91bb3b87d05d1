/*
 * Gives two kinds of on-screen help: a bubble that repeats a slider's name and value at each
 * change, and a panel that follows keyboard focus and keeps the last tip it found. The bubble
 * cancels its running animation and resets itself before it starts another, because slider changes
 * can come faster than the fade ends. Both depend on desktop-wide services, the component animator
 * and the focus listeners, and let go of them in their destructors.
 */
#include "ui/Tooltips.h"

#include "ui/SettingsWindow.h"

Tooltip::Tooltip (bool e)
    : enabled (e)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
}

Tooltip::~Tooltip()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

void Tooltip::sliderValueChanged (juce::Slider* slider)
{
    if (!enabled || slider == nullptr)
        return;

    // The last bubble may still be fading: this value starts a fresh one.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAnimation (this, false);
    setAlpha (1.0f);
    // Animating through a proxy hides the component itself, so the bubble must be made visible
    // again before each run.
    setVisible (true);

    text = slider->getName() + ": " + juce::String (slider->getValue(), 2);
    const auto screen = slider->getScreenPosition().translated (0, slider->getHeight() + 4);
    // The width is estimated at 15 pixels a character plus 20: "Gain: 0.50" has 10 characters and
    // gets 170.
    const juce::Rectangle<int> bounds (screen.x, screen.y, text.length() * 15 + 20, 50);

    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalArea (nullptr, bounds));
    else
    {
        setBounds (bounds);
        if (!isOnDesktop())
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                          juce::ComponentPeer::windowIgnoresKeyPresses);
    }
    repaint();

    const auto b = getBounds();
    // The target is half the size about the same centre: 170 by 50 at (100, 200) ends as 85 by 25
    // at (142, 212).
    animator.animateComponent (
        this, {b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4, b.getWidth() / 2, b.getHeight() / 2}, 0.0f,
        2000, true, 1.0, 1.0);
}

void Tooltip::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::darkblue);
    g.setColour (juce::Colours::gold);
    g.drawRect (2, 2, w - 4, h - 4, 2);
    g.setFont (juce::Font (30.0f, juce::Font::bold));
    g.drawText (text, 10, 2, w - 20, h - 4, juce::Justification::centred, false);
}

//==============================================================================================
HelpWindow::HelpWindow()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

HelpWindow::~HelpWindow()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void HelpWindow::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && HostForeground::isForeground())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (focused))
        {
            const auto tip = client->getTooltip();
            if (tip.isNotEmpty())
                text = tip;
        }
    repaint();
}

void HelpWindow::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawMultiLineText (text, 10, 20, getWidth() - 20, juce::Justification::left, 0.0f);
}

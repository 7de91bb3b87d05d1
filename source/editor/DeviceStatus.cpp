/*
 * Turns the state of the current audio device into one line of text and shows it as a clickable
 * strip. On each refresh, describe builds the text, and the bar changes only when it differs from
 * the last message; an empty message hides the bar. A click calls the function given at
 * construction.
 */
#include "editor/DeviceStatus.h"

DeviceStatusBar::DeviceStatusBar (std::function<void()> settings)
    : openSettings (std::move (settings))
{
    setName ("Audio device status");
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    // Matches the empty message: refresh returns early while nothing changed, so a bar visible
    // from the start would stay up blank.
    setVisible (false);
}

juce::String DeviceStatusBar::describe (juce::AudioDeviceManager* manager)
{
    if (manager == nullptr)
        return {};

    constexpr auto choose = " - click here to choose one in Audio & Midi.";
    auto* device = manager->getCurrentAudioDevice();
    if (device == nullptr)
        return juce::String ("No audio device is open, so nothing can be heard") + choose;

    if (! device->isOpen() || ! device->isPlaying())
    {
        auto text = "The audio device \"" + device->getName() + "\" is not running";
        const auto error = device->getLastError();
        // A device "X" with the error "busy" reads: The audio device "X" is not running (busy),
        // followed by the hint.
        if (error.isNotEmpty())
            text << " (" << error << ")";
        return text + choose;
    }
    return {};
}

void DeviceStatusBar::refresh (juce::AudioDeviceManager* manager)
{
    auto now = describe (manager);
    if (now == message)
        return;
    message = std::move (now);
    setVisible (message.isNotEmpty());
    if (isVisible())
    {
        // Raises the bar without taking the keyboard focus.
        toFront (false);
        repaint();
    }
}

void DeviceStatusBar::paint (juce::Graphics& g)
{
    // Dark text on amber: readable whatever the style sheet's palette.
    const auto area = getLocalBounds();
    g.fillAll (juce::Colour (0xffe8b04a));
    g.setColour (juce::Colour (0xff8a5a10));
    // One-pixel line along the bottom edge.
    g.fillRect (area.withTop (area.getBottom() - 1));
    g.setColour (juce::Colour (0xff1a1200));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawFittedText (message, area.reduced (8, 2), juce::Justification::centredLeft, 1, 0.8f);
}

void DeviceStatusBar::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that was pressed, even when the pointer has left it,
    // hence the bounds test.
    if (openSettings != nullptr && getLocalBounds().contains (e.getPosition()) && ! e.mouseWasDraggedSinceMouseDown())
        openSettings();
}

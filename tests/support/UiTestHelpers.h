#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quintara::test
{
/** A mouse event on component at position (its own coordinates), with the press made at downAt. */
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                      juce::Point<float> downAt = {}, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downAt, now, 1, position != downAt);
}

/** Saves an image as a PNG in the build folder's "snapshots" folder for people to look at. */
inline void saveImage (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Renders component and saves it as a PNG in the build folder's "snapshots" folder for people to look at. */
inline void saveSnapshot (juce::Component& component, const juce::String& name)
{
    saveImage (component.createComponentSnapshot (component.getLocalBounds()), name);
}
} // namespace quintara::test

#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects_character/CharacterTestSupport.h"
#include "shared/MySharedData.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"
#include "ui/Style.h"

namespace charui
{
using quintara::test::EffectRig;
using quintara::test::mouseEventAt;
using quintara::test::pumpUntil;
using quintara::test::saveSnapshot;

/** Every editor test runs with the process's style sheet as the default look-and-feel. */
struct EditorTest : public ::testing::Test
{
    EditorTest() { MySharedData::refreshStyleSheet(); }

    juce::SharedResourcePointer<MySharedData> shared;
};

/** Saves the snapshot of an editor shown in a window of its own: live views (graphs, pads) draw
    their content only while they are showing. */
inline void saveShownSnapshot (juce::Component& editor, const juce::String& name)
{
    editor.setVisible (true);
    editor.addToDesktop (0);
    saveSnapshot (editor, name);
    editor.removeFromDesktop();
}

/** One paint of the whole component, as the screen would get it. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Whether any pixel of the area differs from the colour by more than a small tolerance. */
inline bool drawsOtherThan (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue())
                > 12)
                return true;
        }
    return false;
}

/** Average brightness of an area of an image. */
inline float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++n)
            sum += image.getPixelAt (x, y).getBrightness();
    return n > 0 ? (float) (sum / n) : 0.0f;
}

/** Presses a control at its centre, drags the pointer to `to` (its own coordinates) and lets go, as
    a user moves it: a rotary knob turns by (dx - dy) / 300 of its travel, a bar follows the pointer. */
inline void dragControl (juce::Component& control, juce::Point<float> to)
{
    const auto centre = control.getLocalBounds().toFloat().getCentre();
    control.mouseDown (mouseEventAt (control, centre, centre));
    control.mouseDrag (mouseEventAt (control, to, centre));
    control.mouseUp (mouseEventAt (control, to, centre));
}

/** The child of a component with this name, searched depth first. */
inline juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* c : parent.getChildren())
    {
        if (c->getName() == name)
            return c;
        if (auto* found = findChild (*c, name))
            return found;
    }
    return nullptr;
}

} // namespace charui

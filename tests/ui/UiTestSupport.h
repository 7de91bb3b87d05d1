#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"
#include "ui/Style.h"

namespace uitest
{
using quintara::test::mouseEventAt;
using quintara::test::pumpUntil;
using quintara::test::saveSnapshot;

/** Every UI test runs with the process's style sheet as the default look-and-feel. */
struct UiTest : public ::testing::Test
{
    UiTest() { MySharedData::refreshStyleSheet(); }

    StyleSheet& style() { return *dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

    juce::SharedResourcePointer<MySharedData> shared;
};

/** Puts a component on the desktop for the test's scope: views that draw only while showing need a
    native window. */
struct ShownOnDesktop
{
    explicit ShownOnDesktop (juce::Component& c)
        : component (c)
    {
        component.setVisible (true);
        component.addToDesktop (0);
    }
    ~ShownOnDesktop() { component.removeFromDesktop(); }

    juce::Component& component;
};

/** One paint of the whole component, as the screen would get it. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace uitest

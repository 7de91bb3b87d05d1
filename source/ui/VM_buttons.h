#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one drawing of a button body, over the whole of c: a translucent vertical gradient in the
    component's button colour (its "on" colour while on or while the property "alwaysOn" is set),
    brightened under the mouse, washed out when disabled, a rounded body unless the property
    "square" is true. Framework buttons get it through the StyleSheet. */
void paintAsButton (juce::Graphics& g, juce::Component& c, bool isMouseOver, bool isMouseDown, bool isOn);

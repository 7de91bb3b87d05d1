#pragma once

#include "modulation/AutoMod.h"
#include "support/UiTestHelpers.h"
#include "ui/ColorShiftingComponent.h"

namespace quintara::test
{
/** Saves an editor as a modulator slot shows it: in the modulator's own colours. */
inline void saveInSlot (juce::Component& editor, AutoMod& mod, const juce::String& name)
{
    struct Host : public ColorShiftingComponent
    {
        void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::backgroundColourId)); }
    };
    StyleSheet sheet;
    sheet.buildColors (mod.colour);
    Host host;
    host.setLookAndFeel (&sheet);
    host.setSize (editor.getWidth() + 8, editor.getHeight() + 8);
    host.addAndMakeVisible (editor);
    editor.setTopLeftPosition (4, 4);
    // Live graphs draw only while they are showing.
    host.addToDesktop (0);
    host.setVisible (true);
    saveSnapshot (host, name);
    host.removeFromDesktop();
    host.removeChildComponent (&editor);
    host.setLookAndFeel (nullptr);
}

} // namespace quintara::test

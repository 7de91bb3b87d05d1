#include "SynthUiSupport.h"

#include "editor/EffectsPanel.h"
#include "editor/EffectsRack.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"

#include <thread>

using namespace synthui;
using quintara::test::saveImage;

namespace
{
/** A value set as a host sets it, on its own thread (its audio thread while it plays automation). */
void setFromHostThread (MidiParam& p, float normalised)
{
    std::thread host ([&] { p.setValueNotifyingHost (normalised); });
    host.join();
}

/** The part of the editor's picture where a control is, as the screen gets it: every control drawn from what
    it last drew of itself. */
juce::Image shownPart (juce::Component& editor, juce::Component& control)
{
    const auto area = editor.getLocalArea (&control, control.getLocalBounds());
    return render (editor).getClippedImage (area).createCopy();
}

/** The control drawn afresh for the value it has now: what the screen must show. */
juce::Image freshPart (juce::Component& editor, juce::Component& control)
{
    control.repaint();
    return shownPart (editor, control);
}

} // namespace

// A host sets OSC1 Tone to its top and plays OSC2 Tone's automation from 0 to 0.375 on its own thread: the
// knobs show each value within a few frames, as the window shows them, and the pitch dials follow the pitch.
TEST_F (SynthEditorTest, KnobsShowWhatTheHostSetsAndPlaysBack)
{
    ShownOnDesktop shown (*editor);
    settle();
    pumpUntil ([] { return false; }, 300);

    auto& osc1 = *editor->oscillatorPanel.editors[0];
    auto& osc2 = *editor->oscillatorPanel.editors[1];
    auto* tone1 = synth->getControlParameter (OscillatorEditor::firstToneIndex);
    auto* tone2 = synth->getControlParameter (OscillatorEditor::firstToneIndex + 1);
    ASSERT_EQ (osc1.toneKnob.getMidiParam(), tone1);
    ASSERT_EQ (osc2.toneKnob.getMidiParam(), tone2);
    ASSERT_EQ (tone1->getName (100), "OSC1 Tone");

    const auto before = shownPart (*editor, osc1.toneKnob);
    setFromHostThread (*tone1, 1.0f);
    EXPECT_EQ (tone1->getValue(), 1.0f) << "the host reads back what it set";
    // A few frames of the running message loop (the refresh clock rests by now: nothing moved for a second).
    pumpUntil ([] { return false; }, 100);
    const auto after = shownPart (*editor, osc1.toneKnob);
    const auto fresh = freshPart (*editor, osc1.toneKnob);
    saveImage (before, "HostEdit_Osc1Tone_before");
    saveImage (after, "HostEdit_Osc1Tone_after");
    saveImage (fresh, "HostEdit_Osc1Tone_fresh");
    EXPECT_FALSE (samePixels (before, after)) << "the knob still shows the old value";
    EXPECT_TRUE (samePixels (after, fresh)) << "the knob shows another value than the one the host set";

    // Automation played back: each step is on the knob a few frames later.
    for (float v : {0.125f, 0.25f, 0.375f})
    {
        SCOPED_TRACE (v);
        setFromHostThread (*tone2, v);
        pumpUntil ([] { return false; }, 60);
        const auto shownNow = shownPart (*editor, osc2.toneKnob);
        EXPECT_TRUE (samePixels (shownNow, freshPart (*editor, osc2.toneKnob)));
    }
    saveSnapshot (*editor, "HostEdit_Editor");

    // The pitch under OSC2's dials, set by the host: the dials read 7 semitones and 25 cents.
    auto* pitch2 = synth->getControlParameter (OscillatorEditor::firstPitchIndex + 1);
    setFromHostThread (*pitch2, pitch2->convertTo0to1 (7.25f));
    EXPECT_TRUE (pumpUntil ([&] { return (int) osc2.semisParam.getParamValue() == 7; }, 500));
    EXPECT_EQ ((int) osc2.centsParam.getParamValue(), 25);
}

// The musician empties a rack slot from the slot's own menu: "Remove Effect", offered while the slot holds an
// effect, takes it out, and the synthesizer sounds dry again.
TEST_F (SynthEditorTest, ARackSlotIsEmptiedFromItsMenuAndTheSoundIsDryAgain)
{
    auto* rack = editor->effectsPanel.rack.get();
    ASSERT_NE (rack, nullptr);
    auto& panel = *rack->panels[0];
    auto slot = panel.slot;
    ASSERT_NE (slot, nullptr);

    auto idOf = [&] (const juce::String& text)
    {
        const auto menu = panel.picker.buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == text)
                return it.getItem().itemID;
        return 0;
    };
    EXPECT_EQ (idOf ("Remove Effect"), 0) << "an empty slot has nothing to remove";

    const int blockSize = 512;
    synth->prepareToPlay (48000.0, blockSize);
    synthtest::waitForTables (*synth);
    auto level = [&]
    {
        synthtest::Render r{*synth, blockSize, {}, 0.0f, true};
        r.blocks (40, [] (int k, juce::MidiBuffer& m)
                  {
                      if (k == 0)
                          m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
                      if (k == 30)
                          m.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                  });
        return r.peakFrom ((size_t) (10 * blockSize));
    };
    const auto dry = level();
    ASSERT_GT (dry, 0.001f);

    // The musician picks "Gain" from the same menu and turns it down by 12 dB.
    const int gainId = idOf ("Gain");
    ASSERT_NE (gainId, 0);
    myMenuCallback (gainId, slot.get());
    ASSERT_TRUE (pumpUntil ([&] { return slot->isLoaded() && slot->getPluginEffect()->isLoaded(); }, 10000));
    pumpUntil ([&] { return panel.viewButton.isEnabled(); }, 2000);
    auto* gain = slot->getControlParameter (0);
    ASSERT_NE (gain, nullptr);
    gain->setParamValue (-12.0f);
    const auto quieter = level();
    EXPECT_NEAR (juce::Decibels::gainToDecibels (quieter / dry), -12.0f, 1.5f);

    const int removeId = idOf ("Remove Effect");
    ASSERT_NE (removeId, 0) << "a slot holding an effect offers to remove it";
    myMenuCallback (removeId, slot.get());
    ASSERT_TRUE (pumpUntil ([&] { return !slot->isLoaded(); }, 10000));
    EXPECT_TRUE (pumpUntil ([&] { return !panel.viewButton.isEnabled(); }, 2000)) << "the panel shows an empty slot";
    EXPECT_EQ (panel.picker.getShownText(), "Effect");
    EXPECT_EQ (idOf ("Remove Effect"), 0);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (level() / dry), 0.0f, 0.5f) << "the slot still shapes the sound";
    pumpUntil ([] { return false; }, 1200); // the sliders' value read-outs give way to their captions
    saveSnapshot (*rack, "Rack_SlotEmptiedFromItsMenu");

    // Delete on the focused panel does the same, as on a chain row.
    myMenuCallback (gainId, slot.get());
    ASSERT_TRUE (pumpUntil ([&] { return slot->isLoaded(); }, 10000));
    ShownOnDesktop shown (*editor);
    panel.grabKeyboardFocus();
    pumpUntil ([&] { return panel.hasKeyboardFocus (false); }, 1000);
    if (panel.hasKeyboardFocus (false))
    {
        EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
        EXPECT_TRUE (pumpUntil ([&] { return !slot->isLoaded(); }, 10000));
    }
    synth->releaseResources();
}

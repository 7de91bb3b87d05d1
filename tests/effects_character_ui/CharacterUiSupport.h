#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects_character/CharacterTestSupport.h"
#include "shared/MySharedData.h"
#include "support/MessagePump.h"
#include "support/SavedWaves.h"
#include "support/UiTestHelpers.h"
#include "modulation/WaveGenMod.h"
#include "ui/Style.h"
#include "ui/WaveGeneratorUI.h"

namespace charui
{
using quintara::test::EffectRig;
using quintara::test::mouseEventAt;
using quintara::test::pumpUntil;
using quintara::test::savedWaves;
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

/** An editor's LFO graph: the waveform graph of one of the processor's LFO modulators, its selector
    shown and its axes on the given parameters; a wave picked in the selector is the LFO's and is in
    the processor's saved state, and a wave the LFO loads moves the selector. */
inline void expectWaveGraphOfTheLfo (juce::Component* graphComponent, InternalPlugin& p, MidiParam* x, MidiParam* y)
{
    auto* graph = dynamic_cast<WaveGeneratorGraph*> (graphComponent);
    ASSERT_NE (graph, nullptr);
    EXPECT_EQ (graph->xParam.get(), x);
    EXPECT_EQ (graph->yParam.get(), y);
    EXPECT_TRUE (graph->waveSelector.isVisible());

    WaveGenMod* lfo = nullptr;
    for (int i = 0; i < p.getNumMods(); ++i)
        if (auto* mod = dynamic_cast<WaveGenMod*> (p.getMod (i).get()); mod != nullptr && mod->generator == graph->generator)
            lfo = mod;
    ASSERT_NE (lfo, nullptr);
    auto& generator = *lfo->generator;
    EXPECT_EQ (graph->waveSelector.selectedIndex, generator.waveType.load());

    const int chosen = generator.waveType.load() == waveSquare ? waveTriangle : waveSquare;
    const int savedBefore = savedWaves (p, chosen);
    VM_IconComboBox::myMenuCallback (chosen + 1, &graph->waveSelector);
    ASSERT_TRUE (pumpUntil ([&] { return generator.waveType.load() == chosen; }));
    EXPECT_EQ (savedWaves (p, chosen), savedBefore + 1);

    juce::ValueTree scene ("LFO");
    lfo->saveScene (scene);
    scene.setProperty ("waveType", waveSine, nullptr);
    lfo->loadScene (scene);
    EXPECT_TRUE (pumpUntil ([&] { return graph->waveSelector.selectedIndex == waveSine; }));
}

} // namespace charui

/*
 * Builds and lays out the effect's editor around the equaliser's own editor, which it creates and
 * owns. The constructor makes the children first and sets the size last, which triggers the
 * layout; the knobs are then found by parameter index.
 */
#include "effects/character/ZidarerUI.h"

namespace
{
using Z = ZidarerProcessor;
}

ZidarerProcessorUI::ZidarerProcessorUI (ZidarerProcessor* p)
    : processor (p), limitButton (p->getControlParameter (Z::limitIndex)), filterButton (p->getControlParameter (Z::filterIndex))
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    // Knob i belongs to parameter i, which lets resized() pick knobs by ParamIndex; it places just
    // "Q" and "Mix".
    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto* knob = knobs.add (new VM_Slider (processor->getControlParameter (i)));
        knob->style = juce::Slider::RotaryHorizontalVerticalDrag;
        knob->forceRotary = true;
        addAndMakeVisible (knob);
    }
    eqEditor.reset (processor->graphicEQ.createNativeUI());
    addAndMakeVisible (*eqEditor);
    addAndMakeVisible (limitButton);
    addAndMakeVisible (filterButton);
    // Must stay last: it calls resized(), which uses eqEditor without a null check.
    setSize (670, 280);
}

ZidarerProcessorUI::~ZidarerProcessorUI()
{
    eqEditor.reset();
    while (! knobs.isEmpty())
        knobs.removeLast();
}

void ZidarerProcessorUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    eqEditor->setBounds (0, 4, (int) (W - 50 - 8), (int) (H - 4));
    const float a = (float) eqEditor->getRight() + 4.0f;
    const int x = (int) a;
    limitButton.setBounds (x, 4, 50, 22);
    filterButton.setBounds (x, limitButton.getBottom(), 50, 22);
    const float top = (float) filterButton.getBottom() + 4.0f;
    // At 670 by 280, top is 52 and h is 110: "Q" spans 52 to 162 and "Mix" 166 to 276.
    const float h = (H - top - 8.0f) * 0.5f;
    if (auto* q = knobs[Z::qIndex])
        q->setBounds (x, (int) top, (int) (W - a - 4.0f), (int) h);
    if (auto* mix = knobs[Z::mixIndex])
        mix->setBounds (x, (int) (top + h + 4.0f), (int) (W - a - 4.0f), (int) h);
}

void ZidarerProcessorUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

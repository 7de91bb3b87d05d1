#include "effects/character/GaterUI.h"

GaterMachineUI::GaterMachineUI (GaterProcessor* p)
    : processor (p), pattern (&p->sequencer, &p->getInstancePlayHead())
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    addAndMakeVisible (pattern);
    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new VM_Slider (processor->getControlParameter (i))));

    setTooltip ("Gater Machine\nA simple Gater effect, used to stutter short portions of the audio");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    setSize (450, 200);
}

GaterMachineUI::~GaterMachineUI()
{
    // The knobs go before the pattern view they sit under.
    knobs.clear();
}

void GaterMachineUI::resized()
{
    pattern.setBounds (0, 0, getWidth(), getHeight() / 2);
    const int bottom = pattern.getBottom();
    const int k = getHeight() - bottom;
    // The knobs are k wide; their height leaves out the 5-pixel gap so they end at the editor's edge.
    for (int i = 0; i < juce::jmin (2, knobs.size()); ++i)
        knobs[i]->setBounds (i * k, bottom + 5, k, k - 5);
}

void GaterMachineUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

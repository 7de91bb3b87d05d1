#include "effects/character/VocoderUI.h"

VocoderUI::VocoderUI (Vocoder* p)
    : processor (p)
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new VM_Slider (processor->getControlParameter (i))));
    processor->addChangeListener (this);
    resized();
    setSize (600, 250);
}

VocoderUI::~VocoderUI()
{
    processor->removeChangeListener (this);
    knobs.clear();
}

void VocoderUI::resized()
{
    const int xs[] = {10, 120, 240};
    for (int i = 0; i < 3; ++i)
        if (auto* knob = knobs[i])
            knob->setBounds (xs[i], 10, 80, 80);
}

void VocoderUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

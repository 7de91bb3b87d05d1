#include "modulation_ui/MetaModUI.h"

MetaModUI::MetaModUI (MetaMod* m)
    : AutoModUI (m)
    , knob (&m->metaParam)
{
    addAndMakeVisible (knob);
    knob.forceRotary = true;
    setSize (400, 400);
}

// A 60 px knob with its caption under its ring: its cell is 12 px taller than it is wide.
void MetaModUI::resized() { knob.setBounds (knobWithCaptionIn ({getWidth() / 2 - 30, getHeight() / 2 - 36, 60, 72})); }

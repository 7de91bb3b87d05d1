#include "modulation_ui/MetaModUI.h"

MetaModUI::MetaModUI (MetaMod* m)
    : AutoModUI (m)
    , knob (&m->metaParam)
{
    addAndMakeVisible (knob);
    knob.forceRotary = true;
    setSize (400, 400);
}

void MetaModUI::resized() { knob.setBounds (getWidth() / 2 - 30, getHeight() / 2 - 30, 60, 60); }

#include "modulation_ui/MetaModUI.h"

MetaModUI::MetaModUI (MetaMod* m)
    : AutoModUI (m)
    , knob (&m->metaParam)
{
    addAndMakeVisible (knob);
    knob.forceRotary = true;
    setSize (400, 400);
}

// A 60 px knob with its caption under it: 12 px more than the knob's width, so that the caption
// stands below the knob's ring instead of across it.
void MetaModUI::resized() { knob.setBounds (getWidth() / 2 - 30, getHeight() / 2 - 36, 60, 72); }

#include "modulation_ui/MetaModUI.h"

MetaModUI::MetaModUI (MetaMod* mod)
    : keepAlive (mod)
    , meta (mod->metaParam)
{
    addAndMakeVisible (meta);
    setSize (140, 120);
}

void MetaModUI::resized()
{
    meta.setBounds (getLocalBounds().reduced (6));
}

void MetaModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

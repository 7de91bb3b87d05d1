#include "modulation_ui/AutoModLayout.h"

#include "host/InternalPlugin.h"

AutoModLayout::AutoModLayout (InternalPlugin* p, int index)
    : processor (p)
    , parameterIndex (index)
{
    setName ("Mods");
    refreshUI();
}

void AutoModLayout::refreshUI()
{
    drivingSlots.clearQuick();
    if (processor == nullptr)
        return;
    if (auto* value = processor->getParamAsValue (parameterIndex))
        for (int i = 0; i < processor->getNumMods(); ++i)
            if (value->getModScalar (i) != 0.0f)
                drivingSlots.add (i);
    repaint();
}

void AutoModLayout::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.2f));
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.drawText ("Mods", getLocalBounds().removeFromTop (24), juce::Justification::centred);
}

#include "editor/effectRow.h"

#include "editor/DynamicControl.h"

#include "host/PluginEffects.h"
#include "ui/LevelIndicators.h"

EffectRowUI::EffectRowUI (PluginReferencer* slotToShow)
    : slot (slotToShow)
{
    if (slotToShow != nullptr)
    {
        slotToShow->addChangeListener (this);
        if (auto* holder = slotToShow->getPluginEffect())
        {
            meter = std::make_unique<AudioLevelIndicator> (holder, "name");
            addAndMakeVisible (*meter);
        }
    }
    setSize (250, 150);
    refreshUI();
}

EffectRowUI::~EffectRowUI()
{
    if (auto* s = slot.get())
        s->removeChangeListener (this);
}

void EffectRowUI::refreshUI()
{
    auto* s = slot.get();
    auto* holder = s != nullptr ? s->getPluginEffect() : nullptr;
    setName (holder != nullptr ? holder->getName() : juce::String ("Effect"));
    repaint();
}

void EffectRowUI::paint (juce::Graphics& g)
{
    paintChainRowItem (g, *this);
}

void EffectRowUI::resized()
{
    if (meter != nullptr)
        meter->setBounds (getWidth() - 20, 20, 15, juce::jmax (0, getHeight() - 30));
}

void EffectRowUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

//==================================================================================================
EffectRowUI* PluginReferencer::getEffectRowItem()
{
    return new EffectRowUI (this);
}

#include "modulation_ui/BlankModUI.h"

#include "modulation_ui/ModParamControls.h"

BlankModUI::BlankModUI (juce::ReferenceCountedObjectPtr<AutoMod> mod)
    : modulator (std::move (mod))
{
    const std::pair<const char*, AutoMod::MOD_TYPE> choices[] = {
        {"meta", AutoMod::META},     {"adsr", AutoMod::ADSR},
        {"lfo", AutoMod::LFO},       {"env fol", AutoMod::ENV_FOLLOWER},
        {"Seq", AutoMod::SEQUENCER}, {"Curve", AutoMod::CURVE},
    };

    for (const auto& [label, newType] : choices)
    {
        auto* b = buttons.add (new juce::TextButton (label));
        b->onClick = [this, t = newType]
        {
            if (modulator != nullptr)
            {
                modulator->setType (t);
                modulator->changed = true;
            }
        };
        addAndMakeVisible (b);
    }

    setSize (360, 60);
}

void BlankModUI::resized()
{
    juce::Array<juce::Component*> row;
    for (auto* b : buttons)
        row.add (b);

    layOutInRow (row, getLocalBounds().reduced (6));
}

void BlankModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

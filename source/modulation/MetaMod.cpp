#include "modulation/MetaMod.h"

#include "modulation_ui/MetaModUI.h"

MetaMod::MetaMod()
    : metaParam ("Meta", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    type = META;
    metaParam.setRange (-100.0f, 100.0f);
    metaParam.setUnits ("%");
    metaParam.setDefaultValue (0.0f, false);
}

MetaMod::~MetaMod() = default;

void MetaMod::processAutomation (AutoMod::ModState* state)
{
    if (state == nullptr)
        return;

    const int writable = state->prepareOutput();
    state->fillSteady (metaParam.getParamValue() / 100.0f, writable);
    updateQueue (state);
}

void MetaMod::saveScene (juce::ValueTree tree)
{
    // The knob's value is the whole point of the modulator, so it travels with the scene like every other
    // type's parameters do.
    for (auto* p : {&metaParam, &rangeParam, &syncParam})
        p->saveScene (tree);
}

void MetaMod::loadScene (juce::ValueTree tree)
{
    for (auto* p : {&metaParam, &rangeParam, &syncParam})
        p->loadScene (tree);
}

juce::Component* MetaMod::getEditor()
{
    return new MetaModUI (this);
}

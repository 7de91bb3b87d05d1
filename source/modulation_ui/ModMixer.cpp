#include "modulation_ui/ModMixer.h"

#include "ui/Style.h"

ModMixer::ModMixer (InternalPlugin* p, int index)
    : processor (p)
    , parameterIndex (index)
{
    setName ("Mix Mods");
    setWantsKeyboardFocus (true);
    refreshUI();
    startTimer (250);
}

ModMixer::~ModMixer() = default;

void ModMixer::refreshUI()
{
    sliders.clear();
    auto* p = processor.get();
    auto* value = p != nullptr ? p->getParamAsValue (parameterIndex) : nullptr;
    const auto count = value != nullptr ? p->getNumMods() : 0;

    for (int slot = 0; slot < count; ++slot)
    {
        auto* slider = sliders.add (new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox));
        slider->setName ("mod " + juce::String (slot + 1));
        slider->setRange (-100.0, 100.0);
        slider->setTextValueSuffix (" %");
        slider->setValue (100.0 * value->getModScalar (slot), juce::dontSendNotification);
        slider->onValueChange = [this, slot, slider]
        {
            if (auto* owner = processor.get())
                if (auto* v = owner->getParamAsValue (parameterIndex))
                    v->setModScalar (slot, (float) slider->getValue() / 100.0f);
        };
        addAndMakeVisible (slider);
    }
    setSize (juce::jmax (100, 20 + 28 * count), 150);
    resized();
}

void ModMixer::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    g.setColour (findColour (StyleSheet::textColourId));
    for (int i = 0; i < sliders.size(); ++i)
        g.drawText (juce::String (i + 1), juce::Rectangle<int> (10 + 28 * i, 120, 21, 20), juce::Justification::centred);
}

void ModMixer::resized()
{
    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (10 + 28 * i, 10, 21, 106);
}

void ModMixer::focusLost (FocusChangeType)
{
    if (!hasKeyboardFocus (true))
        closeIfOnDesktop();
}

void ModMixer::inputAttemptWhenModal()
{
    closeIfOnDesktop();
}

void ModMixer::timerCallback()
{
    if (processor == nullptr)
        closeIfOnDesktop();
}

void ModMixer::closeIfOnDesktop()
{
    if (!isOnDesktop())
        return;
    stopTimer();
    juce::Component::SafePointer<ModMixer> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

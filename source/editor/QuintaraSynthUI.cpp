#include "editor/QuintaraSynthUI.h"

#include "synth/QuintaraSynthAP.h"

QuintaraSynthUI::QuintaraSynthUI (QuintaraSynthAP& processorToShow)
    : juce::Component ("Quintara Synth")
    , processor (processorToShow)
    , keyboard (processorToShow.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    keyboard.setAvailableRange (24, 108);
    addAndMakeVisible (keyboard);
    setSize (800, 600);
}

QuintaraSynthUI::~QuintaraSynthUI() = default;

void QuintaraSynthUI::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.setFont (28.0f);
    g.drawText (processor.getName(), getLocalBounds().removeFromTop (getHeight() / 2), juce::Justification::centred);
}

void QuintaraSynthUI::resized()
{
    auto area = getLocalBounds();
    keyboard.setBounds (area.removeFromBottom (juce::jmin (120, area.getHeight() / 3)));
}

#include "editor/AP_Editor.h"

AP_Editor::AP_Editor (juce::Component* contentToOwn, juce::AudioPluginInstance* processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
    , content (contentToOwn)
{
    if (content != nullptr)
        addAndMakeVisible (*content);
    // A mini view (such as the filter's) gets a smaller frame.
    const bool mini = content != nullptr && (bool) content->getProperties().getWithDefault ("miniview", false);
    setSize (mini ? 400 : 800, mini ? 300 : 600);
}

AP_Editor::~AP_Editor()
{
    overlay.reset();
    content.reset();
}

void AP_Editor::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());
    if (overlay != nullptr)
        overlay->setBounds (getLocalBounds().reduced (getWidth() / 10, getHeight() / 10));
}

void AP_Editor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void AP_Editor::showOverlay (std::unique_ptr<juce::Component> panel)
{
    overlay = std::move (panel);
    if (overlay != nullptr)
    {
        addAndMakeVisible (*overlay);
        resized();
    }
}

#include "editor/AP_Editor.h"

#include "host/InternalPlugin.h"

AP_Layout::AP_Layout (InternalPlugin* processorToShow)
    : processor (processorToShow)
{
}

void AP_Layout::toggleDebugUI()
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->debugUI = !shared->debugUI;
}

void AP_Layout::resized()
{
    for (auto* child : getChildren())
        child->setBounds (getLocalBounds());
}

AP_Editor::AP_Editor (juce::Component* contentToOwn, juce::AudioPluginInstance* processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
    , layout (dynamic_cast<InternalPlugin*> (processorToEdit))
    , content (contentToOwn)
{
    addAndMakeVisible (layout);
    if (content != nullptr)
        layout.addAndMakeVisible (*content);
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
    layout.setBounds (getLocalBounds());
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

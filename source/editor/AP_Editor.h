#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The editor frame of every processor: it hosts the processor's own user interface and shows one
    pop-up panel at a time above it. The toolbar, menus and preset navigation build on this frame. */
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of the content (the processor's native user interface). */
    AP_Editor (juce::Component* content, juce::AudioPluginInstance* processor);
    ~AP_Editor() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Shows a panel above the content until it is replaced or the editor closes. */
    void showOverlay (std::unique_ptr<juce::Component> panel);
    juce::Component* getOverlay() const noexcept { return overlay.get(); }
    juce::Component* getContent() const noexcept { return content.get(); }

private:
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::Component> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/** The editor frame's content: it holds the processor's own user interface and tells the widgets
    inside which processor they belong to (the parameter menu opens that processor's modulation
    mixer). */
class AP_Layout : public juce::Component
{
public:
    explicit AP_Layout (InternalPlugin* processor);

    InternalPlugin* getProcessor() const noexcept { return processor; }
    /** Flips the process-wide debug flag under which graphs draw their information overlay. */
    void toggleDebugUI();
    void resized() override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};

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

    AP_Layout& getLayout() noexcept { return layout; }

private:
    AP_Layout layout;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::Component> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

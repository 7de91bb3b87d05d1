#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quintara::probe
{
/** Runs f on the host's message thread (this process's JUCE message loop) and waits for it: how a test
    host's script thread hands over what a host does on its own thread. */
inline void onMessageThread (const std::function<void()>& f)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync (
        [&]
        {
            f();
            done.signal();
        });
    done.wait();
}

/** An instance's editor on a window of the host, as a host shows one. Made and destroyed on the host's
    message thread. */
struct EditorWindow
{
    EditorWindow (juce::AudioPluginInstance& instance, juce::Point<int> at)
        : editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        window.setOpaque (true);
        window.setBounds (juce::Rectangle<int> (editor->getWidth(), editor->getHeight()).withPosition (at));
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);
    }
    ~EditorWindow()
    {
        // The plug-in's view is taken off the window (removed) as the editor goes.
        editor.reset();
    }

    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace quintara::probe

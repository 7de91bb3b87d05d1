#pragma once

#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"

#include <functional>
#include <memory>

/** The format manager through which a chain slot creates a hosted plug-in at the process's shared
    sample rate and block size. A slot builds one for each creation. */
class VM_PluginFormatManager : public juce::AudioPluginFormatManager
{
public:
    VM_PluginFormatManager();
    ~VM_PluginFormatManager();

    /** Adds the formats a slot hosts, VST3 first; Audio Units exist only on macOS. */
    void addHostedFormats();

    /** A new instance of the described plug-in at the shared rate and block size, or null with the
        reason in errorMessage. */
    std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (const juce::PluginDescription& description,
                                                                     juce::String& errorMessage);

    /** The internal effect whose type number is the description's unique id; null when the factory
        has none for it (defined with the factory). */
    static std::unique_ptr<juce::AudioPluginInstance> buildNativePlugin (const juce::PluginDescription& description);

    /** Text of the box shown when a hosted plug-in cannot be created. */
    static juce::String getLoadErrorText (const juce::String& reason)
    {
        return "Sorry, Plugin cannot load.\n\n" + reason;
    }

    /** Shows the asynchronous "Error" box for a plug-in that cannot be created. Only on the message
        thread: a load on another thread shows nothing. */
    static void showLoadError (const juce::String& reason);

    /** When set, receives the title and text of the "Error" box instead of the native box (tests). */
    static std::function<void (const juce::String& title, const juce::String& text)> errorBoxHook;

private:
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_PluginFormatManager)
};

/** A floating window that shows one processor's editor: an ordinary document window with the
    system's own title bar, transient for the window it was opened from, beside what opened it
    (else cascaded from the editor, each new one a step further down and right of the last so that
    none hides another). The open windows are listed
    process-wide so that a processor's windows can be closed before it is deleted. Message thread
    only. */
class PluginWindow : public juce::DocumentWindow
{
public:
    PluginWindow (juce::Component* editor, juce::AudioPluginInstance* instance, bool generic,
                  const juce::Component* opener = nullptr);
    ~PluginWindow() override;

    void closeButtonPressed() override;
    /** A minimised window hides its editor, so that none of its views draws or follows live data
        while nobody can see it; the editor shows again when the window is restored. */
    void minimisationStateChanged (bool isNowMinimised) override;

    /** The window of an instance and kind, brought to the front; opened when there is none. With
        generic, or when the instance has no editor of its own, the framework's generic editor. A new
        window opens beside the opener (what the user clicked: a slot's column) and is transient for
        its window; without one, cascaded from the frontmost editor and transient for it. */
    static PluginWindow* getWindowFor (juce::AudioPluginInstance* instance, bool generic,
                                       const juce::Component* opener = nullptr);

    /** Deletes every open window of that instance, newest first. */
    static void closeCurrentlyOpenWindowsFor (juce::AudioPluginInstance* instance);

    /** Deletes every open window, newest first. */
    static void closeAllCurrentlyOpenWindows();

    /** Number of open windows (of every instance). */
    static int getNumOpenWindows();

    /** Where a window of that size opens: one cascade step (times the number of windows already
        open, wrapping after a few) down and right of the editor's top left corner, moved inside
        the screen's free area; centred on that area where no editor shows. */
    static juce::Point<int> cascadePosition (juce::Rectangle<int> editorArea, int openWindows,
                                             juce::Rectangle<int> windowBounds, juce::Rectangle<int> screenArea);
    /** The step between two cascaded windows, and how many steps before it starts again. */
    static constexpr int cascadeStep = 30, cascadeSteps = 8;
    /** True from the window's showing until the window system tells it is mapped or gives it the focus
        (the window manager's last word on a new window, and what a person's first press on it does):
        meanwhile a move or resize that neither the window nor its editor asked for (the manager placing
        it) makes it ask for its place and size again. From then on it is the user's to move. */
    bool isAwaitingPlacement() const noexcept { return awaitingPlacement; }

    juce::AudioPluginInstance* getInstance() const noexcept { return instance; }
    bool isGeneric() const noexcept { return generic; }

    void moved() override;
    void resized() override;
    void broughtToFront() override;
    void childBoundsChanged (juce::Component*) override;
    void activeWindowStatusChanged() override;

private:
    /** Asks for the place the window was opened at, while it awaits its placement. */
    void keepPlace();
    /** On the window system's word that the window is mapped or focused: the window is the user's once it
        stands where it was opened (asked of the window system, not what the window was last told). */
    void settlePlace();

    juce::AudioPluginInstance* instance;
    bool generic;
    /** Where the window was opened, asked again after a window manager has mapped it elsewhere. */
    juce::Rectangle<int> placedBounds;
    bool awaitingPlacement = false, correctingPlace = false;
    /** Where the manager had the window, away from its place, when it was mapped: its place was asked again. */
    std::optional<juce::Point<int>> refusedAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};

/** The desktop window "Available Plugins": scans and lists the plug-ins of the machine in the
    process's known plug-in list. It owns itself and goes away when closed (or at shutdown). */
class PluginListWindow : public juce::DocumentWindow, private juce::DeletedAtShutdown
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

    /** Where a scan that crashed remembers the plug-in that took it down. */
    static juce::File getDeadMansPedalFile();

    /** The size the window opens at. */
    static constexpr int listWidth = 920, listHeight = 500;

private:
    // Keeps the shared list alive for as long as the window shows it.
    juce::SharedResourcePointer<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};

/** A framed, resizable holder for an editor component (the content is not owned). */
class PluginContainer : public juce::Component
{
public:
    explicit PluginContainer (juce::Component* content);
    ~PluginContainer() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    juce::ComponentBoundsConstrainer& getConstrainer() noexcept { return constrainer; }

private:
    juce::Component* content;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizer{this, &constrainer};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginContainer)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace juce
{
class AudioProcessor;
}

/** The overlay that shows one pop-up panel in front of everything: a window of its own on the
    desktop that covers the main display's free area with a dark veil and holds the panel centred
    on it. Whoever opens a pop-up creates a Screen with new, hands it the panel (as a rule a
    SettingsWindow) and keeps no pointer: from then on the Screen owns the panel.

    It closes itself, deleting the panel, when the veil is pressed or the panel hides itself; it
    closes without deleting the panel when the panel is deleted elsewhere or taken out of it (a
    window moving onto the desktop). Closing is deferred to the message loop and happens exactly
    once, so that a panel may hide or delete itself from inside its own callbacks. The close
    callback, when given, is called once with the panel before the panel goes. Message thread
    only.

    Every pop-up belongs to the processor whose data it shows (its owner): the processor's destructor
    and its editor's destructor close that processor's pop-ups and no other, so a panel never outlives
    what it points into and closing one instance's window leaves another instance's pop-ups open. */
class Screen : public juce::Component, public juce::ComponentListener, public juce::DeletedAtShutdown
{
public:
    using Callback = std::function<void (juce::Component*)>;

    /** Takes ownership of content and shows it on the desktop; a null content leaves the Screen
        invisible until it is deleted, at the latest at shutdown. */
    Screen (juce::Component* content, Callback onClose, const juce::AudioProcessor* owner = nullptr);
    ~Screen() override;

    /** The Screen shows itself when it is made; callers that name the component they opened it
        from change nothing by it. */
    void showIn (juce::Component*) {}

    juce::Component* getContent() const noexcept { return content.getComponent(); }
    const juce::AudioProcessor* getOwner() const noexcept { return owner; }
    /** True once a closing rule has fired and the deletion is on its way. */
    bool isClosing() const noexcept { return closing; }

    /** The Screens that are open, oldest first. */
    static juce::Array<Screen*> getOpenScreens();
    /** Deletes every open Screen with its panel now: panels point into processors and editors, and
        must not outlive them. */
    static void closeAll();
    /** Deletes now every pop-up of one processor: its open Screens and the windows that left them
        for the desktop. Message thread only; nothing for null. */
    static void closeAllOf (const juce::AudioProcessor* processor);
    /** The processor a pop-up opened from a component belongs to: the owner of the pop-up the
        component sits in, else the processor of the editor frame around it; null outside both. */
    static const juce::AudioProcessor* ownerFor (const juce::Component* origin);

    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentVisibilityChanged (juce::Component& c) override;
    void componentBeingDeleted (juce::Component& c) override;

    /** The size a panel without one gets. */
    static constexpr int defaultWidth = 300, defaultHeight = 450;

private:
    /** Lets go of the panel without deleting it (it was deleted or taken elsewhere). */
    void forgetContent();
    void callCloseCallback();
    /** Deletes the Screen from the message loop, once. */
    void closeSoon();

    juce::Component::SafePointer<juce::Component> content;
    Callback callback;
    const juce::AudioProcessor* owner = nullptr;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace juce
{
class AudioProcessor;
}

/** The overlay that shows one pop-up panel in front of everything: a translucent dark veil over
    the editor the pop-up belongs to, with the panel centred on it. The veil is a child of that
    editor, so it dims the editor only and needs no compositing window manager (a desktop window
    that is not opaque turns black without one). With no editor showing it is a window of its own:
    over the main display's free area where the desktop can show translucent windows, else just
    the panel's size. Whoever opens a pop-up creates a Screen with new, hands it the panel (as a rule a
    SettingsWindow) and keeps no pointer: from then on the Screen owns the panel.

    It closes itself, deleting the panel, when the veil is pressed, Escape is pressed or the panel hides itself; it
    closes without deleting the panel when the panel is deleted elsewhere or taken out of it (a
    window moving onto the desktop). Closing is deferred to the message loop and happens exactly
    once, so that a panel may hide or delete itself from inside its own callbacks. The close
    callback, when given, is called once with the panel before the panel goes. Message thread
    only.

    Every pop-up belongs to the processor whose data it shows (its owner): the processor's destructor
    and its editor's destructor close that processor's pop-ups and no other, so a panel never outlives
    what it points into and closing one instance's window leaves another instance's pop-ups open. */
class Screen : public juce::Component,
               public juce::ComponentListener,
               private juce::KeyListener,
               public juce::DeletedAtShutdown
{
public:
    using Callback = std::function<void (juce::Component*)>;

    /** Takes ownership of content and shows it on the desktop; a null content leaves the Screen
        invisible until it is deleted, at the latest at shutdown. */
    Screen (juce::Component* content, Callback onClose, const juce::AudioProcessor* owner = nullptr);
    ~Screen() override;

    /** Moves the veil over the editor around the component the pop-up was opened from (nothing
        for null or a component outside any window). */
    void showIn (juce::Component* origin);
    /** The editor the veil covers, or null while it is a window of its own. */
    juce::Component* getHost() const noexcept { return host.getComponent(); }
    /** The view a pop-up of that processor dims: its showing editor, else the frontmost window's
        content (a slot's effect without a window of its own belongs to the editor in front). Null
        with nothing showing, or with a view too small for the panel. */
    static juce::Component* findHost (const juce::AudioProcessor* owner, juce::Rectangle<int> panelSize);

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
    /** Escape closes the pop-up (the panel closes itself on it when it has the keys). */
    bool keyPressed (const juce::KeyPress&) override;
    /** The front-most pop-up over an editor closes on an Escape that reaches the editor from anywhere
        in it (the part that had the keys may have gone as the panel rebuilt itself). */
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void childrenChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void componentVisibilityChanged (juce::Component& c) override;
    void componentBeingDeleted (juce::Component& c) override;
    void componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized) override;

    /** The size a panel without one gets. */
    static constexpr int defaultWidth = 300, defaultHeight = 450;

private:
    /** Lets go of the panel without deleting it (it was deleted or taken elsewhere). */
    void forgetContent();
    void callCloseCallback();
    /** Deletes the Screen from the message loop, once. */
    void closeSoon();

    /** Puts the veil over a host, or on the desktop for null. */
    void placeOver (juce::Component* newHost);
    /** Sends a panel that would be unreadably small over its host to the desktop; true when it went. */
    bool leaveIfUnreadable();

    juce::Component::SafePointer<juce::Component> content;
    juce::Component::SafePointer<juce::Component> host;
    Callback callback;
    const juce::AudioProcessor* owner = nullptr;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};

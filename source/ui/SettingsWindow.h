#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ScreenKeeper.h"

#include "ui/ColorShiftingComponent.h"

#include <functional>

namespace juce
{
class AudioProcessor;
}

/** Whether the host process is the one the user works in. Windows that pop out onto the desktop
    when the host leaves the foreground ask this; tests replace the probe (under a virtual display
    the answer is whatever the display server says). */
struct HostForeground
{
    static bool isForeground();
    /** Replaces the probe; an empty function restores the process query. */
    static void setProbe (std::function<bool()> probe);
};

/** The floating panel window: a titled frame with a close button that owns one content component
    and shows it scaled. It starts as a child component (as a rule inside the editor's overlay)
    and detaches onto the desktop when the user presses its title band or its "Desktop" button,
    or when the host leaves the foreground or keyboard focus leaves every component. On the
    desktop it is a window the window manager manages (moved by its title band, closed by its
    button or the manager's close), transient for the window it was opened in. Escape closes it,
    also from a text field inside it.

    Callers create it on the heap and keep no pointer: it deletes itself (and its content) when
    closed or when the content hides itself. Message thread only. */
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener,
                       public juce::Timer,
                       public juce::FocusChangeListener
{
public:
    SettingsWindow (juce::String title, juce::Component* content, float scale);
    ~SettingsWindow() override;

    /** Detaches the window from its parent and puts it on the desktop where it stands; does
        nothing when it is already there. */
    void placeOnDesktop();
    /** Puts the window on the desktop at its full size beside the window the opener lies in (not over
        it), inside the screen's free area, transient for that window. */
    void placeOnDesktopBeside (const juce::Component& opener);

    /** Deletes every window that has been on the desktop. The last processor of the process calls
        it, since the windows' contents point into processors. */
    static void closeAllSettingsWindows();
    /** Deletes every window on the desktop that belongs to the processor (see setOwner). */
    static void closeAllOf (const juce::AudioProcessor* processor);

    /** The processor whose data the window shows; its pop-ups close with it. */
    void setOwner (const juce::AudioProcessor* p) noexcept { owner = p; }
    const juce::AudioProcessor* getOwner() const noexcept { return owner; }

    /** The windows that have been put on the desktop and are still alive, in the order they went there. */
    static juce::Array<SettingsWindow*> openSettingsWindows;

    /** The open window (inside an overlay or on the desktop) that shows the same panel as one made
        with that title, owner and content would: a panel opens once, and a second request brings
        the first to the front. Null when there is none. */
    static SettingsWindow* findOpen (const juce::String& title, const juce::AudioProcessor* owner,
                                     const juce::Component& content);
    /** Brings the window to the front and gives it the keyboard focus (so that Escape reaches it). */
    void bringForward();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void componentVisibilityChanged (juce::Component&) override;
    void timerCallback() override;
    void globalFocusChanged (juce::Component*) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress&) override;
    void userTriedToCloseWindow() override;

    juce::Component* getContent() const noexcept { return content.get(); }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::DrawableButton& getDesktopButton() noexcept { return desktopButton; }
    float getScale() const noexcept { return scale; }
    const juce::String& getTitle() const noexcept { return title; }

    /** The height of the title band. */
    static constexpr int titleHeight = 24;

private:
    juce::Rectangle<int> wantedBounds() const;
    /** Takes the window out of its parent onto the desktop at that place on the screen (moved inside
        the screen's free area), transient for the opener's window. */
    void moveToDesktop (juce::Point<int> screenPosition, const juce::Component* opener);
    /** Shows the window at the largest scale, up to its own, at which all of it fits the free area of the
        screen it is on, and moves it wholly inside that area. Only on the desktop. */
    void fitOnScreen (juce::Rectangle<int> wanted);

    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton;
    juce::DrawableButton desktopButton{"Desktop", juce::DrawableButton::ImageFitted};
    juce::ComponentDragger dragger;
    /** Keeps a window dragged by its title band wholly on the screen, its corners within reach. */
    juce::ComponentBoundsConstrainer onScreen;
    ScreenKeeper keeper {*this};
    /** The scale the panel was made with, and the one it is shown at: smaller on the desktop of a screen
        too small for all of it. */
    const float fullScale;
    float scale;
    const juce::AudioProcessor* owner = nullptr;
    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};

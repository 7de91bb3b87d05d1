#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DeviceStatus.h"
#include "editor/Quintara_UI_Extras.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ScreenKeeper.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_buttons.h"

class InternalPlugin;
class MidiParam;


/** The content of every editor window: a header toolbar (on/off and live switches, modulation
    toolbar switch, preset selector with previous and next, browse, save and refresh, favourites
    switch, CPU meter, main menu) over the processor's own user interface. Pop-ups open as
    SettingsWindows at scale 1.25 inside a Screen. The frame tints itself while the processor is
    switched off or in live mode. Tooltips are shown while the pointer moves over the window: the
    tooltip window, which asks the window system where the pointer is ten times a second, lives
    only from a pointer event in the window until the pointer has rested for a while. Message
    thread only. */
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener
{
public:
    /** Takes ownership of the native UI (null allowed). */
    AP_Layout (juce::Component* nativeUI, juce::AudioPluginInstance* processor);
    ~AP_Layout() override;

    InternalPlugin* getProcessor() const noexcept { return internal; }
    juce::Component* getNativeUI() const noexcept { return nativeUI.get(); }

    void launchAccountUI();
    /** Only for a stand-alone (or undefined) wrapper: the process's audio and MIDI settings. */
    void launchAudioSettings();
    void launchUpdateUI();
    void showAutomation (MidiParam* param, int modIndex);
    void setToolbarVisible (bool visible);
    void showRecMods (bool show);
    void showAudioLevels (bool in, bool out);
    /** Flips the process-wide debug view and lays out again. */
    void toggleDebugUI();
    void resized_mini();

    /** The main menu as the menu button shows it. */
    juce::PopupMenu getMainMenu();
    static void myMenuCallback (int result, AP_Layout* layout);
    /** Whether the processor runs in a wrapper that owns the audio device. */
    bool offersAudioSettings() const;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void buttonClicked (juce::Button* b) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    /** Repaints the tint when the switches or the recording changed (a tenth of a second). */
    void tick();

    /** A pointer event in the window: tooltips are shown from now until the pointer rests. */
    void pointerActive();
    /** Seconds the pointer rests before the tooltip window goes. */
    static constexpr double tooltipRestSeconds = 10.0;

    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<juce::Component> nativeUI;
    NotificationScreen notification;
    /** Says so in a strip above the processor's view while the app's audio device does not play. */
    DeviceStatusBar deviceStatus{[this] { launchAudioSettings(); }};
    CPU_Monitor cpuMeter;
    std::unique_ptr<VM_Button> enabledButton, liveButton;
    std::unique_ptr<juce::Component> modToolbar;
    juce::DrawableButton automationButton{"Automation Tools", juce::DrawableButton::ImageFitted};
    juce::DrawableButton favoritesButton{"favorites", juce::DrawableButton::ImageFitted};
    PresetQuickLaunch quickLaunch;
    juce::TextButton nextButton{">"}, prevButton{"<"};
    juce::DrawableButton menuButton{"menu", juce::DrawableButton::ImageFitted};
    juce::DrawableButton saveButton{"save program", juce::DrawableButton::ImageFitted};
    juce::DrawableButton browseButton{"browse presets", juce::DrawableButton::ImageFitted};
    juce::DrawableButton refreshButton{"Refresh", juce::DrawableButton::ImageFitted};
    juce::TextButton debugButton{"DEBUG"};
    std::unique_ptr<PresetsComboBox> presetSelector;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::AudioPluginInstance* processor;
    InternalPlugin* internal;
    juce::Array<juce::Component*> headerItems;
    float designWidth = 300.0f, designHeight = 200.0f;
    bool mini = false;
    bool toolbarVisible = true;
    int indicatorState = 0;

private:
    /** Shows content in a titled SettingsWindow inside a new Screen that belongs to this frame's
        processor; nothing for null. */
    void openPanel (const juce::String& title, juce::Component* content);
    MidiParam* getEnabledParam() const;
    MidiParam* getLiveParam() const;

    juce::OwnedArray<juce::Component> levelMeters;
    bool levelIn = false, levelOut = false;
    juce::DrawablePath star;
    PolledTimer ticker{[this] { tick(); }};
    double lastPointerEvent = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};

/** The editor window of every processor: the frame around the processor's own user interface,
    scaled to the window at a fixed aspect ratio, with the theme and the width kept in the
    processor's settings, a sheen that follows the window on the screen, and the live mode, in
    which holding a mouse button anywhere in the window switches the processor on. */
class AP_Editor : public juce::AudioProcessorEditor, private juce::ComponentListener
{
public:
    /** The frame takes ownership of the native UI. */
    AP_Editor (juce::Component* nativeUI, juce::AudioPluginInstance* processor);
    ~AP_Editor() override;

    void setToolbarVisible (bool visible) { layout.setToolbarVisible (visible); }
    /** -1 asks the window for rendering engine 1 where it offers more than one. */
    void setRenderer (int mode);

    /** The sheen's strength at an editor width. */
    static float sheenStrength (int width);
    /** The smallest scale the frame shows its interface at (a window made smaller than its design
        size scales all of it down, so that a small screen shows it whole). */
    static constexpr float smallestScale = 0.7f;
    /** The share of the screen's height the frame takes at most, leaving room for its window's title
        bar and frame. */
    static constexpr float screenShare = 0.9f;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent&) override { layout.pointerActive(); }
    void mouseMove (const juce::MouseEvent&) override { layout.pointerActive(); }
    void mouseDrag (const juce::MouseEvent&) override { layout.pointerActive(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { layout.pointerActive(); }
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    AP_Layout& getLayout() noexcept { return layout; }
    juce::Component* getContent() const noexcept { return layout.getNativeUI(); }

    AP_Layout layout;
    juce::AudioPluginInstance* processor;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::TextButton rendererButton{"D2D"};

private:
    /** The live-mode gesture this press started, ended by the release whatever "Live" is then. */
    juce::WeakReference<MidiParam> liveGesture;
    bool resizing = false;
    /** Set while the frame takes a size of its own (opening, its interface growing): then it keeps inside the screen. */
    bool fittingToScreen = false;

    /** The sheen, drawn once into an image of the window's size and laid over every repaint from
        it: a radial gradient worked out afresh over each repainted area cost more than the areas
        themselves. Drawn again only when the window's size, its place on the screen or the
        background colour changed. */
    juce::Image sheenImage;
    juce::Point<float> sheenFrom;
    juce::Colour sheenBase;
    /** Where the window lies, read from the desktop only after it moved. */
    std::unique_ptr<ScreenPlacement> placement;
    /** The window the editor lies in: its moves repaint the sheen. */
    juce::Component::SafePointer<juce::Component> watchedTop;
    // The Standalone's own window, kept on the screen once the window manager has placed or sized it.
    std::unique_ptr<ScreenKeeper> topKeeper;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool) override;
    void watchTopLevel();

    /** The close shortcut of the window the editor lies in (JUCE gives a window's close button Alt+F4),
        looked at only when a key is pressed. As a button's shortcut it asked the window system whether
        the button can be seen at every key going down or up, each autorepeat of a note held on the
        computer keys among them: a round trip to the display server each. */
    class CloseKey : public juce::KeyListener
    {
    public:
        /** The key JUCE's windows close at. */
        static juce::KeyPress key();
        bool keyPressed (const juce::KeyPress& pressed, juce::Component* window) override;
        /** Takes the shortcut from the close button of the window (a DocumentWindow) that top is; a
            window whose buttons were made anew (a new look and feel) gives it up again. */
        void takeFrom (juce::Component* top);
        /** Gives the shortcut back to the button it was taken from. */
        void giveBack();

    private:
        /** The window the shortcut was taken from (a DocumentWindow while it is whole). */
        juce::Component::SafePointer<juce::Component> window;
    };
    CloseKey closeKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "ui/CachedLayer.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The CPU meter of the editor frame's header: a bar and a percentage of the processor's load. The
    shown load jumps up to a higher load at once and falls towards a lower one by 5 % of the
    difference per tick; the meter repaints only when the pixels of its bar or its text change (the
    bar's alpha follows the load, and most of its steps are too small to show). It ticks on the
    process's poller while started and looks only while it can be seen. */
class CPU_Monitor : public juce::Component
{
public:
    explicit CPU_Monitor (InternalPlugin* processor);
    ~CPU_Monitor() override;

    /** Takes a new load into the shown one; true when the meter looks different now. */
    bool update (float newLoad);

    void paint (juce::Graphics& g) override;
    /** Reads the processor's load and repaints on a visible change. */
    void tick();

    /** Green, turning towards red by how far the raw load lies above one half. */
    static juce::Colour barColourFor (float shown, float raw);
    /** "12%" for a shown load of 0.123. */
    static juce::String textFor (float shown);
    /** 12 for a shown load of 0.123: the number textFor shows. */
    static int percentFor (float shown);

    InternalPlugin* processor;
    float shownLoad = 0.0f;
    float rawLoad = 0.0f;
    /** Runs tick; started by the frame at a tenth of a second. */
    PolledTimer ticker{[this] { tick(); }};

private:
    int paintedBar = -1;
    /** The bar's colour as it lands on the background. */
    juce::Colour paintedColour, paintedTextColour;
    int paintedPercent = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};

/** The overlay over the whole editor frame that shows itself while the processor loads or its web
    client transfers, with an animated box for uploads, saves and the processor's status text (and
    its progress bar). It lets every mouse event through. It looks at the processor on the process's
    poller, about ten times a second. */
class NotificationScreen : public ColorShiftingComponent
{
public:
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    /** The message the overlay shows now; empty when it shows none. */
    juce::String getMessage();

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Shows or hides the overlay for what the processor does now. */
    void tick();

    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> processor;
    int dotCount = 0;

private:
    /** The message box's area: what a new message repaints while one is already shown. */
    juce::Rectangle<int> getBoxArea() const;

    /** What was last asked to be drawn: the overlay repaints only when it changes. */
    juce::String shownMessage;
    float shownProgress = 0.0f;
    PolledTimer ticker{[this] { tick(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};

/** The strip of ten favourite-preset slots under the frame's header: a click on a named slot loads
    its preset, a click on its "x" frees it, and a click on a free slot stores the current preset.
    Every change reaches the processor's favourite slots at once, so a project saved with the editor
    open keeps them. */
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    class PresetButton : public ColorShiftingComponent, public juce::ChangeListener
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        /** Whether x (in the button) lies on the "x" that frees the slot. */
        bool isOnFreeMark (int x) const { return x > getWidth() - 25; }
        /** The processor's change messages (a preset loaded or cleared), on the message thread: raises a flag that
            the button's timer reads. The button is not among the processor's own listeners, whose array the audio
            thread walks without its lock whenever a host moves a value: one added or removed as an editor opens
            or closes would be written meanwhile. */
        void changeListenerCallback (juce::ChangeBroadcaster*) override;

        /** Sets the favourite and stores it in the processor's slot. */
        void setPresetName (const juce::String& name);

        InternalPlugin* processor;
        const int slot;
        juce::String presetName;
        std::atomic<bool> processorChanged{false};

    private:
        void tick();

        /** Where the pointer was at its last event over the button (none: -1): paint draws the
            "x" under it without asking the window system where the pointer is. */
        int pointerX = -1;
        PolledTimer ticker{[this] { tick(); }};
        /** The button as last drawn, and the name it showed (counted in nameChanges). */
        CachedLayer look;
        juce::String paintedName;
        int nameChanges = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
    };

    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    /** Slots shown at a strip width: 4 below 400, else one per 100 pixels up to 10. */
    static int slotsForWidth (int width);

    void paint (juce::Graphics& g) override;
    void resized() override;

    InternalPlugin* processor;
    juce::OwnedArray<PresetButton> buttons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};

/** The pop-up of "Change Colors": hue, saturation and brightness of the theme's base colour. Each
    change rebuilds the process's palette at once; the panel deletes itself once neither it nor a
    child has keyboard focus. */
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::DeletedAtShutdown
{
public:
    explicit ColorShifter (juce::Colour baseColour);
    ~ColorShifter() override;

    /** The base colour the sliders give. */
    juce::Colour getColour() const;
    /** Applies the sliders' colour to the look-and-feel and recolours the window. */
    void applyColour();

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override { applyColour(); }
    void sliderValueChanged (juce::Slider*) override { applyColour(); }
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override {}
    /** Closes the panel once the focus left it. */
    void tick();

    juce::Slider hue, saturation, brightness;
    PolledTimer ticker{[this] { tick(); }};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};

/** The device selector that recolours its controls (children and grandchildren) like itself. */
class VM_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    explicit VM_AudioDevSelector (juce::AudioDeviceManager& manager);
    ~VM_AudioDevSelector() override;
    void colourChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_AudioDevSelector)
};

/** The content of the "Audio & Midi" pop-up: the process's audio and MIDI device settings. */
class AudioSettingsLayout : public juce::Component
{
public:
    explicit AudioSettingsLayout (juce::AudioDeviceManager* manager);
    ~AudioSettingsLayout() override;
    void resized() override;

    std::unique_ptr<VM_AudioDevSelector> selector;
    juce::AudioDeviceManager* deviceManager;
    juce::SharedResourcePointer<MySharedData> sharedData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsLayout)
};

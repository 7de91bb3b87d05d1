#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The CPU meter of the editor frame's header: a bar and a percentage of the processor's load. The
    shown load jumps up to a higher load at once and falls towards a lower one by 5 % of the
    difference per tick; the meter repaints only when its bar, colour or text changes. */
class CPU_Monitor : public juce::Component, public juce::Timer
{
public:
    explicit CPU_Monitor (InternalPlugin* processor);
    ~CPU_Monitor() override;

    /** Takes a new load into the shown one; true when the meter looks different now. */
    bool update (float newLoad);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** Green, turning towards red by how far the raw load lies above one half. */
    static juce::Colour barColourFor (float shown, float raw);
    /** "12%" for a shown load of 0.123. */
    static juce::String textFor (float shown);

    InternalPlugin* processor;
    float shownLoad = 0.0f;
    float rawLoad = 0.0f;

private:
    int paintedBar = -1;
    juce::Colour paintedColour;
    juce::String paintedText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};

/** The overlay over the whole editor frame that shows itself while the processor loads or its web
    client transfers, with an animated box for uploads, saves and the processor's status text (and
    its progress bar). It lets every mouse event through. */
class NotificationScreen : public ColorShiftingComponent, public juce::Timer
{
public:
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    /** The message the overlay shows now; empty when it shows none. */
    juce::String getMessage();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> processor;
    int dotCount = 0;

private:
    /** The message box's area: what a new message repaints while one is already shown. */
    juce::Rectangle<int> getBoxArea() const;

    /** What was last asked to be drawn: the overlay repaints only when it changes. */
    juce::String shownMessage;
    float shownProgress = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};

/** The strip of ten favourite-preset slots under the frame's header: a click on a named slot loads
    its preset, a click on its "x" frees it, and a click on a free slot stores the current preset.
    Every change reaches the processor's favourite slots at once, so a project saved with the editor
    open keeps them. */
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    class PresetButton : public ColorShiftingComponent, public juce::AudioProcessorListener, private juce::Timer
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        /** Any thread: only raises a flag that the button's timer reads on the message thread. */
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        /** Sets the favourite and stores it in the processor's slot. */
        void setPresetName (const juce::String& name);

        InternalPlugin* processor;
        const int slot;
        juce::String presetName;
        std::atomic<bool> processorChanged{false};

    private:
        void timerCallback() override;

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
                     public juce::Timer,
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
    void timerCallback() override;

    juce::Slider hue, saturation, brightness;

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

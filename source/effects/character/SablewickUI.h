#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "content/PresetBrowser.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"
#include "ui/LevelIndicators.h"
#include "web/API_Adaptor.h"

class SablewickProcessor;
class VM_Slider;

/**
    The convolution reverb's editor: a picture of the space whose impulse is loaded fills it; over it lie a
    toggled panel of the reverb's knobs with the output meter, a toggled impulse browser (the reverb's presets)
    and buttons to take an impulse or a picture from a local file.

    Message thread only. Nothing here waits on the network: the picture's record and a thumbnail upload go
    through the editor's own queued web client and are acted on when their replies arrive.
*/
class SablewickUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    /** The reverb's knobs: "Mix", "Push" and "PreDelay" as full-width rows, the four bands as a column of
        squares. The last control ("Out") is the output meter's fader. */
    class ParamPanel : public ColorShiftingComponent
    {
    public:
        explicit ParamPanel (SablewickProcessor* processor);
        ~ParamPanel() override;

        void resized() override;
        void paint (juce::Graphics& g) override;

        juce::OwnedArray<VM_Slider> knobs;
        SablewickProcessor* processor;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamPanel)
    };

    /** The banner over the editor while the reverb's feedback lock holds its output silent; a click clears it. */
    class FeedbackAlert : public juce::Component, public juce::Timer
    {
    public:
        explicit FeedbackAlert (SablewickProcessor* processor);
        ~FeedbackAlert() override;

        void timerCallback() override;
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent&) override;

        SablewickProcessor* processor;
        /** Told when the banner shows (true) or is cleared (false). */
        std::function<void (bool)> onShown;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackAlert)
    };

    static constexpr int editorWidth = 920;
    static constexpr int editorHeight = 460;

    explicit SablewickUI (SablewickProcessor* processor);
    ~SablewickUI() override;

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Takes an impulse from a local audio file as a new preset named after the file; an administrator's
        preset is saved and uploaded. An empty file or another kind of file is ignored. */
    void loadImpulseFile (juce::File file);
    /** Shows a local picture and, when the preset's clip is known to the service, uploads it as the clip's
        thumbnail (queued). An empty file or another kind of file is ignored. */
    void loadImage (juce::File file);
    /** Follows the processor: the "-= Not Loaded =-" mark for a vanished impulse file, and the picture of the
        current clip (asked of the service once per clip, shown when the reply arrives). */
    void refreshUI();

    /** True while the engine names an impulse file that no longer exists. */
    bool isShowingNotLoaded() const { return impulseMissing; }
    /** True while the engine has no impulse at all: the window says so and how to get one. */
    bool isShowingNoImpulse() const { return impulseAbsent; }
    /** Where the no-impulse message is drawn: centred in the part of the window the library panel
        leaves free, and no wider than that part. */
    juce::Rectangle<int> getNoImpulseBox() const;
    /** What the window says while no impulse is loaded. */
    static constexpr const char* noImpulseText = "No impulse loaded: pick one from the library";

    juce::DrawableButton loadButton{"load", juce::DrawableButton::ImageFitted};
    juce::DrawableButton artButton{"art", juce::DrawableButton::ImageFitted};
    AudioLevelIndicator outputMeter;
    juce::DrawableButton controlsButton{"controls", juce::DrawableButton::ImageFitted};
    juce::DrawableButton browserButton{"controls", juce::DrawableButton::ImageFitted};
    ImageBox picture;
    API_Adaptor webClient;
    SearchLayout browser;
    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<juce::Component> compressorCurve, bandEditor;
    FeedbackAlert feedbackAlert;
    ParamPanel paramPanel;
    juce::GlowEffect glow;
    std::unique_ptr<juce::FileChooser> chooser;
    SablewickProcessor* processor;

private:
    /** Shows the picture a clip-information reply names, else the local picture named after the preset. */
    void showPictureFor (const juce::ValueTree& clipRecord);
    /** The first local picture named after the preset, or juce::File() when there is none. */
    juce::File localPictureFile() const;
    void takeClipInfoReply();
    /** Sets the "-= Not Loaded =-" mark from the engine's impulse file, and the note that no impulse is
        loaded at all; true when the file is missing. */
    bool checkImpulseFile();
    /** Lights the output meter while the feedback banner shows, and puts it out again. */
    void showFeedback (bool shown);

    /** Notices an impulse file deleted while nothing else changes: a look at one file each second. */
    struct ImpulseWatch : public juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } impulseWatch;

    /** A shaded panel behind the browser, so its rows read over any picture. */
    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override;
    } browserBackdrop;

    /** The clip whose picture was last asked for or shown; -2 before the first refresh. */
    int shownAssetId = -2;
    bool impulseMissing = false, impulseAbsent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SablewickUI)
};

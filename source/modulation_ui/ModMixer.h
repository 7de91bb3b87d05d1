#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/InternalPlugin.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"

/** The depth control of one modulator on one parameter: a vertical slider from -100 to 100 % that
    also shows, as two bars from the middle, what the modulator puts out now. Its owner gives it the
    onValueChange action that writes the depth. */
class ModSlider : public juce::Slider
{
public:
    explicit ModSlider (juce::ReferenceCountedObjectPtr<AutoMod> mod);
    ~ModSlider() override;

    void paint (juce::Graphics& g) override;

    /** The modulator's newest output (-1 to 1), 0 without a current state. */
    static float latestOutput (AutoMod& m);

    juce::ReferenceCountedObjectPtr<AutoMod> mod;
    /** The output shown, looked at 30 times a second: a repaint only when it moved. */
    WatchedView watch;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};

/** The pop-up list of the modulators of a processor as they act on one of its parameters: one
    ModSlider per modulator slot with a button under it that opens the parameter's modulation panel
    focused on that modulator. A temporary desktop window that deletes itself when it loses the
    focus, when a button opens the panel, or when its processor goes (it holds it by weak
    reference). */
class ModMixer : public ColorShiftingComponent,
                 public juce::ChangeListener,
                 public juce::ChangeBroadcaster,
                 public juce::DeletedAtShutdown
{
public:
    ModMixer (InternalPlugin* plugin, int paramIndex);
    ~ModMixer() override;

    void setFocusedParam (int paramIndex);
    /** Rebuilds the sliders and buttons from the processor's modulators. */
    void refreshUI();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void focusLost (FocusChangeType) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> plugin;
    int focusedParam;
    juce::OwnedArray<ModSlider> sliders;
    juce::OwnedArray<juce::DrawableButton> modButtons;
    juce::ComponentDragger dragger;

private:
    /** Closes the mixer once its processor went (on the process's poller). */
    void timerCallback();
    PolledTimer ticker{[this] { timerCallback(); }};
    /** Removes a desktop window later (never from inside one of its own callbacks). */
    void closeSoon();
    void stopListening();

    /** The broadcasters it listens to, kept to stop listening after the processor went. */
    juce::ChangeBroadcaster* modBroadcaster = nullptr;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModMixer)
};

#pragma once

#include "modulation/EnvFollMod.h"
#include "modulation_ui/AutoModUI.h"
#include "ui/VM_Slider.h"

/** The envelope follower's editor: the decibel window "Range" over the input's peak level, a
    scrolling history of the follower's output and held level, and six knobs. The panel sets the
    size. */
class EnvFollModUI : public AutoModUI
{
public:
    /** The scrolling history: each paint moves the image 2 pixels left and draws the newest two
        short segments, so its cost does not depend on its width. */
    class HistGraph : public ColorShiftingComponent, public SyncRepaintProxy
    {
    public:
        explicit HistGraph (EnvFollMod* mod);

        void paint (juce::Graphics& g) override;
        void resized() override;

        juce::Image image{juce::Image::ARGB, 100, 50, true};
        EnvFollMod* mod;
        float lastOutput = 0.0f;
        float lastHeld = 0.0f;
    };

    /** The two-thumb window from envRange_min to envRange_max, -60 to 0 dB, over a bar of the
        input's peak. Thumbs that meet give a window of 1 dB. */
    class RangeTrigger : public juce::Slider, public juce::Timer
    {
    public:
        explicit RangeTrigger (EnvFollMod* mod);
        ~RangeTrigger() override;

        void paint (juce::Graphics& g) override;
        void timerCallback() override { repaint(); }
        void valueChanged() override;

        EnvFollMod* mod;
        /** Set while the user drags a thumb: only then does a value change reach the modulator. */
        bool userDragging = false;
    };

    explicit EnvFollModUI (EnvFollMod* mod);
    ~EnvFollModUI() override;

    void enablementChanged() override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    EnvFollMod* follower;
    VM_Slider attackSlider, releaseSlider, attackSlopeSlider, releaseSlopeSlider, syncSlider, holdSlider;
    HistGraph history;
    RangeTrigger range;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};

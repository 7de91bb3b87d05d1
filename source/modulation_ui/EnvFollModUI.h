#pragma once

#include "modulation/EnvFollMod.h"
#include "modulation_ui/AutoModUI.h"
#include "ui/RefreshClock.h"
#include "ui/VM_Slider.h"

/** The envelope follower's editor: the decibel window "Range" over the input's peak level, a
    scrolling history of the follower's output and held level, and six knobs. The panel sets the
    size. */
class EnvFollModUI : public AutoModUI
{
public:
    /** The scrolling history: each paint moves the image 2 pixels left and draws the newest two
        short segments, so its cost does not depend on its width. It is looked at 30 times a second
        and repaints while the follower's values move, and after they stop only until the last
        change has scrolled out of sight: a history of one level drawn again is the same picture. */
    class HistGraph : public ColorShiftingComponent
    {
    public:
        explicit HistGraph (EnvFollMod* mod);

        void paint (juce::Graphics& g) override;
        void resized() override;

        juce::Image image{juce::Image::ARGB, 100, 50, true};
        EnvFollMod* mod;
        float lastOutput = 0.0f;
        float lastHeld = 0.0f;
        WatchedView watch;

    private:
        /** Paints since the values drawn last changed, up to the number that scrolls the whole width. */
        int steadyPaints = 0;
    };

    /** The two-thumb window from envRange_min to envRange_max, -60 to 0 dB, over a bar of the
        input's peak, which it looks at 20 times a second and repaints for when it moved. Thumbs
        that meet give a window of 1 dB. */
    class RangeTrigger : public juce::Slider
    {
    public:
        explicit RangeTrigger (EnvFollMod* mod);
        ~RangeTrigger() override;

        void paint (juce::Graphics& g) override;
        void valueChanged() override;

        EnvFollMod* mod;
        /** Set while the user drags a thumb: only then does a value change reach the modulator. */
        bool userDragging = false;
        /** The peak and the window, looked at 20 times a second: a repaint only when one moved. */
        WatchedView watch;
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

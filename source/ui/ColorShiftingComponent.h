#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "ui/Style.h"

#include <memory>

class ScreenPlacement;

/** The base of nearly every panel and widget: it takes its parent's palette (the custom colour ids
    10000 to 10034 of the StyleSheet), a step more saturated and darker, so that nested panels
    darken by depth. The palette is taken again at the start of each paint (refreshColors) when the
    parent's shifted base colour 10021 differs from this component's, so a palette change anywhere
    reaches every panel at its next paint at the cost of one comparison when nothing changed.

    Message thread only. */
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    /** Re-derives the palette from the parent; subclasses call it first in paint. */
    void refreshColors();
    /** Sets the colours of the framework's standard widgets from the parent's. */
    void refreshCompColors();
    void setBaseColorShift (float baseHueShift, float saturationFactor);
    /** c rotated in hue by (hueShift + hueOffset) * amount, saturation times saturationFactor * amount,
        brightness times brightnessFactor. */
    juce::Colour shiftColor (juce::Colour c, float hueOffset, float amount) const;
    void copyPalette (StyleSheet::ColorPalette palette);
    /** 0.15 times the distance of the component's centre from its monitor's centre, over the monitor's
        width. The placement is read from the desktop only after the component or a parent moved. */
    float getPositionalHueShift();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The shifted form S(c) of a colour with this component's factors. */
    juce::Colour shifted (juce::Colour c) const;

    float hueShift = 0.01f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;
    float baseHueShift = 0.02f;

    /** The custom ids a refresh copies, in the order it sets them. */
    static constexpr int shiftedIds[] = {10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032};

private:
    /** Made at the first getPositionalHueShift. */
    std::unique_ptr<ScreenPlacement> placement;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

/** A ColorShiftingComponent repainted from the display's vertical blank, at most maxFps times a
    second, only while enabled and while graph painting is on for the whole process. Meters, scopes
    and graphs derive from it; paint reads and clears frameDue to know whether a new frame is due or
    only the last one is to be drawn again. */
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** The vertical-blank callback. The time stamp is not used: JUCE 7 gives none, and the
        high-resolution clock is read instead. */
    void vb_update (double timestampSeconds);

    double lastRepaintTime = 0.0;
    float maxFps = 40.0f;
    bool frameDue = true;
    juce::SharedResourcePointer<MySharedData> sharedData;

    /** Seconds on the clock vb_update reads; tests replace it to drive the callback at a display rate. */
    std::function<double()> clock;

protected:
    /** Whether a repaint would show anything new; a view at rest (a silent meter, a scope without
        new samples) answers false and is skipped. */
    virtual bool hasFrameToShow() const { return true; }

private:
    std::unique_ptr<juce::VBlankAttachment> vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

/** The same throttled repaint for a component with another base: the component holds one as a
    member and names itself as the target. */
class SyncRepaintProxy
{
public:
    explicit SyncRepaintProxy (juce::Component* target);
    ~SyncRepaintProxy();

    void vb_update (double timestampSeconds);

    double lastRepaintTime = 0.0;
    juce::Component* target;
    float maxFps = 40.0f;
    juce::SharedResourcePointer<MySharedData> sharedData;

private:
    std::unique_ptr<juce::VBlankAttachment> vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintProxy)
};

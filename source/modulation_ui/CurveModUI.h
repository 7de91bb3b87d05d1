#pragma once

#include "modulation/CurveMod.h"
#include "modulation_ui/AutoModUI.h"
#include "modulation_ui/CurveEditor.h"
#include "shared/MessageThreadPoller.h"
#include "ui/VM_Slider.h"

/** The curve modulator's editor: the curve over the top 70 % and the "Rate", "Depth" and
    "Loop Mode" knobs below. The play line repaints only when the play position moved. */
class CurveModUI : public AutoModUI
{
public:
    explicit CurveModUI (CurveMod* mod);
    ~CurveModUI() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    /** The periodic look, on the process's poller. */
    void timerCallback();

    CurveMod* curveMod;
    CurveEditor curveEditor;
    VM_Slider rateSlider, depthSlider, loopModeSlider;

private:
    float lastMarker = -1.0f;

    PolledTimer ticker{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};

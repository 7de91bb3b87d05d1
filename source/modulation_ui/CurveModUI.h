#pragma once

#include "modulation_ui/CurveEditor.h"
#include "modulation_ui/ModParamControls.h"

class AutoMod;
class CurveMod;

/** Editor of a curve modulator: the curve, knobs for "Rate", "Depth" and "Loop Mode", repainted by a timer. */
class CurveModUI : public juce::Component, private juce::Timer
{
public:
    explicit CurveModUI (CurveMod* mod);
    ~CurveModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    CurveEditor& getCurveEditor() { return curveEditor; }

private:
    void timerCallback() override;

    juce::ReferenceCountedObjectPtr<AutoMod> keepAlive;
    CurveEditor curveEditor;
    ModParamKnob rate, depth, loopMode;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};

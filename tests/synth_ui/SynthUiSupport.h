#pragma once

#include "synth/SynthTestSupport.h"
#include "ui/UiTestSupport.h"

#include "editor/QuintaraSynthUI.h"
#include "editor/Screen.h"

namespace synthui
{
using namespace uitest;
using synthtest::makeSynth;

/** The synthesizer's editor on a fresh synthesizer, its slide-ins finished. */
struct SynthEditorTest : public UiTest
{
    SynthEditorTest()
        : synth (makeSynth())
        , editor (std::make_unique<QuintaraSynthUI> (synth.get()))
    {
        settle();
    }
    ~SynthEditorTest() override
    {
        editor.reset();
        Screen::closeAll();
    }

    static void settle()
    {
        pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    }

    void click (int viewButton)
    {
        editor->getViewButton (viewButton)->triggerClick();
        pumpUntil ([] { return false; }, 30);
        settle();
    }

    bool toggle (int viewButton) const { return editor->getViewButton (viewButton)->getToggleState(); }

    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<QuintaraSynthUI> editor;
};
} // namespace synthui

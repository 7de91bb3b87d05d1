#pragma once

#include "synth/SynthTestSupport.h"
#include "ui/UiTestSupport.h"

#include "editor/QuintaraSynthUI.h"
#include "editor/Screen.h"

namespace synthui
{
using namespace uitest;
using synthtest::makeSynth;

/** The first knob of a parameter that the view shows (at least 30 pixels square), found as a user
    sees it; null when none shows. */
inline VM_Slider* findShownKnob (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* s = dynamic_cast<VM_Slider*> (child); s != nullptr && s->isShowing() && s->getWidth() >= 30
                                                         && s->getHeight() >= 30 && s->getMidiParam() != nullptr)
            return s;
        if (auto* found = findShownKnob (*child))
            return found;
    }
    return nullptr;
}

/** A pointer event at a point of target, handed to its window's peer as the window system hands it
    over (pressed while mods holds a button). */
inline void pointerThroughWindow (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    auto* window = target.getTopLevelComponent();
    if (auto* peer = window->getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                window->getLocalPoint (&target, at).toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
}

/** A press and release of the left button at the centre of target, through its window. */
inline void clickThroughWindow (juce::Component& target)
{
    const auto centre = target.getLocalBounds().getCentre();
    pointerThroughWindow (target, centre, {});
    pointerThroughWindow (target, centre, juce::ModifierKeys::leftButtonModifier);
    pointerThroughWindow (target, centre, {});
}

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
/** True when two pictures have the same size and every pixel alike. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace synthui

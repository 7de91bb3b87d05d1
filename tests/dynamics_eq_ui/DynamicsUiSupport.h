#pragma once

// Fixtures of the dynamics and equaliser editor tests: effects made by the factory and prepared, the process's style
// sheet, a transport that plays, and a display clock that drives the vertical-blank repaint by hand.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dynamics_eq/DynamicsTestSupport.h"
#include "shared/MySharedData.h"
#include "support/MessagePump.h"
#include "support/UiTestHelpers.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/Style.h"
#include "ui/UiTestSupport.h"

namespace quintara::test
{
/** A host position that plays (or stands) at 120 beats per minute. */
struct TransportStub : public juce::AudioPlayHead
{
    explicit TransportStub (bool isPlaying)
        : playing (isPlaying)
    {
    }
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        info.setPpqPosition (0.0);
        info.setTimeInSamples (0);
        return info;
    }
    bool playing;
};

/** A processor's transport (its instance's play head) plays for the scope of the object. */
struct PlayingTransport
{
    explicit PlayingTransport (InternalPlugin& p)
        : processor (p)
    {
        set (processor, true);
    }
    ~PlayingTransport() { set (processor, false); }
    static void set (InternalPlugin& p, bool playing)
    {
        TransportStub stub (playing);
        p.getInstancePlayHead().updateFromDAW (&stub);
    }
    InternalPlugin& processor;
};

/** Every editor test runs with the process's style sheet as the default look-and-feel. */
struct DynamicsUiTest : public ::testing::Test
{
    DynamicsUiTest()
    {
        MySharedData::refreshStyleSheet();
    }
    juce::SharedResourcePointer<MySharedData> shared;
};

/** Puts a component on the desktop for the test's scope: views that draw only while showing need a native window. */
using OnDesktop = uitest::ShownOnDesktop;

/** Drives a view's vertical-blank callback at a display rate of 60 Hz for a number of frames and counts the
    repaints it asks for. */
inline int countRepaints (SyncRepaintComponent& view, int frames)
{
    // One display clock for the whole process, ahead of the real one (a view on the desktop also gets real
    // vertical blanks while messages are pumped): it never runs backwards.
    static double now = 0.0;
    now = juce::jmax (now, juce::Time::getMillisecondCounterHiRes() / 1000.0 + 1000.0);
    view.clock = [] { return now; };
    int repaints = 0;
    for (int f = 0; f < frames; ++f)
    {
        now += 1.0 / 60.0;
        view.frameDue = false;
        view.vb_update (now);
        if (view.frameDue)
        {
            ++repaints;
            // The frame is painted as the screen would, which consumes what it showed.
            view.createComponentSnapshot (view.getLocalBounds());
        }
    }
    view.clock = nullptr;
    return repaints;
}

/** A stereo sine of amplitude a at 48 kHz. */
/** Pixels that differ between two pictures of the same size (-1 for different sizes). */
inline int countDifferingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

inline juce::AudioBuffer<float> sine (float frequency, float a, int length)
{
    return makeSine (2, length, frequency, 48000.0, a);
}

/** RMS of channel 0 over the last n samples, in dB. */
inline float tailDb (const juce::AudioBuffer<float>& b, int n)
{
    const auto rms = b.getRMSLevel (0, b.getNumSamples() - n, n);
    return rms > 0.0f ? 20.0f * std::log10 (rms) : -200.0f;
}

/** Clicks a button as a user does and waits for the click to arrive. */
inline void click (juce::Button& b)
{
    b.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace quintara::test

#include <gtest/gtest.h>

#include "modulation/ADSRMod.h"
#include "modulation/Curve.h"
#include "modulation/EnvFollMod.h"
#include "modulation_ui/ADSR_UI.h"
#include "modulation_ui/ADSRModUI.h"
#include "modulation_ui/AutoModLayout.h"
#include "modulation_ui/CurveEditor.h"
#include "modulation_ui/EnvFollModUI.h"
#include "modulation_ui/ModMixer.h"
#include "modulation_ui/ModToolbar.h"
#include "support/UiTestHelpers.h"
#include "ui/RefreshClock.h"

#include <functional>
#include <memory>

namespace
{
/** Ticks of the process's refresh clock at a display's rate: how many asked the view for a frame. */
int framesOver (SyncRepaintComponent& view, double& now, int ticks)
{
    int frames = 0;
    for (int i = 0; i < ticks; ++i)
    {
        now += 1.0 / 60.0;
        view.frameDue = false;
        RefreshClock::getInstance().tickNow();
        frames += view.frameDue ? 1 : 0;
    }
    return frames;
}

struct ViewAtRest
{
    const char* name;
    /** Makes the view (owning what it shows) and a change of what it draws. */
    std::function<std::unique_ptr<SyncRepaintComponent> (std::function<void()>& change)> make;
};
} // namespace

// The modulator views poll what they draw on the refresh clock: left alone they repaint once, and
// again only for a change; every repaint of a view behind the editor's scope costs a repaint of the
// window's layers under it.
TEST (ModulatorViews, AViewShownTheSameValuesRepaintsOnceAndAgainOnlyWhenTheyChange)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    Curve curve;
    const ViewAtRest cases[] = {
        {"envelope graph",
         [&] (std::function<void()>& change)
         {
             change = [&] { envelope->sustainParam.setValue (0.3f); };
             return std::make_unique<ADSR_GenGraph> (envelope.get());
         }},
        {"curve editor",
         [&] (std::function<void()>& change)
         {
             change = [&] { curve.getValueAt (0.4f, true); };
             return std::make_unique<CurveEditor> (&curve);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::function<void()> change;
        auto view = c.make (change);
        view->setSize (200, 100);
        view->setVisible (true);
        view->addToDesktop (0);
        double now = 10.0;
        view->clock = [&now] { return now; };

        EXPECT_EQ (framesOver (*view, now, 60), 1) << "the first look draws once";
        EXPECT_EQ (framesOver (*view, now, 60), 0) << "nothing changed";
        change();
        EXPECT_EQ (framesOver (*view, now, 60), 1) << "one change, one frame";
        EXPECT_EQ (framesOver (*view, now, 60), 0);

        view->setVisible (false);
        change();
        EXPECT_EQ (framesOver (*view, now, 60), 0) << "hidden";
        view->removeFromDesktop();
    }
}

// With a chord held the envelopes sit in their sustain while their time runs on, and the level
// under "Hit" moves a little at every look: neither changes what is shown, and each repainted
// 30 times a second before (through the editor's scope behind them, for the meter).
TEST (ModulatorViews, AnEnvelopeInItsSustainAndAHitMeterRestUntilTheirPictureChanges)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    envelope->currentState = state;
    ADSR_GenGraph graph (envelope.get());
    graph.setSize (200, 100);
    graph.setVisible (true);
    graph.addToDesktop (0);
    double now = 10.0;
    graph.clock = [&now] { return now; };

    state->envStage = 1;
    envelope->showState (*state);
    EXPECT_EQ (framesOver (graph, now, 10), 1);
    state->envTime = 0.01f;
    envelope->showState (*state);
    EXPECT_EQ (framesOver (graph, now, 10), 1) << "the attack's dot moves";
    state->envStage = 3;
    envelope->showState (*state);
    EXPECT_EQ (framesOver (graph, now, 10), 1) << "into the sustain";
    int frames = 0;
    for (int i = 0; i < 30; ++i)
    {
        state->envTime += 1.0f / 60.0f;
        envelope->showState (*state);
        frames += framesOver (graph, now, 1);
    }
    EXPECT_EQ (frames, 0) << "held in the sustain";
    state->envStage = 4;
    envelope->showState (*state);
    EXPECT_EQ (framesOver (graph, now, 10), 1) << "released";
    graph.removeFromDesktop();

    ADSRModUI::TriggerLevel meter (envelope.get());
    meter.setSize (20, 120);
    envelope->lastInputLevel = 0.5f;
    meter.watch.lookNow();
    EXPECT_FALSE (meter.watch.lookNow());
    envelope->lastInputLevel = 0.5f * 1.001f;
    EXPECT_FALSE (meter.watch.lookNow()) << "a level within the same pixel";
    envelope->lastInputLevel = 0.25f;
    EXPECT_TRUE (meter.watch.lookNow()) << "the bar moved";

    // Filled all over: its repaint must not paint the scope and panels behind it.
    meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_TRUE (meter.isOpaque());
}

// The modulator faces of the toolbar and the Mods panel, the mixer's depth sliders and the
// follower's meters look at what they show on the refresh clock: the same face twice repaints once,
// a change of it repaints again. Each of them repainted 30 times a second before, changed or not.
TEST (ModulatorViews, FacesSlidersAndMetersRepaintOnlyForAChange)
{
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    ModToolbar::ModSelector toolbarFace (envelope.get());
    AutoModLayout::ModSelector panelFace (envelope.get());
    ModSlider depth (envelope.get());
    EnvFollModUI::RangeTrigger range (follower.get());

    struct Case
    {
        const char* name;
        WatchedView& watch;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"toolbar face switched off", toolbarFace.watch, [&] { envelope->enabled = ! envelope->enabled.load(); }},
        {"panel face focused", panelFace.watch, [&] { panelFace.setToggleState (! panelFace.getToggleState(), juce::dontSendNotification); }},
        {"depth slider recoloured", depth.watch, [&] { envelope->colour = envelope->colour.withRotatedHue (0.25f); }},
        {"follower range moved", range.watch, [&] { range.setMinValue (range.getMinValue() > -50.0 ? -55.0 : -45.0, juce::dontSendNotification); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.watch.lookNow();
        EXPECT_FALSE (c.watch.lookNow()) << "the same face again: no repaint";
        c.change();
        EXPECT_TRUE (c.watch.lookNow()) << "a change repaints";
        EXPECT_FALSE (c.watch.lookNow());
    }
}

// The follower's history scrolls two pixels a paint: once its values stop moving it repaints only
// until the last change has scrolled out of sight, then rests.
TEST (ModulatorViews, TheFollowerHistoryRestsOnceALevelHasScrolledAcross)
{
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    EnvFollModUI::HistGraph history (follower.get());
    history.setSize (120, 40);

    int repaints = 0;
    for (int look = 0; look < 200; ++look)
        if (history.watch.lookNow())
        {
            ++repaints;
            history.createComponentSnapshot (history.getLocalBounds());
        }
    EXPECT_GE (repaints, history.getWidth() / 2) << "the level drawn across the whole width first";
    EXPECT_LE (repaints, history.getWidth() / 2 + 3);

    const auto rested = history.createComponentSnapshot (history.getLocalBounds());
    history.createComponentSnapshot (history.getLocalBounds());
    EXPECT_FALSE (history.watch.lookNow()) << "at rest the picture no longer changes";
    const auto again = history.createComponentSnapshot (history.getLocalBounds());
    for (int y = 0; y < again.getHeight(); ++y)
        for (int x = 0; x < again.getWidth(); ++x)
            ASSERT_EQ (again.getPixelAt (x, y), rested.getPixelAt (x, y)) << "a paint at rest draws the same picture";
}

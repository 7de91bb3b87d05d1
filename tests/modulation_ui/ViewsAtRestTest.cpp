#include <gtest/gtest.h>

#include "modulation/ADSRMod.h"
#include "modulation/Curve.h"
#include "modulation_ui/ADSR_UI.h"
#include "modulation_ui/CurveEditor.h"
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

#include "ParameterControlsSupport.h"

#include "ui/BufferedImage.h"
#include "ui/RefreshClock.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"
#include "ui/XYControl.h"

#include <thread>

using namespace uitest;

namespace
{
/** A control that counts the times it draws itself (a buffered one draws only after a repaint of its own). */
template <typename Base>
struct Counted : Base
{
    using Base::Base;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        Base::paint (g);
    }
    int paints = 0;
};

/** A value set as a host sets it while it plays: on a thread of its own, which tells no control. */
void setFromHostThread (MidiParam& p, float normalised)
{
    std::thread host ([&] { p.setValueNotifyingHost (normalised); });
    host.join();
}

/** What the window shows once the refresh clock looked and the window drew what was asked of it. */
void tickAndDraw (juce::Component& window)
{
    for (int i = 0; i < 2; ++i)
        RefreshClock::getInstance().tickNow();
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
    // The window draws what was asked on its own repaint timer.
    pumpUntil ([] { return false; }, 80);
}

template <typename C>
int paintsOf (juce::Component& c)
{
    return dynamic_cast<Counted<C>&> (c).paints;
}

template <typename C>
void resetPaints (juce::Component& c)
{
    dynamic_cast<Counted<C>&> (c).paints = 0;
}
} // namespace

// Every kind of control bound to a parameter follows a value the host sets on its own thread, within a tick
// or two of the refresh clock, and repaints nothing else: the one beside it, whose value stayed, draws nothing.
TEST_F (ParameterControls, EveryBoundControlFollowsAHostSetValueAndOnlyItRepaints)
{
    struct Kind
    {
        const char* name;
        std::function<juce::Component* (MidiParam&)> make;
        std::function<int (juce::Component&)> paints;
        std::function<void (juce::Component&)> reset;
        bool isSwitch;
    };
    const Kind kinds[] = {
        {"knob", [] (MidiParam& p) -> juce::Component* { return new Counted<VM_Slider> (&p); }, paintsOf<VM_Slider>,
         resetPaints<VM_Slider>, false},
        {"bar",
         [] (MidiParam& p) -> juce::Component*
         {
             auto* s = new Counted<VM_Slider> (&p);
             s->style = juce::Slider::LinearVertical;
             return s;
         },
         paintsOf<VM_Slider>, resetPaints<VM_Slider>, false},
        {"button", [] (MidiParam& p) -> juce::Component* { return new Counted<VM_Button> (&p); }, paintsOf<VM_Button>,
         resetPaints<VM_Button>, true},
        {"xy pad",
         [] (MidiParam& p) -> juce::Component*
         {
             auto* pad = new Counted<XY>();
             pad->linkXY (&p, &p);
             return pad;
         },
         paintsOf<XY>, resetPaints<XY>, false},
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        auto add = [&] (const char* what)
        {
            const auto name = juce::String (kind.name) + what;
            return kind.isSwitch ? addSwitch (name) : addParam (name);
        };
        auto* moved = add (" moved");
        auto* still = add (" still");

        Backdrop window;
        window.setSize (220, 120);
        // The window takes no mouse: the test programs share one display, where others move the pointer
        // (a knob put back where its drag began) and open windows over and under it, and a control the
        // pointer enters or leaves rightly repaints for its hover.
        window.setInterceptsMouseClicks (false, false);
        std::unique_ptr<juce::Component> a (kind.make (*moved)), b (kind.make (*still));
        window.addAndMakeVisible (*a);
        window.addAndMakeVisible (*b);
        a->setBounds (20, 20, 70, 80);
        b->setBounds (120, 20, 70, 80);
        // Drawn through an image, as a knob is: a control then draws after a repaint of its own (or of what it
        // holds), never because the window system uncovers it, as windows of the other test programs on the
        // shared display open and close over this one.
        BufferedImage::bufferComponent (*a);
        BufferedImage::bufferComponent (*b);
        ShownOnDesktop shown (window);
        // Settled: the window's first paints (and an expose the window system sends when it maps it) are done
        // when three looks in a row draw nothing.
        for (int quiet = 0, round = 0; quiet < 3 && round < 40; ++round)
        {
            kind.reset (*a);
            kind.reset (*b);
            tickAndDraw (window);
            quiet = kind.paints (*a) + kind.paints (*b) == 0 ? quiet + 1 : 0;
        }
        const auto before = render (window);
        kind.reset (*a);
        kind.reset (*b);

        setFromHostThread (*moved, 1.0f);
        ASSERT_EQ (moved->getValue(), 1.0f);
        tickAndDraw (window);

        EXPECT_GE (kind.paints (*a), 1) << "the control on the value the host set draws it";
        EXPECT_EQ (kind.paints (*b), 0) << "the control whose value stayed is not repainted";
        const auto after = render (window);
        // The window as the screen gets it (each control from what it last drew) shows the new value.
        bool changed = false;
        for (int y = a->getY(); y < a->getBottom() && !changed; ++y)
            for (int x = a->getX(); x < a->getRight() && !changed; ++x)
                changed = before.getPixelAt (x, y) != after.getPixelAt (x, y);
        EXPECT_TRUE (changed) << "the window still shows the old value";
        saveSnapshot (window, juce::String ("HostSetValue_") + juce::String (kind.name).replace (" ", "_"));

        // Nothing moves: nothing draws.
        kind.reset (*a);
        tickAndDraw (window);
        tickAndDraw (window);
        EXPECT_EQ (kind.paints (*a), 0);
        window.removeAllChildren();
    }
}

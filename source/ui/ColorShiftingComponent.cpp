/*
 * Derives each panel's colours from its parent's by a small shift of hue, saturation and
 * brightness, and repaints animated views at a capped rate. Colours flow down the component tree:
 * a refresh reads the parent's current colours, stores the shifted ones on the component, and its
 * children shift those in turn. Repaints start from one process-wide list of views and proxies,
 * which a refresh clock visits with a time stamp on each tick. Constructors enter an object in
 * that list and destructors take it out, since the list holds plain pointers. Each visited object
 * then decides for itself whether its frame interval has passed.
 */
#include "ui/ColorShiftingComponent.h"

#include "ui/RefreshClock.h"
#include "ui/ScreenPlacement.h"

namespace
{
double hiResSeconds()
{
    return RefreshClock::now();
}

bool graphPaintingAllowed (const MySharedData& shared, const juce::Component* c)
{
    // Relaxed order is enough because the flag is read alone and no other data depends on it. A
    // null component counts as not allowed, so callers may use the pointer once this returns true.
    // JUCE's isEnabled also answers false when a parent is disabled.
    return !shared.noGraphPainting.load (std::memory_order_relaxed) && c != nullptr && c->isEnabled();
}

// A maxFps of zero or below stops repainting and keeps the division from being reached. Frames
// fall on ticks, so the real rate can be lower than maxFps: at 40 the interval is 25 ms, and on 60
// Hz ticks 16.7 ms is too early but 33.3 ms passes, giving 30 frames a second.
bool frameIntervalPassed (double now, double last, float maxFps)
{
    // The interval is taken in single precision and widened, as the repaint rate is given.
    return maxFps > 0.0f && now - last >= (double) (1.0f / maxFps);
}

/** Every live throttled view and proxy, visited by the one refresh clock of the process. A view that
    is hidden, or whose window is not on the desktop, is passed over without a question to the
    window system, so it costs nothing while it cannot be seen. */
class ThrottledViews : public RefreshClock::Client
{
public:
    void add (SyncRepaintComponent* v)
    {
        views.addIfNotAlreadyThere (v);
        startRefreshing();
    }
    void add (SyncRepaintProxy* p)
    {
        proxies.addIfNotAlreadyThere (p);
        startRefreshing();
    }
    void remove (SyncRepaintComponent* v)
    {
        views.removeFirstMatchingValue (v);
        stopWhenEmpty();
    }
    void remove (SyncRepaintProxy* p)
    {
        proxies.removeFirstMatchingValue (p);
        stopWhenEmpty();
    }

    void refreshTick (double now) override
    {
        // A repaint only marks an area: no view goes away while this visit runs.
        for (auto* v : views)
            if (RefreshClock::isOnDisplay (*v))
                v->vb_update (now);
        // The target is a public pointer that may be null, and isOnDisplay needs a reference, so
        // the null test has to come first.
        for (auto* p : proxies)
            if (p->target != nullptr && RefreshClock::isOnDisplay (*p->target))
                p->vb_update (now);
    }

    static ThrottledViews& get()
    {
        static ThrottledViews instance;
        return instance;
    }

private:
    // The clock is shared by both lists, so it is given up only when neither holds an entry.
    void stopWhenEmpty()
    {
        if (views.isEmpty() && proxies.isEmpty())
            stopRefreshing();
    }

    juce::Array<SyncRepaintComponent*> views;
    juce::Array<SyncRepaintProxy*> proxies;
};
} // namespace

//==================================================================================================
ColorShiftingComponent::ColorShiftingComponent() = default;
ColorShiftingComponent::~ColorShiftingComponent() = default;

juce::Colour ColorShiftingComponent::shifted (juce::Colour c) const
{
    // The factors compound with nesting: at the default brightness factor of 0.95, a panel two
    // levels down has 0.95 * 0.95 = 0.9025 of the brightness.
    return c.withRotatedHue (hueShift).withMultipliedSaturation (saturationFactor).withMultipliedBrightness (brightnessFactor);
}

void ColorShiftingComponent::refreshColors()
{
    // Cleared before the comparison below, which calls shifted and must use the same hue shift as
    // the colours stored afterwards.
    hueShift = 0.0f;
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // The common case, once per paint: one look-up on each side and one shifted colour.
    if (shifted (parent->findColour (StyleSheet::baseColourId, false)) == findColour (StyleSheet::baseColourId, false))
        return;

    // Includes the base colour, so the comparison above matches at the next paint and returns
    // early.
    for (auto id : shiftedIds)
        setColour (id, shifted (parent->findColour (id, false)));

    refreshCompColors();
}

void ColorShiftingComponent::refreshCompColors()
{
    // Without a parent (a palette copied onto a free-standing panel) the component's own colours serve.
    const juce::Component& source = getParentComponent() != nullptr ? *getParentComponent() : *this;
    auto s = [this, &source] (int id) { return shifted (source.findColour (id, false)); };

    // Read once and reused below. When the component is its own source, reading the text colour
    // again after it is set would shift it twice.
    const auto a = s (StyleSheet::textColourId);
    const auto b = s (StyleSheet::secondaryTextColourId);

    setColour (StyleSheet::textColourId, a);
    setColour (StyleSheet::secondaryTextColourId, b);
    setColour (juce::ComboBox::outlineColourId, s (juce::ComboBox::outlineColourId));
    setColour (juce::ComboBox::textColourId, a);
    setColour (juce::ListBox::backgroundColourId, s (juce::ListBox::backgroundColourId));
    setColour (juce::ListBox::outlineColourId, s (juce::ListBox::outlineColourId));
    setColour (juce::ListBox::textColourId, a);
    for (auto id : {juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
                    juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId})
        setColour (id, s (id));
    setColour (juce::Slider::textBoxTextColourId, a);
    for (auto id : {juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId,
                    juce::Slider::textBoxOutlineColourId})
        setColour (id, s (id));
    setColour (juce::TextEditor::backgroundColourId, s (StyleSheet::backgroundColourId));
    setColour (juce::TextEditor::textColourId, a);
    setColour (juce::TextEditor::highlightColourId, a.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, b);
    setColour (juce::TextEditor::focusedOutlineColourId, s (StyleSheet::edgeColourId));
    setColour (juce::TextEditor::outlineColourId, s (StyleSheet::controlColourId));
    setColour (juce::Label::backgroundColourId, s (StyleSheet::backgroundColourId));
    setColour (juce::Label::textColourId, a);
    setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
}

void ColorShiftingComponent::setBaseColorShift (float newBaseHueShift, float newSaturationFactor)
{
    baseHueShift = newBaseHueShift;
    saturationFactor = newSaturationFactor;
}

juce::Colour ColorShiftingComponent::shiftColor (juce::Colour c, float hueOffset, float amount) const
{
    // The amount scales hue and saturation but not brightness. With hueShift 0, an offset of 0.1
    // and an amount of 0.5, hue turns by 0.05 and saturation is multiplied by 1.01 * 0.5 = 0.505;
    // an amount of 0 gives a grey.
    return c.withRotatedHue ((hueShift + hueOffset) * amount)
        .withMultipliedSaturation (saturationFactor * amount)
        .withMultipliedBrightness (brightnessFactor);
}

void ColorShiftingComponent::copyPalette (StyleSheet::ColorPalette p)
{
    setColour (StyleSheet::baseColourId, p.p1);
    setColour (StyleSheet::surfaceColourId, p.p4);
    setColour (StyleSheet::controlColourId, p.p5);
    setColour (StyleSheet::backgroundColourId, p.p2);
    setColour (StyleSheet::edgeColourId, p.p6);
    setColour (StyleSheet::darkBackgroundColourId, p.p3);
    // Relies on the five text colour ids being consecutive from textColourId.
    const juce::Colour texts[] = {p.p8, p.p9, p.p10, p.p11, p.p12};
    for (int i = 0; i < 5; ++i)
        setColour (StyleSheet::textColourId + i, texts[i]);
    // Comes last because, without a parent, the widget colours are derived from the ones just set.
    refreshCompColors();
}

float ColorShiftingComponent::getPositionalHueShift()
{
    if (placement == nullptr)
        placement = std::make_unique<ScreenPlacement> (*this);
    const auto bounds = placement->getScreenBounds();
    const auto monitor = placement->getMonitorArea();
    // Guards the division by the width below.
    if (monitor.getWidth() <= 0)
        return 0.0f;
    const juce::Point<int> centre (bounds.getX() + bounds.getWidth() / 2, bounds.getY() + bounds.getHeight() / 2);
    const juce::Point<int> monitorCentre (monitor.getX() + monitor.getWidth() / 2, monitor.getY() + monitor.getHeight() / 2);
    const auto distance = centre.toFloat().getDistanceFrom (monitorCentre.toFloat());
    // On a 1920 pixel wide monitor, a centre 960 pixels from the middle gives 0.15 * 960 / 1920 =
    // 0.075.
    return (float) (0.15 * (double) distance / (double) monitor.getWidth());
}

void ColorShiftingComponent::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void ColorShiftingComponent::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

//==================================================================================================
SyncRepaintComponent::SyncRepaintComponent()
{
    ThrottledViews::get().add (this);
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    ThrottledViews::get().remove (this);
}

void SyncRepaintComponent::vb_update (double)
{
    if (!graphPaintingAllowed (*sharedData, this))
        return;

    const auto now = clock ? clock() : hiResSeconds();
    // The interval first: a view that keeps what it last drew when asked must be asked only for a
    // frame that is then painted.
    if (frameIntervalPassed (now, lastRepaintTime, maxFps) && hasFrameToShow())
    {
        // Set to the present time rather than advanced by one interval, so a late frame is not
        // followed by extra ones to catch up.
        lastRepaintTime = now;
        frameDue = true;
        repaint();
        RefreshClock::getInstance().keepAwake();
    }
}

//==================================================================================================
SyncRepaintProxy::SyncRepaintProxy (juce::Component* targetToRepaint)
    : target (targetToRepaint)
{
    // A proxy without a target is never listed; removing it in the destructor then finds no entry.
    if (target != nullptr)
        ThrottledViews::get().add (this);
}

SyncRepaintProxy::~SyncRepaintProxy()
{
    ThrottledViews::get().remove (this);
}

void SyncRepaintProxy::vb_update (double timestampSeconds)
{
    if (!graphPaintingAllowed (*sharedData, target))
        return;

    // Unlike SyncRepaintComponent, this uses the tick's own time and does not ask whether there is
    // anything new to show, so an enabled target on display is repainted at every interval.
    if (frameIntervalPassed (timestampSeconds, lastRepaintTime, maxFps))
    {
        target->repaint();
        lastRepaintTime = timestampSeconds;
    }
}

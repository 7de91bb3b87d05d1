/*
 * Draws a parameter knob, fader, bar or button with its caption and turns mouse, menu and typed
 * input into parameter changes. Input handlers write through the bound parameter; its change
 * messages lead back to refreshUI, while a process-wide list polled by the refresh clock catches
 * modulation and host edits. Painting picks a shape from style and proportions. A rotary knob
 * takes recoloured SVG layers from a shared cache, renders them into its own images when they are
 * marked dirty, and turns those images to the value. The parameter must be bound before the knob
 * joins the list, and the knob must leave it before it dies.
 */
#include "ui/VM_Slider.h"

#include "host/InternalPlugin.h"

#include <BinaryData.h>

#include <cmath>
#include <map>
#include <vector>

#include "editor/Screen.h"
#include "ui/BufferedImage.h"
#include "ui/MidiLearnerUI.h"
#include "ui/ParameterMenu.h"
#include "ui/RefreshClock.h"
#include "ui/SettingsWindow.h"
#include "ui/DirectDraw.h"

namespace
{
// Angles run clockwise from twelve o'clock. Proportion 0 lies at 225 degrees (lower left), 0.5 at
// 360 (top) and 1 at 495, which is 135 degrees (lower right), so a gap of 90 degrees stays open at
// the bottom.
constexpr float sweepStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float sweep = juce::MathConstants<float>::pi * 1.5f;

// These values index both a knob's layers and the cache's LayerSet, so they must stay 0 to 3
// without gaps.
enum Layer
{
    trackLayer = 0,
    bodyLayer = 1,
    highlightLayer = 2,
    rotatingHighlightLayer = 3
};

// An unknown layer gives an empty text, which LayerCache::get skips, leaving that slot null.
juce::String layerSource (int layer)
{
    switch (layer)
    {
        case trackLayer: return juce::String::fromUTF8 (BinaryData::knob_track_svg, BinaryData::knob_track_svgSize);
        case bodyLayer: return juce::String::fromUTF8 (BinaryData::knob_svg, BinaryData::knob_svgSize);
        case highlightLayer:
            return juce::String::fromUTF8 (BinaryData::knob_highlights_svg, BinaryData::knob_highlights_svgSize);
        case rotatingHighlightLayer:
            return juce::String::fromUTF8 (BinaryData::knob_highlights_rot_svg, BinaryData::knob_highlights_rot_svgSize);
        default: return {};
    }
}

/** The greys of an SVG text tinted with a colour: each grey level becomes the colour at that
    brightness, "white" the colour itself. */
juce::String recolour (juce::String svg, juce::Colour colour)
{
    // The match is case-sensitive and toDisplayString writes upper-case hex, so a grey spelled in
    // lower case is left as it is. With pure red, "#FFFFFF" becomes "#FF0000" in the last step,
    // where level is 1.
    for (int i = 0; i <= 256; ++i)
    {
        const auto level = (float) i / 256.0f;
        svg = svg.replace ("#" + juce::Colours::white.withBrightness (level).toDisplayString (false),
                           "#" + colour.withBrightness (level).toDisplayString (false));
    }
    // Colours given by name escape the hex replacements, so the word is handled on its own.
    return svg.replace ("white", "#" + colour.withBrightness (1.0f).toDisplayString (false));
}

} // namespace

/** Parsed, recoloured layers shared by the knobs of one colour: recolouring costs 257 text
    replacements and a parse per layer, so it is done once per colour and the knobs take copies.
    Lives while any knob does. */
struct VM_Slider::LayerCache
{
    using LayerSet = std::array<std::shared_ptr<const juce::Drawable>, 4>;
    using Key = std::pair<juce::uint32, juce::uint32>;

    // Returns a reference into the map. It stays valid until its entry is evicted by a later call,
    // so callers copy the drawables at once rather than keep the reference. A slot is null where
    // the SVG was empty or could not be parsed.
    const LayerSet& get (juce::Colour colour, juce::Colour background)
    {
        const auto key = std::make_pair (colour.getARGB(), background.getARGB());
        if (auto it = sets.find (key); it != sets.end())
            return it->second;

        constexpr size_t maxColours = 64;
        // The oldest entry goes first, by when it was made and not by when it was last used: a hit
        // above does not reorder. Knobs hold their own copies, so eviction costs them nothing but
        // a new parse at the next colour change.
        if (order.size() >= maxColours)
        {
            sets.erase (order.front());
            order.erase (order.begin());
        }

        LayerSet set;
        for (int layer = 0; layer < 4; ++layer)
        {
            const auto source = layerSource (layer);
            if (source.isEmpty())
                continue;
            if (auto xml = juce::parseXML (recolour (source, colour)))
                if (auto drawable = juce::Drawable::createFromSVG (*xml))
                {
                    // Runs after the text replacement, so it reaches just those fills that are
                    // still pure white then; they take the background's hue at full brightness.
                    drawable->replaceColour (juce::Colours::white, background.withBrightness (1.0f));
                    set[(size_t) layer] = std::shared_ptr<const juce::Drawable> (drawable.release());
                }
        }
        // Both containers must gain and lose a key together, or eviction would erase the wrong
        // entry or none.
        order.push_back (key);
        return sets[key] = std::move (set);
    }

    // Keyed by the exact ARGB of the knob colour and of the background.
    std::map<Key, LayerSet> sets;
    // The keys of sets, oldest first.
    std::vector<Key> order;
};

namespace
{
/** The filled area of a drawable's shapes (their paths without strokes), in its own coordinates:
    the knob track's band, which clips the value arc. */
juce::Path fillOutlineOf (const juce::Drawable& d)
{
    juce::Path outline;
    if (auto* shape = dynamic_cast<const juce::DrawablePath*> (&d))
        outline.addPath (shape->getPath());
    for (auto* child : d.getChildren())
        if (auto* drawable = dynamic_cast<const juce::Drawable*> (child))
            outline.addPath (fillOutlineOf (*drawable));
    // Applied after the children were added, so each child's own transform is followed by its
    // parent's and the nested shapes land in the right place.
    outline.applyTransform (d.getTransform());
    return outline;
}

// The fraction is cut off first, so callers pass rounded values. 8 & 7 is 0 and passes, 6 & 5 is 4
// and fails; zero and negatives fail the first test.
bool isPowerOfTwo (double v)
{
    const auto n = (juce::int64) v;
    return n >= 1 && (n & (n - 1)) == 0;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway (double v) { return std::round (v); }

// The square that holds the ring, 4 pixels from the top and centred sideways. For 60 by 73 the
// side is min(52, 60) = 52 and the left edge 30 - 26 = 4. A tiny component gives a negative side,
// which the painter must reject. Painting and modulationAreaOf share this, so the repainted area
// matches what is drawn.
juce::Rectangle<float> knobSquareOf (int w, int h)
{
    const auto s = (float) juce::jmin (w - 8, h - 13);
    return {(float) (w / 2) - s / 2.0f, 4.0f, s, s};
}
} // namespace

//==============================================================================
NameAndValueLabel::NameAndValueLabel (VM_Slider* s, juce::String name)
    : juce::Label (name, name),
      slider (s),
      caption (name)
{
    setJustificationType (juce::Justification::centred);
    // Clicks pass through to the knob beneath, which handles dragging, menus and the start of
    // typed entry.
    setInterceptsMouseClicks (false, false);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setFont (juce::Font (12.0f));
    setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);
    setName (name);
    setSize (50, 10);
    refreshSliderLink (s);
}

NameAndValueLabel::~NameAndValueLabel()
{
    if (auto* p = watchedParam.get())
        p->removeChangeListener (this);
}

// The caption is kept apart from the label's text because the text alternates between caption and
// value; timerCallback puts the caption back. The text on show is not changed here.
void NameAndValueLabel::setName (const juce::String& s)
{
    caption = s;
    juce::Component::setName (s);
}

// Moves the change listener from the parameter watched before to the knob's present one.
// VM_Slider::refreshLabel calls it after each binding; a null slider leaves the link alone.
void NameAndValueLabel::refreshSliderLink (VM_Slider* s)
{
    if (s == nullptr)
        return;
    if (auto* p = watchedParam.get())
        p->removeChangeListener (this);
    if (auto* p = s->getMidiParam())
    {
        watchedParam = p;
        p->addChangeListener (this);
    }
}

// Formats the parameter's value for display, in steps whose order matters: named values return
// early, then fractions and ratios rewrite value and prefix, then thousands are scaled, and last
// the decimals are chosen. Without a parameter the text is empty.
juce::String NameAndValueLabel::getCurrentValueString()
{
    auto* p = slider != nullptr ? slider->getMidiParam() : nullptr;
    if (p == nullptr)
        return {};

    // Remembered so that valueUpdated can ignore change messages that leave the value as it was
    // last printed.
    lastProportion = p->getValue();
    double v = p->getParamValue();
    auto prefix = slider->getCustomPrefix();
    auto units = p->getUnits();
    auto* value = p->getParam();
    const int beat = value != nullptr ? value->getBeatQuant() : 0;

    if (beat == BeatQuantizations::allInts)
        v = roundHalfAway (v);

    if (!p->valueNames.isEmpty() && !p->valueNamesAreNumbers)
    {
        const auto n = p->valueNames.size();
        // Truncated, not rounded: with four names a proportion of 0.5 gives 1.5 and so the second
        // name. The limits keep the index inside the list.
        const auto index = juce::jlimit (0, n - 1, (int) (slider->valueToProportionOfLength (v) * (n - 1)));
        return p->valueNames[index];
    }

    // For this unit the prefix depends on beat quantisation alone, and a custom prefix is
    // overridden.
    if (units == "meas")
        prefix = beat != 0 ? "1/" : "";

    bool skipThousands = false;
    if (prefix == "1/" || prefix == "1:")
    {
        // The sign moves into the prefix, so -0.25 reads "-1/4" and the tests below can work on a
        // positive value.
        if (v < 0.0)
        {
            prefix = "-" + prefix;
            v = -v;
        }
        // Near zero the reciprocal would be enormous, and from about 1 upwards the value is no
        // fraction, so it is printed plainly and keeps its units, as in "2 meas".
        if (v < 0.0001 || v + 0.0001 > 1.0)
            prefix = {};
        else
        {
            units = {};
            v = 1.0 / v;
            // Triplets: a value of 1/6 has the reciprocal 6, and 6 / 3 = 2 is a power of two, so
            // it becomes "1/4 trip" through 2 * 6 / 3 = 4. A plain 1/4 gives round(4 / 3) = 1 and
            // is passed over.
            const auto c = roundHalfAway (v / 3.0);
            if (c >= 2.0 && isPowerOfTwo (c))
            {
                units = "trip";
                v = roundHalfAway (2.0 * v / 3.0);
            }
            // Dotted lengths: 0.375 has the reciprocal 2.667, three times that is 8, a power of
            // two, and 1.5 * 2.667 = 4 gives "1/4 dot". After a triplet v is a whole number, and
            // three times a whole number is never a power of two, so the two cases cannot both
            // apply.
            const auto d = roundHalfAway (3.0 * v);
            if (d >= 2.0 && isPowerOfTwo (d))
            {
                units = "dot";
                v = roundHalfAway (1.5 * v);
            }
        }
    }
    else if (prefix == ":1")
    {
        // The value is stored as 1 - 1 / ratio: 0.75 gives 1 / 0.25 = 4 and the text "4.0:1". At
        // exactly 1 the division gives infinity, shown by its sign. parseTypedValue does the
        // reverse.
        const auto r = 1.0 / (1.0 - v);
        prefix = std::isfinite (r) ? juce::String (r, 1) + ":" : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e:"));
        v = 1.0;
        skipThousands = true;
    }

    // One scaling step: 1500 with "Hz" becomes 1.5 with "kHz", and 1500 ms becomes 1.5 s. The test
    // is not on the magnitude, so -1500 keeps its units.
    if (!skipThousands && v >= 1000.0)
    {
        units = units == "ms" ? juce::String ("s") : "k" + units;
        v /= 1000.0;
    }

    // A value a hair below a whole number, such as 2.9995, is taken as that number, so float error
    // does not turn 3 into decimals.
    auto fraction = std::abs (std::fmod (v, 1.0));
    if (std::abs (1.0 - fraction) < 0.001)
    {
        v = roundHalfAway (v);
        fraction = 0.0;
    }

    if (units == "semis")
    {
        const auto& range = p->getMaxRange();
        // A range that starts at zero or above and reaches past 24 is read as absolute notes, so
        // 60 shows as C4. A range such as -24 to 24 is an offset and stays a number.
        if (range.start >= 0.0f && range.end > 24.0f)
            return juce::MidiMessage::getMidiNoteName ((int) v, false, true, 4);
    }

    // Whole numbers, and anything above ten, show no decimals; values above ten are rounded.
    const auto magnitude = std::abs (v);
    // Truncated, for values whose printed decimals would be zeros: 3.04 shows "3" rather than
    // "3.0", and 0.004 shows "0".
    const auto whole = (int) v;
    juce::String number;
    if (fraction == 0.0)
        number = juce::String (whole);
    else if (magnitude > 10.0)
        number = juce::String ((juce::int64) roundHalfAway (v));
    else if (magnitude > 1.0)
        number = fraction < 0.1 ? juce::String (whole) : juce::String (v, 1);
    else
        number = fraction < 0.01 ? juce::String (whole) : juce::String (v, 2);

    // The space is there even when units is empty; paint_as_label relies on it to cut the units
    // off.
    return prefix + number + " " + units;
}

// Swaps the caption for the value for half a second. The text is set without notification because
// the knob listens to this label.
void NameAndValueLabel::showValue()
{
    setText (getCurrentValueString(), juce::dontSendNotification);
    captionTimer.start (500);
}

// Called when the parameter reports a change, and by the refresh clock after a host's edit. An
// unchanged value returns early, so unrelated messages do not hold the value on show.
void NameAndValueLabel::valueUpdated()
{
    auto* p = watchedParam.get();
    if (p == nullptr || p->getValue() == lastProportion)
        return;
    setText (getCurrentValueString(), juce::dontSendNotification);
    captionTimer.start (1000);
}

void NameAndValueLabel::timerCallback()
{
    // While the host keeps every window of ours hidden the value text stays: the caption comes back on the
    // first tick once a window is seen again, and a hidden window is asked to paint nothing.
    if (isBeingEdited() || RefreshClock::getInstance().isUnseen())
        return;
    setText (caption, juce::sendNotification);
    // Stopped only here, so after the early return above the timer keeps ticking and tries again.
    captionTimer.stop();
}

void NameAndValueLabel::paint (juce::Graphics& g)
{
    auto colour = findColour (juce::Label::textColourId);
    if (slider != nullptr && !slider->isEnabled())
        colour = colour.withMultipliedSaturation (0.5f).withAlpha (0.4f);
    // Fully transparent while the text editor is open, so the old text does not show through
    // beneath it.
    if (isBeingEdited())
        colour = colour.withAlpha (0.0f);
    g.setFont (getFont());

    const int w = getWidth(), h = getHeight();
    // Measured on the knob, not on the label, whose own bounds depend on the shape. A height of
    // zero counts as square.
    const auto ratio = slider != nullptr && slider->getHeight() > 0 ? (float) slider->getWidth() / (float) slider->getHeight() : 1.0f;

    // The same limits as in resized decide where the caption goes; change them together, or the
    // text is drawn for another shape than the label was laid out for.
    if (slider == nullptr || slider->forceRotary || (ratio > 0.5f && ratio < 2.0f))
    {
        paint_as_label (g, colour);
        return;
    }

    g.setColour (colour);
    if (ratio >= 2.0f)
    {
        if (w > 19 && h > 9)
        {
            auto text = getText();
            // One star for each character of the value; a text that itself contains the word, as
            // the caption does, is shown as it stands.
            if (getName().containsIgnoreCase ("password") && !text.containsIgnoreCase ("password"))
                text = juce::String::repeatedString ("*", text.length());
            g.drawFittedText (text, juce::Rectangle<int> (3, 3, w - 6, h - 6), getJustificationType(),
                              juce::jmax (1, h - 6), getMinimumHorizontalScale());
        }
        return;
    }

    if (slider->style == juce::Slider::RotaryHorizontalVerticalDrag)
    {
        juce::Graphics::ScopedSaveState state (g);
        // Turns the text to read from bottom to top. For a 20 by 100 label, the 100 by 20 strip at
        // (0, 80) turns a quarter anticlockwise about (10, 90) and then covers the label exactly.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) w / 2.0f,
                                                         (float) h - (float) w / 2.0f));
        g.drawFittedText (getText(), juce::Rectangle<int> (0, h - w, h, w), juce::Justification::centred, 1);
    }
    else
    {
        g.setFont ((float) juce::jmin (h, 12));
        g.drawText (getText(), getLocalBounds(), juce::Justification::centred, true);
    }
}

void NameAndValueLabel::paint_as_label (juce::Graphics& g, juce::Colour c)
{
    if (getText().isEmpty())
        return;

    const int w = getWidth();
    // 26 pixels is also the size below which paint_rotary_SVG draws no knob. From there down the
    // text is the whole display, so caption and value are both shown.
    if (slider == nullptr || (slider->getWidth() >= 26 && slider->getHeight() >= 26))
    {
        g.setColour (c);
        g.setFont (12.0f);
        g.drawText (getText(), juce::Rectangle<int> (0, 0, w, getHeight()), juce::Justification::centredTop, true);
        return;
    }

    // A small knob: the caption above, the value without units below.
    const int lh = getHeight();
    // For a label 20 high this is min(10, 12) - 2 = 8, and from 24 upwards it stays at 10.
    float height = (float) (juce::jmin (lh / 2, 12) - 2);
    // Below 18 pixels there is no room for two rows, so the caption is left out.
    if (lh >= 18)
    {
        juce::Font captionFont (height);
        // Shrinks a pixel at a time until the caption fits or the height reaches 7; a caption
        // still too wide is then cut. The reduced height also carries over to the value's font
        // below.
        while (height > 7.0f && captionFont.getStringWidthFloat (caption) > (float) w)
        {
            height -= 1.0f;
            captionFont.setHeight (height);
        }
        g.setFont (captionFont);
        g.setColour (c.withMultipliedAlpha (0.7f));
        g.drawText (caption, juce::Rectangle<int> (0, 0, w, lh / 2), juce::Justification::centred, false);
    }
    auto valueText = getCurrentValueString();
    if (valueText.containsChar (' '))
        valueText = valueText.upToFirstOccurrenceOf (" ", false, false);
    // A very low label makes the height negative, so the font size is held at 1 or more.
    g.setFont (juce::jmax (1.0f, height + 2.0f));
    g.setColour (c);
    g.drawText (valueText, juce::Rectangle<int> (0, lh / 2, w, lh / 2), juce::Justification::centred, true);
}

//==============================================================================
namespace
{
/** Every knob of the process, looked at by the one refresh clock 30 times a second: a knob whose
    parameter is modulated repaints when the modulation it shows has moved, and once more when the
    modulation stops; a knob whose value moved without a word to it (a host's automation or edit,
    stored on the host's thread) repaints with the value; a knob at rest, or one that cannot be seen,
    costs a comparison or two. A host's edit is looked at on the next tick, whichever it is. */
class LiveKnobs : public RefreshClock::Client
{
public:
    // Made on first use, when the first knob registers.
    static LiveKnobs& get()
    {
        static LiveKnobs instance;
        return instance;
    }

    // Stores a raw pointer, so the knob's destructor must call remove. The bound parameter and its
    // value are recorded as already shown, which is why binding has to come first.
    void add (VM_Slider* s)
    {
        // Taken as shown: a knob paints its value when it first shows anyway.
        auto* p = s->getMidiParam();
        knobs.push_back ({s, 0.0f, false, p != nullptr && p->getParam() != nullptr ? p->getValue() : 0.0f, p});
        startRefreshing();
    }

    void remove (VM_Slider* s)
    {
        for (auto i = knobs.begin(); i != knobs.end(); ++i)
            if (i->knob == s)
            {
                // Erasing invalidates the iterator, so the loop has to end here.
                knobs.erase (i);
                break;
            }
        if (knobs.empty())
            stopRefreshing();
    }

    // Compares each knob with what it last painted and repaints just what differs. The host's edit
    // counter is shared by the process: when it has moved, the tick is not skipped, and each knob
    // is compared.
    void refreshTick (double) override
    {
        const auto hostEdits = MidiParam::getHostEditGeneration();
        const bool hostMoved = hostEdits != seenHostEdits;
        seenHostEdits = hostEdits;
        // Every second tick of the display's rate: what the knobs' own 33 ms timers did.
        if ((++ticks & 1) != 0 && !hostMoved)
            return;
        for (auto& k : knobs)
        {
            auto* p = k.knob->getMidiParam();
            // A parameter without a value object is treated like no parameter, with value 0 and no
            // modulation.
            if (p != nullptr && p->getParam() == nullptr)
                p = nullptr;
            const float value = p != nullptr ? p->getValue() : 0.0f;
            const bool live = p != nullptr && p->isAutomating();
            const float shown = live ? p->getVisualModValue() : 0.0f;
            // Including wasLive gives the one last repaint after modulation stops; without it the
            // arc would stay where it was last drawn.
            const bool modMoved = (live || k.wasLive) && (shown != k.shownMod || live != k.wasLive);
            if (p != k.shownParam)
            {
                // Bound to another parameter meanwhile: the binding repainted it.
                k.shownParam = p;
                k.shownValue = value;
            }
            const bool valueMoved = value != k.shownValue;
            // The shown state is updated only inside this branch. A knob that is off the display
            // keeps its difference and repaints on the first looked-at tick after it can be seen.
            if ((modMoved || valueMoved) && RefreshClock::isOnDisplay (*k.knob))
            {
                if (valueMoved)
                {
                    // The whole knob: its arc, its body's angle and the value under a small knob's caption.
                    // A value the host set is read out for a moment, as when the knob is turned.
                    k.knob->repaint();
                    if (hostMoved)
                        k.knob->label.valueUpdated();
                }
                else
                    k.knob->repaint (modulationAreaOf (*k.knob));
                RefreshClock::getInstance().keepAwake();
                k.shownMod = shown;
                k.wasLive = live;
                k.shownValue = value;
            }
        }
    }

private:
    /** Where a knob shows its modulation: a rotary knob's ring and what it surrounds, not its
        caption below; a bar or a fader anywhere. */
    static juce::Rectangle<int> modulationAreaOf (VM_Slider& s)
    {
        const int w = s.getWidth(), h = s.getHeight();
        // Mirrors the choice of shape in VM_Slider::paint: a bar from w >= 2h or h > 2w, a button
        // in button mode, otherwise rotary. If one changes and not the other, too little would be
        // repainted.
        const bool rotary = !s.isButtonMode() && s.style == juce::Slider::RotaryHorizontalVerticalDrag
                            && (s.forceRotary || (w < 2 * h && h <= 2 * w));
        if (!rotary)
            return s.getLocalBounds();
        // The ring's edges are fractional, so the area is rounded outwards and given one more
        // pixel, then cut to the component.
        return knobSquareOf (w, h).getSmallestIntegerContainer().expanded (1).getIntersection (s.getLocalBounds());
    }

    // What a knob looked like at its last repaint, not at the last tick.
    struct Knob
    {
        VM_Slider* knob;
        float shownMod = 0.0f;
        bool wasLive = false;
        /** The value and parameter the knob was last repainted for (or showed when it joined). */
        float shownValue = 0.0f;
        // Compared, never followed, so it may outlive the parameter it names.
        const MidiParam* shownParam = nullptr;
    };
    std::vector<Knob> knobs;
    unsigned ticks = 0;
    // Starts at the present count, so edits made before the first knob existed are not taken for
    // new ones.
    uint32_t seenHostEdits = MidiParam::getHostEditGeneration();
};
} // namespace

VM_Slider::VM_Slider (MidiParam* p)
{
    glow.setGlowProperties (0.0f, juce::Colours::lightblue);
    if (p != nullptr)
    {
        setName (p->getName (10));
        label.setName (p->getName (10));
    }
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    // The knob's layers, arcs and caption are drawn once into an image and only copied while
    // something behind or over it repaints (the synthesizer's scope repaints the whole editor every
    // frame); the knob draws again only when it asks for a repaint itself.
    BufferedImage::bufferComponent (*this);
    setWantsKeyboardFocus (true);
    style = juce::Slider::RotaryHorizontalVerticalDrag;

    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    // This is how editorHidden learns that a typed entry has ended.
    label.addListener (this);
    addAndMakeVisible (label);

    setMidiParam (p, true);
    refreshUI();
    // Last, because add records the bound parameter and its value as what the knob shows.
    LiveKnobs::get().add (this);
}

VM_Slider::~VM_Slider()
{
    // First, so that no tick can reach a knob that is being taken apart.
    LiveKnobs::get().remove (this);
    if (auto* p = param.get())
        p->removeChangeListener (this);
    label.removeListener (this);
}

// Binds the knob to a parameter, moving the change listener with it; null unbinds. Passing the
// parameter already bound skips the rebinding but still refreshes the label, and with takeName the
// name too.
void VM_Slider::setMidiParam (MidiParam* p, bool takeName)
{
    if (p != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);
        param = p;
        if (p != nullptr)
        {
            p->addChangeListener (this);
            referTo (p->getParam());
        }
        refreshUI();
    }

    if (auto* bound = param.get(); bound != nullptr && takeName && bound->getName (10) != getName())
    {
        setName (bound->getName (10));
        refreshLabel();
    }
    refreshLabel();
}

// Gives the bound parameter a value object unless it already holds that one, then takes over its
// enabled state. A null value empties the knob's name, and without a bound parameter a value has
// no effect.
void VM_Slider::referTo (ParameterValueObject* v)
{
    if (v == nullptr)
    {
        if (getName().isNotEmpty())
        {
            setName ({});
            refreshLabel();
        }
        return;
    }
    if (auto* p = param.get())
    {
        if (p->getParam() != v)
            p->setParam (v, true);
        refreshUI();
        setEnabled ((bool) v->enabledValue.getValue());
    }
}

void VM_Slider::refreshUI()
{
    if (!isBound())
        return;
    // A knob tied to a parameter array follows its parameter's name, since relinking can change
    // what it controls.
    if (linkedArray != nullptr && param->getName (10) != getName())
    {
        setName (param->getName (10));
        refreshLabel();
    }
    // mouseDown enables a disabled knob for the length of the press, and a change message arriving
    // during a drag must not undo that; mouseUp sets the parameter's own state.
    if (!isMouseButtonDown())
        setEnabled (param->isEnabled());
    repaint();
}

void VM_Slider::refreshLabel()
{
    juce::String caption = getName();
    if (caption.isEmpty() && param != nullptr)
        caption = param->getName (10);
    label.setName (caption);
    label.refreshSliderLink (this);
    // A value on show is left alone; the label's timer brings in the new caption, which setName
    // has already stored.
    if (!label.isShowingValue())
        label.setText (caption, juce::dontSendNotification);
    label.setVisible (labelsVisible);
    copyColoursToLabel();
}

void VM_Slider::copyColoursToLabel()
{
    // A colour set on the knob itself wins; the style sheet's text colour fills in when the label
    // has none.
    for (auto id : {(int) juce::Label::textColourId, (int) StyleSheet::textColourId})
        if (isColourSpecified (id))
            label.setColour (id, findColour (id));
    if (!label.isColourSpecified (juce::Label::textColourId))
        label.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId, false));
}

void VM_Slider::hideLabels()
{
    // Remembered, so that later calls of refreshLabel or setVisible do not bring the label back.
    labelsVisible = false;
    label.setVisible (false);
}

juce::String VM_Slider::getUnits() const { return isBound() ? param->getUnits() : juce::String(); }

juce::String VM_Slider::getCustomPrefix() const { return param != nullptr ? param->displayPrefix : juce::String(); }

// A range of exactly 0 to 1 in whole steps has just two states, so the knob acts and draws as a
// switch. The current range is tested, so changing the range can change the mode.
bool VM_Slider::isButtonMode() const
{
    if (!isBound())
        return false;
    const auto& range = param->getCurrentRange();
    return range.start == 0.0f && range.end == 1.0f && param->getParam()->integerSteps;
}

void VM_Slider::setSkewFactor (double s)
{
    if (isBound())
        param->setSkewFactor (s);
}

void VM_Slider::toggleInverted()
{
    if (auto* p = param.get())
        p->setInverted (!p->isInverted());
    repaint();
}

// Maps through the parameter's range with its skew and clamps to 0 to 1; unbound gives 0.
// proportionOfLengthToValue goes the other way without clamping.
double VM_Slider::valueToProportionOfLength (double v) const
{
    if (!isBound())
        return 0.0;
    const auto& range = param->getNormalisableRange();
    return juce::jlimit (0.0, 1.0, (double) range.convertTo0to1 ((float) v));
}

double VM_Slider::proportionOfLengthToValue (double p) const
{
    if (!isBound())
        return 0.0;
    return param->getNormalisableRange().convertFrom0to1 ((float) p);
}

void VM_Slider::setValue (juce::var v, juce::NotificationType n)
{
    if (!isBound())
        return;
    const auto& range = param->getMaxRange();
    // Equal ends would divide by zero below.
    if (range.end == range.start)
        return;
    // Linear over the largest range, with no skew: for 20 to 220, a value of 70 gives 50 / 200 =
    // 0.25.
    const auto p = ((double) v - range.start) / ((double) range.end - range.start);
    param->updateValue ((float) p, n != juce::dontSendNotification, 0.0);
}

void VM_Slider::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && labelsVisible);
}

// The lower of the two limits wins: with a maximum of 0.4, a disabled knob stays at 0.4 and does
// not rise to 0.5.
void VM_Slider::enablementChanged() { setAlpha (juce::jmin (maximumAlpha, isEnabled() ? 1.0f : 0.5f)); }

void VM_Slider::setMaximumAlpha (float maximum)
{
    maximumAlpha = maximum;
    enablementChanged();
}

void VM_Slider::lookAndFeelChanged()
{
    ColorShiftingComponent::lookAndFeelChanged();
    copyColoursToLabel();
    // Has the cached images rendered again; the drawables themselves are replaced later, in paint,
    // if the colour has changed.
    for (auto& layer : layers)
        layer.dirty = true;
    repaint();
}

void VM_Slider::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w == 0 || h == 0)
        return;
    if (style != juce::Slider::RotaryHorizontalVerticalDrag)
        label.setBounds (0, 0, w, 15);
    else
    {
        // The cached images are as large as the component, so a new size makes them useless.
        for (auto& layer : layers)
            layer.dirty = true;
        const auto ratio = (float) w / (float) h;
        // Places the caption under the ring: for 60 by 73 the top is min(56, 52) * 0.97 + 2, cut
        // to 52. Otherwise the label covers the whole component, and its own paint arranges the
        // text.
        if (forceRotary || (ratio > 0.5f && ratio < 2.0f && h >= 36))
            label.setBounds (0, (int) ((float) juce::jmin (h - 17, w - 8) * 0.97f + 2.0f), w, 20);
        else
            label.setBounds (0, 0, w, h);
    }
    label.setJustificationType (juce::Justification::centred);
}

//==============================================================================
float VM_Slider::proportionAt (const juce::MouseEvent& e) const
{
    // At least 1, so the divisions below hold for an empty component.
    const auto w = (float) juce::jmax (1, getWidth());
    const auto h = (float) juce::jmax (1, getHeight());
    const auto x = e.position.x;
    const auto y = e.position.y;
    float p;
    // Faders and bars follow the pointer's absolute position, measured from the bottom or the
    // left. A rotary knob has no such position and moves relative to the press.
    if (style == juce::Slider::LinearVertical)
        p = (h - y) / h;
    else if (!forceRotary && w >= 2.0f * h)
        p = x / w;
    else if (!forceRotary && h >= 2.0f * w)
        p = (h - y) / h;
    else
    {
        const auto offset = e.getOffsetFromDragStart();
        // 300 pixels cover the full range, and right and up both raise the value. From 0.5, a drag
        // of 30 right and 30 up adds 60 / 300 and gives 0.7.
        p = dragStartProportion + (float) (offset.x - offset.y) / 300.0f;
    }
    // Clamped before the fine adjustment, so a fine drag covers at most a tenth of the way to
    // either end. Pressed at 0.4 with the pointer at 0.9, it gives 0.45.
    p = juce::jlimit (0.0f, 1.0f, p);

    // Shift, ctrl, alt or command: a tenth of the movement, relative to the press value.
    if ((juce::ModifierKeys::getCurrentModifiersRealtime().getRawFlags() & 15) != 0 || (e.mods.getRawFlags() & 15) != 0)
        p = dragStartProportion + (p - dragStartProportion) / 10.0f;
    return p;
}

// Callers must have checked isBound. The pointer stays hidden until mouseUp.
void VM_Slider::updateValue (const juce::MouseEvent& e)
{
    param->updateValue (proportionAt (e), true, 0.0);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void VM_Slider::mouseEnter (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseEnter (e);
    if (isBound())
        label.showValue();
    // The event's component is compared so that events coming from a child do not start the glow.
    if (linkModeOn() && e.eventComponent == this)
    {
        glow.setGlowProperties (3.0f, sharedData->linkStateFor (this).linkColour);
        setComponentEffect (&glow);
    }
}

void VM_Slider::mouseExit (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseExit (e);
    setComponentEffect (nullptr);
}

// The tests run in order of precedence: linking, typed entry, MIDI learn, the switch, a drag, then
// the menu. Only the drag opens a gesture, which mouseUp closes.
void VM_Slider::mouseDown (const juce::MouseEvent& e)
{
    if (!isEnabled())
        setEnabled (true);
    if (!isBound())
        return;
    // Recorded before the link-mode return, since linking needs to know which parameter was
    // clicked.
    sharedData->linkStateFor (this).lastTouchedParam = param.get();
    if (linkModeOn())
        return;

    // mouseUp puts the pointer back here after a drag, during which it was hidden.
    pressScreenPosition = e.getScreenPosition();

    // Typed entry first: on Linux command is ctrl, which is also a menu modifier.
    if (e.mods.isCommandDown() && label.isVisible())
    {
        label.setText (juce::String (param->getParamValue()), juce::dontSendNotification);
        label.showEditor();
        return;
    }

    if (!e.mods.isPopupMenu())
    {
        if (param->isMidiLearnEnabled())
        {
            param->mapNextMidi();
            return;
        }
        if (isButtonMode())
        {
            param->updateValue (param->getValue() <= 0.0f ? 1.0f : 0.0f, true, 0.0);
            return;
        }
        param->startGesture();
        // Must be set before updateValue, because proportionAt measures rotary and fine movement
        // from it. On a bar or fader the value jumps to the pointer at once.
        dragStartProportion = param->getValue();
        updateValue (e);
        // Views that draw this parameter (a graph, an envelope) follow the drag from its first move.
        RefreshClock::getInstance().keepAwake();
        return;
    }

    if (isEnabled())
        showMenu();
}

// The conditions keep presses that went to linking, the switch, the menu or typed entry from
// turning into drags.
void VM_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (isBound() && isEnabled() && !linkModeOn() && !isButtonMode() && !e.mods.isPopupMenu()
        && !label.isBeingEdited())
        updateValue (e);
}

void VM_Slider::mouseUp (const juce::MouseEvent& e)
{
    if (!isBound() || linkModeOn())
        return;
    // A plain click on a parameter with named values opens their list; a drag does not.
    if (!e.mouseWasDraggedSinceMouseDown() && !param->valueNames.isEmpty() && !e.mods.isPopupMenu())
        showValueNames();
    param->endGesture();
    // Takes back the enabling done for the press.
    setEnabled (param->isEnabled());
    if (e.mouseWasDraggedSinceMouseDown())
        juce::Desktop::setMousePosition (pressScreenPosition);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VM_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (!isBound() || !isEnabled())
        return;
    // The host default is already a displayed proportion (skew applied): it goes back unchanged,
    // so the default value returns exactly.
    param->startGesture();
    param->updateValue (param->getDefaultValue(), true, 0.0);
    param->endGesture();
    repaint();
}

void VM_Slider::focusLost (FocusChangeType)
{
    // Closes a gesture that is still open when the focus goes away.
    if (auto* p = param.get())
        p->endGesture();
}

void VM_Slider::changeListenerCallback (juce::ChangeBroadcaster*) { refreshUI(); }

//==============================================================================
std::optional<float> VM_Slider::parseTypedValue (const juce::String& text) const
{
    // Only digits, point and minus; an empty text or one without a digit is no number.
    if (!text.containsOnly ("0123456789.-") || !text.containsAnyOf ("0123456789"))
        return std::nullopt;
    // Reads the number at the start of the text, so "1-2" gives 1.
    auto v = text.getDoubleValue();
    // The reverse of the ratio display: a typed 4 is stored as 1 - 1 / 4 = 0.75. Zero has no
    // reciprocal and is refused.
    if (getCustomPrefix() == ":1")
    {
        if (v == 0.0)
            return std::nullopt;
        v = 1.0 - 1.0 / v;
    }
    if (!std::isfinite (v))
        return std::nullopt;
    return (float) v;
}

// Runs when the label's text editor closes. Text that is not a number leaves the parameter
// unchanged.
void VM_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    if (!isBound())
        return;
    if (auto v = parseTypedValue (editor.getText()))
        param->setParamValue (*v);
}

void VM_Slider::showValueNames()
{
    juce::PopupMenu menu;
    // Ids start at 1, because a result of 0 means that the menu was dismissed.
    for (int k = 0; k < param->valueNames.size(); ++k)
        menu.addItem (k + 1, param->valueNames[k], true, false);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        juce::ModalCallbackFunction::forComponent (enumMenuCallback, this));
}

void VM_Slider::enumMenuCallback (int result, VM_Slider* slider)
{
    // The slider arrives as null when the knob was deleted while the menu was open.
    if (result <= 0 || slider == nullptr || !slider->isBound())
        return;
    auto* p = slider->param.get();
    const auto n = p->valueNames.size();
    // The names are read afresh here, and the list may have become shorter since the menu was
    // built.
    if (result > n)
        return;

    if (p->valueNamesAreNumbers)
    {
        const auto text = p->valueNames[result - 1].trim();
        // "1/8" gives 0.125 and "3" gives 3; "1/0" gives infinity, which the next test refuses.
        const auto v = text.startsWith ("1/") ? 1.0 / text.substring (2).getDoubleValue() : text.getDoubleValue();
        if (std::isfinite (v))
            p->setParamValue ((float) v);
        return;
    }
    // Spreads the names evenly from 0 to 1: the third of five gives 2 / 4 = 0.5. A single name
    // would divide by zero, so it gives 0.
    p->updateValue (n > 1 ? (float) (result - 1) / (float) (n - 1) : 0.0f, true, 0.0);
}

juce::PopupMenu VM_Slider::buildMenu()
{
    juce::PopupMenu menu;
    if (!isBound())
        return menu;
    auto* p = param.get();

    if (sharedData->isUserAdmin())
    {
        const auto& current = p->getCurrentRange();
        const auto& max = p->getMaxRange();
        const auto id = p->getId().toString();
        menu.addItem (firstAdminItem, p->getName (10) + "(" + (id.isEmpty() ? juce::String ("invalid") : id) + ")");
        menu.addItem (firstAdminItem + 1, "range: [" + juce::String (current.start) + " " + juce::String (current.end)
                                              + "] / [" + juce::String (max.start) + " " + juce::String (max.end) + "]");
        menu.addItem (firstAdminItem + 2, "units: " + p->getUnits());
        menu.addItem (firstAdminItem + 3, "skew: " + juce::String (p->getNormalisableRange().skew));
        menu.addItem (firstAdminItem + 4, "val: " + juce::String (p->getParamValue()) + " Prop: " + juce::String (p->getValue()));
        menu.addItem (firstAdminItem + 5, "enabled: " + juce::String (p->isEnabled() ? 1 : 0));
        menu.addSeparator();
    }

    // Learn, quantisation, base key, the mixer and inversion, as every parameter menu has them.
    const auto shared = getMidiParamMenu (p, false);
    // Copied items keep their ids, which lets myMenuCallback pass them on to
    // midiParamMenuCallback.
    for (juce::PopupMenu::MenuItemIterator it (shared); it.next();)
        menu.addItem (it.getItem());

    auto links = getParamMenu (p);
    if (links.getNumItems() > 0)
    {
        // The default look and feel need not be a StyleSheet; the submenu then has no icon.
        auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        menu.addSubMenu ("Parameter", links, true, sheet != nullptr ? sheet->gearIcon.createCopy() : nullptr);
    }
    return menu;
}

void VM_Slider::showMenu()
{
    buildMenu().showMenuAsync (juce::PopupMenu::Options(), juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

// Sorts the result by id: link items, the parameter window and inversion are handled here, and
// other ids go to midiParamMenuCallback, shared by the parameter menus.
void VM_Slider::myMenuCallback (int result, VM_Slider* slider)
{
    if (result < 1 || slider == nullptr || !slider->isBound())
        return;
    auto* p = slider->param.get();

    if (result >= linkItemBase && result < linkItemBase + 10000)
    {
        if (slider->linkedArray == nullptr)
            return;
        const auto index = result - linkItemBase;
        // The array can have changed while the menu was open, so the index is checked against its
        // present size.
        if (index >= slider->linkedArray->getNumParams())
            return;
        p->linkToParam (slider->linkedArray->getMidiParam (index), !p->getName (100).startsWith ("Mod"), true);
        slider->refreshUI();
        return;
    }
    if (result == parameterSettingsItem)
    {
        slider->openParameterEditor();
        return;
    }
    if (result == ParameterMenuIds::invert)
    {
        slider->toggleInverted();
        return;
    }

    midiParamMenuCallback (result, p, slider);
    if (result >= ParameterMenuIds::firstScale && result < ParameterMenuIds::firstKey)
        slider->refreshUI();
}

void VM_Slider::openParameterEditor()
{
    if (!isBound())
        return;
    // The window and the overlay take charge of the panel; the panel hides itself when the
    // parameter goes, which closes the window.
    auto* panel = new ParameterEditor (param.get());
    // The messages this knob's instance received, not another instance's.
    if (auto* instance = MySharedData::instanceOf (this))
        panel->monitor.setSource (&instance->recentMidi);
    auto* window = new SettingsWindow ("Parameter", panel, 1.25f);
    // A knob without a parent is its own top-level component; it is then passed as null.
    auto* top = getTopLevelComponent();
    (new Screen (window, nullptr, Screen::ownerFor (this)))->showIn (top != this ? top : nullptr);
}

//==============================================================================
void VM_Slider::paint (juce::Graphics& g)
{
    if (param == nullptr)
    {
        g.fillAll (findColour (StyleSheet::darkBackgroundColourId, false).withAlpha (0.75f));
        return;
    }
    refreshColors();
    copyColoursToLabel();

    const int w = getWidth(), h = getHeight();
    if (w < 5 || h < 5)
        return;
    auto* value = param->getParam();
    if (value == nullptr)
    {
        g.setColour (findColour (StyleSheet::darkBackgroundColourId, false).withAlpha (0.5f));
        g.fillRect (getLocalBounds().reduced (2));
        return;
    }

    // A parameter colour with zero alpha counts as not set, and the style sheet's control colour
    // is used. The fixed brightness below lets colours that differ only in brightness share one
    // cache entry.
    auto base = value->colour.getAlpha() > 0 ? value->getColor() : findColour (StyleSheet::controlColourId, false);
    base = base.withBrightness (0.75f);
    if (!isEnabled())
        base = base.withMultipliedSaturation (0.5f);
    // Assigned before refreshSVGs, which reads knobColour and stores it as svgColour. The hover
    // and learn tints come later, so they neither enter the cache nor trigger a new recolouring.
    knobColour = base;
    if (base != svgColour)
        refreshSVGs (true);
    knobColourDark = knobColour.withMultipliedBrightness (0.5f);
    knobColourDarker = knobColour.withMultipliedBrightness (0.25f);

    if (isMouseOverOrDragging (true) && isEnabled())
    {
        knobColour = knobColour.withMultipliedBrightness (1.3f);
        knobColourDark = knobColourDark.withMultipliedBrightness (1.3f);
        knobColourDarker = knobColourDarker.withMultipliedBrightness (1.3f);
    }
    if (param->isMidiLearnEnabled())
    {
        // Orange once a MIDI control is mapped, green while none is.
        const auto tint = param->isMappedToMidi() ? juce::Colours::orange : juce::Colours::green;
        knobColour = knobColour.interpolatedWith (tint, 0.3f);
        knobColourDark = knobColourDark.interpolatedWith (tint, 0.3f);
        knobColourDarker = knobColourDarker.interpolatedWith (tint, 0.3f);
    }

    // The order matters: a switch is drawn as one whatever its shape, and forceRotary overrides
    // both bar shapes.
    if (isButtonMode())
        paint_button (g);
    else if (style != juce::Slider::RotaryHorizontalVerticalDrag)
        paint_linear (g);
    else if (!forceRotary && w >= 2 * h)
        paint_bar_horizontal (g);
    else if (!forceRotary && h > 2 * w)
        paint_bar_vertical (g);
    else
        paint_rotary_SVG (g);
}

void VM_Slider::refreshSVGs (bool)
{
    // The drawables come from the shared per-colour cache; only a real change of colour replaces
    // them, and the cached images are then rendered again in the new colour.
    const auto& set = layerCache->get (knobColour, findColour (StyleSheet::backgroundColourId, false));
    for (size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = layers[i];
        layer.svgSource = layerSource ((int) i);
        // A copy for each knob, because paint_render_layer sets a transform on the highlight's
        // drawable, while the cached one is shared and const.
        layer.drawable = set[i] != nullptr ? set[i]->createCopy() : nullptr;
        layer.dirty = true;
    }
    svgColour = knobColour;
    ++svgRecolourCount;
}

void VM_Slider::paint_button (juce::Graphics& g)
{
    // The button draws its name itself, and only from a height of 25 upwards.
    label.setVisible (false);
    auto area = getLocalBounds();
    if (getHeight() >= 25)
    {
        g.setFont (10.0f);
        g.setColour (findColour (StyleSheet::textColourId, false).withMultipliedAlpha (0.7f));
        g.drawText (getName(), juce::Rectangle<int> (0, 0, getWidth(), 10), juce::Justification::centred, true);
        area.removeFromTop (juce::jmin (getHeight(), 12));
    }
    auto* value = param->getParam();
    auto icon = param->getValue() == 1.0f ? value->getOnIcon() : value->getIcon();
    const auto inner = area.reduced (2);
    icon.drawWithin (g, inner.withWidth (juce::jmax (0, inner.getWidth())).withHeight (juce::jmax (0, inner.getHeight())).toFloat(),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

void VM_Slider::paint_bar_horizontal (juce::Graphics& g)
{
    const bool wide = getWidth() >= getHeight();
    // The longer side is the length, whichever way the component stands, so paint_bar_vertical can
    // turn the canvas and reuse this method.
    const auto L = (float) (wide ? getWidth() : getHeight());
    const auto S = (float) (wide ? getHeight() : getWidth());
    const auto v = param->getValue();
    const auto dark = findColour (StyleSheet::darkBackgroundColourId, false);

    g.setColour (dark);
    g.fillRect (0.5f, 0.5f, juce::jmax (L - 1.0f, 0.0f), juce::jmax (S - 1.0f, 0.0f));

    const juce::Rectangle<float> bar (0.5f, 0.5f, juce::jmax (juce::jmax ((L - 1.0f) * v, 0.0f) - 1.0f, 0.0f),
                                      juce::jmax (S - 1.0f, 0.0f));
    g.setColour (knobColourDark.withMultipliedBrightness (0.9f));
    g.fillRect (bar);

    if (param->getParam()->isRecording)
    {
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        g.fillRect (bar);
    }
    else if (const auto m = param->getVisualModValue(); m != 0.0f)
    {
        const auto x0 = v * L;
        const auto x1 = juce::jlimit (0.0f, 1.0f, v + m) * L;
        // The gradient runs to the unclamped end. With v = 0.8 and m = 0.4 the span stops at the
        // bar's end, halfway through the fade, so a cut-off modulation looks fainter there.
        g.setGradientFill (juce::ColourGradient (param->modColour.withAlpha (0.0f), x0, 0.0f,
                                                 param->modColour.withAlpha (0.33f), (v + m) * L, 0.0f, false));
        const auto span = juce::Rectangle<float> (juce::jmin (x0, x1), 0.0f, std::abs (x1 - x0), S);
        g.fillRect (span);
        g.drawRect (span, 2.0f);
    }

    g.setColour (dark.withAlpha (0.33f));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, L, S), 3.0f);
}

void VM_Slider::paint_bar_vertical (juce::Graphics& g)
{
    // Maps (x, y) to (y, height - x), so the bar's start lies at the bottom and it fills upwards.
    const auto transform = juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi)
                               .translated (0.0f, (float) getHeight());
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (transform);
    paint_bar_horizontal (g);
}

void VM_Slider::paint_linear (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto v = param->getValue();
    const auto m = param->getVisualModValue();
    const auto base = findColour (StyleSheet::darkBackgroundColourId, false);
    const auto background = findColour (StyleSheet::backgroundColourId, false);
    const auto surface = findColour (StyleSheet::surfaceColourId, false);
    const auto control = findColour (StyleSheet::controlColourId, false);

    if (w > h)
    {
        const juce::Rectangle<float> track (2.0f, (float) (h / 2) - 5.0f, (float) w - 4.0f, 10.0f);
        g.setColour (base.withAlpha (0.75f));
        g.fillRoundedRectangle (track, 5.0f);
        g.setGradientFill (juce::ColourGradient (background, 0.0f, track.getY(), surface, 0.0f, track.getBottom(), false));
        g.drawRoundedRectangle (track, 5.0f, 1.0f);

        // Keeps the 12-pixel thumb inside: at width 100, v = 0 gives x = 0, v = 0.5 gives 44, so
        // the thumb is centred on 50, and v = 1 gives 88.
        const auto x = v * (float) w < 6.0f ? 0.0f : juce::jmin (v * (float) w, (float) w - 6.0f) - 6.0f;
        const juce::Rectangle<float> thumb (x, 1.0f, 12.0f, (float) h - 2.0f);
        g.setColour (background);
        g.fillRoundedRectangle (thumb, 5.0f);
        g.setGradientFill (juce::ColourGradient (control, 0.0f, thumb.getY(), base, 0.0f, thumb.getBottom(), false));
        g.drawRoundedRectangle (thumb, 5.0f, 1.0f);
        g.setGradientFill (juce::ColourGradient (base, 0.0f, thumb.getY(), control, 0.0f, thumb.getBottom(), false));
        g.drawRoundedRectangle (juce::Rectangle<float> (x + 1.0f, 2.0f, 10.0f, (float) h - 4.0f), 4.0f, 1.0f);
        return;
    }

    if (h < 28)
        return;
    const auto lh = (float) label.getHeight();
    const auto t0 = lh + 2.0f;
    const auto T = (float) h - 4.0f - lh;
    if (T < 20.0f)
        return;
    const auto k = (float) juce::jmax (h / 20, 10);
    // For a height of 119 and a label of 15, t0 is 17 and T is 100, so v = 0.25 lies at 17 + 75 =
    // 92. The limits keep half a thumb clear of the label and the lower edge.
    const auto y = juce::jlimit (lh + 1.0f + k / 2.0f, (float) h - 1.0f - k / 2.0f, t0 + (1.0f - v) * T);

    const juce::Rectangle<float> track ((float) (w / 2) - 3.0f, t0, 6.0f, T);
    g.setColour (base.withAlpha (0.66f));
    g.fillRoundedRectangle (track, 3.0f);
    const auto b = base.getBrightness();
    // Wraps the brightness round, so the outline stands out on dark and light bases alike: 0.1
    // gives 0.4 and 0.6, while 0.8 gives 0.1 and 0.3.
    auto frac = [] (float x) { return x - std::floor (x); };
    g.setGradientFill (juce::ColourGradient (base.withBrightness (frac (b + 0.3f)), 0.0f, t0,
                                             base.withBrightness (frac (b + 0.5f)), 0.0f, t0 + T, false));
    g.drawRoundedRectangle (track, 3.0f, 1.3f);

    if (m != 0.0f)
    {
        const auto y2 = t0 + juce::jlimit (0.0f, 1.0f, 1.0f - (v + m)) * T;
        g.setGradientFill (juce::ColourGradient (param->modColour.withAlpha (0.0f), 0.0f, y,
                                                 param->modColour.withAlpha (0.5f), 0.0f, y2, false));
        const juce::Rectangle<float> span ((float) (w / 2) - 2.0f, juce::jmin (y, y2), 4.0f, std::abs (y2 - y));
        g.fillRect (span);
        g.drawRect (span, 2.0f);
    }

    const juce::Rectangle<float> thumb (0.0f, y - k / 2.0f, (float) w - 2.0f, k);
    juce::ColourGradient gradient (knobColourDarker.withAlpha (0.9f), 0.0f, y + 0.1f * k, background.withAlpha (0.6f), 0.0f,
                                   y + 0.8f * k, false);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (thumb, (float) h / 3.0f > k / 2.0f ? k / 2.0f : (float) h / 3.0f);
    // Only the first colour stop changes, so the outline fades in step with the fill.
    gradient.setColour (0, control.withMultipliedBrightness (1.25f));
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (thumb, (float) h / 3.0f > k / 2.0f ? k / 2.0f : (float) h / 3.0f, 1.25f);
}

void VM_Slider::paint_rotary_SVG (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto v = param->getValue();
    if (w < 26 || h < 26 || std::isnan (v))
        return;

    const auto angle = sweepStart + v * sweep;
    const auto vm = juce::jlimit (0.0f, 1.0f, v + param->getVisualModValue());

    const auto screenX = (float) getScreenX();
    if (screenX != lastScreenX)
    {
        // The highlight's angle depends on where the knob stands on the screen, so a sideways move
        // has it rendered again.
        lastScreenX = screenX;
        layers[highlightLayer].dirty = true;
    }

    // The arc brightens with the value, from 0.35 at 0 through 0.675 at the middle to 1 at the
    // top.
    const auto arcColour = knobColour.withBrightness (0.35f + 0.65f * v);
    const auto knob = knobSquareOf (w, h);
    const auto s = knob.getWidth();
    if (s < 10.0f)
        return;

    auto* value = param->getParam();
    auto& track = layers[trackLayer];
    if (track.dirty)
    {
        // Rendering the track also fills in its outline, which the clip below needs.
        paint_render_layer (trackLayer, knob, 0.0f, juce::Colours::transparentBlack);
        track.dirty = false;
    }
    if (track.drawable != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        // A copy, because fitting it to the knob changes the path.
        auto clip = track.outline;
        clip.applyTransform (clip.getTransformToScaleToFit (knob, true, juce::Justification::centredTop));
        clip.setUsingNonZeroWinding (true);
        // From here to the end of the block, the coarse pie segments are cut to the exact shape of
        // the track's band.
        g.reduceClipRegion (clip);
        g.setColour (findColour (StyleSheet::darkBackgroundColourId, false));
        g.fillRect (knob);

        juce::Path arc;
        arc.addPieSegment (knob, sweepStart, angle, 0.8f);
        g.setColour (value->isRecording ? juce::Colours::red.withAlpha (0.5f) : arcColour);
        g.fillPath (arc);

        const auto& current = param->getCurrentRange();
        const auto& max = param->getMaxRange();
        // Marks a range narrower than the parameter's full one.
        if (current.start != max.start || current.end != max.end)
        {
            const auto a = sweepStart + (float) valueToProportionOfLength (current.start) * sweep;
            const auto b = sweepStart + (float) valueToProportionOfLength (current.end) * sweep;
            juce::Path range;
            range.addPieSegment (knob, a, b, 0.8f);
            g.setColour (juce::Colours::yellow.withAlpha (0.3f));
            g.fillPath (range);
        }
        if (vm != v)
        {
            const auto other = sweepStart + vm * sweep;
            juce::Path mod;
            // Modulation can go below the value, so the two angles are put in order first.
            mod.addPieSegment (knob, juce::jmin (angle, other), juce::jmax (angle, other), 0.6f);
            g.setColour (param->modColour.withAlpha (0.5f));
            g.fillPath (mod);
            g.setColour (param->modColour.withAlpha (1.0f));
            g.strokePath (mod, juce::PathStrokeType (1.0f));
        }
    }

    // Images are drawn with the opacity of the current colour, and the translucent arc colours
    // above would otherwise fade the knob.
    g.setOpacity (1.0f);
    const auto s2 = juce::jmax (s - s / 4.0f, 0.0f);
    // Three quarters of the ring's size with the same centre: a side of 52 gives 39, inset by 6.5.
    const juce::Rectangle<float> inner (knob.getX() + s / 8.0f, 4.0f + s / 8.0f, s2, s2);
    const auto pivot = inner.getCentre();

    for (int layer : {bodyLayer, highlightLayer, rotatingHighlightLayer})
    {
        auto& l = layers[(size_t) layer];
        // Each layer is rendered once, unturned, and the finished image is then rotated, so a
        // moving value costs no new SVG drawing.
        if (l.dirty)
        {
            paint_render_layer (layer, inner, 0.0f, juce::Colours::transparentBlack);
            l.dirty = false;
        }
        if (l.drawable == nullptr)
            continue;
        // The highlight stays still because the light does not turn with the knob. The body and
        // the rotating highlight follow the value.
        if (layer == highlightLayer)
            DirectDraw::drawImageAt (g, l.cache, 0, 0);
        else
            g.drawImageTransformed (l.cache, juce::AffineTransform::rotation (angle, pivot.x, pivot.y));
    }
}

void VM_Slider::paint_render_layer (int layer, juce::Rectangle<float> area, float, juce::Colour fill)
{
    auto& l = layers[(size_t) layer];
    if (l.drawable == nullptr)
        return;

    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    // Rescaling serves just to get an image of the right size; its contents are cleared next.
    if (l.cache.getWidth() != w || l.cache.getHeight() != h)
        l.cache = l.cache.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
    l.cache.clear (l.cache.getBounds());

    juce::Graphics g (l.cache);
    auto* body = layers[bodyLayer].drawable.get();
    // The body's bounds are the common reference for both highlights, so that they line up with
    // it; fixed bounds stand in when there is no body.
    const auto bodyBounds = body != nullptr ? body->getDrawableBounds() : juce::Rectangle<float> (0, 0, 133, 133);

    switch (layer)
    {
        case trackLayer:
        {
            // Kept for paint_rotary_SVG, which clips the arcs with it; the same fit is used here
            // and there.
            l.outline = fillOutlineOf (*l.drawable);
            l.drawable->draw (g, 1.0f, l.outline.getTransformToScaleToFit (area, true, juce::Justification::centredTop));
            break;
        }
        case bodyLayer:
            g.setColour (fill);
            g.fillEllipse (area.reduced (10.0f));
            l.drawable->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::stretchToFit, 1.0f);
            break;
        case highlightLayer:
        {
            // Turned so that the light falls from the top middle of the screen the knob is on.
            const auto knobCentre = localPointToGlobal (area.getCentre());
            const auto monitor = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (knobCentre.roundToInt());
            const auto top = monitor != nullptr ? juce::Point<float> ((float) monitor->totalArea.getCentreX(),
                                                                      (float) monitor->totalArea.getY())
                                                : juce::Point<float> (knobCentre.x, 0.0f);
            // Zero when the knob is straight below the top middle. A knob 500 pixels to the left
            // of it and 500 below gives atan2(500, 500), a turn of 45 degrees clockwise towards
            // the light.
            const auto rotation = std::atan2 (top.x - knobCentre.x, knobCentre.y - top.y);
            // Replaces the earlier transform rather than adding to it, so repeated rendering does
            // not build up rotation.
            l.drawable->setTransform (juce::AffineTransform::rotation (rotation, bodyBounds.getCentreX(), bodyBounds.getCentreY()));
            l.drawable->drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::stretchToFit, 1.0f);
            break;
        }
        case rotatingHighlightLayer:
            // Scaled by the body's size and not fitted by its own bounds, which would stretch a
            // small highlight over the whole knob. The lower limit of 1 prevents a division by
            // zero.
            l.drawable->draw (g, 1.0f,
                              juce::AffineTransform::scale (area.getWidth() / juce::jmax (1.0f, bodyBounds.getWidth()),
                                                            area.getHeight() / juce::jmax (1.0f, bodyBounds.getHeight()))
                                  .translated (area.getX(), area.getY()));
            break;
        default: break;
    }
}

/*
 * Turns one base colour into a palette, a set of colour ids and a set of icons, and paints the
 * framework's widgets with them. The constructor runs buildColors, which fills the palette first
 * because the icons and the widget ids are both derived from it. The paint methods read the result
 * back through findColour or the palette, and some of them also adjust the component they draw.
 * One sheet is shared through getShared under a lock, while the typefaces and the price icon wait
 * for their first use, each behind a guard of its own.
 */
#include "ui/Style.h"

#include <mutex>

#include <juce_audio_utils/juce_audio_utils.h>

#include "BinaryData.h"
#include "ui/ScreenPlacement.h"
#include "ui/VM_buttons.h"

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Colours and gradients both convert to FillType, so the same parameters take either. A thickness
// of 0 shows the fill alone, as for velocityIcon, and a transparent fill shows the outline alone,
// as for powerIcon. The drawable keeps a copy of the path, so the caller may go on changing its
// own.
void setIcon (juce::DrawablePath& icon, const juce::Path& path, const juce::FillType& stroke, float thickness,
              const juce::FillType& fill)
{
    icon.setPath (path);
    icon.setStrokeFill (stroke);
    icon.setFill (fill);
    icon.setStrokeThickness (thickness);
}

/** Path only: stroke and fill keep the drawable's defaults. */
void setIconPath (juce::DrawablePath& icon, const juce::Path& path)
{
    icon.setPath (path);
    icon.setStrokeFill (juce::Colours::black);
    icon.setFill (juce::Colours::black);
    // Zero thickness switches the stroke off, so panelsIcon, keysIcon and noiseIcon show as plain
    // black fills.
    icon.setStrokeThickness (0.0f);
}

// Starts a sub-path of its own at the first point, so several calls on one path give separate
// figures, as in metronomeIcon. A figure left open is stroked without its last edge, while a fill
// still closes it.
void polyline (juce::Path& path, std::initializer_list<juce::Point<float>> points, bool closed = false)
{
    bool first = true;
    for (auto point : points)
    {
        if (first)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        first = false;
    }
    if (closed)
        path.closeSubPath();
}

/** Fades a filter shape out at both ends. */
juce::ColourGradient fade (juce::Colour text, float innerAlpha)
{
    // The gradient runs from x = 1 to x = 39 in the icons' own coordinates, because the filter
    // shapes are drawn over 0 to 40. The stops at 0.05 and 0.95 fall at 1 + 0.05 * 38 = 2.9 and at
    // 37.1, so the fading takes about two units at each end.
    juce::ColourGradient g (text.withAlpha (0.0f), 1.0f, 0.0f, text.withAlpha (0.0f), 39.0f, 0.0f, false);
    // A negative innerAlpha keeps the alpha the text colour already has (0.9 from buildPalette),
    // and a value of 0 or more replaces it. buildIcons uses -1 for the stroke and 0.33 for the
    // fill.
    const auto inner = innerAlpha < 0.0f ? text : text.withAlpha (innerAlpha);
    g.addColour (0.05, inner);
    g.addColour (0.95, inner);
    return g;
}

using IconMember = juce::DrawablePath StyleSheet::*;
// The position in this table is the icon's number, which getIcon takes. An entry inserted in the
// middle shifts the number of each icon after it, so a new icon belongs at the end or in the place
// of a spare one. Pointers to members rather than addresses let one table serve each StyleSheet
// object.
const IconMember iconMembers[] = {
    &StyleSheet::powerIcon,      &StyleSheet::powerOnIcon,     &StyleSheet::liveIcon,       &StyleSheet::recordIcon,
    &StyleSheet::recordOnIcon,   &StyleSheet::spareIcon5,      &StyleSheet::spareIcon6,     &StyleSheet::spareIcon7,
    &StyleSheet::playIcon,       &StyleSheet::spareIcon9,      &StyleSheet::spareIcon10,    &StyleSheet::playOutlineIcon,
    &StyleSheet::spareIcon12,    &StyleSheet::stopIcon,        &StyleSheet::cancelIcon,     &StyleSheet::spareIcon15,
    &StyleSheet::spareIcon16,    &StyleSheet::spareIcon17,     &StyleSheet::spareIcon18,    &StyleSheet::downloadIcon,
    &StyleSheet::savePresetIcon, &StyleSheet::spareIcon21,     &StyleSheet::sideArrowIcon,  &StyleSheet::spareIcon23,
    &StyleSheet::closeIcon,      &StyleSheet::spareIcon25,     &StyleSheet::spareIcon26,    &StyleSheet::spareIcon27,
    &StyleSheet::spareIcon28,    &StyleSheet::spareIcon29,     &StyleSheet::spareIcon30,    &StyleSheet::spareIcon31,
    &StyleSheet::muteIcon,       &StyleSheet::spareIcon33,     &StyleSheet::spareIcon34,    &StyleSheet::invertIcon,
    &StyleSheet::spareIcon36,    &StyleSheet::spareIcon37,     &StyleSheet::spareIcon38,    &StyleSheet::spareIcon39,
    &StyleSheet::viewIcon,       &StyleSheet::listIcon,        &StyleSheet::listOnIcon,     &StyleSheet::panelsIcon,
    &StyleSheet::keysIcon,       &StyleSheet::menuIcon,        &StyleSheet::packIcon,       &StyleSheet::spareIcon47,
    &StyleSheet::spareIcon48,    &StyleSheet::spareIcon49,     &StyleSheet::spareIcon50,    &StyleSheet::spareIcon51,
    &StyleSheet::spareIcon52,    &StyleSheet::homeIcon,        &StyleSheet::spareIcon54,    &StyleSheet::spareIcon55,
    &StyleSheet::midiLearnIcon,  &StyleSheet::speakerIcon,     &StyleSheet::quantizeIcon,   &StyleSheet::plusIcon,
    &StyleSheet::crossIcon,      &StyleSheet::spareIcon61,     &StyleSheet::folderIcon,     &StyleSheet::spareIcon63,
    &StyleSheet::metronomeIcon,  &StyleSheet::spareIcon65,     &StyleSheet::lockIcon,       &StyleSheet::velocityIcon,
    &StyleSheet::aftertouchIcon, &StyleSheet::mpeXIcon,        &StyleSheet::mpeYIcon,       &StyleSheet::noteIcon,
    &StyleSheet::releaseIcon,    &StyleSheet::priceIcon,       &StyleSheet::spareIcon74,    &StyleSheet::searchIcon,
    &StyleSheet::zoomInIcon,     &StyleSheet::cameraIcon,      &StyleSheet::cloudIcon,      &StyleSheet::spareIcon79,
    &StyleSheet::userIcon,       &StyleSheet::adsrIcon,        &StyleSheet::mixerIcon,      &StyleSheet::noiseIcon,
    &StyleSheet::sineIcon,       &StyleSheet::colourIcon,      &StyleSheet::gearIcon,       &StyleSheet::linkIcon,
    &StyleSheet::refreshIcon,    &StyleSheet::stepSeqIcon,     &StyleSheet::envFollowerIcon, &StyleSheet::modulationIcon,
    &StyleSheet::lowPassIcon,    &StyleSheet::highPassIcon,    &StyleSheet::bandPassIcon,   &StyleSheet::notchIcon,
    &StyleSheet::lowShelfIcon,   &StyleSheet::highShelfIcon,   &StyleSheet::peakIcon};
// This checks the count alone. The order of the entries has to be kept by hand.
static_assert (std::size (iconMembers) == StyleSheet::numIcons, "every icon has its number");
} // namespace

//==================================================================================================
namespace
{
/** Guards the first reading of the embedded typefaces, which any thread that draws text may ask for. */
std::mutex typefaceLoadLock;
} // namespace

// The typefaces are read when the first font asks for them (getTypefaceForFont): processors make the style
// sheet for their parameters' colours and icons, and an instance without an editor never parses a font.
StyleSheet::Typefaces::Typefaces() = default;

// When the constructor returns, the palette, the colour ids and the named icons are ready, except
// for the typefaces and priceIcon. buildIcons leaves the spareIcon members alone, so their
// numbers, such as 5, lead to drawables it gives no path.
StyleSheet::StyleSheet()
{
    buildColors (getDefaultBaseColour());
    // Faces resolved under an earlier look and feel go, so that every font comes through this one.
    juce::Typeface::clearTypefaceCache();
}

namespace
{
// Held wherever sharedSheet is read or written, in getShared and in the destructor.
std::mutex sharedSheetLock;
// Null until the first getShared, and null again once that sheet is destroyed.
StyleSheet* sharedSheet = nullptr;
} // namespace

// Creates the sheet on the first call and hands out the same one afterwards. The reference is good
// only as long as that sheet lives. If the sheet is destroyed, the next call builds a new one, so
// a reference kept from before must not be used.
StyleSheet& StyleSheet::getShared()
{
    // The lock stays held while the sheet is built, so a second thread waits for a finished one.
    // For the same reason nothing in the constructor may call getShared: the mutex is not
    // recursive, and the thread would wait for itself.
    const std::lock_guard<std::mutex> lock (sharedSheetLock);
    if (sharedSheet == nullptr)
        sharedSheet = new StyleSheet();
    return *sharedSheet;
}

// Any StyleSheet may be destroyed, but only the shared one resets the pointer. A sheet made
// separately leaves the shared one in place.
StyleSheet::~StyleSheet()
{
    const std::lock_guard<std::mutex> lock (sharedSheetLock);
    if (sharedSheet == this)
        sharedSheet = nullptr;
}

juce::Colour StyleSheet::getDefaultBaseColour()
{
    // Keeps the hue of sky blue and makes it nearly black: brightness 0.1, saturation 0.25. That
    // is below the 0.5 at which buildPalette changes over, so the default look is the dark one.
    return juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f);
}

// Only the italic flag of the font counts. Its name and weight are ignored, so regular and bold
// text come out in the same semi-bold face.
juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    juce::Typeface::Ptr face;
    {
        // The check and both loads happen under one lock, so a thread that finds the regular face
        // set can rely on the italic one having been through its load as well. The face is copied
        // out before the lock is released.
        const std::lock_guard<std::mutex> held (typefaceLoadLock);
        // A null regular face stands for "not loaded yet". If creating it gives null, each later
        // call tries again and falls back below.
        if (typefaces->regular == nullptr)
        {
            typefaces->regular = juce::Typeface::createSystemTypefaceFor (BinaryData::PoppinsSemiBold,
                                                                         BinaryData::PoppinsSemiBoldSize);
            typefaces->italic = juce::Typeface::createSystemTypefaceFor (BinaryData::PoppinsSemiBoldItalic,
                                                                        BinaryData::PoppinsSemiBoldItalicSize);
        }
        face = font.isItalic() ? typefaces->italic : typefaces->regular;
    }
    // The fallback runs after the lock is released, so the framework's own lookup does not hold up
    // other threads that only need an embedded face.
    return face != nullptr ? face : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

// The returned pointer leads into the sheet: the caller must not delete it or use it after the
// sheet is gone. buildIcons redraws the same objects in place, so the pointer survives a change of
// colours.
juce::DrawablePath* StyleSheet::getIcon (int n)
{
    // Numbers below zero or from numIcons upwards give null, so callers with a number from outside
    // have to check the result.
    if (! juce::isPositiveAndBelow (n, numIcons))
        return nullptr;
    auto* icon = &(this->*iconMembers[n]);
    // priceIcon is the one icon buildIcons does not draw, so it goes through getPriceIcon, which
    // fills it before its address is handed out.
    return icon == &priceIcon ? &getPriceIcon() : icon;
}

// Code that needs this icon should come here or through getIcon, since the member itself stays
// empty until then.
juce::DrawablePath& StyleSheet::getPriceIcon()
{
    // call_once lets one thread draw while others wait for it to finish. The drawing is not
    // repeated when the colours change, which is harmless because its green does not come from the
    // palette.
    std::call_once (priceIconDrawn, [this]
                    {
                        // The platform's sans face, named here: a plain font would look its face up through
                        // the default look-and-feel, which brings up JUCE's desktop (see getShared).
                        juce::Path p;
                        juce::GlyphArrangement glyphs;
                        const juce::Font plain (25.0f);
                        // A font made from a typeface starts at the framework's default height, so
                        // withHeight brings back the 25 of the plain font. The text sits on a
                        // baseline at y = 0, which puts the glyph mostly at negative y.
                        glyphs.addLineOfText (juce::Font (juce::Font::getDefaultTypefaceForFont (plain)).withHeight (plain.getHeight()),
                                              "$", 0.0f, 0.0f);
                        glyphs.createPath (p);
                        setIcon (priceIcon, p, juce::Colours::green, 0.0f, juce::Colours::green);
                    });
    return priceIcon;
}

//==================================================================================================
StyleSheet::ColorPalette StyleSheet::buildPalette (juce::Colour base)
{
    ColorPalette p;
    // Any transparency of the base is dropped here, so the shades below start from an opaque
    // colour.
    p.p0 = p.p1 = base.withAlpha (1.0f);

    // Brightness and saturation of the base steer all that follows: the brightness picks the dark
    // or the light scheme, and the saturation is put back on the shades further down.
    const auto brightness = p.p1.getBrightness();
    const auto saturation = p.p1.getSaturation();

    juce::Colour e2, e3, e4, e5, e6;
    // In the dark scheme e4, e5 and e6 step up from e2, in the light one they step down, so the
    // edge shade e6 lies furthest from the background in both. e3 is darker than e2 either way.
    if (brightness < 0.5f)
    {
        // Squeezes brightness 0 to 0.5 into 0.1 to 0.25, so that even a black base leaves room for
        // a darker e3. The default base of 0.1 gives 0.1 + 0.3 * 0.1 = 0.13.
        e2 = p.p1.withBrightness (0.1f + 0.3f * brightness);
        e3 = e2.darker (0.25f);
        e4 = e2.brighter (0.1f);
        e5 = e4.brighter (0.25f);
        e6 = e5.brighter (0.1f);
    }
    else
    {
        // Squeezes brightness 0.5 to 1 into 0.5 to 0.665. A base of 0.8 gives 0.5 + 0.33 * 0.3 =
        // 0.599, and e3 then comes to about 0.18.
        e2 = p.p1.withBrightness (0.5f + 0.33f * (brightness - 0.5f));
        e3 = e2.withMultipliedBrightness (0.3f);
        e4 = e2.darker (0.1f);
        e5 = e4.darker (0.25f);
        e6 = e5.darker (0.4f);
    }

    // The text colour: nearly white in both schemes, with a trace of the hue of e5, and slightly
    // transparent. Code that calls withAlpha on it replaces the 0.9, while withMultipliedAlpha
    // scales it.
    p.p8 = p.p9 = e5.withLightness (0.95f).withAlpha (0.9f);
    // brighter() mixes towards white and so washes colours out. These lines set the saturation
    // again as a share of the base's: for the default 0.25 the edge gets 0.25, surfaces and
    // controls 0.2, backgrounds 0.15. The hue turns by 0.02 or 0.04 of the circle, about 7 or 14
    // degrees, to set the layers apart.
    p.p6 = e6.withSaturation (saturation);
    p.p5 = e5.withSaturation (0.8f * saturation).withRotatedHue (0.02f);
    p.p4 = e4.withSaturation (0.8f * saturation).withRotatedHue (0.02f);
    p.p2 = e2.withSaturation (0.6f * saturation).withRotatedHue (0.04f);
    p.p3 = e3.withSaturation (0.6f * saturation).withRotatedHue (0.04f);
    // The accent takes the opposite hue, half a circle away, and a saturation of at least 0.5, so
    // that a greyish base such as the default still gives an accent that stands out. A sixth or so
    // of goldenrod, 15 percent, is mixed in at the end.
    p.p7 = p.p1.withRotatedHue (0.5f)
               .withSaturation (juce::jlimit (0.5f, 1.0f, saturation))
               .withBrightness (0.8f)
               .interpolatedWith (juce::Colours::goldenrod, 0.15f);
    // Three even steps from the text colour towards the accent: 25, 50 and 75 percent.
    p.p10 = p.p8.interpolatedWith (p.p7, 0.25f);
    p.p11 = p.p8.interpolatedWith (p.p7, 0.5f);
    p.p12 = p.p8.interpolatedWith (p.p7, 0.75f);
    p.p13 = p.p8;
    p.p14 = p.p5;
    return p;
}

// Replaces the palette and everything made from it in this sheet. Colours already copied
// elsewhere, for instance into a component by its own setColour, do not follow.
void StyleSheet::buildColors (juce::Colour base)
{
    palette = buildPalette (base);
    const auto& p = palette;

    setColour (baseColourId, p.p1);
    setColour (backgroundColourId, p.p2);
    setColour (surfaceColourId, p.p4);
    setColour (controlColourId, p.p5);
    setColour (edgeColourId, p.p6);
    // Fills six consecutive ids starting at highlightColourId, so those numbers have to stay free
    // for this ramp. The first is the accent p7, which drawLevelMeter uses for its lit blocks.
    const juce::Colour ramp[] = {p.p7, p.p8, p.p9, p.p10, p.p11, p.p12};
    for (int i = 0; i < 6; ++i)
        setColour (highlightColourId + i, ramp[i]);

    // A fixed pale blue, moved 30 percent towards the text colour so that links stay recognisable
    // on any base.
    setColour (linkTextColourId, juce::Colour (0xffaaaaee).interpolatedWith (p.p8, 0.3f));
    setColour (darkBackgroundColourId, p.p3);
    setColour (muteColourId, juce::Colours::yellow);
    setColour (soloColourId, juce::Colours::lightblue);
    setColour (headerBandColourId, p.p10.withAlpha (0.15f));
    setColour (headerTextColourId, p.p11.withLightness (0.9f));

    // The scheme entries the framework's own drawing reads; not applied to the widget ids again.
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour (Scheme::windowBackground, p.p2);
    scheme.setUIColour (Scheme::widgetBackground, p.p2);
    scheme.setUIColour (Scheme::menuText, p.p8);
    scheme.setUIColour (Scheme::defaultText, juce::Colours::yellow);
    scheme.setUIColour (Scheme::defaultFill, juce::Colours::green);
    scheme.setUIColour (Scheme::menuBackground, juce::Colours::green);

    // Both calls need the palette filled above, and the second also looks up linkTextColourId for
    // hyperlinks, so they stay at the end.
    buildIcons();
    refreshComponentColors();
}

// Writes the framework's widget ids into this look and feel. Setting a colour here repaints
// nothing by itself, so windows already on screen need a look-and-feel change message or a repaint
// to show it.
void StyleSheet::refreshComponentColors()
{
    using namespace juce;
    const auto& p = palette;
    const auto none = Colours::transparentBlack;

    // The colours are worked out while the table is built. They act as defaults: a component that
    // has its own colour for an id keeps it, because findColour asks the component first.
    const std::initializer_list<std::pair<int, Colour>> table = {
        {ResizableWindow::backgroundColourId, p.p5},
        {DocumentWindow::textColourId, p.p8},
        {AlertWindow::backgroundColourId, p.p2},
        {AlertWindow::textColourId, p.p8},
        {AlertWindow::outlineColourId, p.p5},
        {ProgressBar::backgroundColourId, p.p2},
        {CaretComponent::caretColourId, p.p8},
        {TextEditor::backgroundColourId, p.p2},
        {TextEditor::textColourId, p.p8},
        {TextEditor::highlightColourId, p.p8.withAlpha (0.4f)},
        {TextEditor::highlightedTextColourId, p.p8},
        {TextEditor::outlineColourId, p.p5},
        {TextEditor::focusedOutlineColourId, p.p6},
        {ListBox::backgroundColourId, p.p3},
        {ListBox::outlineColourId, p.p6},
        {ListBox::textColourId, p.p8},
        {FileChooserDialogBox::titleTextColourId, p.p8},
        {FileSearchPathListComponent::backgroundColourId, p.p5},
        {TreeView::backgroundColourId, p.p4},
        {TreeView::selectedItemBackgroundColourId, p.p5},
        {TreeView::oddItemsColourId, p.p4.withRotatedHue (0.02f)},
        {TreeView::evenItemsColourId, p.p4.withRotatedHue (-0.02f)},
        {DirectoryContentsDisplayComponent::highlightColourId, p.p4},
        {DirectoryContentsDisplayComponent::textColourId, p.p8.withBrightness (0.8f)},
        {ScrollBar::backgroundColourId, none},
        {ScrollBar::thumbColourId, p.p5},
        {ScrollBar::trackColourId, none},
        {ComboBox::backgroundColourId, p.p3.withAlpha (0.66f)},
        {ComboBox::textColourId, p.p8.withBrightness (0.8f)},
        {ComboBox::outlineColourId, p.p6},
        {ComboBox::buttonColourId, p.p6},
        {ComboBox::arrowColourId, p.p5},
        {TabbedButtonBar::tabOutlineColourId, p.p4},
        {TabbedButtonBar::tabTextColourId, p.p8},
        {TabbedButtonBar::frontOutlineColourId, p.p4.withMultipliedBrightness (1.3f)},
        {TabbedButtonBar::frontTextColourId, p.p7},
        {TabbedComponent::backgroundColourId, none},
        {TabbedComponent::outlineColourId, none},
        {Label::backgroundColourId, p.p2},
        {Label::textColourId, p.p8},
        {Label::outlineColourId, none},
        {PopupMenu::backgroundColourId, p.p3.withAlpha (0.99f)},
        {PopupMenu::textColourId, p.p8},
        {PopupMenu::headerTextColourId, p.p8.brighter (0.4f)},
        {PopupMenu::highlightedBackgroundColourId, p.p6.withAlpha (0.5f)},
        {PopupMenu::highlightedTextColourId, p.p8.brighter (0.4f)},
        {Slider::backgroundColourId, p.p3},
        {Slider::thumbColourId, p.p2.withBrightness (0.8f)},
        {Slider::trackColourId, p.p2.withBrightness (0.66f)},
        {Slider::rotarySliderFillColourId, p.p4.brighter (0.4f)},
        {Slider::rotarySliderOutlineColourId, p.p4.brighter (0.4f)},
        {Slider::textBoxTextColourId, p.p8.darker (0.4f).withAlpha (0.85f)},
        {Slider::textBoxBackgroundColourId, p.p2.darker (0.4f).withAlpha (0.85f)},
        {Slider::textBoxHighlightColourId, p.p8.darker (0.4f).withAlpha (0.85f)},
        {Slider::textBoxOutlineColourId, p.p5.darker (0.4f).withAlpha (0.85f)},
        {TextButton::buttonColourId, p.p5.withAlpha (0.5f)},
        {TextButton::buttonOnColourId, p.p5},
        {TextButton::textColourOffId, p.p8.withMultipliedBrightness (0.8f)},
        {TextButton::textColourOnId, p.p8},
        {MidiKeyboardComponent::whiteNoteColourId, p.p5.withBrightness (0.75f)},
        {MidiKeyboardComponent::blackNoteColourId, p.p5.withBrightness (0.1f)},
        {MidiKeyboardComponent::keySeparatorLineColourId, p.p3.withAlpha (0.5f)},
        {MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.p7.withAlpha (0.4f)},
        {MidiKeyboardComponent::keyDownOverlayColourId, p.p7.withAlpha (0.7f)},
        {MidiKeyboardComponent::shadowColourId, p.p3.withAlpha (0.5f)},
        {KeyboardComponentBase::upDownButtonBackgroundColourId, p.p4},
        {KeyboardComponentBase::upDownButtonArrowColourId, p.p8},
        {TooltipWindow::backgroundColourId, p.p2},
        {TooltipWindow::textColourId, p.p8},
        {TooltipWindow::outlineColourId, p.p8},
        {HyperlinkButton::textColourId, findColour (linkTextColourId)},
    };
    for (const auto& [id, colour] : table)
        setColour (id, colour);
}

//==================================================================================================
void StyleSheet::buildIcons()
{
    namespace C = juce::Colours;
    // Each icon is drawn in coordinates of its own, from about 10 units for the power icon to 200
    // for the noise. Stroke widths are in the same units, so a thickness of 1 is heavy on a small
    // icon and light on a large one.
    const auto text = palette.p8;
    const auto none = C::transparentBlack;
    const juce::FillType fadeStroke (fade (text, -1.0f)), faintFill (fade (text, 0.33f));

    juce::Path p; // the scratch path, cleared between icons

    // 0, 1: power
    p.addLineSegment ({5.0f, -0.5f, 5.0f, 4.0f}, 1.0f);
    // This is the point of the ring at -pi / 4: 5 - 5 * sin (45 degrees) = 1.4645 in both
    // directions. Starting there keeps addArc, which goes on with the current sub-path, from
    // drawing a line from the stem to the ring.
    p.startNewSubPath (1.4644661f, 1.4644661f);
    // Angles count clockwise from twelve o'clock. From -45 to -315 degrees the arc goes
    // anticlockwise past the left, the bottom and the right, and leaves a quarter open at the top
    // for the stem.
    p.addArc (0.0f, 0.0f, 10.0f, 10.0f, -pi / 4.0f, -7.0f * pi / 4.0f);
    setIcon (powerIcon, p, C::grey, 1.0f, none);
    setIcon (powerOnIcon, p, C::gold, 1.0f, none);

    p.clear(); // 2: live
    polyline (p, {{5, 0}, {0, 8}, {6, 8}, {0, 16}}, true);
    setIcon (liveIcon, p, C::lightblue, 2.0f, C::lightblue.withAlpha (0.3f));

    p.clear(); // 3, 4: record
    p.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (recordIcon, p, C::darkred, 4.0f, C::darkred.withAlpha (0.5f));
    setIcon (recordOnIcon, p, C::darkred, 4.0f, C::red);

    p.clear(); // 8, 11: play
    p.addTriangle (0.0f, 0.0f, 0.0f, 40.0f, 35.0f, 20.0f);
    setIcon (playIcon, p, C::green, 3.0f, C::darkgreen);
    setIcon (playOutlineIcon, p, C::lightgrey, 3.0f, none);

    p.clear(); // 13: stop
    p.addRectangle (0.0f, 0.0f, 16.0f, 16.0f);
    setIcon (stopIcon, p, C::blue, 3.0f, C::darkblue);

    p.clear(); // 14: cancel
    p.addLineSegment ({0.0f, 0.0f, 20.0f, 20.0f}, 1.0f);
    p.addLineSegment ({0.0f, 20.0f, 20.0f, 0.0f}, 1.0f);
    setIcon (cancelIcon, p, C::red, 3.0f, none);

    p.clear(); // 19: download, and 22: the same turned to point right
    polyline (p, {{0, 7}, {0, 10}, {10, 10}, {10, 7}});
    p.addArrow ({5.0f, 0.0f, 5.0f, 7.0f}, 1.0f, 2.0f, 1.5f);
    setIcon (downloadIcon, p, C::white, 1.0f, none);
    {
        auto turned = p;
        turned.applyTransform (juce::AffineTransform::rotation (-pi / 2.0f, 5.0f, 5.0f));
        setIcon (sideArrowIcon, turned, C::green, 0.0f, none);
    }

    p.clear(); // 20: save preset, 62: folder
    polyline (p, {{0, 3}, {3, 0}, {8, 0}, {11, 3}, {20, 3}, {20, 20}, {0, 20}, {0, 3}}, true);
    // The folder is taken before the plus sign is added to the same path. Moving this line below
    // the next two would put the plus on the folder as well.
    setIcon (folderIcon, p, C::white, 1.5f, none);
    p.addLineSegment ({5.0f, 12.0f, 15.0f, 12.0f}, 1.5f);
    p.addLineSegment ({10.0f, 7.0f, 10.0f, 17.0f}, 1.5f);
    setIcon (savePresetIcon, p, C::white, 1.5f, none);

    p.clear(); // 24: close
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (25.0f, 25.0f);
    p.closeSubPath();
    p.startNewSubPath (0.0f, 25.0f);
    p.lineTo (25.0f, 0.0f);
    p.closeSubPath();
    setIcon (closeIcon, p, text, 6.0f, C::black);

    p.clear(); // 32: mute
    p.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    p.addLineSegment ({5.0f, 15.0f, 15.0f, 5.0f}, 1.0f);
    setIcon (muteIcon, p, C::red, 3.0f, none);

    p.clear(); // 35: invert
    p.addLineSegment ({0.0f, 5.0f, 20.0f, 5.0f}, 1.0f);
    p.addLineSegment ({20.0f, 0.0f, 0.0f, 0.0f}, 1.0f);
    p.addLineSegment ({0.0f, 0.0f, 5.0f, -3.0f}, 1.0f);
    p.addLineSegment ({20.0f, 5.0f, 15.0f, 8.0f}, 1.0f);
    // The gradient is laid out in the path's coordinates, from y = 0 to y = 20, while the shape
    // spans about -3 to 8, so it shows mainly the lighter part.
    setIcon (invertIcon, p,
             juce::ColourGradient::vertical (C::grey.withBrightness (0.8f), 0.0f, C::grey.withBrightness (0.2f), 20.0f),
             1.0f, C::black);

    p.clear(); // 40: view
    p.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
    p.addRectangle (5.0f, 5.0f, 10.0f, 10.0f);
    setIcon (viewIcon, p, text, 1.0f, none);

    p.clear(); // 41, 42: list
    for (float y : {0.0f, 8.0f, 16.0f})
    {
        p.addLineSegment ({0.0f, y, 1.0f, y}, 2.0f);
        p.addLineSegment ({5.0f, y, 20.0f, y}, 2.0f);
    }
    // Both list icons share one path and differ only in the stroke, so they swap without a change
    // of shape.
    setIcon (listIcon, p, C::grey, 4.0f, none);
    setIcon (listOnIcon, p, C::gold, 4.0f, none);

    p.clear(); // 43: panels
    p.addRectangle (2.0f, 2.0f, 8.0f, 4.0f);
    p.addRectangle (2.0f, 8.0f, 8.0f, 4.0f);
    p.addRectangle (12.0f, 2.0f, 8.0f, 10.0f);
    setIconPath (panelsIcon, p);

    p.clear(); // 44: keys
    p.addRectangle (5.0f, 0.0f, 4.0f, 12.0f);
    p.addRectangle (10.0f, 0.0f, 4.0f, 12.0f);
    p.addRectangle (15.0f, 0.0f, 4.0f, 12.0f);
    p.addRectangle (8.0f, 0.0f, 3.0f, 7.0f);
    p.addRectangle (13.0f, 0.0f, 3.0f, 7.0f);
    setIconPath (keysIcon, p);

    p.clear(); // 45: menu
    for (float y : {0.0f, 10.0f, 20.0f})
        p.addLineSegment ({0.0f, y, 25.0f, y}, 4.0f);
    setIcon (menuIcon, p, C::lightblue, 1.5f, none);

    p.clear(); // 46: pack
    p.addRectangle (0.0f, 10.0f, 20.0f, 20.0f);
    p.addLineSegment ({5.0f, 5.0f, 25.0f, 5.0f}, 1.0f);
    p.addLineSegment ({25.0f, 5.0f, 25.0f, 25.0f}, 1.0f);
    p.addLineSegment ({10.0f, 0.0f, 30.0f, 0.0f}, 1.0f);
    p.addLineSegment ({30.0f, 0.0f, 30.0f, 20.0f}, 1.0f);
    setIcon (packIcon, p, C::grey, 2.0f, C::grey.withAlpha (0.33f));

    p.clear(); // 53: home
    polyline (p, {{10, 0}, {4, 6}, {5, 6}, {5, 15}, {15, 15}, {15, 6}, {16, 6}, {10, 0}});
    setIcon (homeIcon, p, C::lightblue, 2.0f, C::lightblue.withAlpha (0.3f));

    p.clear(); // 56: MIDI learn
    p.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < 3; ++i)
        p.addRectangle ((float) i * 8.0f, 0.0f, 8.0f, 15.0f);
    p.addLineSegment ({8.0f, 0.0f, 8.0f, 6.0f}, 4.0f);
    p.addLineSegment ({16.0f, 0.0f, 16.0f, 6.0f}, 4.0f);
    setIcon (midiLearnIcon, p, C::lightgreen, 1.0f, none);

    p.clear(); // 57: speaker
    polyline (p, {{2.5f, 3}, {0, 3}, {0, 7}, {2.5f, 7}, {6, 10}, {6, 0}}, true);
    setIcon (speakerIcon, p, C::salmon, 1.5f, C::salmon.withBrightness (0.5f));

    p.clear(); // 58: quantize
    p.addRoundedRectangle (0.0f, 0.0f, 15.0f, 15.0f, 2.0f);
    for (float at : {5.0f, 10.0f})
        p.addLineSegment ({at, 2.0f, at, 13.0f}, 0.5f);
    for (float at : {5.0f, 10.0f})
        p.addLineSegment ({2.0f, at, 13.0f, at}, 0.5f);
    setIcon (quantizeIcon, p, C::lightgrey, 1.0f, none);

    p.clear(); // 59: plus; the empty sub-paths fix its box at 0..20
    p.startNewSubPath (0.0f, 0.0f);
    p.addLineSegment ({10.0f, 5.0f, 10.0f, 15.0f}, 1.0f);
    p.addLineSegment ({5.0f, 10.0f, 15.0f, 10.0f}, 1.0f);
    p.startNewSubPath (20.0f, 20.0f);
    setIcon (plusIcon, p, text, 0.0f, text);

    p.clear(); // 60: cross
    p.addLineSegment ({0.0f, 0.0f, 10.0f, 10.0f}, 2.0f);
    p.addLineSegment ({0.0f, 10.0f, 10.0f, 0.0f}, 2.0f);
    setIcon (crossIcon, p, C::lightblue, 2.0f, none);

    p.clear(); // 64: metronome
    polyline (p, {{10, 0}, {13, 2}, {16, 20}, {13, 22}, {7, 22}, {4, 20}, {7, 2}}, true);
    polyline (p, {{10, 16}, {2, 2}}, true);
    setIcon (metronomeIcon, p, C::gold, 1.33f, C::gold.withAlpha (0.5f));

    p.clear(); // 66: lock
    p.addRectangle (0.0f, 12.0f, 20.0f, 20.0f);
    // From -pi / 2 to pi / 2 the arc passes over the top: the shackle goes from (2, 8) over (10,
    // 0) to (18, 8). The last argument starts a new sub-path, so no line joins it to the body.
    p.addArc (2.0f, 0.0f, 16.0f, 16.0f, -pi / 2.0f, pi / 2.0f, true);
    setIcon (lockIcon, p, C::gold, 2.0f, C::gold.withAlpha (0.5f));

    // 67 to 71: the MIDI sources, drawn by their fill alone
    p.clear();
    p.addEllipse (0.0f, 0.0f, 15.0f, 15.0f);
    setIcon (velocityIcon, p, C::white, 0.0f, C::white);

    p.clear();
    p.addLineSegment ({0.0f, 0.0f, 15.0f, 0.0f}, 2.0f);
    p.addArrow ({7.5f, 2.0f, 7.5f, 12.0f}, 1.0f, 5.0f, 5.0f);
    setIcon (aftertouchIcon, p, C::white, 0.0f, C::white);

    p.clear();
    p.addArrow ({7.5f, 7.5f, 15.0f, 7.5f}, 1.0f, 4.0f, 4.0f);
    p.addArrow ({7.5f, 7.5f, 0.0f, 7.5f}, 1.0f, 4.0f, 4.0f);
    setIcon (mpeXIcon, p, C::white, 0.0f, C::white);

    p.clear();
    p.addArrow ({7.5f, 7.5f, 7.5f, 0.0f}, 1.0f, 4.0f, 4.0f);
    p.addArrow ({7.5f, 7.5f, 7.5f, 15.0f}, 1.0f, 4.0f, 4.0f);
    setIcon (mpeYIcon, p, C::white, 0.0f, C::white);

    p.clear();
    p.addEllipse (0.0f, 10.0f, 6.0f, 4.0f);
    p.addLineSegment ({6.0f, 12.0f, 6.0f, 0.0f}, 1.0f);
    p.addLineSegment ({6.0f, 0.0f, 12.0f, 2.0f}, 2.0f);
    setIcon (noteIcon, p, C::white, 0.0f, C::white);

    p.clear(); // 72: release
    p.addEllipse (0.0f, 0.0f, 15.0f, 15.0f);
    setIcon (releaseIcon, p, C::white, 2.0f, none);

    // 73: price, a glyph of the platform's face, is drawn when it is first asked for (getPriceIcon): looking up
    // that face lists every font of the system, most of a headless host's first instance, and a processor
    // takes its icons from this sheet without ever showing that one.

    p.clear(); // 75: search, 76: zoom in
    p.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
    polyline (p, {{8, 8}, {15, 15}});
    // The search icon is the glass without the plus, so it has to be stored before the two strokes
    // below join the path.
    setIcon (searchIcon, p, C::white, 1.0f, none);
    polyline (p, {{5, 2}, {5, 8}});
    polyline (p, {{2, 5}, {8, 5}});
    setIcon (zoomInIcon, p, C::white, 1.0f, none);

    p.clear(); // 77: camera
    polyline (p, {{0, 0}, {0, 30}, {50, 30}, {50, 0}, {40, 0}, {35, -10}, {15, -10}, {10, 0}, {0, 0}});
    p.addEllipse (15.0f, 5.0f, 20.0f, 20.0f);
    setIcon (cameraIcon, p, C::black, 0.0f, C::deepskyblue.withSaturation (0.6f));

    p.clear(); // 78: cloud
    p.startNewSubPath (5.0f, 20.0f);
    // The three arcs continue one sub-path clockwise, with short lines between them: the left puff
    // from its bottom at (3.5, 20) to its top, the large one in the middle, and the right one down
    // to (20.5, 20). Closing the path then draws the flat base at y = 20.
    p.addArc (0.0f, 11.0f, 7.0f, 9.0f, -pi, 0.0f);
    p.addArc (7.0f, 5.0f, 10.0f, 9.0f, -0.6f * pi, pi / 2.0f);
    p.addArc (17.0f, 10.0f, 7.0f, 10.0f, 2.06f * pi, 3.0f * pi);
    p.closeSubPath();
    setIcon (cloudIcon, p, C::beige, 2.0f, C::beige.withAlpha (0.6f));

    p.clear(); // 80: user
    p.addEllipse (3.0f, 1.0f, 6.0f, 7.0f);
    p.addArc (0.0f, 10.0f, 10.0f, 12.0f, -pi / 2.0f, pi / 2.0f, true);
    setIcon (userIcon, p, C::lightgrey, 1.0f, C::grey.withAlpha (0.5f));

    p.clear(); // 81: ADSR
    polyline (p, {{0, 10}, {2.5f, 0}, {6, 5}, {10, 5}, {15, 10}});
    setIcon (adsrIcon, p, C::orange, 1.0f, none);

    p.clear(); // 82: mixer
    for (float x : {5.0f, 12.0f, 19.0f, 26.0f})
        p.addLineSegment ({x, 0.0f, x, 15.0f}, 1.0f);
    p.addLineSegment ({3.0f, 5.0f, 7.0f, 5.0f}, 4.0f);
    p.addLineSegment ({10.0f, 13.0f, 14.0f, 13.0f}, 4.0f);
    p.addLineSegment ({17.0f, 8.0f, 21.0f, 8.0f}, 4.0f);
    p.addLineSegment ({24.0f, 10.0f, 28.0f, 10.0f}, 4.0f);
    setIcon (mixerIcon, p, C::lightgrey, 2.0f, none);

    p.clear(); // 83: noise, new with every build
    p.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < 40; ++i)
        p.lineTo ((float) i, -100.0f + 200.0f * juce::Random::getSystemRandom().nextFloat());
    p.lineTo (41.0f, 0.0f);
    // Stretches the random curve to a fixed 200 by 100 box without keeping its proportions, so the
    // icon has the same size however high the samples happened to reach.
    p.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
    setIconPath (noiseIcon, p);

    p.clear(); // 84: one sine period in 21 segments, its box widened to +-12
    p.startNewSubPath (0.0f, 0.0f);
    // The step pi / 10 makes 20 steps one full turn. Sample 5 is 10 * sin (pi / 2) = 10, and since
    // y grows downwards the first half-wave hangs below the middle line.
    for (int i = 0; i <= 20; ++i)
        p.lineTo ((float) i, 10.0f * std::sin ((float) i * pi / 10.0f));
    p.startNewSubPath (0.0f, 12.0f);
    p.startNewSubPath (0.0f, -12.0f);
    setIcon (sineIcon, p, C::white, 1.5f, none);

    p.clear(); // 85: colour
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    {
        const juce::FillType swatch (juce::ColourGradient (C::red, 0.0f, 0.0f, C::blue, 10.0f, 10.0f, false));
        setIcon (colourIcon, p, swatch, 2.0f, swatch);
    }

    p.clear(); // 86: gear
    p.startNewSubPath (10.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
    {
        // Ten arcs of 36 degrees alternate between radius 10 and radius 7. As each continues the
        // sub-path, the line to its start becomes the flank of a tooth, which gives five teeth.
        // The last arc ends at (10, 3), and closing the path draws the final flank up to (10, 0).
        const auto r = (i % 2 == 0) ? 10.0f : 7.0f;
        p.addCentredArc (10.0f, 10.0f, r, r, 0.0f, (float) i * pi / 5.0f, (float) (i + 1) * pi / 5.0f);
    }
    p.closeSubPath();
    p.addEllipse (7.5f, 7.5f, 5.0f, 5.0f);
    setIcon (gearIcon, p, C::grey, 1.2f, C::grey.withAlpha (0.6f));

    p.clear(); // 87: link
    // The point of the first ring at 3 * pi / 4: its centre is (5, 10) and its radius 5, so x = 5
    // + 3.5355 and y = 10 + 3.5355. The lower left half ring starts there without a stray line.
    // The second half ring is set up the same way around (10, 5).
    p.startNewSubPath (8.535534f, 13.535534f);
    p.addArc (0.0f, 5.0f, 10.0f, 10.0f, 3.0f * pi / 4.0f, 7.0f * pi / 4.0f);
    p.startNewSubPath (6.464466f, 1.464466f);
    p.addArc (5.0f, 0.0f, 10.0f, 10.0f, -pi / 4.0f, 3.0f * pi / 4.0f);
    p.addLineSegment ({5.0f, 10.0f, 10.0f, 5.0f}, 2.0f);
    setIcon (linkIcon, p, C::lightblue.withMultipliedBrightness (1.2f), 1.75f, none);
    // setStrokeType replaces the thickness together with the joints and ends, so the 1.75 given to
    // setIcon is repeated. Change both together.
    linkIcon.setStrokeType (
        juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    p.clear(); // 88: refresh
    // The arc ends at 2.5 * pi, which is three o'clock, the point (20, 10). The triangle sits
    // there with its tip down, in the direction the arc is travelling.
    p.addArc (0.0f, 0.0f, 20.0f, 20.0f, 0.8f * pi, 2.5f * pi, true);
    p.addTriangle (17.0f, 10.0f, 20.0f, 16.0f, 23.0f, 10.0f);
    setIcon (refreshIcon, p, C::lightgreen, 4.0f, none);

    p.clear(); // 89: step sequencer
    p.addRectangle (0.0f, 5.0f, 2.0f, 5.0f);
    p.addRectangle (2.0f, 2.0f, 2.0f, 8.0f);
    p.addRectangle (4.0f, 3.0f, 2.0f, 7.0f);
    p.addRectangle (6.0f, 6.0f, 2.0f, 4.0f);
    setIcon (stepSeqIcon, p, C::lightgreen, 1.0f, C::green);

    p.clear(); // 90: envelope follower
    polyline (p, {{0, 10}, {2, 6}, {4, 8}, {6, 4}, {8, 2}, {10, 5}, {12, 3}, {14, 8}, {16, 10}});
    setIcon (envFollowerIcon, p, C::lightgrey.withAlpha (0.8f), 1.0f, none);

    p.clear(); // 91: modulation
    polyline (p, {{0, 12}, {4, 6}, {8, 8}, {12, 2}});
    // The two dots are centred on the inner corners of the line, (4, 6) and (8, 8).
    p.addEllipse (3.0f, 5.0f, 2.0f, 2.0f);
    p.addEllipse (7.0f, 7.0f, 2.0f, 2.0f);
    setIcon (modulationIcon, p, C::lightblue, 1.0f, none);

    // 92 to 98: filter shapes, faded out at both ends
    const auto setFilter = [&] (juce::DrawablePath& icon, const juce::Path& shape)
    { setIcon (icon, shape, fadeStroke, 1.0f, faintFill); };

    p.clear(); // 93: high pass, 92: low pass
    // The path is left open along the bottom from (40, 10) back to (0, 10). The fill closes it
    // there, while the stroke draws no base line.
    p.startNewSubPath (0.0f, 10.0f);
    p.lineTo (10.0f, 10.0f);
    p.cubicTo (15.0f, 10.0f, 20.0f, 0.0f, 25.0f, 0.0f);
    p.lineTo (40.0f, 0.0f);
    p.lineTo (40.0f, 10.0f);
    setFilter (highPassIcon, p);
    // Together the steps send (x, y) to (40 - x, y - 5), a left-to-right mirror: the start (0, 10)
    // lands on (40, 5) and the flat top moves to the left. The high pass must already be stored,
    // since p itself is turned.
    p.applyTransform (juce::AffineTransform::scale (1.0f, -1.0f).translated (0.0f, 5.0f)
                          .followedBy (juce::AffineTransform::rotation (pi, 20.0f, 0.0f)));
    setFilter (lowPassIcon, p);

    p.clear(); // 94: band pass, 95: notch, 98: both
    p.startNewSubPath (0.0f, 10.0f);
    p.lineTo (5.0f, 10.0f);
    p.cubicTo (10.0f, 10.0f, 15.0f, 0.0f, 20.0f, 0.0f);
    p.cubicTo (25.0f, 0.0f, 30.0f, 10.0f, 35.0f, 10.0f);
    p.lineTo (40.0f, 10.0f);
    setFilter (bandPassIcon, p);
    // Sends y to 20 - y, which leaves the base line at 10 and moves the peak from 0 to 20, so the
    // bump becomes a dip.
    p.applyTransform (juce::AffineTransform::scale (1.0f, -1.0f).translated (0.0f, 20.0f));
    setFilter (notchIcon, p);
    // p holds the notch by now, so the upright bump is taken back from bandPassIcon, which
    // therefore has to be set first. The two together span 0 to 20 around the middle line at 10.
    p.addPath (bandPassIcon.getPath());
    setFilter (peakIcon, p);

    p.clear(); // 97: high shelf, 96: low shelf
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (18.0f, 0.0f);
    p.cubicTo (20.0f, 0.0f, 20.0f, 10.0f, 22.0f, 10.0f);
    p.lineTo (40.0f, 10.0f);
    p.lineTo (40.0f, 0.0f);
    // The copy keeps the path from being read while it is being extended. Adding its mirror image
    // makes the shape symmetrical about y = 0: closed up on the left and reaching from -10 to 10
    // on the right.
    p.addPath (juce::Path (p), juce::AffineTransform::scale (1.0f, -1.0f));
    setFilter (highShelfIcon, p);
    // Half a turn about (20, 0) sends (x, y) to (40 - x, -y). As the shape is symmetrical about y
    // = 0, this only swaps left and right.
    p.applyTransform (juce::AffineTransform::rotation (pi, 20.0f, 0.0f));
    setFilter (lowShelfIcon, p);
}

// Returns a copy of the shape without its colours, so the caller chooses stroke and fill itself.
// It reads what buildIcons stored in the members.
juce::Path StyleSheet::getModIcon (int modType) const
{
    switch (modType)
    {
        case 0:
            return plusIcon.getPath();
        case 1:
            return sineIcon.getPath();
        case 2:
        // Types 2 and 6 share one shape.
        case 6:
            return envFollowerIcon.getPath();
        case 3:
            return adsrIcon.getPath();
        case 4:
            return stepSeqIcon.getPath();
        case 5:
            // Types 5 and 7 also look alike here, because buildIcons gives both power icons the
            // same path and sets them apart only by colour.
            return powerOnIcon.getPath();
        case 7:
            return powerIcon.getPath();
        default:
            // An unknown number, negative ones included, gives an empty path, which draws nothing.
            return {};
    }
}

//==================================================================================================
// Drawing of the framework's widgets.

namespace
{
// A small turn of the hue that grows with the component's position in its parent, so neighbours
// differ slightly. At (300, 450) it is 750 / 15000 = 0.05 of the colour circle, or 18 degrees.
float positionDrift (const juce::Component& c)
{
    return (float) (c.getX() + c.getY()) / 15000.0f;
}
} // namespace

void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.fillAll (bar.findColour (juce::ScrollBar::backgroundColourId));

    juce::Path slot, thumb;
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    if (isScrollbarVertical)
    {
        // The corner radius is half the width of the slot, which rounds its ends into half
        // circles.
        slot.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fw - 2.0f) * 0.5f);
        // Without a thumb the path stays empty, and the fills and the stroke below draw nothing
        // for it.
        if (thumbSize >= 1)
            thumb.addRoundedRectangle (fx + 2.0f, (float) thumbStartPosition + 2.0f, fw - 4.0f, (float) thumbSize - 4.0f,
                                       (fw - 4.0f) * 0.5f);
    }
    else
    {
        slot.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fh - 2.0f) * 0.5f);
        if (thumbSize >= 1)
            thumb.addRoundedRectangle ((float) thumbStartPosition + 2.0f, fy + 2.0f, (float) thumbSize - 4.0f, fh - 4.0f,
                                       (fh - 4.0f) * 0.5f);
    }

    // Gives a gradient line across the bar, from edge to edge whichever way it lies, in fractions
    // of its thickness. For a vertical bar 12 wide, line (0, 0.7) runs from x to x + 8.4.
    const auto line = [&] (float from, float to)
    {
        return isScrollbarVertical ? juce::Line<float> (fx + from * fw, 0.0f, fx + to * fw, 0.0f)
                                   : juce::Line<float> (0.0f, fy + from * fh, 0.0f, fy + to * fh);
    };
    const auto gradient = [] (juce::Colour a, juce::Colour b, juce::Line<float> l)
    { return juce::ColourGradient (a, l.getStart(), b, l.getEnd(), false); };

    const auto thumbColour = bar.findColour (juce::ScrollBar::thumbColourId);
    juce::Colour trackStart, trackEnd;
    // refreshComponentColors specifies the track as transparent, so this first fill of the slot
    // stays clear until the id is given another colour. The second fill still darkens the far
    // edge.
    if (isColourSpecified (juce::ScrollBar::trackColourId))
        trackStart = trackEnd = bar.findColour (juce::ScrollBar::trackColourId);
    else
    {
        trackStart = thumbColour.overlaidWith (juce::Colour (0x44000000));
        trackEnd = thumbColour.overlaidWith (juce::Colour (0x19000000));
    }
    g.setGradientFill (gradient (trackStart, trackEnd, line (0.0f, 0.7f)));
    g.fillPath (slot);

    g.setGradientFill (gradient (juce::Colours::transparentBlack, juce::Colour (0x19000000), line (0.6f, 1.0f)));
    g.fillPath (slot);

    g.setColour (thumbColour);
    g.fillPath (thumb);

    {
        // The clip to the right or lower half holds for this shade only. The saved state ends it,
        // so that the outline below goes all the way round the thumb.
        juce::Graphics::ScopedSaveState state (g);
        if (isScrollbarVertical)
            g.reduceClipRegion (x + width / 2, y, width, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height);
        g.setGradientFill (gradient (juce::Colour (0x10000000), juce::Colours::transparentBlack, line (0.6f, 1.0f)));
        g.fillPath (thumb);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumb, juce::PathStrokeType (0.4f));
}

//--------------------------------------------------------------------------------------------------
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The background colour the framework passes in is not used. Text and drawable buttons go
    // through the same function, so they share one look.
    paintAsButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    paintAsButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 70 percent of the button's height, up to 16: a button 20 high gets 14, and from 23 upwards
    // the size stays at 16.
    return juce::Font (juce::jmin (0.7f * (float) buttonHeight, 16.0f));
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    const auto w = button.getWidth(), h = button.getHeight();
    // Below 12 pixels hardly anything is left inside the 4 pixel margins taken off on each side,
    // so the text is dropped.
    if (w < 12 || h < 12)
        return;

    g.setFont (getTextButtonFont (button, h));
    // The text is tinted from the button's own fill colour, not from the framework's text colour
    // ids, so a button recoloured through buttonColourId gets matching text. The alpha of that
    // colour is kept, which makes the text half transparent with the sheet's default.
    auto colour = button.findColour (shouldDrawButtonAsDown ? juce::TextButton::buttonOnColourId
                                                            : juce::TextButton::buttonColourId)
                      .withBrightness (0.75f)
                      .withLightness (0.66f)
                      .withRotatedHue (positionDrift (button));
    if (!button.isEnabled())
        colour = colour.withAlpha (0.33f).withMultipliedBrightness (0.5f);
    // A button that is not switched on is dimmed to half. This adds to the disabled state above,
    // so a disabled button that is off ends at a quarter of the brightness.
    if (!button.getToggleState())
        colour = colour.withMultipliedBrightness (0.5f);

    g.setColour (colour);
    g.drawFittedText (button.getButtonText(), 4, 4, w - 8, h - 8, juce::Justification::centred, 2);
}

void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    auto colour = button.findColour (textColourId);
    // The whole box serves as the mark: gold when on, a pale outline and text when off. No tick is
    // drawn.
    colour = button.getToggleState() ? juce::Colours::gold : colour.withAlpha (0.33f).withMultipliedSaturation (0.5f);

    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    g.setColour (colour);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f, 0.7f);
    g.setFont (juce::Font (juce::jmin (0.75f * h, 12.0f)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 10);
}

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    // The triangle is made in a unit square, pointing down when open and right when closed, and is
    // scaled into place below.
    juce::Path triangle;
    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // Takes 2 pixels off each side and uses the middle half of the height. An area of 16 by 16
    // gives a box of 12 by 8, and as the proportions are kept the triangle becomes 8 by 8 in its
    // middle. The limits keep a tiny area from giving a negative size.
    const juce::Rectangle<float> box (area.getX() + 2.0f, area.getY() + area.getHeight() / 4.0f,
                                      juce::jmax (area.getWidth() - 4.0f, 0.0f),
                                      juce::jmax (area.getHeight() / 2.0f, 0.0f));
    triangle.applyTransform (triangle.getTransformToScaleToFit (box, true));

    g.setColour (backgroundColour.contrasting (1.0f).withAlpha (isMouseOver ? 0.8f : 0.5f).withBrightness (0.5f));
    g.fillPath (triangle);
}

void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    g.fillAll (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId)
                                  : editor.findColour (surfaceColourId));
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A disabled or read-only editor does not get the focus outline even when it has the focus, as
    // nothing can be typed into it. The argument true also counts focus in a child of the editor.
    const auto focused = editor.isEnabled() && editor.hasKeyboardFocus (true) && !editor.isReadOnly();
    auto colour = editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId);
    if (!editor.isEnabled())
        colour = colour.withAlpha (0.5f);
    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // A menu is tinted by its size instead of its position: 200 by 400 gives 600 * 1.1 / 15000 =
    // 0.044 of the colour circle.
    const auto drift = (float) (width + height) * 1.1f / 15000.0f;
    const auto w = (float) width, h = (float) height;

    // The gradient is radial: it starts in the top left corner and reaches its end colour at the
    // distance of the bottom right one.
    g.setGradientFill (juce::ColourGradient (findColour (surfaceColourId), 0.0f, 0.0f,
                                             findColour (backgroundColourId).darker (0.4f).withRotatedHue (drift), w, h,
                                             true));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto edge = findColour (edgeColourId);
    g.setGradientFill (juce::ColourGradient (edge, 0.0f, 0.0f, edge.withRotatedHue (drift), w, h, true));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    const auto drift = (float) (area.getX() / 2 + area.getY() / 2) / 15000.0f;
    g.setColour (findColour (surfaceColourId).withRotatedHue (drift));
    g.fillRect (area);

    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (drift));
    // The text is set at the bottom of the upper 80 percent, so in a header 20 high it ends 4
    // pixels above the lower edge.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) (0.8f * (float) area.getHeight()), juce::Justification::bottomLeft, 1);
}

void StyleSheet::drawComboBox (juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto W = (float) box.getWidth(), H = (float) box.getHeight();

    // withAlpha replaces the alpha of the box colour, so the 0.66 from the colour table has no
    // effect here.
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId).withAlpha (0.5f));

    const auto control = box.findColour (controlColourId);
    // The gradient colours the one-pixel frame, which is clear at the top and grows to half
    // strength at the bottom.
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.0f), 0.0f, 0.0f, control.withAlpha (0.5f), 0.0f, H, false));
    g.drawRect (0, 0, box.getWidth(), box.getHeight(), 1);

    // Set at each paint, so a justification given to the box elsewhere lasts only until it is
    // drawn.
    box.setJustificationType (juce::Justification::centred);

    // The arrow sits in a square at the right end, whatever button area the framework reports. A
    // box of 100 by 24 has its square from x = 76, with the tip of the arrow at (88, 15.6) and its
    // upper edge at y = 10.8.
    const auto s = juce::jmin (W, H);
    const auto left = W - s;
    juce::Path arrow;
    arrow.addTriangle (left + 0.5f * s, 0.65f * s, left + 0.7f * s, 0.45f * s, left + 0.3f * s, 0.45f * s);
    auto colour = box.findColour (textColourId).withAlpha (0.15f);
    if (!box.isEnabled())
        colour = colour.withMultipliedAlpha (0.3f);
    g.setColour (colour);
    g.fillPath (arrow);
}

//--------------------------------------------------------------------------------------------------
juce::String StyleSheet::getDisplayedLabelText (const juce::Label& label)
{
    const auto text = label.getText();
    // The label's name decides whether its text is shown as stars, one for each character. A text
    // that contains the word itself, such as a caption, is shown as it is. Only the drawn string
    // changes; the label keeps its text.
    if (label.getName().containsIgnoreCase ("password") && !text.containsIgnoreCase ("password"))
        return juce::String::repeatedString ("*", text.length());
    return text;
}

void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto w = label.getWidth(), h = label.getHeight();
    // While a label is being edited its editor shows the text, and drawing it here too would put
    // one over the other.
    if (w < 10 || h < 10 || label.isBeingEdited())
        return;
    // A label given a transparent text colour is not for the eye (JUCE's alert carries one for screen readers
    // over its message).
    if (label.isColourSpecified (juce::Label::textColourId) && label.findColour (juce::Label::textColourId).isTransparent())
        return;

    // The text takes the sheet's colour. A colour set on the label itself matters only in the test
    // above, when it is transparent.
    g.setColour (palette.p8.withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.25f));
    g.setFont (getLabelFont (label));
    // The line limit is the height in pixels, 14 for a label 20 high, so in practice the space
    // decides how many lines there are.
    g.drawFittedText (getDisplayedLabelText (label), 3, 3, w - 6, h - 6, label.getJustificationType(),
                      juce::jmax (1, h - 6), label.getMinimumHorizontalScale());
}

void StyleSheet::drawLabelRoundingNumeric (juce::Graphics& g, juce::Label& label)
{
    // Stored on the label itself, because the editor it opens takes over the colours set
    // explicitly on the label.
    label.setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));

    const auto bounds = label.getLocalBounds().toFloat();
    g.setColour (label.findColour (juce::Label::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    // During editing only the background and the outline are drawn, at full strength, and the text
    // is left to the editor.
    if (label.isBeingEdited() && label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
        g.drawRoundedRectangle (bounds, 5.0f, 2.0f);
        return;
    }

    const auto font = getLabelFont (label);
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    g.setFont (font);
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // Shows the first four characters, cut off and not rounded: "12.75" appears as "12.7" and
    // "0.1234" as "0.12". The label keeps its full text.
    g.drawFittedText (label.getText().substring (0, 4), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (bounds, 5.0f, 2.0f);
}

//--------------------------------------------------------------------------------------------------
void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int, int, float, float minSliderPos,
                                   float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Fades the whole component, including its children, so the parts drawn below need no dimming
    // of their own for the single-value styles.
    slider.setAlpha (slider.isEnabled() ? 1.0f : 0.5f);
    const auto w = slider.getWidth(), h = slider.getHeight();

    // The styles with two values are drawn and finished here, in the sheet's colours rather than
    // the slider's.
    if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical)
    {
        const auto track = findColour (darkBackgroundColourId).withAlpha (0.5f);
        auto range = findColour (textColourId).withAlpha (0.5f);
        auto edges = findColour (textColourId);
        if (!slider.isEnabled())
        {
            range = range.withMultipliedAlpha (0.5f);
            edges = edges.withMultipliedBrightness (0.5f);
        }

        g.setColour (track);
        g.fillRoundedRectangle ((float) x, (float) (y + h / 4), (float) w, (float) (h / 2), 4.0f);

        // On a vertical slider the larger value lies higher up and so has the smaller y. With the
        // minimum at y = 80 and the maximum at 20 the filled range starts at 20 and is 60 long.
        const auto lo = juce::jmin (minSliderPos, maxSliderPos), extent = std::abs (maxSliderPos - minSliderPos);
        if (style == juce::Slider::TwoValueVertical)
        {
            g.setColour (range);
            g.fillRoundedRectangle ((float) (x + w / 4), lo, (float) (w / 2), extent, 4.0f);
            g.setColour (edges);
            g.drawLine ((float) x, minSliderPos, (float) (x + w), minSliderPos, 3.0f);
            g.drawLine ((float) x, maxSliderPos, (float) (x + w), maxSliderPos, 3.0f);
        }
        else
        {
            g.setColour (range);
            g.fillRoundedRectangle (lo, (float) (y + h / 4), extent, (float) (h / 2), 4.0f);
            g.setColour (edges);
            g.drawLine (minSliderPos, (float) y, minSliderPos, (float) (y + h), 3.0f);
            g.drawLine (maxSliderPos, (float) y, maxSliderPos, (float) (y + h), 3.0f);
        }
        return;
    }

    // The position is worked out from the value, over the full size of the component, instead of
    // from the pixel positions passed in. valueToProportionOfLength includes any skew of the
    // range.
    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    auto z = 0.0f;
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        z = (float) slider.valueToProportionOfLength (0.0); // bipolar ranges fill from zero
    // The fill lies between the zero point and the value, whichever is lower. In an unskewed range
    // of -12 to 12 zero is at 0.5, so the value 6 fills 0.5 to 0.75 and the value -6 fills 0.25 to
    // 0.5.
    const auto lo = juce::jmin (z, p), hi = juce::jmax (z, p);
    const auto fw = (float) w, fh = (float) h;

    const auto vertical = slider.isVertical();
    if (vertical)
    {
        g.setColour (slider.findColour (juce::Slider::backgroundColourId));
        g.fillRect ((float) (w / 4), 0.0f, (float) (w / 2), fh);
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // y grows downwards, so the top of the fill belongs to the higher proportion: 1 - hi.
        g.fillRect ((float) (w / 4), fh * (1.0f - hi), (float) (w / 2), fh * (hi - lo));
    }
    else
    {
        g.setColour (slider.findColour (juce::Slider::backgroundColourId));
        g.fillRect (0.0f, (float) (h / 4), fw, (float) (h / 2));
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (lo * fw, (float) (h / 4), (hi - lo) * fw, (float) (h / 2));
    }

    drawLinearSliderThumb (g, x, y, w, h, vertical ? p * fh : p * fw, minSliderPos, maxSliderPos, style, slider);
}

void StyleSheet::drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height, float, float,
                                             float, const juce::Slider::SliderStyle, juce::Slider&)
{
    g.setColour (juce::Colours::green);
    g.fillRect (x, y, width, height);
}

void StyleSheet::drawLinearSliderThumb (juce::Graphics& g, int, int y, int w, int h, float sliderPos, float, float,
                                        const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style == juce::Slider::LinearBar)
    {
        g.setColour (juce::Colours::white.withAlpha (0.66f));
        g.drawVerticalLine ((int) sliderPos, (float) (y + 2), (float) (h - 2));
    }

    const auto drift = (float) slider.getX() * 1.1f / 15000.0f;
    const auto back = slider.findColour (backgroundColourId).withRotatedHue (drift);
    const auto control = slider.findColour (controlColourId).withRotatedHue (drift);
    const auto surface = slider.findColour (surfaceColourId).withRotatedHue (drift);
    const auto text = slider.findColour (textColourId).withRotatedHue (drift);

    if (style == juce::Slider::LinearHorizontal)
    {
        // A quarter of the height is half the width of the thumb, which is h / 2 wide.
        const auto q = h / 4;
        // Keeps the thumb inside the slider. With a height of 24 and a width of 100 its centre
        // stays between 6 and 94. The inner jmax covers sliders narrower than the thumb, as jlimit
        // needs its lower limit not to exceed the upper one.
        const auto cx = juce::jlimit (q, juce::jmax (q, w - q), (int) sliderPos);
        const auto fh = (float) h;

        juce::ColourGradient body (control, (float) cx, 0.0f, surface, (float) cx, fh, false);
        body.addColour (0.3, back);
        body.addColour (0.6, back);
        g.setGradientFill (body);
        g.fillRoundedRectangle ((float) (cx - q), 0.0f, (float) (h / 2), fh, 6.0f);

        g.setGradientFill (juce::ColourGradient (back, 0.0f, 0.0f, control, 0.0f, fh, false));
        // The distance between the five grip lines, 2 pixels for a height of 24. Below a height of
        // 12 the division gives 0 and the lines fall on one another.
        const auto step = h / 12;
        for (int i = -2; i <= 2; ++i)
        {
            const auto lx = (float) (cx + i * step);
            g.drawLine (lx, 4.0f, lx, fh - 4.0f, 0.7f);
        }

        g.setGradientFill (juce::ColourGradient (text, (float) cx, 0.0f, back, (float) (cx + q), fh, true));
        g.drawRoundedRectangle ((float) (cx - q), 1.0f, (float) (h / 2), fh - 2.0f, 6.0f, 0.5f);
        return;
    }

    const auto t = juce::jmin (w, 35);
    const auto q = t / 4;
    // The thumb is two halves of height q, so the slider must be higher than 2 * q. Otherwise
    // nothing is drawn, and the limits in jlimit below would be the wrong way round.
    if (!(q < h - q))
        return;

    // Taken from the value and turned over with 1 - p, because drawLinearSlider passes a position
    // that grows with the value, while y grows downwards. For w = 40 and h = 100 q is 8, so the
    // highest value puts the centre at 8 instead of 0.
    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    const auto cy = (int) juce::jlimit ((float) q, (float) (h - q), (1.0f - p) * (float) h);
    const auto left = w / 2 - t / 2;

    g.setGradientFill (juce::ColourGradient (text, 0.0f, (float) (cy - q), back, 0.0f, (float) cy, false));
    g.fillRoundedRectangle ((float) left, (float) (cy - q), (float) t, (float) q, 4.0f);
    g.setGradientFill (juce::ColourGradient (back, 0.0f, (float) cy, surface, 0.0f, (float) (cy + q), false));
    g.fillRoundedRectangle ((float) left, (float) cy, (float) t, (float) q, 4.0f);
    g.setColour (back);
    g.drawRoundedRectangle ((float) (left + 3), (float) (cy - t / 8), (float) (t - 6), (float) q, 4.0f, 1.0f);
}

void StyleSheet::drawRotarySlider (juce::Graphics& g, int, int, int, int, float, float rotaryStartAngle,
                                   float rotaryEndAngle, juce::Slider& slider)
{
    // The value is written inside the ring below, so the slider's own text box is switched off.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    const auto w = (float) slider.getWidth(), h = (float) slider.getHeight();

    juce::Path track;
    // The inset of 3 is half the stroke width of 6, which keeps the outer edge of the ring inside
    // the component.
    track.addArc (3.0f, 3.0f, w - 6.0f, h - 6.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (darkBackgroundColourId));
    g.strokePath (track, juce::PathStrokeType (6.0f));

    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    juce::Path value;
    // The value takes its share of the angle. From 1.2 * pi to 2.8 * pi, a proportion of 0.5 ends
    // at 2 * pi, the top of the ring.
    value.addArc (3.0f, 3.0f, w - 6.0f, h - 6.0f, rotaryStartAngle,
                  rotaryStartAngle + p * (rotaryEndAngle - rotaryStartAngle), true);
    g.setColour (slider.findColour (controlColourId));
    g.strokePath (value, juce::PathStrokeType (6.0f));

    const auto text = slider.findColour (textColourId);
    g.setColour (text.withAlpha (0.6f));
    // The name is centred in the upper half and the value in the whole height, so the name stands
    // above the value.
    g.drawText (slider.getName(), 0, 0, slider.getWidth(), slider.getHeight() / 2, juce::Justification::centred, true);
    g.setColour (text);
    g.drawText (slider.getTextFromValue (slider.getValue()), 0, 0, slider.getWidth(), slider.getHeight(),
                juce::Justification::centred, true);
}

//--------------------------------------------------------------------------------------------------
void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    g.setColour (findColour (textColourId));
    // Two thin lines run from the top and left edges towards the middle and stop 2 pixels short of
    // it. In a 16 by 16 corner they are (8, 0) to (8, 6) and (0, 8) to (6, 8).
    g.drawLine ((float) (w / 2), 0.0f, (float) (w / 2), (float) (h / 2 - 2), 0.5f);
    g.drawLine (0.0f, (float) (h / 2), (float) (w / 2 - 2), (float) (h / 2), 0.5f);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.isEmpty())
        return;

    const juce::Rectangle<int> inner (border.getLeft(), border.getTop(), w - border.getLeftAndRight(),
                                      h - border.getTopAndBottom());
    juce::Graphics::ScopedSaveState state (g);
    // Keeps the drawing off the content. The one-pixel rectangle lies just outside the inner area,
    // so it is not cut away.
    g.excludeClipRegion (inner);
    g.setColour (findColour (backgroundColourId));
    // One pixel larger than the inner area on each side: a border of 4 in a width of 100 gives x =
    // 3 and a width of 94. The limit of -2 keeps the size from going negative when the borders are
    // larger than the window.
    g.drawRect (inner.getX() - 1, inner.getY() - 1, juce::jmax (inner.getWidth(), -2) + 2,
                juce::jmax (inner.getHeight(), -2) + 2, 1);
}

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const auto textWidth = juce::Font ((float) tabDepth * 0.6f).getStringWidthFloat (button.getButtonText().trim());
    const auto width = (int) (textWidth + (float) (2 * getTabButtonOverlap (tabDepth)));
    // The limits apply before the extra 20 pixels are added, so a depth of 30 gives tabs between
    // 80 and 260 wide, however short or long their text is.
    return juce::jlimit (2 * tabDepth, 8 * tabDepth, width) + 20;
}

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto w = (float) header.getWidth(), h = (float) header.getHeight();
    g.setGradientFill (juce::ColourGradient (findColour (surfaceColourId), 0.0f, 0.0f, findColour (controlColourId),
                                             0.0f, h, false));
    g.fillAll();
    g.setColour (findColour (surfaceColourId));
    g.drawLine (0.0f, h, w, h);
}

juce::String StyleSheet::getDisplayedColumnName (const juce::String& columnName)
{
    // Only the heading that is shown changes, not the column's name. Other names just get a
    // capital first letter: "file_size" becomes "File_size". An empty name stays empty.
    if (columnName.equalsIgnoreCase ("User_Name"))
        return "User";
    return columnName.substring (0, 1).toUpperCase() + columnName.substring (1);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                        int, int width, int height, bool, bool, int columnFlags)
{
    g.setFont (juce::Font (13.0f, juce::Font::italic));
    g.setColour (palette.p8.withMultipliedAlpha (0.5f));
    g.drawText (getDisplayedColumnName (columnName), 4, 4, width - 8, height - 8, juce::Justification::centredLeft,
                false);

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const auto backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // The factor turns the triangle over. Sorted forwards in a row 20 high, the base is at y =
        // 13 and the tip at 7, so it points up. Sorted backwards, the two change places. A column
        // with neither flag has no triangle.
        const auto k = forwards ? 0.35f : 0.65f;
        const auto fh = (float) height, left = (float) (width - height);
        juce::Path triangle;
        triangle.addTriangle (left, fh - k * fh, left + fh / 4.0f, k * fh, left + fh / 2.0f, fh - k * fh);
        g.setColour (palette.p7);
        g.fillPath (triangle);
    }

    g.setColour (findColour (surfaceColourId));
    g.drawVerticalLine (width - 1, 3.0f, (float) (height - 3));
}

//==================================================================================================
juce::ColourGradient shineFor (const juce::Component& c)
{
    const auto s = c.findColour (StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);

    // The shine depends on where the component is on the screen, so it has to be worked out again
    // after a move.
    const auto screen = c.getScreenBounds().toFloat().getCentre();
    const auto monitor = monitorAreaFor (c.getScreenBounds()).toFloat();
    // The direction from the top centre of the screen to the component, as an angle clockwise from
    // straight up. Straight below that point it is pi. Adding pi further down turns it back
    // towards the light.
    const auto a = std::atan2 (screen.x - monitor.getCentreX(), -screen.y);

    const auto halfW = c.getWidth() / 2, halfH = c.getHeight() / 2;
    // For a component of 100 by 40 the halves are 50 and 20, so r is 25 and d is 45. Straight
    // below the light the gradient then starts at (50, -5), just above the upper edge.
    const auto r = 1.25f * (float) juce::jmin (halfW, halfH);
    const auto d = 0.9f * (float) juce::jmax (halfW, halfH);
    const auto centre = c.getLocalBounds().toFloat().getCentre();
    const juce::Point<float> start (centre.x + r * std::sin (a + pi), centre.y - r * std::cos (a + pi));

    // The gradient is radial, with a very faint highlight at the start and an equally faint dark
    // end. The two clear stops at 0.4 and 0.6 leave the band between them untouched.
    juce::ColourGradient shine (s.withAlpha (0.05f), start, s.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                start + juce::Point<float> (d, d), true);
    shine.addColour (0.4, s.withAlpha (0.0f).withRotatedHue (0.1f));
    shine.addColour (0.6, s.withAlpha (0.0f).withRotatedHue (0.15f));
    return shine;
}

void paintShine (juce::Graphics& g, juce::Component* c)
{
    // Accepts null and components without an area, for which there is nothing to fill.
    if (c == nullptr || c->getWidth() <= 0 || c->getHeight() <= 0)
        return;
    g.setGradientFill (shineFor (*c));
    g.fillAll();
}

void StyleSheet::drawLevelMeter (juce::Graphics& g, int width, int height, float level)
{
    constexpr int blocks = 7;
    constexpr float border = 2.0f, gap = 0.06f;
    const auto area = juce::Rectangle<float> ((float) width, (float) height);
    g.setColour (findColour (darkBackgroundColourId));
    g.fillRoundedRectangle (area, 3.0f);

    // A level that is not finite counts as 0, and the rest is limited to 0 to 1 before the
    // conversion to int, so the result stays between 0 and 7. A level of 0.6 gives 4.2 and lights
    // 4 blocks. The seventh lights from about 0.93.
    const int lit = juce::roundToInt ((float) blocks * juce::jlimit (0.0f, 1.0f, std::isfinite (level) ? level : 0.0f));
    const auto inner = area.reduced (border);
    const auto blockWidth = inner.getWidth() / (float) blocks;
    const auto on = findColour (highlightColourId);
    for (int i = 0; i < blocks; ++i)
    {
        // The gap is taken off both sides of each block. In a meter 74 wide the inner width is 70,
        // a block has 10, and 8.8 of it is painted.
        const auto block = juce::Rectangle<float> (inner.getX() + (float) i * blockWidth, inner.getY(), blockWidth, inner.getHeight())
                               .reduced (gap * blockWidth, 0.0f);
        if (i < lit)
            g.setColour (i < blocks - 1 ? on : juce::Colours::red);
        else
            g.setColour (findColour (edgeColourId).withAlpha (0.35f));
        g.fillRoundedRectangle (block, 0.1f * blockWidth);
    }
}

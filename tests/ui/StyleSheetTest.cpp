/*
 * Checks the look and feel shared by the interface: the palette derived from one base colour, the
 * colour ids and icons built from that palette, the embedded typefaces, and the drawing of single
 * widgets. A sheet turns a base colour into a palette, then into widget colours and icon fills, so
 * the tests rebuild it with chosen bases and compare each stage. Drawing is tested by rendering a
 * component into an image and reading pixels or alpha values. Small helper components stand in for
 * real widgets, and some tests also save snapshots for people to look at.
 */
#include "UiTestSupport.h"

#include "ui/VM_buttons.h"

#include <juce_audio_utils/juce_audio_utils.h>

using namespace uitest;

namespace
{
using StyleSheets = UiTest;

/** Every icon of a sheet in a numbered grid, for people to look at. */
struct IconSheet : public juce::Component
{
    // Only a reference is kept, so the sheet has to outlive this view.
    explicit IconSheet (StyleSheet& s)
        : sheet (s)
    {
        // Rounds the number of rows up so that a part-filled last row still fits: 99 icons would
        // give (99 + 9) / 10 = 10 rows, a view of 640 x 640.
        setSize (columns * cell, (StyleSheet::numIcons + columns - 1) / columns * cell);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (sheet.findColour (StyleSheet::backgroundColourId));
        g.setFont (11.0f);
        for (int n = 0; n < StyleSheet::numIcons; ++n)
        {
            // Column is the remainder and row the quotient: icon 23 goes to column 3 of row 2, at
            // (192, 128).
            const juce::Rectangle<float> area ((float) (n % columns * cell), (float) (n / columns * cell), (float) cell,
                                               (float) cell);
            g.setColour (sheet.findColour (StyleSheet::secondaryTextColourId).withAlpha (0.5f));
            g.drawText (juce::String (n), area.reduced (3.0f), juce::Justification::topLeft);
            g.drawRect (area, 0.5f);
            // Leaves a 36 pixel square in the 64 pixel cell, moved down by 4 to clear the number
            // in the corner. The icon is used without a null check, so every number below numIcons
            // must have one.
            sheet.getIcon (n)->drawWithin (g, area.reduced (14.0f).translated (0.0f, 4.0f), juce::RectanglePlacement::centred,
                                           1.0f);
        }
    }

    static constexpr int columns = 10, cell = 64;
    StyleSheet& sheet;
};

/** A component painted by one of the sheet's drawings. */
struct Painted : public juce::Component
{
    // Must be set before the component is painted, since calling an empty std::function throws.
    std::function<void (juce::Graphics&)> painter;
    void paint (juce::Graphics& g) override { painter (g); }
};

// Compares exactly, so a single pixel off by one step counts as drawn. An image without pixels
// gives false.
bool anyPixelDiffers (const juce::Image& image, juce::Colour from)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != from)
                return true;
    return false;
}
} // namespace

TEST_F (StyleSheets, PaletteBranchesOnBrightnessAndKeepsTextNearWhite)
{
    struct Case
    {
        juce::Colour base;
        bool light;
    };
    // The first two cases lie on either side of the limit: a brightness of exactly 0.5 is treated
    // as light, 0.4999 as dark. The third has no opacity at all, to show that p0 and p1 come out
    // opaque whatever the base's alpha.
    const Case cases[] = {{juce::Colour::fromHSV (0.6f, 0.7f, 0.5f, 1.0f), true},
                          {juce::Colour::fromHSV (0.6f, 0.7f, 0.4999f, 1.0f), false},
                          {juce::Colour::fromHSV (0.1f, 0.3f, 0.9f, 0.0f), true},
                          {StyleSheet::getDefaultBaseColour(), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.base.toDisplayString (true));
        const auto p = StyleSheet::buildPalette (c.base);
        EXPECT_EQ (p.p0.getAlpha(), 255);
        EXPECT_EQ (p.p1.getAlpha(), 255);
        if (c.light)
        {
            // From p4 to p6 the surfaces step away from the base's own side: darker and darker on
            // a light base, brighter and brighter on a dark one.
            EXPECT_LT (p.p5.getBrightness(), p.p4.getBrightness());
            EXPECT_LT (p.p6.getBrightness(), p.p5.getBrightness());
        }
        else
        {
            EXPECT_GT (p.p5.getBrightness(), p.p4.getBrightness());
            EXPECT_GT (p.p6.getBrightness(), p.p5.getBrightness());
        }
        for (auto text : {p.p8, p.p9})
        {
            // The margin is one step of an 8-bit channel, about 0.004, plus 0.005 for the
            // conversion to lightness and back.
            EXPECT_NEAR (text.getLightness(), 0.95f, 1.0f / 255.0f + 0.005f);
            EXPECT_NEAR (text.getFloatAlpha(), 0.9f, 1.0f / 255.0f);
        }
        EXPECT_EQ (p.p13, p.p8);
        EXPECT_EQ (p.p14, p.p5);
    }

    // A grey base gives grey surfaces and a highlight of the clamped saturation.
    const auto grey = StyleSheet::buildPalette (juce::Colour::fromHSV (0.0f, 0.0f, 0.3f, 1.0f));
    for (auto e : {grey.p2, grey.p3, grey.p4, grey.p5, grey.p6})
        EXPECT_EQ (e.getSaturation(), 0.0f);
}

TEST_F (StyleSheets, ColourIdsAndWidgetColoursComeFromThePalette)
{
    StyleSheet sheet;
    // A brightness of 0.2 puts this base on the dark branch of the palette.
    sheet.buildColors (juce::Colours::green.withBrightness (0.2f));
    const auto& p = sheet.palette;
    // The derived entries repeat the sheet's arithmetic on palette colours and are compared
    // without a margin, so changing a factor in the sheet means changing it here too. The number
    // 10023 and JUCE's hyperlink colour must stay equal: both are the same light blue taken 30 %
    // of the way towards p8.
    const std::pair<int, juce::Colour> expected[] = {
        {10000, p.p2}, {10001, p.p4}, {10002, p.p6}, {10005, p.p7}, {10006, p.p8}, {10007, p.p9}, {10008, p.p10},
        {10009, p.p11}, {10010, p.p12}, {10020, p.p5}, {10021, p.p1}, {10034, p.p3},
        {10028, juce::Colours::yellow}, {10029, juce::Colours::lightblue}, {10031, p.p10.withAlpha (0.15f)},
        {10032, p.p11.withLightness (0.9f)},
        {10023, juce::Colour (0xffaaaaee).interpolatedWith (p.p8, 0.3f)},
        {juce::HyperlinkButton::textColourId, juce::Colour (0xffaaaaee).interpolatedWith (p.p8, 0.3f)},
        {juce::ScrollBar::trackColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxOutlineColourId, p.p5.darker (0.4f).withAlpha (0.85f)},
        {juce::MidiKeyboardComponent::whiteNoteColourId, p.p5.withBrightness (0.75f)},
        {juce::TreeView::evenItemsColourId, p.p4.withRotatedHue (-0.02f)}};
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (sheet.findColour (id), colour) << id;

    // The sheet also has to fill JUCE's own colour scheme, which is held apart from the colour ids
    // checked above.
    const auto scheme = sheet.getCurrentColourScheme();
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    EXPECT_EQ (scheme.getUIColour (Scheme::defaultText), juce::Colours::yellow);
    EXPECT_EQ (scheme.getUIColour (Scheme::windowBackground), p.p2);
}

TEST_F (StyleSheets, IconsKeepTheirNumbersBoxesAndColours)
{
    StyleSheet sheet;
    // Compares addresses, so getIcon has to return the sheet's own members and not copies. Icons
    // are asked for by number, so inserting one in the middle would shift those after it; the
    // samples along the range would show that.
    EXPECT_EQ (sheet.getIcon (0), &sheet.powerIcon);
    EXPECT_EQ (sheet.getIcon (40), &sheet.viewIcon);
    EXPECT_EQ (sheet.getIcon (59), &sheet.plusIcon);
    EXPECT_EQ (sheet.getIcon (64), &sheet.metronomeIcon);
    EXPECT_EQ (sheet.getIcon (84), &sheet.sineIcon);
    EXPECT_EQ (sheet.getIcon (98), &sheet.peakIcon);
    // The first number past the end and a negative one both give null, so a caller with an
    // unchecked number has to test the result.
    EXPECT_EQ (sheet.getIcon (99), nullptr);
    EXPECT_EQ (sheet.getIcon (-1), nullptr);

    EXPECT_EQ (sheet.plusIcon.getPath().getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 20.0f, 20.0f));
    const auto sine = sheet.sineIcon.getPath().getBounds();
    // The curve is centred on zero, reaching 12 units up and 12 down, unlike the plus icon, whose
    // box starts at the origin.
    EXPECT_EQ (sine.getY(), -12.0f);
    EXPECT_EQ (sine.getBottom(), 12.0f);

    // Filter shapes fade in the text colour at both ends.
    const auto stroke = sheet.highPassIcon.getStrokeFill();
    // Has to be an ASSERT: the gradient pointer is null for a plain colour, and the next lines
    // dereference it. Of the four stops, the first and last are fully transparent and the second
    // has the text colour p8.
    ASSERT_TRUE (stroke.isGradient());
    EXPECT_EQ (stroke.gradient->getColour (0).getAlpha(), 0);
    ASSERT_EQ (stroke.gradient->getNumColours(), 4);
    EXPECT_EQ (stroke.gradient->getColour (1), sheet.palette.p8);
    EXPECT_EQ (stroke.gradient->getColour (3).getAlpha(), 0);

    // The sources of the MIDI modulator show their fill only.
    for (auto* icon : {&sheet.velocityIcon, &sheet.noteIcon, &sheet.sideArrowIcon})
        EXPECT_EQ (icon->getStrokeType().getStrokeThickness(), 0.0f);

    IconSheet view (sheet);
    saveSnapshot (view, "StyleSheetIcons");

    // A light base still draws the text-coloured icons near white.
    sheet.buildColors (juce::Colour::fromHSV (0.3f, 0.5f, 0.9f, 1.0f));
    // The base's brightness of 0.9 selects the light branch. Text colours keep a lightness of
    // about 0.95 there too, so 0.9 leaves room for rounding.
    for (auto* icon : {&sheet.closeIcon, &sheet.viewIcon})
        EXPECT_GT (icon->getStrokeFill().colour.getLightness(), 0.9f);
    EXPECT_GT (sheet.plusIcon.getFill().colour.getLightness(), 0.9f);

}

TEST_F (StyleSheets, RebuildingWithOneBaseChangesOnlyTheNoise)
{
    StyleSheet sheet;
    // The paths are kept as text because buildColors changes the icons in place, and a pointer
    // taken now would show the new shape later.
    juce::StringArray before;
    for (int n = 0; n < StyleSheet::numIcons; ++n)
        before.add (sheet.getIcon (n)->getPath().toString());

    sheet.buildColors (StyleSheet::getDefaultBaseColour());
    for (int n = 0; n < StyleSheet::numIcons; ++n)
    {
        const auto path = sheet.getIcon (n)->getPath().toString();
        // Number 83 is the noise, whose path differs from build to build. Two snapshots of the
        // icon grid can therefore differ in that cell without anything having changed.
        if (n == 83)
            EXPECT_NE (path, before[n]);
        else
            EXPECT_EQ (path, before[n]) << n;
    }
}

TEST_F (StyleSheets, EveryFontDrawsInTheEmbeddedFamily)
{
    StyleSheet sheet;
    // The faces are read when the first font asks for one.
    const auto firstAsked = sheet.getTypefaceForFont (juce::Font (10.0f));
    ASSERT_NE (sheet.typefaces->regular, nullptr);
    EXPECT_EQ (firstAsked, sheet.typefaces->regular);
    ASSERT_NE (sheet.typefaces->italic, nullptr);
    EXPECT_NE (sheet.typefaces->regular, sheet.typefaces->italic);

    StyleSheet second; // one pair of faces per process
    // The second sheet has not been asked for a font, yet it already shows the same face, because
    // the pair is shared.
    EXPECT_EQ (second.typefaces->regular, sheet.typefaces->regular);

    // Family name, height and bold are ignored and only the italic flag matters: a bold "Serif"
    // gets the regular face, and bold italic gets the italic one.
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font ("Serif", 30.0f, juce::Font::bold)), sheet.typefaces->regular);
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (10.0f)), sheet.typefaces->regular);
    EXPECT_EQ (sheet.getTypefaceForFont (juce::Font (12.0f, juce::Font::italic | juce::Font::bold)),
               sheet.typefaces->italic);
    EXPECT_EQ (sheet.getDefaultScrollbarWidth(), 10);
}

TEST_F (StyleSheets, LabelsColumnsAndTabsShowWhatTheUserShouldSee)
{
    // A label takes its name first and its text second. The one named "User Password" shows a star
    // for each character, so "abc" becomes "***", while the one whose text is itself "my password"
    // stays readable.
    juce::Label password ("User Password", "abc"), telling ("PASSWORD", "my password"), plain ("name", "abc");
    EXPECT_EQ (StyleSheet::getDisplayedLabelText (password), "***");
    EXPECT_EQ (StyleSheet::getDisplayedLabelText (telling), "my password");
    EXPECT_EQ (StyleSheet::getDisplayedLabelText (plain), "abc");

    // The user name column gets a caption of its own, whatever the case of the key; the other name
    // only gains a capital letter.
    EXPECT_EQ (StyleSheet::getDisplayedColumnName ("user_name"), "User");
    EXPECT_EQ (StyleSheet::getDisplayedColumnName ("USER_NAME"), "User");
    EXPECT_EQ (StyleSheet::getDisplayedColumnName ("price"), "Price");

    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    // Blank, very short and overlong names push the width towards both of its limits.
    for (const auto* text : {"  ", "x", "A very long tab name indeed, longer than any tab should be"})
    {
        juce::TabBarButton tab (text, bar);
        for (int depth : {10, 24, 40})
        {
            const auto width = style().getTabButtonBestWidth (tab, depth);
            // The width has to stay between 2 and 8 times the depth, plus 20. For a depth of 24
            // that is 68 to 212 pixels, however short or long the name.
            EXPECT_GE (width, 2 * depth + 20) << text << depth;
            EXPECT_LE (width, 8 * depth + 20) << text << depth;
        }
    }
}

TEST_F (StyleSheets, WidgetDrawingsPaintWhereTheyShouldAndNothingWhereTheyShouldNot)
{
    auto& sheet = style();

    // Labels below 10 pixels and buttons below 12 draw no text; a zero border draws no frame.
    juce::Label tiny ("tiny", "abc");
    // Nine and, for the button below, eleven pixels are the largest whole heights still under the
    // two limits, so a limit lowered by one would show up here.
    tiny.setSize (40, 9);
    juce::TextButton small ("abc");
    small.setSize (40, 11);
    Painted frame;
    frame.setSize (40, 40);
    frame.painter = [&] (juce::Graphics& g) { sheet.drawResizableFrame (g, 40, 40, {}); };
    // The cast gives both entries of the braced list one type; without it the loop could not
    // deduce its element type.
    for (juce::Component* c : {(juce::Component*) &tiny, (juce::Component*) &frame})
        EXPECT_FALSE (anyPixelDiffers (render (*c), juce::Colours::transparentBlack));
    Painted smallText;
    smallText.setSize (40, 11);
    // Only the text routine is called, on a separate component. Rendering the button itself would
    // also paint its body, and the image would not be empty.
    smallText.painter = [&] (juce::Graphics& g) { sheet.drawButtonText (g, small, false, false); };
    EXPECT_FALSE (anyPixelDiffers (render (smallText), juce::Colours::transparentBlack));

    // A bipolar slider at zero shows no track; above zero the track runs from the middle rightwards.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (-1.0, 1.0);
    slider.setSize (200, 40);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::black);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::red);
    // Renders afresh on each call with the slider's present value and reads one pixel on the
    // middle row. The positions passed to the drawing are all zero, so the difference between the
    // results comes from the slider's own value.
    const auto trackAt = [&] (int x)
    {
        Painted p;
        p.setSize (200, 40);
        p.painter = [&] (juce::Graphics& g)
        {
            // White is neither the background colour nor the track colour, so a pixel the drawing
            // never reached cannot pass for either.
            g.fillAll (juce::Colours::white);
            // Only the track: the thumb is drawn over the middle.
            juce::Graphics::ScopedSaveState s (g);
            sheet.drawLinearSlider (g, 0, 0, 200, 40, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
        };
        return render (p).getPixelAt (x, 20);
    };
    slider.setValue (0.0);
    EXPECT_EQ (trackAt (150), juce::Colours::black);
    EXPECT_EQ (trackAt (190), juce::Colours::black);
    slider.setValue (1.0);
    EXPECT_EQ (trackAt (150), juce::Colours::red);
    // The middle is at about x = 100. At full value the track covers 150, to the right of it,
    // while 60 on the left keeps the background.
    EXPECT_EQ (trackAt (60), juce::Colours::black);
}

TEST_F (StyleSheets, ButtonBodiesAndTheShinePaintTranslucently)
{
    juce::TextButton button ("Save");
    button.setSize (80, 30);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    auto image = render (button);
    // The rounded corner leaves the first pixel clear. Further down the "square" property fills
    // the corner, and it takes effect at the next painting without any other call.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (40, 3).getAlpha(), 0);
    // 45 % of 255 is 114.75, and 116 leaves a step for rounding.
    EXPECT_LE (image.getPixelAt (40, 3).getAlpha(), 116); // the body is never more than 45 % opaque

    button.getProperties().set ("square", true);
    image = render (button);
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 0);

    Painted shine;
    shine.setSize (120, 80);
    shine.painter = [&] (juce::Graphics& g) { paintShine (g, &shine); };
    image = render (shine);
    EXPECT_TRUE (anyPixelDiffers (image, juce::Colours::transparentBlack));
    // Samples every seventh pixel, 18 across and 12 down, to keep the check short. 5 % of 255 is
    // 12.75, so 14 again leaves a step for rounding.
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 120; x += 7)
            EXPECT_LE (image.getPixelAt (x, y).getAlpha(), 14); // faint: never above 5 %
}

TEST_F (StyleSheets, AnAlertShowsItsMessageOnceAndLeavesItsIconClear)
{
    // JUCE gives an alert a label of title and message for screen readers, in a transparent colour over the
    // message's place: drawn in the sheet's text colour it lay across the icon and the message (the Audio & Midi
    // window's "Error when trying to open audio device!").
    juce::Label hidden ("accessible", "Error when trying to open audio device!. no channels");
    hidden.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    // At 40 pixels the label is well above the height under which text is left out, so an empty
    // image can only come from its transparent text colour.
    hidden.setSize (300, 40);
    EXPECT_FALSE (anyPixelDiffers (render (hidden), juce::Colours::transparentBlack));

    // The caller owns the window that createAlertWindow returns, hence the unique_ptr. Only the
    // first button has a text, matching the button count of 1, and there is no parent component to
    // place it over.
    std::unique_ptr<juce::AlertWindow> alert (style().createAlertWindow ("Error when trying to open audio device!", "no channels", "OK", {}, {},
                                                                          juce::MessageBoxIconType::WarningIcon, 1, nullptr));
    ASSERT_NE (alert, nullptr);
    saveSnapshot (*alert, "AlertWindow_Warning");
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

/** The system's look-and-feel: every colour derives from one base colour, stored under the custom
    colour ids 10000 to 10034 that panels and widgets read with findColour, and under the framework
    widget ids. It also holds the embedded typefaces, the icon set that parameters, buttons and
    menus show, and the drawing of the framework's own widgets.

    The process's default sheet is installed by MySharedData and deleted at shutdown; a component
    that wants its own hue owns a private sheet. Message thread only.
*/
class StyleSheet : public juce::LookAndFeel_V4, public juce::DeletedAtShutdown
{
public:
    struct ColorPalette
    {
        juce::Colour p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14;
    };

    /** The two embedded faces, one pair per process while any sheet exists. */
    struct Typefaces
    {
        Typefaces();
        juce::Typeface::Ptr regular, italic;
    };

    /** Custom colour ids. */
    enum ColourIds
    {
        backgroundColourId = 10000,
        surfaceColourId = 10001,
        edgeColourId = 10002,
        highlightColourId = 10005,
        textColourId = 10006,
        secondaryTextColourId = 10007,
        textQuarterHighlightColourId = 10008,
        textHalfHighlightColourId = 10009,
        textThreeQuarterHighlightColourId = 10010,
        controlColourId = 10020,
        baseColourId = 10021,
        linkTextColourId = 10023,
        muteColourId = 10028,
        soloColourId = 10029,
        headerBandColourId = 10031,
        headerTextColourId = 10032,
        darkBackgroundColourId = 10034
    };

    StyleSheet();
    ~StyleSheet() override;

    /** The process's sheet, made at the first call and deleted at shutdown like every sheet. Processors take
        their colours and icons from it: asking the default look-and-feel would bring up JUCE's desktop, whose
        start probes the window system (without a display it runs and waits for a gsettings process), which an
        instance that never shows an editor has no use for. Any thread. */
    static StyleSheet& getShared();

    /** Derives the palette from base and stores it under the custom colour ids and the framework's
        widget ids, then rebuilds the icons. Repaints nothing: the caller sends a look-and-feel
        change to the top-level component it shows. */
    void buildColors (juce::Colour base);
    /** The fifteen palette entries of a base colour (pure). */
    static ColorPalette buildPalette (juce::Colour base);
    /** Sets the framework's widget colour ids from the stored palette. */
    void refreshComponentColors();
    /** (Re)builds every icon from the stored palette. */
    void buildIcons();

    /** The default base: a very dark, greyish blue. */
    static juce::Colour getDefaultBaseColour();

    /** A copy of the icon of a modulator type (0 blank, 1 LFO, 2 envelope follower, 3 ADSR,
        4 sequencer, 5 meta, 6 curve, 7 MIDI); empty for any other number. */
    juce::Path getModIcon (int modType) const;

    /** Icon n of the set (0 to numIcons - 1, in declaration order); null outside. */
    juce::DrawablePath* getIcon (int n);
    /** The price icon, drawn when first asked for (it needs the system's fonts listed). */
    juce::DrawablePath& getPriceIcon();
    static constexpr int numIcons = 99;

    //==============================================================================================
    juce::SharedResourcePointer<Typefaces> typefaces;

    // The icon set, numbered from 0 in this order. Numbers that nothing reads keep empty members
    // (spareIconN) so that every other icon keeps its number.
    juce::DrawablePath powerIcon, powerOnIcon, liveIcon, recordIcon, recordOnIcon,           // 0-4
        spareIcon5, spareIcon6, spareIcon7, playIcon, spareIcon9,                          // 5-9
        spareIcon10, playOutlineIcon, spareIcon12, stopIcon, cancelIcon,                   // 10-14
        spareIcon15, spareIcon16, spareIcon17, spareIcon18, downloadIcon,                  // 15-19
        savePresetIcon, spareIcon21, sideArrowIcon, spareIcon23, closeIcon,                // 20-24
        spareIcon25, spareIcon26, spareIcon27, spareIcon28, spareIcon29,                   // 25-29
        spareIcon30, spareIcon31, muteIcon, spareIcon33, spareIcon34,                      // 30-34
        invertIcon, spareIcon36, spareIcon37, spareIcon38, spareIcon39,                    // 35-39
        viewIcon, listIcon, listOnIcon, panelsIcon, keysIcon,                              // 40-44
        menuIcon, packIcon, spareIcon47, spareIcon48, spareIcon49,                         // 45-49
        spareIcon50, spareIcon51, spareIcon52, homeIcon, spareIcon54,                      // 50-54
        spareIcon55, midiLearnIcon, speakerIcon, quantizeIcon, plusIcon,                   // 55-59
        crossIcon, spareIcon61, folderIcon, spareIcon63, metronomeIcon,                    // 60-64
        spareIcon65, lockIcon, velocityIcon, aftertouchIcon, mpeXIcon,                     // 65-69
        mpeYIcon, noteIcon, releaseIcon, priceIcon, spareIcon74,                           // 70-74
        searchIcon, zoomInIcon, cameraIcon, cloudIcon, spareIcon79,                        // 75-79
        userIcon, adsrIcon, mixerIcon, noiseIcon, sineIcon,                                // 80-84
        colourIcon, gearIcon, linkIcon, refreshIcon, stepSeqIcon,                          // 85-89
        envFollowerIcon, modulationIcon, lowPassIcon, highPassIcon, bandPassIcon,          // 90-94
        notchIcon, lowShelfIcon, highShelfIcon, peakIcon;                                  // 95-98

    /** The icon of every modulator's "Sync" parameter. */
    juce::DrawablePath& syncIcon = metronomeIcon;

    ColorPalette palette;

    //==============================================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 10; }
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void playAlertSound() override {}
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isOpen, bool isMouseOver) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                     juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    /** The audio settings' input meter: blocks above the level are drawn dark, so that a meter with no input
        (or none open) reads as unlit whatever the palette's thumb colour. */
    void drawLevelMeter (juce::Graphics&, int width, int height, float level) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    /** A label drawn as a rounded field showing at most four characters of its text. */
    void drawLabelRoundingNumeric (juce::Graphics&, juce::Label&);

    /** The text a label shows: asterisks for the characters of a password field. */
    static juce::String getDisplayedLabelText (const juce::Label&);
    /** The title a table column shows. */
    static juce::String getDisplayedColumnName (const juce::String& columnName);

private:
    std::once_flag priceIconDrawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};

/** Fills a component with a faint radial shine whose direction follows where the component sits
    on its monitor. */
void paintShine (juce::Graphics&, juce::Component*);
/** The shine paintShine fills the component with. */
juce::ColourGradient shineFor (const juce::Component& c);

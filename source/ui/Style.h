#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The system's look-and-feel: every colour derives from one base colour, stored under the custom
    colour ids 10000 to 10034 that panels and widgets read with findColour. It also holds the icons
    that parameters and modulators show.

    The process's default sheet is installed by MySharedData and deleted at shutdown.
*/
class StyleSheet : public juce::LookAndFeel_V4, public juce::DeletedAtShutdown
{
public:
    struct ColorPalette
    {
        juce::Colour p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14;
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

    /** Derives the palette from base and stores it under the custom colour ids, then rebuilds the icons. */
    void buildColors (juce::Colour base);
    static ColorPalette buildPalette (juce::Colour base);

    /** The default base: a very dark, greyish blue. */
    static juce::Colour getDefaultBaseColour();

    /** A copy of the icon of a modulator type (0 blank, 1 LFO, 2 envelope follower, 3 ADSR,
        4 sequencer, 5 meta, 6 curve, 7 MIDI); empty for any other number. */
    juce::Path getModIcon (int modType) const;

    juce::DrawablePath powerIcon, powerOnIcon, plusIcon, metronomeIcon, midiLearnIcon, adsrIcon, sineIcon, stepSeqIcon,
        envFollowerIcon;

    /** Icons of the parameter menu and the selectors: two opposite arrows ("Invert"), a grid
        (quantisation), a line chart ("Mix Mods") and a random line (the noise wave, drawn anew with
        every build). */
    juce::DrawablePath invertIcon, quantizeIcon, modulationIcon, noiseIcon;

    /** The icon of every modulator's "Sync" parameter. */
    juce::DrawablePath& syncIcon = metronomeIcon;

    ColorPalette palette;

private:
    void buildIcons();
};

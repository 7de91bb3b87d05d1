#pragma once

/** Beat and pitch quantisation of plain parameter values.

    A beat setting snaps a time in measures to musical divisions; a pitch setting is a 12-bit note
    mask above a base key. Both are plain ints so that they can be stored in scenes as they are and
    handed around by menus without casts. */
namespace BeatQuantizations
{
enum Beat : int
{
    none = 0,
    magnitude = 1,
    dotted = 2,
    straight = 3,
    triplets = 4,
    common = 5,
    allInts = 6,
    nextEven = 7,
    evenAtOrAbove = 8,
    allIntsAlt = 9,
    wholeOrReciprocal = 10,
    stepsOfFive = 11
};

/** The highest setting with a meaning; stored settings above it are treated as invalid. */
constexpr int lastBeat = 11;
} // namespace BeatQuantizations

namespace MusicalScales
{
/** A 12-bit mask of the notes above the base key; 1 means off. */
using Scale = int;

constexpr Scale noScale = 0;
constexpr Scale off = 1;
constexpr Scale semis = 4095;
constexpr Scale major = 2741;
constexpr Scale minor = 1453;
constexpr Scale majPent = 661;
constexpr Scale minPent = 1193;
constexpr Scale majBlue = 669;
constexpr Scale minBlue = 1257;
constexpr Scale spanish = 1459;
constexpr Scale gypsy = 2483;
constexpr Scale mixolydian = 1717;
constexpr Scale dorian = 1709;
constexpr Scale phrygian = 1451;
constexpr Scale locrian = 2773;
constexpr Scale wholeTone = 1365;
constexpr Scale diminished = 2925;
constexpr Scale halfDim = 1755;
constexpr Scale melMinorAsc = 2733;

/** Menu order of the scales, with their labels. */
struct NamedScale
{
    const char* label;
    Scale scale;
};

constexpr NamedScale menuScales[] = {{"none", off},
                                     {"semis", semis},
                                     {"major", major},
                                     {"minor", minor},
                                     {"maj pent", majPent},
                                     {"min pent", minPent},
                                     {"maj blue", majBlue},
                                     {"min blue", minBlue},
                                     {"spanish", spanish},
                                     {"gypsy", gypsy},
                                     {"mixolydian", mixolydian},
                                     {"dorian", dorian},
                                     {"phrygian", phrygian},
                                     {"locrian", locrian},
                                     {"whole tone", wholeTone},
                                     {"diminished", diminished},
                                     {"half Dim", halfDim},
                                     {"Mel Minor Asc", melMinorAsc}};

/** Whether a stored scale setting is one a mask can mean (0 to 4095). */
constexpr bool isValidScale (int s)
{
    return s >= 0 && s <= 4095;
}
} // namespace MusicalScales

namespace Q_Functions
{
/** x snapped by beat setting b; settings without a rule return |x|. Pure, real-time safe. */
double Quantize (double x, int b);

/** v truncated toward zero, except that a value a rounding error away from a whole number counts
    as that number: a stored 5 read back as 4.99999 stays 5. */
double truncateWhole (double v);

/** v moved up to the next note of scale (a 12-bit mask) at or above it, counted from key. Values
    of scale below 2 leave v unchanged. Real-time safe. */
float quantizePitch (float v, int scale, int key);
} // namespace Q_Functions

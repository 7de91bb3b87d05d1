/*
 * Ties an editor to its modulator by a counted reference and fits knobs into layout cells.
 */
#include "modulation_ui/AutoModUI.h"

AutoModUI::AutoModUI (juce::ReferenceCountedObjectPtr<AutoMod> modulator)
    : mod (std::move (modulator))
{
}

AutoModUI::~AutoModUI() { mod = nullptr; }

juce::Rectangle<int> AutoModUI::knobWithCaptionIn (juce::Rectangle<int> cell)
{
    // A 60 by 40 cell gives a knob 31 px wide, a 25 by 40 cell one of 25.
    return cell.withSizeKeepingCentre (juce::jlimit (0, cell.getWidth(), cell.getHeight() - 9), cell.getHeight());
}

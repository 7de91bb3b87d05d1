#include "modulation_ui/AutoModUI.h"

AutoModUI::AutoModUI (juce::ReferenceCountedObjectPtr<AutoMod> modulator)
    : mod (std::move (modulator))
{
}

AutoModUI::~AutoModUI() { mod = nullptr; }

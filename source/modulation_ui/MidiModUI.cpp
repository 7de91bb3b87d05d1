#include "modulation_ui/MidiModUI.h"

#include "modulation/MidiMod.h"

MidiModUI::MidiModUI (ModArray* array)
    : modArray (array)
{
    const auto names = MidiMod::getSourceNames();
    for (int i = 0; i < names.size(); ++i)
    {
        auto* b = sourceButtons.add (new juce::ToggleButton (names[i]));
        b->setTooltip (names[i] + " Modulation Source");
        b->setClickingTogglesState (false);
        b->onClick = [this, i] { showSource (i); };
        addAndMakeVisible (b);
    }

    MidiMod* first = nullptr;
    if (modArray != nullptr)
    {
        const juce::ScopedLock sl (modArray->getLock());
        for (auto* m : *modArray)
            if ((first = dynamic_cast<MidiMod*> (m)) != nullptr)
                break;
    }
    show (first);

    setSize (420, 220);
    startTimerHz (30);
}

MidiModUI::~MidiModUI()
{
    stopTimer();
    curveEditor.reset();
}

MidiMod* MidiModUI::getShownModulator() const
{
    return dynamic_cast<MidiMod*> (shown.get());
}

bool MidiModUI::showSource (int sourceType)
{
    if (modArray == nullptr)
        return false;

    MidiMod* found = nullptr;
    {
        const juce::ScopedLock sl (modArray->getLock());
        for (auto* m : *modArray)
            if (auto* midi = dynamic_cast<MidiMod*> (m); midi != nullptr && (int) midi->midiType == sourceType)
            {
                found = midi;
                break;
            }
    }
    if (found == nullptr)
        return false;

    show (found);
    return true;
}

void MidiModUI::show (MidiMod* m)
{
    curveEditor.reset();
    shown = m;
    if (m != nullptr)
    {
        curveEditor = std::make_unique<CurveEditor> (m->curve);
        addAndMakeVisible (*curveEditor);
    }
    updateButtons();
    resized();
}

void MidiModUI::updateButtons()
{
    const auto* m = getShownModulator();
    for (int i = 0; i < sourceButtons.size(); ++i)
        sourceButtons[i]->setToggleState (m != nullptr && (int) m->midiType == i, juce::dontSendNotification);
}

void MidiModUI::timerCallback()
{
    updateButtons();
    if (curveEditor != nullptr)
        curveEditor->repaint();
}

void MidiModUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void MidiModUI::resized()
{
    auto area = getLocalBounds().reduced (6);
    auto buttons = area.removeFromLeft (110);
    const auto h = buttons.getHeight() / juce::jmax (1, sourceButtons.size());
    for (auto* b : sourceButtons)
        b->setBounds (buttons.removeFromTop (h));
    if (curveEditor != nullptr)
        curveEditor->setBounds (area);
}

#include "modulation/MidiMod.h"

#include "modulation_ui/MidiModUI.h"

namespace
{
const juce::Identifier midiTypeKey ("midiType");
} // namespace

MidiMod::MidiMod()
    : MidiMod (Velocity, nullptr)
{
}

MidiMod::MidiMod (MidiType sourceType, ModArray* array)
    : midiType (sourceType)
    , modArray (array)
{
    type = MIDI;
    curve.addChangeListener (this);
}

MidiMod::~MidiMod()
{
    masterReference.clear();
    curve.removeChangeListener (this);
}

juce::StringArray MidiMod::getSourceNames()
{
    return {"Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release"};
}

void MidiMod::processAutomation (AutoMod::ModState* state)
{
    if (state == nullptr || !shouldRun())
        return;

    auto& s = *state;
    const auto stored = s.prepareOutput();

    // Only the state the editor follows moves the curve's play marker. A held note's sources mostly stand still:
    // the curve is read again only when the input or the curve moved.
    const float x = s.inputLevel;
    const auto published = curve.getGeneration();
    if (! (x == s.curveInput && published == s.curveGeneration))
    {
        s.curveValue = curve.getValueAt (x, false);
        s.curveInput = x;
        s.curveGeneration = published;
    }
    if (s.displayed)
        curve.playMarker.store (x, std::memory_order_relaxed);
    const auto v = s.curveValue;
    s.fillSteady (v, stored);
    if (s.numSamples > stored)
        s.setLastValue (v);

    updateQueue (state);
}

void MidiMod::saveScene (juce::ValueTree tree)
{
    tree.setProperty (midiTypeKey, (int) midiType, nullptr);
    curve.saveAsChildOf (tree);
}

void MidiMod::loadScene (juce::ValueTree tree)
{
    const auto stored = (double) tree.getProperty (midiTypeKey, 0);
    midiType = (stored >= Velocity && stored <= Release) ? (MidiType) (int) stored : Velocity;
    curve.loadFromChildOf (tree);
}

juce::Component* MidiMod::getEditor()
{
    // The array editor needs the synthesizer's array; a modulator made without one (a processor's general
    // modulator list) gets the blank editor of its slot instead.
    if (modArray == nullptr || modArray->isEmpty())
        return AutoMod::getEditor();
    return new MidiModUI (modArray);
}

void MidiMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

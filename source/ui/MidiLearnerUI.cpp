/*
 * Shows recent MIDI messages and ties them to a parameter. A press in the monitor copies a message
 * out of the instance's ring; the editor's learn button hands that copy to the parameter, whose
 * mappings the list beside it then draws. The compact panel works without the monitor: it asks the
 * parameter itself to take the next message. Parameters are held by weak reference and tested
 * before use, because a parameter can go while its view is still open.
 */
#include "ui/MidiLearnerUI.h"

#include "host/InternalPlugin.h"

#include "shared/MidiMessageParsed.h"
#include "ui/Style.h"

namespace
{
// Compares where messages come from, not what they carry: controller 7 at value 10 matches
// controller 7 at 90 on the same channel, and a note-off matches its note-on. Other kinds, such as
// pitch wheel, match nothing, not even themselves.
bool sameSource (const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    if (a.getChannel() != b.getChannel())
        return false;
    if (a.isController() && b.isController())
        return a.getControllerNumber() == b.getControllerNumber();
    if (a.isNoteOnOrOff() && b.isNoteOnOrOff())
        return a.getNoteNumber() == b.getNoteNumber();
    return false;
}
} // namespace

//==============================================================================
MidiMonitor::MidiMonitor() { startTimer (100); }

MidiMonitor::~MidiMonitor() { stopTimer(); }

MidiMonitor::History MidiMonitor::readHistory() const
{
    History h;
    // A ring given through setSource wins; otherwise the instance is looked up through the
    // component's place in the window. With neither, the result has no slots and a count of 0.
    const auto* ring = source;
    if (ring == nullptr)
        if (auto* instance = MySharedData::instanceOf (this))
            ring = &instance->recentMidi;
    if (ring == nullptr)
        return h;
    h.slots = ring->getRecentMidi();
    for (const auto& m : h.slots)
        h.count += m.getRawDataSize() > 0 ? 1 : 0;
    // The ring's index is one past the newest entry, so this steps back by one. Adding the size
    // first keeps the result from going negative: index 0 gives the last slot.
    h.position = (ring->getRecentMidiIndex() + MySharedData::recentMidiSize - 1) % MySharedData::recentMidiSize;
    return h;
}

juce::MidiMessage MidiMonitor::entryAtRow (int row) const
{
    const auto h = readHistory();
    // Rows count backwards in time. C++ keeps the sign in a remainder, hence the second modulo:
    // position 2 and row 5 give -3, which becomes size - 3 in a ring longer than that.
    const auto index = ((h.position - row) % MySharedData::recentMidiSize + MySharedData::recentMidiSize)
                       % MySharedData::recentMidiSize;
    // The array's index operator checks its bounds, so an empty history gives a
    // default-constructed message rather than a read past the end.
    return h.slots[index];
}

void MidiMonitor::paint (juce::Graphics& g)
{
    const auto text = findColour (StyleSheet::textColourId, false);
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId, false));
    const auto h = readHistory();
    const int w = getWidth();

    if (h.count == 0)
    {
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.setColour (text.withAlpha (0.5f));
        g.drawFittedText ("last message received", getLocalBounds(), juce::Justification::centred, 1);
    }
    else if (getHeight() < 26)
    {
        // Too low for a list: only the newest message is shown, centred.
        g.setColour (text);
        g.drawFittedText (entryAtRow (0).getDescription(), getLocalBounds(), juce::Justification::centred, 1);
    }
    else
    {
        for (int r = 0; r < numRows; ++r)
        {
            const auto entry = entryAtRow (r);
            // A blank entry leaves its row empty instead of moving later ones up, so mouseDown can
            // still find an entry from its height alone.
            if (entry.getRawDataSize() == 0)
                continue;
            // The selection is marked by source, so several rows light up when the same control
            // was moved repeatedly.
            g.setColour (sameSource (entry, selected) ? findColour (StyleSheet::highlightColourId, false) : text);
            g.drawFittedText (entry.getDescription(), juce::Rectangle<int> (4, r * rowHeight, w - 8, 22),
                              juce::Justification::centredLeft, 1);
        }
    }

    // The frame goes on last so that row text cannot cover it.
    g.setColour (findColour (StyleSheet::controlColourId, false));
    g.drawRect (getLocalBounds(), 2);
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // Rows are drawn rowHeight apart, so a press picks the row drawn under it.
    const auto row = e.getMouseDownY() / rowHeight;
    // Presses below the tenth row are ignored: y = 205 gives row 10.
    if (row < 0 || row >= numRows)
        return;
    const auto entry = entryAtRow (row);
    if (entry.getRawDataSize() > 0)
    {
        // Kept as a copy, so the selection stays the same while newer messages overwrite the ring.
        selected = entry;
        repaint();
    }
}

//==============================================================================
ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* p)
    : param (p)
{
}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    // Filled before the parameter is tested, so the old rows vanish once it is gone.
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId, false));
    auto* p = param.get();
    if (p == nullptr)
        return;
    for (int i = 0; i < p->midiMap.size(); ++i)
    {
        const auto& entry = *p->midiMap[i];
        g.setColour (entry.fine ? juce::Colours::green : juce::Colours::white);
        // Text of row i spans 22i + 2 to 22i + 22, inside the band that mouseDown maps back to i.
        g.drawText (entry.message.getDescription(), juce::Rectangle<int> (4, 2 + rowHeight * i, getWidth() - 8, 20),
                    juce::Justification::centredLeft, true);
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr)
        return;
    const auto row = e.getMouseDownY() / rowHeight;
    if (row < 0 || row >= p->midiMap.size())
        return;
    const auto& entry = *p->midiMap[row];
    // Passing the opposite of the current flag makes a second click undo the first.
    p->setAsFineMessage (entry.message, !entry.fine);
    repaint();
}

//==============================================================================
ParameterEditor::ParameterEditor (MidiParam* p)
    : param (p),
      mapList (p)
{
    rangeSlider.setSliderStyle (juce::Slider::TwoValueHorizontal);
    rangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    if (p != nullptr)
    {
        // Named after its parameter: the panel of one parameter opens once, another's beside it.
        setName (p->getParameterID());
        const auto max = p->getMaxRange();
        const auto current = p->getCurrentRange();
        // The full range is set before the thumbs, since the slider confines them to it. An
        // interval of 0 leaves it without steps.
        rangeSlider.setRange (max.start, max.end, 0.0);
        rangeSlider.setMinValue (current.start, juce::dontSendNotification);
        rangeSlider.setMaxValue (current.end, juce::dontSendNotification);
    }
    // Attached after the thumbs are loaded, and those calls send no notification, so opening the
    // panel does not write to the parameter.
    rangeSlider.onValueChange = [this] { rangeChanged(); };
    learnButton.onClick = [this] { learnSelected(); };

    for (auto* c : std::initializer_list<juce::Component*>{&rangeSlider, &learnButton, &monitor, &mapList})
        addAndMakeVisible (c);
    setSize (420, 400);
    // Nothing announces the end of the parameter here, so timerCallback polls for it ten times a
    // second.
    startTimer (100);
}

ParameterEditor::~ParameterEditor() { stopTimer(); }

void ParameterEditor::resized()
{
    const int half = getWidth() / 2;
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    // A height of 200 holds exactly the monitor's ten rows of 20.
    monitor.setBounds (4, 120, half - 8, 200);
    mapList.setBounds (half, 120, half - 8, 200);
}

void ParameterEditor::rangeChanged()
{
    auto* p = param.get();
    // Only a change made with a mouse button held on the panel or its children counts; a range set
    // by code is not written back.
    if (p == nullptr || !isMouseButtonDown (true))
        return;
    const auto a = rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue());
    const auto b = rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue());
    // The limits leave room between the ends. Thumbs both at 0.5 become 0.5 and 0.51; both at 1.0
    // become 0.99 and 1.0, so the upper end stays within the scale.
    const auto c = juce::jlimit (0.0, 0.99, a);
    auto e = juce::jlimit (0.1, 1.0, b);
    if (e <= c)
        e = c + 0.01;
    const auto low = p->convertFrom0to1 ((float) c);
    const auto high = p->convertFrom0to1 ((float) e);
    // If the conversion makes the two ends equal or reverses them, the parameter keeps the range
    // it had.
    if (low < high)
        p->setRange (low, high);
    repaint();
}

void ParameterEditor::learnSelected()
{
    auto* p = param.get();
    const auto message = monitor.selected;
    // The monitor's initial selection is neither a controller nor a note, so pressing learn before
    // choosing a row does nothing.
    if (p == nullptr || !(message.isController() || message.isNoteOnOrOff()))
        return;
    // The history holds bare messages without the port they came from, so no input device is
    // given.
    MidiMessageParsed entry (message, (juce::MidiInput*) nullptr);
    p->mapMidiCommand (entry);
    // The list neither listens to the parameter nor runs a timer, so it has to be told.
    mapList.repaint();
}

void ParameterEditor::timerCallback()
{
    // The window showing this panel closes when the panel hides.
    if (param == nullptr && isVisible())
    {
        // The timer stops first and hiding comes last: the closing window may take this panel with
        // it, so no member is touched afterwards.
        stopTimer();
        setVisible (false);
    }
}

//==============================================================================
MidiLearnerUI::MidiLearnerUI (MidiParam* p)
{
    for (auto* b : {&learnButton, &clearButton})
    {
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b->addListener (this);
        addAndMakeVisible (b);
    }
    setParam (p);
    setSize (300, 150);
}

MidiLearnerUI::~MidiLearnerUI()
{
    if (auto* p = param.get())
        p->removeChangeListener (this);
}

void MidiLearnerUI::setParam (MidiParam* p)
{
    // Leaving the old parameter first keeps the panel registered with one at most, even when the
    // same one is set again. Null is accepted and leaves the panel blank.
    if (auto* old = param.get())
        old->removeChangeListener (this);
    param = p;
    repaint();
    if (p != nullptr)
        p->addChangeListener (this);
}

void MidiLearnerUI::resized()
{
    const int half = getHeight() / 2;
    learnButton.setBounds (0, 0, 40, half);
    clearButton.setBounds (0, half, 40, half);
}

void MidiLearnerUI::buttonClicked (juce::Button* b)
{
    auto* p = param.get();
    if (p == nullptr)
        return;
    if (b == &learnButton)
        p->mapNextMidi();
    else if (b == &clearButton)
        p->clearMap();
    // Shows the new state at once, without waiting for a change message from the parameter.
    repaint();
}

void MidiLearnerUI::paint (juce::Graphics& g)
{
    auto* p = param.get();
    if (p == nullptr)
        return;
    refreshColors();

    const int x = learnButton.getRight() + 4;
    const int W = getWidth() - x - 4;
    const int H = getHeight() / 2;
    const auto text = findColour (StyleSheet::textColourId, false);
    const auto control = findColour (StyleSheet::controlColourId, false);
    g.setFont (juce::Font (12.0f, juce::Font::italic));

    const juce::Rectangle<int> upper (x, 0, W, H);
    g.setColour (control.withRotatedHue (0.15f));
    g.fillRect (upper);
    g.setColour (text.withRotatedHue (0.15f));
    g.drawText (p->getName (10), upper, juce::Justification::centredLeft, true);

    const juce::Rectangle<int> lower (x, H + 2, W, H);
    juce::String state;
    if (p->isMidiLearnEnabled())
    {
        g.setColour (findColour (StyleSheet::surfaceColourId, false));
        state = "Learning";
    }
    else
    {
        g.setColour (control);
        // The mapped test guards the access to element 0. Only the first mapping is named, even if
        // there are more.
        state = p->isMappedToMidi() ? p->midiMap[0]->message.getDescription() : juce::String ("not mapped");
    }
    // Uses the colour chosen in the branch above, which is why the text colour is set only after
    // it.
    g.fillRect (lower);
    g.setColour (text);
    g.drawFittedText (state, lower, juce::Justification::centredLeft, 1);
}

/*
 * Draws a piano keyboard and plays it from pointers and computer keys. Input calls noteOn and
 * noteOff on the MidiKeyboardState, whose callbacks merely raise a flag; refreshTick then compares
 * the state with what was last drawn and repaints the keys that differ, so notes from other
 * sources light the same way. resized works out the scroll offset and the black key length, and
 * painting and hit testing share both, so any change of range, width or orientation must go
 * through it. A computer key that goes up ends its note after a short delay, on a later tick, so
 * that auto-repeat doesn't strike it again.
 */
#include "ui/VM_keyboard.h"

#include "shared/WindowOwnership.h"

#include <cmath>

namespace
{
constexpr int whiteNoteColourId = 0x1005000;
constexpr int blackNoteColourId = 0x1005001;
constexpr int keySeparatorLineColourId = 0x1005002;
constexpr int mouseOverKeyOverlayColourId = 0x1005003;
constexpr int keyDownOverlayColourId = 0x1005004;
constexpr int textLabelColourId = 0x1005005;
constexpr int upDownButtonBackgroundColourId = 0x1004000;
constexpr int upDownButtonArrowColourId = 0x1004001;

/** Nearest whole number, halves to even (the default rounding mode). */
int roundHalfEven (float v) { return (int) std::nearbyint (v); }
} // namespace

// The semitones of an octave split by key colour, for drawing and searching the two layers
// separately.
const int VM_MidiKeyboardComponent::whiteNotes[7] = {0, 2, 4, 5, 7, 9, 11};
const int VM_MidiKeyboardComponent::blackNotes[5] = {1, 3, 6, 8, 10};
// Left edges within the octave, counted in white key widths and indexed by note % 12. The 1 at
// 0.58 is 0.7 wide, so it ends at 1.28 and overlaps both white neighbours.
const float VM_MidiKeyboardComponent::notePos[12] = {0.0f, 0.58f, 1.0f, 1.72f, 2.0f, 3.0f, 3.51f, 4.0f, 4.65f, 5.0f, 5.79f, 6.0f};
const float VM_MidiKeyboardComponent::widths[12] = {1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f, 0.7f, 1.0f};

//==================================================================================================
VM_MidiKeyboardUpDownButton::VM_MidiKeyboardUpDownButton (VM_MidiKeyboardComponent& k, int d)
    : juce::Button ({})
    , owner (k)
    , delta (d)
{
    setOpaque (true);
}

void VM_MidiKeyboardUpDownButton::clicked()
{
    const auto note = (int) owner.getLowestVisibleKey();
    // Jumps to a C: down from 60 gives 48 and from 61 gives 60, up from 59 gives 60 and from 60
    // gives 72. At note 0, (0 - 1) / 12 rounds to 0, so it stays there.
    owner.setLowestVisibleKey (delta < 0 ? ((note - 1) / 12) * 12 : (note / 12 + 1) * 12);
}

void VM_MidiKeyboardUpDownButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    owner.drawUpDownButton (g, getWidth(), getHeight(), over, down, delta > 0);
}

//==================================================================================================
VM_MidiKeyboardComponent::VM_MidiKeyboardComponent (juce::MidiKeyboardState& s, Orientation o)
    : state (s)
    , orientation ((int) o)
{
    // Added hidden; resized shows the buttons when the keys need scrolling.
    addChildComponent (scrollDown);
    addChildComponent (scrollUp);

    int offset = 0;
    // A character's place in the string is its semitone above the base octave: a is 0, w is 1, and
    // k at 12 is one octave up.
    for (auto c : juce::String ("awsedftgyhujkolp;"))
        setKeyPressForNote (juce::KeyPress (c, 0, 0), offset++);

    for (int i = 0; i < maxPointers; ++i)
    {
        // One slot per pointer, with -1 meaning no key.
        mouseOverNotes.add (-1);
        mouseDownNotes.add (-1);
    }

    setOpaque (true);
    setWantsKeyboardFocus (true);
    state.addListener (this);
    startRefreshing();
}

VM_MidiKeyboardComponent::~VM_MidiKeyboardComponent()
{
    // The window holds a pointer to windowKeys, a member of this object, so it is taken off before
    // the members go.
    listenToWindow (nullptr);
    state.removeListener (this);
}

//==================================================================================================
void VM_MidiKeyboardComponent::setKeyWidth (float w)
{
    keyWidth = w;
    resized();
}

void VM_MidiKeyboardComponent::setOrientation (Orientation o)
{
    if (orientation != (int) o)
    {
        orientation = (int) o;
        resized();
    }
}

// lowest must not exceed highest, because both serve as the limits for firstKey.
void VM_MidiKeyboardComponent::setAvailableRange (int lowest, int highest)
{
    if (rangeStart != lowest || rangeEnd != highest)
    {
        rangeStart = juce::jlimit (0, 127, lowest);
        rangeEnd = juce::jlimit (0, 127, highest);
        firstKey = juce::jlimit ((float) rangeStart, (float) rangeEnd, firstKey);
        resized();
    }
}

void VM_MidiKeyboardComponent::setLowestVisibleKey (int note) { setLowestVisibleKeyFloat ((float) note); }

void VM_MidiKeyboardComponent::setLowestVisibleKeyFloat (float note)
{
    note = juce::jlimit ((float) rangeStart, (float) rangeEnd, note);
    if (note != firstKey)
    {
        // The fraction is kept, so small wheel steps add up, but the layout works in whole notes:
        // 60.0 to 60.4 changes nothing on screen, and reaching 61.0 lays out again and tells the
        // listeners.
        const bool wholeNoteChanged = (int) note != (int) firstKey;
        firstKey = note;
        if (wholeNoteChanged)
        {
            sendChangeMessage();
            resized();
        }
    }
}

void VM_MidiKeyboardComponent::setScrollButtonsVisible (bool b)
{
    if (canScroll != b)
    {
        canScroll = b;
        resized();
    }
}

void VM_MidiKeyboardComponent::setMidiChannel (int channel)
{
    if (midiChannel != channel)
    {
        // Must run before the channel changes: the note-offs have to go out on the channel the
        // notes were started on.
        resetAnyKeysInUse();
        midiChannel = juce::jlimit (1, 16, channel);
    }
}

void VM_MidiKeyboardComponent::setMidiChannelsToDisplay (int mask)
{
    midiInChannelMask = mask;
    // Leaves the work to the next tick, which repaints just the keys that look different under the
    // new mask.
    shouldCheckState = true;
}

void VM_MidiKeyboardComponent::setVelocity (float v, bool fromPosition)
{
    // With fromPosition, the place of a pointer on the key scales this value; computer keys play
    // it as it is.
    velocity = juce::jlimit (0.0f, 1.0f, v);
    useMousePositionForVelocity = fromPosition;
}

void VM_MidiKeyboardComponent::setOctaveForMiddleC (int octave)
{
    octaveNumForMiddleC = octave;
    repaint();
}

void VM_MidiKeyboardComponent::setKeyPressForNote (const juce::KeyPress& key, int offset)
{
    // Keeps one key per offset, which updateComputerKeys depends on: with two keys on one note,
    // the one that is up would release what the other holds.
    removeKeyPressForNote (offset);
    keyPressNotes.add (offset);
    keyPresses.add (key);
}

void VM_MidiKeyboardComponent::removeKeyPressForNote (int offset)
{
    // Backwards, as a removal shifts the later entries. The two arrays are parallel and must lose
    // the same index.
    for (int i = keyPressNotes.size(); --i >= 0;)
    {
        if (keyPressNotes.getUnchecked (i) == offset)
        {
            keyPressNotes.remove (i);
            keyPresses.remove (i);
        }
    }
}

void VM_MidiKeyboardComponent::clearKeyMappings()
{
    // Held notes are ended first, because without their mapping no key release could find them any
    // more.
    resetAnyKeysInUse();
    keyPressNotes.clear();
    keyPresses.clear();
}

void VM_MidiKeyboardComponent::setKeyPressBaseOctave (int octave) { keyMappingOctave = octave; }

//==================================================================================================
void VM_MidiKeyboardComponent::getKeyPosition (int note, float kw, int& x, int& w) const
{
    const auto octave = note / 12;
    const auto k = note % 12;
    x = roundHalfEven ((float) octave * 7.0f * kw + notePos[k] * kw);
    w = roundHalfEven (widths[k] * kw);
}

juce::Range<int> VM_MidiKeyboardComponent::getKeyPos (int note) const
{
    int x = 0, w = 0, startX = 0, startW = 0;
    getKeyPosition (note, keyWidth, x, w);
    getKeyPosition (rangeStart, keyWidth, startX, startW);
    // Moves the start of the range to 0 and then applies the scroll, giving a position along the
    // keyboard whatever its orientation.
    return juce::Range<int>::withStartAndLength (x - (xOffset + startX), w);
}

int VM_MidiKeyboardComponent::getKeysEnd() const { return getKeyPos (rangeEnd).getEnd(); }

int VM_MidiKeyboardComponent::getKeyStartPosition (int note) const { return getKeyPos (note).getStart(); }

// Covers the full depth of the component. repaintNote uses it for black keys too, since it takes
// any note.
juce::Rectangle<int> VM_MidiKeyboardComponent::getWhiteNotePos (int note) const
{
    const auto key = getKeyPos (note);
    switch (orientation)
    {
        case horizontalKeyboard:
            return {key.getStart(), 0, key.getLength(), getHeight()};
        case verticalKeyboardFacingLeft:
            return {0, key.getStart(), getWidth(), key.getLength()};
        default:
            // In this orientation low notes are at the bottom, so positions along the keyboard
            // count upwards from the lower edge.
            return {0, getHeight() - key.getEnd(), getWidth(), key.getLength()};
    }
}

int VM_MidiKeyboardComponent::xyToNote (const juce::Point<int>& pos, float& v)
{
    // Also refuses points over the scroll buttons or covered by another component, so a drag onto
    // them counts as leaving the keys.
    if (! reallyContains (pos, false))
        return -1;

    // Turns the point into the horizontal layout: x runs along the keys, y is the depth from the
    // edge where the black keys start.
    juce::Point<int> p;
    switch (orientation)
    {
        case horizontalKeyboard: p = pos; break;
        case verticalKeyboardFacingLeft: p = {pos.y, getWidth() - pos.x}; break;
        default: p = {getHeight() - pos.y, pos.x}; break;
    }
    // Adding the scroll offset gives the unscrolled position that remappedXYToNote expects, the
    // same form that resized passes in.
    return remappedXYToNote (p + juce::Point<int> (xOffset, 0), v);
}

int VM_MidiKeyboardComponent::remappedXYToNote (const juce::Point<int>& pos, float& v) const
{
    auto search = [this, &pos] (const int* offsets, int count) {
        // Starts at the octave holding rangeStart, which may begin below the range; the test
        // inside skips those notes.
        for (int octaveStart = 12 * (rangeStart / 12); octaveStart <= rangeEnd; octaveStart += 12)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto note = octaveStart + offsets[i];
                if (note < rangeStart || note > rangeEnd)
                    continue;
                // Adding xOffset cancels the one subtracted in getKeyPos, so the result doesn't
                // depend on the scroll position.
                const auto key = getKeyPos (note) + xOffset;
                if (key.contains (pos.x))
                    return note;
            }
        }
        return -1;
    };

    // Black keys are tried first because they lie over the white ones, and a miss falls through to
    // the white key below.
    if (pos.y < blackNoteLength)
    {
        const auto note = search (blackNotes, 5);
        if (note >= 0)
        {
            // The velocity grows towards the player's end of the key: 35 on a black key 70 long
            // gives 0.5, and 80 on a white key of depth 100 gives 0.8.
            v = (float) pos.y / (float) blackNoteLength;
            return note;
        }
    }

    const auto note = search (whiteNotes, 7);
    if (note >= 0)
    {
        v = (float) pos.y / (float) juce::jmax (1, getDepth());
        return note;
    }

    v = 0.0f;
    return -1;
}

void VM_MidiKeyboardComponent::repaintNote (int note)
{
    // This also drops the -1 that callers pass for "no key", as rangeStart is at least 0.
    if (note < rangeStart || note > rangeEnd)
        return;
    repaint (getWhiteNotePos (note));
}

// Ends what this component itself started, by computer key or pointer, and leaves notes from other
// sources sounding.
void VM_MidiKeyboardComponent::resetAnyKeysInUse()
{
    if (! keysPressed.isZero())
    {
        for (int note = 128; --note >= 0;)
            if (keysPressed[note])
                state.noteOff (midiChannel, note, 0.0f);
        keysPressed.clear();
    }
    // Otherwise a release still waiting would later cut off the same note struck anew.
    keysReleasing.clear();

    for (int i = mouseDownNotes.size(); --i >= 0;)
    {
        const auto note = mouseDownNotes.getUnchecked (i);
        if (note >= 0)
        {
            state.noteOff (midiChannel, note, 0.0f);
            mouseDownNotes.set (i, -1);
        }
        mouseOverNotes.set (i, -1);
    }
}

//==================================================================================================
bool VM_MidiKeyboardComponent::isHeldByAnotherPointer (int note, int exceptIndex) const
{
    for (int i = 0; i < mouseDownNotes.size(); ++i)
        if (i != exceptIndex && mouseDownNotes.getUnchecked (i) == note)
            return true;
    return false;
}

void VM_MidiKeyboardComponent::updateNoteUnderMouse (juce::Point<int> pos, bool isDown, int i)
{
    // The tables follow a fixed number of pointer sources; further fingers are not followed.
    if (! juce::isPositiveAndBelow (i, maxPointers))
        return;

    float v = 0.0f;
    const auto newNote = xyToNote (pos, v);
    const auto oldNote = mouseOverNotes.getUnchecked (i);
    const auto oldDown = mouseDownNotes.getUnchecked (i);

    // Hover changes are repainted at once; pressed keys are repainted by refreshTick.
    if (oldNote != newNote)
    {
        repaintNote (oldNote);
        repaintNote (newNote);
        mouseOverNotes.set (i, newNote);
    }

    if (isDown)
    {
        // Holding still on a key does nothing more. Sliding from 60 to 62 ends 60 and then starts
        // 62, and sliding off the keys gives -1, which just ends the old note.
        if (newNote != oldDown)
        {
            if (oldDown >= 0)
            {
                mouseDownNotes.set (i, -1);
                if (! isHeldByAnotherPointer (oldDown, i))
                    state.noteOff (midiChannel, oldDown, 0.0f);
            }
            if (newNote >= 0)
            {
                // With a set velocity of 0.8, a press halfway down the key plays 0.4 when the
                // position counts, and 0.8 otherwise.
                state.noteOn (midiChannel, newNote, (useMousePositionForVelocity ? v : 1.0f) * velocity);
                mouseDownNotes.set (i, newNote);
            }
        }
    }
    else if (oldDown >= 0)
    {
        mouseDownNotes.set (i, -1);
        if (! isHeldByAnotherPointer (oldDown, i))
            state.noteOff (midiChannel, oldDown, 0.0f);
    }
}

void VM_MidiKeyboardComponent::updateNoteUnderMouse (const juce::MouseEvent& e, bool isDown)
{
    // The position is converted because the event may belong to another component, and the source
    // index tells fingers apart.
    updateNoteUnderMouse (e.getEventRelativeTo (this).getPosition(), isDown, e.source.getIndex());
}

// All four pass false for the button, so mouseUp ends the note and mouseExit, with its point
// outside, clears the hover.
void VM_MidiKeyboardComponent::mouseMove (const juce::MouseEvent& e) { updateNoteUnderMouse (e, false); }
void VM_MidiKeyboardComponent::mouseEnter (const juce::MouseEvent& e) { updateNoteUnderMouse (e, false); }
void VM_MidiKeyboardComponent::mouseExit (const juce::MouseEvent& e) { updateNoteUnderMouse (e, false); }
void VM_MidiKeyboardComponent::mouseUp (const juce::MouseEvent& e) { updateNoteUnderMouse (e, false); }

void VM_MidiKeyboardComponent::mouseDown (const juce::MouseEvent& e)
{
    float v = 0.0f;
    const auto note = xyToNote (e.getEventRelativeTo (this).getPosition(), v);
    // mouseDownOnKey can refuse the note by returning false, and it isn't asked about presses that
    // miss the keys.
    if (note >= 0 && mouseDownOnKey (note, e))
        updateNoteUnderMouse (e, true);
}

void VM_MidiKeyboardComponent::mouseDrag (const juce::MouseEvent& e)
{
    float v = 0.0f;
    const auto note = xyToNote (e.getEventRelativeTo (this).getPosition(), v);
    if (note >= 0)
        mouseDraggedToKey (note, e);
    // Runs even when no key is under the pointer, which is what ends the note on leaving the
    // keyboard.
    updateNoteUnderMouse (e, true);
}

void VM_MidiKeyboardComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto amount = (orientation == horizontalKeyboard && wheel.deltaX != 0.0f) ? wheel.deltaX
                        : (orientation == verticalKeyboardFacingLeft ? wheel.deltaY : -wheel.deltaY);
    // On a horizontal keyboard 16 wide per key, a deltaY of 0.1 gives an amount of -0.1, so the
    // view moves up by 1.6 notes.
    setLowestVisibleKeyFloat (firstKey - amount * keyWidth);
}

//==================================================================================================
bool VM_MidiKeyboardComponent::keyStateChanged (bool) { return updateComputerKeys (true); }

bool VM_MidiKeyboardComponent::WindowKeyListener::keyStateChanged (bool isKeyDown, juce::Component*)
{
    // The focused keyboard has already seen this change itself.
    if (keyboard.hasKeyboardFocus (false))
        return false;
    // A key reaches the window's listener only when the window has the focus and nothing focused in
    // it took the key for itself (a text field takes every key it is typed into): the computer keys
    // play, wherever in the window the focus is (on nothing yet, or on a knob just clicked). A key
    // that goes up starts nothing: keys held while typing into a field are not notes.
    if (isKeyDown && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        // Nothing in the window has the focus (a window just opened): the keyboard takes it, so that
        // what it plays is not taken for notes left over from another window.
        keyboard.grabKeyboardFocus();
    return keyboard.updateComputerKeys (isKeyDown);
}

// Polls every mapped key instead of trusting the event, so one call catches up with several
// changes. A note is idle, pressed, or pressed and releasing, and it sounds in the last two. The
// result tells whether a change was used here.
bool VM_MidiKeyboardComponent::updateComputerKeys (bool mayStartNotes)
{
    bool changed = false;
    for (int i = keyPresses.size(); --i >= 0;)
    {
        // Offset 3 with base octave 5 is note 63; results outside 0 to 127 are skipped.
        const auto note = 12 * keyMappingOctave + keyPressNotes.getUnchecked (i);
        if (! juce::isPositiveAndBelow (note, 128))
            continue;
        if (isComputerKeyDown (keyPresses.getReference (i)))
        {
            if (keysReleasing[note])
            {
                // An auto-repeat's press: the note goes on as it is.
                keysReleasing.clearBit (note);
                changed = true;
            }
            else if (mayStartNotes && ! keysPressed[note])
            {
                // The bit stops further key-down events from striking the note again while the key
                // is held.
                keysPressed.setBit (note);
                state.noteOn (midiChannel, note, velocity);
                changed = true;
            }
        }
        else if (keysPressed[note] && ! keysReleasing[note])
        {
            // Nothing is sent yet: the note stays pressed until releaseDueKeys finds its time has
            // come, and the clock is kept awake so that this tick happens.
            keysReleasing.setBit (note);
            releaseDue[(size_t) note] = RefreshClock::now() + keyRepeatGraceSeconds;
            RefreshClock::getInstance().keepAwake();
            changed = true;
        }
    }
    return changed;
}

// Sends the delayed note-offs. A key pressed again within the delay has had its releasing bit
// cleared, so its note goes on without a gap.
void VM_MidiKeyboardComponent::releaseDueKeys (double now)
{
    if (keysReleasing.isZero())
        return;
    // Asked for on each tick while any release is pending, or the clock could rest before the last
    // one is sent.
    RefreshClock::getInstance().keepAwake();
    for (int note = keysReleasing.getHighestBit(); note >= 0; --note)
    {
        if (keysReleasing[note] && now >= releaseDue[(size_t) note])
        {
            keysReleasing.clearBit (note);
            keysPressed.clearBit (note);
            state.noteOff (midiChannel, note, 0.0f);
        }
    }
}

bool VM_MidiKeyboardComponent::isFocusInWindow() const
{
    auto* window = keyWindow.getComponent();
    if (window == nullptr)
        return false;
    // A focused component decides alone: if it sits in another window the answer is no, without
    // asking the peer.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        return focused == window || window->isParentOf (focused);
    // Nothing in it has the focus (the part that had it went, as the rack's menu box does when a pick rebuilds
    // the rack): the keys still come to the window while it has the system's focus. Stopping the held notes
    // here had the next auto-repeat strike them again.
    auto* peer = window->getPeer();
    return peer != nullptr && peer->isFocused();
}

bool VM_MidiKeyboardComponent::isFocusInApplication() const
{
    if (isFocusInWindow())
        return true;
    // Asked of the window system where it can be: JUCE's own view passes through "no window has the
    // focus" whenever the focus moves between two windows of ours (a menu closing hands it back to
    // the editor), which is no reason to stop a chord.
    switch (WindowOwnership::whoHasTheFocus())
    {
        case WindowOwnership::FocusHolder::thisProcess: return true;
        case WindowOwnership::FocusHolder::another: return false;
        // The window system gave no answer, so JUCE's own is used below.
        case WindowOwnership::FocusHolder::unknown: break;
    }
    return juce::Process::isForegroundProcess();
}

void VM_MidiKeyboardComponent::focusLost (FocusChangeType)
{
    // A click on another part of the window (a knob), a menu, a pop-up or a panel of ours takes the
    // focus but not the keys: the notes held go on until their keys go up. Another application
    // taking the focus stops them: their releases will not reach us.
    if (! isFocusInApplication())
        resetAnyKeysInUse();
}

void VM_MidiKeyboardComponent::parentHierarchyChanged()
{
    auto* top = getTopLevelComponent();
    // Without a parent the top component is the keyboard itself, and listening to itself would
    // handle each key twice.
    listenToWindow (top != this ? top : nullptr);
}

void VM_MidiKeyboardComponent::listenToWindow (juce::Component* window)
{
    // Also keeps the listener from being added twice when the parents change within one window.
    if (keyWindow.getComponent() == window)
        return;
    // The reference reads as null once the old window is deleted, so there is nothing to take off
    // then.
    if (auto* old = keyWindow.getComponent())
        old->removeKeyListener (&windowKeys);
    keyWindow = window;
    if (window != nullptr)
        window->addKeyListener (&windowKeys);
}

void VM_MidiKeyboardComponent::handleNoteOn (juce::MidiKeyboardState*, int, int, float) { noteStateChanged(); }
void VM_MidiKeyboardComponent::handleNoteOff (juce::MidiKeyboardState*, int, int, float) { noteStateChanged(); }

void VM_MidiKeyboardComponent::noteStateChanged()
{
    // Set before the clock is woken, so the tick that follows finds it.
    shouldCheckState = true;
    // A key pressed with the mouse or a computer key lights at the clock's next tick even when it
    // rests; from another thread (MIDI fed by the audio thread) the flag alone is left.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
        RefreshClock::getInstance().keepAwake();
}

void VM_MidiKeyboardComponent::refreshTick (double now)
{
    // Comes first so that the note-offs it sends raise the flag in time for the same tick to
    // redraw their keys.
    releaseDueKeys (now);

    // Keys held while another part of the application had the focus, and the application then lost it:
    // their releases will never arrive here. While another window of ours has the keys, their releases go
    // to it, and are read from the keys' state here.
    if (! keysPressed.isZero() && ! hasKeyboardFocus (false) && ! isFocusInWindow())
    {
        if (isFocusInApplication())
            updateComputerKeys (false);
        else
            resetAnyKeysInUse();
    }

    // The flag is taken down before the state is read: a note arriving during the loop raises it
    // again and is drawn on the next tick.
    if (! shouldCheckState.exchange (false))
        return;
    RefreshClock::getInstance().keepAwake();

    for (int note = rangeStart; note <= rangeEnd; ++note)
    {
        const bool on = state.isNoteOnForChannels (midiInChannelMask, note);
        // Comparing with what was last drawn limits the repaint to the keys that changed.
        if (keysCurrentlyDrawnDown[note] != on)
        {
            keysCurrentlyDrawnDown.setBit (note, on);
            repaintNote (note);
        }
    }
}

//==================================================================================================
void VM_MidiKeyboardComponent::lookAndFeelChanged()
{
    ColorShiftingComponent::lookAndFeelChanged();
    // Set on the component, this colour wins over the one its own look-and-feel would give.
    setColour (whiteNoteColourId, juce::LookAndFeel::getDefaultLookAndFeel().findColour (whiteNoteColourId));
}

void VM_MidiKeyboardComponent::resized()
{
    const auto length = getLength();
    const auto depth = getDepth();
    // With no area the scroll position and offset are kept for the next real size.
    if (getWidth() < 1 || getHeight() < 1)
        return;

    // A depth of 100 gives 70. It has to be set before remappedXYToNote is called below.
    blackNoteLength = roundHalfEven ((float) depth * 0.7f);

    int startX = 0, startW = 0, endX = 0, endW = 0;
    getKeyPosition (rangeStart, keyWidth, startX, startW);
    getKeyPosition (rangeEnd, keyWidth, endX, endW);
    const auto fullLength = endX + endW - startX;
    const auto keysEnd = getKeysEnd();

    // When the whole range fits there is nothing to scroll, so the view goes back to the start.
    if ((int) firstKey != rangeStart && fullLength <= length)
    {
        firstKey = (float) rangeStart;
        sendChangeMessage();
        repaint();
    }

    // A view scrolled away from the start needs the buttons to get back.
    const bool show = canScroll && ((int) firstKey > rangeStart || keysEnd > length + 2 * xOffset);
    scrollDown.setVisible (show);
    scrollUp.setVisible (show);
    // Cleared only now, as keysEnd and the test above were taken with the former offset.
    xOffset = 0;

    if (show)
    {
        // 12 pixels, or half the length on a tiny keyboard, so the two buttons don't overlap.
        const auto b = juce::jmin (length / 2, 12);
        switch (orientation)
        {
            case horizontalKeyboard:
                scrollDown.setBounds (0, 0, b, getHeight());
                scrollUp.setBounds (getWidth() - b, 0, b, getHeight());
                break;
            case verticalKeyboardFacingLeft:
                scrollDown.setBounds (0, 0, getWidth(), b);
                scrollUp.setBounds (0, getHeight() - b, getWidth(), b);
                break;
            default:
                scrollDown.setBounds (0, getHeight() - b, getWidth(), b);
                scrollUp.setBounds (0, 0, getWidth(), b);
                break;
        }

        float unused = 0.0f;
        // Finds the furthest useful start. With 1000 pixels of keys, a length of 324 and two
        // buttons of 12, the last 300 pixels begin at 700, and the note after the one there is the
        // limit. A miss gives -1 + 1 = 0, which the clamp below turns into rangeStart.
        const auto lastStart = remappedXYToNote ({fullLength - (length - 2 * b), 0}, unused) + 1;
        if (lastStart >= 0 && lastStart < (int) firstKey)
        {
            firstKey = (float) juce::jlimit (rangeStart, rangeEnd, lastStart);
            sendChangeMessage();
        }

        int firstX = 0, firstW = 0;
        getKeyPosition ((int) firstKey, keyWidth, firstX, firstW);
        // Chosen so that getKeyPos puts the first visible key at b, right behind the scroll
        // button. At the start of the range the offset is therefore -b.
        xOffset = firstX - startX - b;
    }
    else
    {
        firstKey = (float) rangeStart;
    }

    repaint();
}

//==================================================================================================
void VM_MidiKeyboardComponent::paintShadow (juce::Graphics& g, int keysEnd, juce::Colour from, bool wholeComponent)
{
    const auto to = from.withAlpha (0.0f);
    const auto w = (float) getWidth();
    // Over the whole component the shadow reaches past the keys' end; either way it is clear beyond its
    // ten pixels, where blending leaves every pixel as it was: only a strip a little wider is filled.
    const auto length = wholeComponent ? (orientation == horizontalKeyboard ? getWidth() : getHeight()) : keysEnd;
    const auto depth = wholeComponent ? 12 : 10;
    juce::Rectangle<int> area;
    switch (orientation)
    {
        case horizontalKeyboard:
            g.setGradientFill (juce::ColourGradient (from, 0.0f, 0.0f, to, 0.0f, 10.0f, false));
            area = {0, 0, length, depth};
            break;
        case verticalKeyboardFacingLeft:
            // Facing left, the black keys start at the right edge, so the shadow falls from there.
            g.setGradientFill (juce::ColourGradient (from, w - 1.0f, 0.0f, to, w - 10.0f, 0.0f, false));
            area = {getWidth() - depth, 0, depth, length};
            break;
        default:
            g.setGradientFill (juce::ColourGradient (from, 0.0f, 0.0f, to, 10.0f, 0.0f, false));
            area = {0, 0, depth, length};
            break;
    }
    g.fillRect (area);
}

void VM_MidiKeyboardComponent::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (whiteNoteColourId));

    const auto W = getWidth();
    const auto H = getHeight();
    const auto lineColour = findColour (keySeparatorLineColourId);
    const auto textColour = findColour (textLabelColourId);
    const auto isOver = [this] (int note) { return mouseOverNotes.contains (note); };
    // Reads the live state and not the last drawn one, so a repaint for any reason shows the
    // current notes.
    const auto isDown = [this] (int note) { return state.isNoteOnForChannels (midiInChannelMask, note); };

    // White keys are drawn over their full depth, so all of them must come before the first black
    // key.
    for (int octave = 0; octave < 128; octave += 12)
    {
        for (auto offset : whiteNotes)
        {
            const auto note = octave + offset;
            if (note < rangeStart || note > rangeEnd)
                continue;
            const auto r = getWhiteNotePos (note);
            drawWhiteNote (note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), isDown (note), isOver (note),
                           lineColour, textColour);
        }
    }

    const auto keysEnd = getKeysEnd();
    const auto blackColour = findColour (blackNoteColourId);
    paintShadow (g, keysEnd, blackColour.withAlpha (1.0f), false);

    // Closes the front ends of the keys, on the side opposite the black ones.
    g.setColour (lineColour);
    switch (orientation)
    {
        case horizontalKeyboard: g.fillRect (0, H - 1, keysEnd, 1); break;
        case verticalKeyboardFacingLeft: g.fillRect (0, 0, 1, keysEnd); break;
        default: g.fillRect (W - 1, 0, 1, keysEnd); break;
    }

    for (int octave = 0; octave < 128; octave += 12)
    {
        for (auto offset : blackNotes)
        {
            const auto note = octave + offset;
            if (note < rangeStart || note > rangeEnd)
                continue;
            const auto key = getKeyPos (note);
            juce::Rectangle<int> r;
            switch (orientation)
            {
                // The black keys sit on the edge from which xyToNote measures depth, and both must
                // agree for clicks to hit what is drawn.
                case horizontalKeyboard: r = {key.getStart(), 0, key.getLength(), blackNoteLength}; break;
                case verticalKeyboardFacingLeft:
                    r = {W - blackNoteLength, key.getStart(), blackNoteLength, key.getLength()};
                    break;
                default: r = {0, H - key.getEnd(), blackNoteLength, key.getLength()}; break;
            }
            drawBlackNote (note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), isDown (note), isOver (note),
                           blackColour);
        }
    }

    paintShadow (g, keysEnd, blackColour, true);
}

void VM_MidiKeyboardComponent::drawWhiteNote (int note, juce::Graphics& g, int x, int y, int w, int h, bool isDown,
                                              bool isOver, const juce::Colour& lineColour, const juce::Colour& textColour)
{
    // A held white key takes the key-down colour as its fill, while a black key has it laid over
    // its own colour.
    auto c = isDown ? findColour (keyDownOverlayColourId) : findColour (whiteNoteColourId);
    if (isOver)
        c = c.overlaidWith (findColour (mouseOverKeyOverlayColourId));
    // A slight drift of hue along the keyboard: x = 750 turns it by 0.05. The vertical layouts
    // pass x = 0 and get none.
    g.setColour (c.withRotatedHue ((float) x / 15000.0f));
    g.fillRect (x, y, w, h);

    const auto text = getWhiteNoteText (note);
    if (text.isNotEmpty() && h > 10)
    {
        g.setColour (textColour);
        g.setFont (juce::Font (juce::jmin (keyWidth * 0.9f, 12.0f)).withHorizontalScale (0.8f));
        const auto justification = orientation == horizontalKeyboard          ? juce::Justification::centredBottom
                                   : orientation == verticalKeyboardFacingLeft ? juce::Justification::centredLeft
                                                                               : juce::Justification::centredRight;
        g.drawFittedText (text, x + 2, y + 2, w - 4, h - 4, justification, 1);
    }

    g.setColour (lineColour);
    // Each key draws the line on its low-note side, which is the bottom when facing right.
    switch (orientation)
    {
        case horizontalKeyboard: g.fillRect (x, y, 1, h); break;
        case verticalKeyboardFacingLeft: g.fillRect (x, y, w, 1); break;
        default: g.fillRect (x, y + h - 1, w, 1); break;
    }

    // The last key has no neighbour to draw its far line, so it adds that itself. When the range
    // ends on a black key, no white key matches and none is added.
    if (note == rangeEnd)
    {
        switch (orientation)
        {
            case horizontalKeyboard: g.fillRect (x + w, y, 1, h); break;
            case verticalKeyboardFacingLeft: g.fillRect (x, y + h, w, 1); break;
            default: g.fillRect (x, y - 1, w, 1); break;
        }
    }
}

void VM_MidiKeyboardComponent::drawBlackNote (int, juce::Graphics& g, int x, int y, int w, int h, bool isDown,
                                              bool isOver, const juce::Colour& noteFillColour)
{
    auto c = noteFillColour;
    if (isDown)
        c = c.overlaidWith (findColour (keyDownOverlayColourId));
    if (isOver)
        c = c.overlaidWith (findColour (mouseOverKeyOverlayColourId));
    g.setColour (c);
    g.fillRect (x, y, w, h);

    if (h < 10)
        return;

    // A held key stays flat with an outline; leaving out the lighter face makes it look pushed in.
    if (isDown)
    {
        g.setColour (noteFillColour);
        g.drawRect (x, y, w, h);
        return;
    }

    g.setColour (c.withMultipliedBrightness (1.6f));
    // For a key 11 by 70 the indent is 11 / 8 = 1 and the lighter face is 9 by 61, leaving a dark
    // strip at the front end.
    const auto indent = juce::jmax (1, juce::jmin (w, h) / 8);
    switch (orientation)
    {
        case horizontalKeyboard: g.fillRect (x + indent, y, w - 2 * indent, 7 * h / 8); break;
        case verticalKeyboardFacingLeft: g.fillRect (x + w / 8, y + indent, w - w / 8, h - 2 * indent); break;
        default: g.fillRect (x, y + indent, 7 * w / 8, h - 2 * indent); break;
    }
}

juce::String VM_MidiKeyboardComponent::getWhiteNoteText (int note)
{
    // Labels just the Cs, and those only when keys are wider than 14 pixels.
    if (note % 12 == 0 && keyWidth > 14.0f)
        return juce::MidiMessage::getMidiNoteName (note, true, true, octaveNumForMiddleC);
    return {};
}

void VM_MidiKeyboardComponent::drawUpDownButton (juce::Graphics& g, int w, int h, bool over, bool down, bool up)
{
    g.fillAll (findColour (upDownButtonBackgroundColourId));

    // Counted in whole turns from a triangle pointing right; y grows downwards, so 0.25 points
    // down and 0.75 up. Facing left, higher notes lie further down, which is why "up" points down
    // there.
    float angle = 0.0f;
    switch (orientation)
    {
        case horizontalKeyboard: angle = up ? 0.0f : 0.5f; break;
        case verticalKeyboardFacingLeft: angle = up ? 0.25f : 0.75f; break;
        default: angle = up ? 0.75f : 0.25f; break;
    }

    juce::Path arrow;
    arrow.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    arrow.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * angle, 0.5f, 0.5f));

    g.setColour (findColour (upDownButtonArrowColourId).withAlpha (down ? 1.0f : (over ? 0.6f : 0.4f)));
    // Scaled with its proportions kept, leaving a margin of one pixel on each side.
    g.fillPath (arrow, arrow.getTransformToScaleToFit (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, true));
}

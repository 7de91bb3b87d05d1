#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/RefreshClock.h"

#include <array>
#include <atomic>

class VM_MidiKeyboardComponent;

/** One of the keyboard's two octave-scroll arrows. */
class VM_MidiKeyboardUpDownButton : public juce::Button
{
public:
    VM_MidiKeyboardUpDownButton (VM_MidiKeyboardComponent& owner, int delta);

    using juce::Button::clicked;
    void clicked() override;
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

    VM_MidiKeyboardComponent& owner;
    const int delta;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_MidiKeyboardUpDownButton)
};

/** The on-screen piano keyboard. It draws the keys of a range of notes, shows as held every note the
    keyboard state reports on, plays notes into that state from pointer presses (velocity from how
    far along the key the press lands, one held note per pointer source) and from computer keys, and
    scrolls through octaves with two arrows and the wheel.

    A computer key plays one note from press to release, whatever part of the keyboard's window has
    the focus, unless that part takes the key for itself (a text field being typed into). The window
    system reports a held key's auto-repeat as a release followed at once by a press: a released
    key's note therefore waits keyRepeatGraceSeconds for the key to come back before it stops. Focus moving to another part of
    the same window (a knob clicked while keys are held) leaves held notes sounding, and their
    releases are still heard through the window; they stop when the window loses the focus.

    Key geometry is in whole pixels with a scroll offset; white keys take the white-key colour
    hue-shifted by their position. The state may be changed from any thread (the audio thread feeds
    it from incoming MIDI): its callbacks only raise an atomic flag that the shared refresh clock
    reads, and only the keys whose held state changed are repainted. Everything else runs on the
    message thread. */
class VM_MidiKeyboardComponent : public ColorShiftingComponent,
                                 public juce::MidiKeyboardState::Listener,
                                 public juce::ChangeBroadcaster,
                                 private RefreshClock::Client
{
public:
    enum Orientation
    {
        horizontalKeyboard = 0,
        verticalKeyboardFacingLeft = 1,
        verticalKeyboardFacingRight = 2
    };

    VM_MidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation);
    ~VM_MidiKeyboardComponent() override;

    //==============================================================================================
    virtual void drawWhiteNote (int note, juce::Graphics&, int x, int y, int w, int h, bool isDown, bool isOver,
                                const juce::Colour& lineColour, const juce::Colour& textColour);
    virtual void drawBlackNote (int note, juce::Graphics&, int x, int y, int w, int h, bool isDown, bool isOver,
                                const juce::Colour& noteFillColour);
    virtual juce::String getWhiteNoteText (int note);
    virtual void drawUpDownButton (juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonDown,
                                   bool movesOctavesUp);
    virtual bool mouseDownOnKey (int, const juce::MouseEvent&) { return true; }
    virtual void mouseDraggedToKey (int note, const juce::MouseEvent&) { juce::ignoreUnused (note); }
    /** Start and width of a key in pixels from note 0 for a white-key width. */
    virtual void getKeyPosition (int note, float keyWidth, int& x, int& w) const;

    //==============================================================================================
    void setKeyWidth (float widthInPixels);
    float getKeyWidth() const noexcept { return keyWidth; }
    void setOrientation (Orientation newOrientation);
    Orientation getOrientation() const noexcept { return (Orientation) orientation; }
    void setAvailableRange (int lowestNote, int highestNote);
    int getRangeStart() const noexcept { return rangeStart; }
    int getRangeEnd() const noexcept { return rangeEnd; }
    void setLowestVisibleKey (int noteNumber);
    void setLowestVisibleKeyFloat (float noteNumber);
    float getLowestVisibleKey() const noexcept { return firstKey; }
    void setScrollButtonsVisible (bool canScroll);
    void setMidiChannel (int midiChannelNumber);
    int getMidiChannel() const noexcept { return midiChannel; }
    void setMidiChannelsToDisplay (int midiChannelMask);
    void setVelocity (float velocity, bool useMousePositionForVelocity);
    void setOctaveForMiddleC (int octaveNumber);
    void setKeyPressForNote (const juce::KeyPress& key, int midiNoteOffsetFromC);
    void removeKeyPressForNote (int midiNoteOffsetFromC);
    void clearKeyMappings();
    void setKeyPressBaseOctave (int newOctaveNumber);

    //==============================================================================================
    /** The key's start along the row, scroll offset taken off. */
    int getKeyStartPosition (int note) const;
    /** The area of a note's key as drawn for a white key. */
    juce::Rectangle<int> getWhiteNotePos (int note) const;
    /** The note under a point in component coordinates, or -1; velocity from the point's depth. */
    int xyToNote (const juce::Point<int>& pos, float& mousePositionVelocity);
    /** The note at (position along the row, depth), or -1 with velocity 0. */
    int remappedXYToNote (const juce::Point<int>& pos, float& mousePositionVelocity) const;
    void repaintNote (int note);
    /** Releases every note held by computer keys and by pointers, each with a note-off of velocity 0. */
    void resetAnyKeysInUse();
    /** What every pointer event comes to: the note under the pointer of that source index, played
        while isDown. Each source holds one note; a key is released when no source holds it. */
    void updateNoteUnderMouse (juce::Point<int> pos, bool isDown, int sourceIndex);

    int getXOffset() const noexcept { return xOffset; }
    int getBlackNoteLength() const noexcept { return blackNoteLength; }
    VM_MidiKeyboardUpDownButton& getScrollDownButton() noexcept { return scrollDown; }
    VM_MidiKeyboardUpDownButton& getScrollUpButton() noexcept { return scrollUp; }

    //==============================================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType) override;
    void parentHierarchyChanged() override;
    void resized() override;
    void colourChanged() override { repaint(); }

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;

    static const int whiteNotes[7];
    static const int blackNotes[5];
    static const float notePos[12];
    static const float widths[12];

    /** Pointer sources the keyboard follows; sources with a higher index are ignored. */
    static constexpr int maxPointers = 10;

    /** How long a released computer key's note waits for an auto-repeat press before it stops. */
    static constexpr double keyRepeatGraceSeconds = 0.03;

protected:
    /** Whether a mapped computer key is down now, as the window system last reported it. */
    virtual bool isComputerKeyDown (const juce::KeyPress& key) const { return key.isCurrentlyDown(); }

private:
    /** Hears key changes anywhere in the keyboard's window that nothing focused took for itself: the
        computer keys play while any part of the window has the focus, and keys held while another
        part took it are still released. */
    struct WindowKeyListener : public juce::KeyListener
    {
        explicit WindowKeyListener (VM_MidiKeyboardComponent& k) : keyboard (k) {}
        bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
        bool keyStateChanged (bool, juce::Component*) override;
        VM_MidiKeyboardComponent& keyboard;
    };

    /** Brings the computer keys' notes up to the keys' state, starting new notes only when
        mayStartNotes. True when a note started or a release began or was taken back. */
    bool updateComputerKeys (bool mayStartNotes);
    /** Stops the notes of keys released at least keyRepeatGraceSeconds ago. */
    void releaseDueKeys (double now);
    void listenToWindow (juce::Component* window);
    /** Whether the keyboard's window holds the keyboard focus (in any of its parts). */
    bool isFocusInWindow() const;
    /** Whether this application still has the keys: the keyboard's window, or another window of
        ours (a menu, a pop-up, a panel on the desktop), has the focus. Keys released elsewhere in
        the application still reach it; only another application's window takes them away. */
    bool isFocusInApplication() const;
    void refreshTick (double now) override;
    /** Any thread: the held notes changed. */
    void noteStateChanged();
    /** A key's start along the row relative to what is shown, and its width. */
    juce::Range<int> getKeyPos (int note) const;
    /** The end of the keys along the row, relative to what is shown. */
    int getKeysEnd() const;
    /** The component's extent along the row of keys and across it. */
    int getLength() const { return orientation == horizontalKeyboard ? getWidth() : getHeight(); }
    int getDepth() const { return orientation == horizontalKeyboard ? getHeight() : getWidth(); }
    void updateNoteUnderMouse (const juce::MouseEvent& e, bool isDown);
    bool isHeldByAnotherPointer (int note, int exceptIndex) const;
    void paintShadow (juce::Graphics& g, int keysEnd, juce::Colour from, bool wholeComponent);

    juce::MidiKeyboardState& state;
    int xOffset = 0;
    int blackNoteLength = 1;
    float keyWidth = 16.0f;
    int orientation;
    int midiChannel = 1;
    int midiInChannelMask = 0xffff;
    float velocity = 1.0f;
    juce::Array<int> mouseOverNotes, mouseDownNotes;
    juce::BigInteger keysPressed, keysCurrentlyDrawnDown;
    juce::BigInteger keysReleasing; // held by computer keys that went up, waiting out the grace
    std::array<double, 128> releaseDue{};
    WindowKeyListener windowKeys{*this};
    juce::Component::SafePointer<juce::Component> keyWindow;
    std::atomic<bool> shouldCheckState{false};
    int rangeStart = 0, rangeEnd = 127;
    float firstKey = 48.0f;
    bool canScroll = true;
    bool useMousePositionForVelocity = true;
    VM_MidiKeyboardUpDownButton scrollDown{*this, -1}, scrollUp{*this, 1};
    juce::Array<juce::KeyPress> keyPresses;
    juce::Array<int> keyPressNotes;
    int keyMappingOctave = 6;
    int octaveNumForMiddleC = 3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VM_MidiKeyboardComponent)
};

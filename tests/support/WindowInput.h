#pragma once

namespace quintara::test
{
/** Gives the X input focus to a window of this process, as the user's click on it would: the
    window system then tells the window so, as it does in a host. False without a display. */
bool focusWindow (void* nativeWindow);

/** Sends the press (down) or release of the key that types an ASCII character to a window, as the
    X server delivers a key of the user's: the window's own event handling reads it. False without a
    display. */
bool sendKey (void* nativeWindow, char key, bool down);

/** A window of another application (another client of the display server), shown and given the
    input focus, as when the user switches to another program; closed when it goes. */
struct OtherApplicationsWindow
{
    OtherApplicationsWindow();
    ~OtherApplicationsWindow();
    /** False without a display. */
    bool isShown() const noexcept { return window != 0; }
    unsigned long window = 0;
};
} // namespace quintara::test

// Kept apart: Xlib's macros (None, Bool, Status) clash with JUCE's and GoogleTest's names.
#include "support/WindowInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quintara::test
{
namespace
{
/** A connection of its own: what it sends reaches the window as any other client's input does. */
Display* inputDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

bool focusWindow (void* nativeWindow)
{
    auto* d = inputDisplay();
    if (d == nullptr || nativeWindow == nullptr)
        return false;
    XSetInputFocus (d, (::Window) nativeWindow, RevertToParent, CurrentTime);
    XFlush (d);
    return true;
}

bool sendKey (void* nativeWindow, char key, bool down)
{
    auto* d = inputDisplay();
    if (d == nullptr || nativeWindow == nullptr)
        return false;
    // Each event a time of its own: a release and a press at the same time are the window system's
    // auto-repeat.
    static Time time = 1000;
    time += 10;

    XKeyEvent event{};
    event.type = down ? KeyPress : KeyRelease;
    event.display = d;
    event.window = (::Window) nativeWindow;
    event.root = DefaultRootWindow (d);
    event.subwindow = 0;
    event.time = time;
    event.x = event.y = event.x_root = event.y_root = 1;
    event.same_screen = True;
    event.state = 0;
    event.keycode = XKeysymToKeycode (d, (KeySym) (unsigned char) key);
    XSendEvent (d, event.window, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*> (&event));
    XFlush (d);
    return event.keycode != 0;
}
} // namespace quintara::test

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

OtherApplicationsWindow::OtherApplicationsWindow()
{
    auto* d = inputDisplay();
    if (d == nullptr)
        return;
    const auto w = XCreateSimpleWindow (d, DefaultRootWindow (d), 700, 500, 120, 80, 0, 0, 0);
    XMapRaised (d, w);
    XSync (d, False);
    // A window manager maps it in its own time: the focus can go to it once it is viewable.
    for (int i = 0; i < 200; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes (d, w, &attributes) != 0 && attributes.map_state == IsViewable)
            break;
        XSync (d, False);
    }
    XSetInputFocus (d, w, RevertToParent, CurrentTime);
    XSync (d, False);
    window = w;
}

OtherApplicationsWindow::~OtherApplicationsWindow()
{
    if (auto* d = inputDisplay(); d != nullptr && window != 0)
    {
        XDestroyWindow (d, (::Window) window);
        XSync (d, False);
    }
}
} // namespace quintara::test

// Kept apart: Xlib's macros (None, Bool, Status) clash with JUCE's names.
#include "ScreenWatch.h"

#include <X11/Xlib.h>

#include <chrono>

namespace quintara::probe
{
namespace
{
// An Xlib error handler receives no user pointer, so the watched connection is kept here for
// handleError to compare against.
Display* watchDisplay = nullptr;
XErrorHandler previousHandler = nullptr;

int handleError (Display* d, XErrorEvent* e)
{
    if (d == watchDisplay)
        return 0;
    return previousHandler != nullptr ? previousHandler (d, e) : 0;
}

int countShown (Display* d)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Only direct children of the root are listed, so windows nested inside them are not counted.
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &n) == 0)
        return 0;
    int shown = 0;
    for (unsigned int i = 0; i < n; ++i)
    {
        XWindowAttributes attributes{};
        // A window destroyed since the query makes this return 0 and is skipped.
        if (XGetWindowAttributes (d, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            ++shown;
    }
    if (children != nullptr)
        XFree (children);
    return shown;
}
} // namespace

bool ScreenWatch::start()
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return false;
    display = d;
    watchDisplay = d;
    previousHandler = XSetErrorHandler (handleError);
    // Taken before the thread starts, so run() only ever reads it.
    baseline = countShown (d);
    running = true;
    thread = std::thread ([this] { run(); });
    return true;
}

void ScreenWatch::run()
{
    auto* d = static_cast<Display*> (display);
    while (running.load())
    {
        // With a baseline of 3, 5 shown windows give 2; fewer than 3 give a negative number, which
        // never raises the maximum.
        const int extra = countShown (d) - baseline;
        if (extra > most.load())
            most.store (extra);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }
}

void ScreenWatch::stop()
{
    // Makes a repeated call, such as the destructor's after an explicit stop, return here.
    if (! running.exchange (false))
        return;
    // The thread queries this connection, so it must end before the close.
    thread.join();
    XCloseDisplay (static_cast<Display*> (display));
    watchDisplay = nullptr;
    display = nullptr;
}
} // namespace quintara::probe

// Kept apart: Xlib's macros (None, Bool, Status) clash with JUCE's names.
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quintara::probe
{
namespace
{
// Xlib's default handler prints the error and exits the process; with this one, the failed request
// is just dropped.
int ignore (Display*, XErrorEvent*) { return 0; }
} // namespace

void ignoreXErrors() { XSetErrorHandler (ignore); }

std::vector<std::uint32_t> grabScreen (int x, int y, int width, int height)
{
    // Opened on the first call and kept until the process ends; a failed open is kept too, so
    // later calls also return empty.
    static Display* display = XOpenDisplay (nullptr);
    std::vector<std::uint32_t> pixels;
    // XGetImage raises a BadMatch error for an area that leaves the screen, so the area is checked
    // first.
    if (display == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0
        || x + width > DisplayWidth (display, DefaultScreen (display))
        || y + height > DisplayHeight (display, DefaultScreen (display)))
        return pixels;
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve ((size_t) (width * height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back ((std::uint32_t) XGetPixel (image, column, row) & 0xffffffu);
    XDestroyImage (image);
    return pixels;
}
} // namespace quintara::probe

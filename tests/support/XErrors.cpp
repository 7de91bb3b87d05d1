// Kept apart from the test main: Xlib's macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>

namespace quintara::test
{
namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

// Without a window manager (Xvfb) some window operations raise X errors that would otherwise
// terminate the process.
void installXErrorHandler() { XSetErrorHandler (ignoreXErrors); }
} // namespace quintara::test

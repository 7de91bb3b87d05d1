// Kept apart: the window system's own header brings Xlib's macros (None, Bool, Status) with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/WindowOwnership.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
namespace
{
::Display* openDisplay()
{
    // JUCE's window system is only looked up, never created, so asking about windows starts
    // nothing up. Callers take null as "no display" and give their own fallback answer.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || ! windowSystem->isX11Available())
        return nullptr;
    return windowSystem->getDisplay();
}
} // namespace
#endif

void WindowOwnership::makeTransientFor (juce::Component& window, const juce::Component* opener)
{
    auto* peer = window.getPeer();
    if (peer == nullptr || ! window.isOnDesktop() || opener == nullptr)
        return;
    // getPeer climbs to the window a component lies in, so the opener may be a button deep inside
    // an editor. Where both share one peer, the window would be made transient for itself.
    auto* openerPeer = opener->getPeer();
    if (openerPeer == nullptr || openerPeer == peer)
        return;
#if JUCE_LINUX || JUCE_BSD
    auto* display = openDisplay();
    if (display == nullptr)
        return;
    const auto child = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto parent = (::Window) (juce::pointer_sized_uint) openerPeer->getNativeHandle();
    if (child == 0 || parent == 0)
        return;
    // Xlib calls on this connection are made under JUCE's lock, held until the function returns.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Format 32 means an array of C longs to Xlib, whatever their size. A ::Window is an unsigned
    // long, so its address can be passed as it is; a 32-bit integer would be read past its end
    // where a long has 64 bits. PropModeReplace lets a later call name another opener.
    juce::X11Symbols::getInstance()->xChangeProperty (display, child, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                                                      (const unsigned char*) &parent, 1);
    // Xlib queues requests on the client's side. Flushing sends this one now, without waiting for
    // an answer.
    juce::X11Symbols::getInstance()->xFlush (display);
#endif
}

void* WindowOwnership::getTransientFor (const juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* display = openDisplay();
    if (peer == nullptr || display == nullptr)
        return nullptr;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    void* parent = nullptr;
    // Reads one item from offset 0 and leaves the property in place (False). Success alone proves
    // little: a missing property, or one of another type, also gives Success but no items, hence
    // the checks on format and count.
    if (juce::X11Symbols::getInstance()->xGetWindowProperty (
            display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), XA_WM_TRANSIENT_FOR, 0, 1, False,
            XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        parent = (void*) (juce::pointer_sized_uint) * (const ::Window*) data;
    // Xlib may hand out memory even when the checks above refuse the answer, so freeing depends on
    // the pointer alone.
    if (data != nullptr)
        juce::X11Symbols::getInstance()->xFree (data);
    return parent;
#else
    juce::ignoreUnused (window);
    return nullptr;
#endif
}

bool WindowOwnership::windowManagerRuns()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = openDisplay();
    if (display == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    // True asks for the atom only if it exists already; None then means that nobody on this
    // display has ever used the name. An atom outlasts the program that made it, so the property
    // itself is still read below.
    const auto check = x.xInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool found = x.xGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW, &type,
                                             &format, &count, &remaining, &data)
                           == Success
                       && data != nullptr && count == 1;
    if (data != nullptr)
        x.xFree (data);
    return found;
#else
    return false;
#endif
}

std::optional<juce::Point<int>> WindowOwnership::placeOnScreen (const juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* display = openDisplay();
    if (peer == nullptr || display == nullptr)
        return {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // Translates the window's own corner (0, 0) into root coordinates. The call gives 0 when the
    // two windows are on different screens; child has to be passed but is not used.
    if (! x.xTranslateCoordinates (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                   DefaultRootWindow (display), 0, 0, &rootX, &rootY, &child))
        return {};
    // X answers in physical pixels, callers work in JUCE's scaled ones: a rootX of 301 at scale 2
    // gives 150.5, which is then rounded to a whole number.
    const auto scale = peer->getPlatformScaleFactor();
    return juce::Point<int> (juce::roundToInt (rootX / scale), juce::roundToInt (rootY / scale));
#else
    juce::ignoreUnused (window);
    return {};
#endif
}

bool WindowOwnership::isViewable (const juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* display = openDisplay();
    if (peer == nullptr || display == nullptr)
        return true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    // A status of 0 is a failure, not a map state, so it must be sorted out first: the zeroed
    // attributes would otherwise read as unmapped.
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (
            display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes)
        == 0)
        return true;
    // IsUnviewable: mapped itself, in a window that is not (the host's, hidden).
    return attributes.map_state == IsViewable;
#else
    juce::ignoreUnused (window);
    return true;
#endif
}

WindowOwnership::FocusHolder WindowOwnership::whoHasTheFocus()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = openDisplay();
    // Without a window of ours there is nothing to compare the focused one with.
    if (display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
        return FocusHolder::unknown;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    ::Window focused = 0;
    int revert = 0;
    x.xGetInputFocus (display, &focused, &revert);
    // No window in particular: a window of ours that had it just closed (the focus went back to the root), or
    // the focus follows the pointer.
    const auto root = DefaultRootWindow (display);
    // None and PointerRoot are markers, not windows. They have to be caught before the climb,
    // where asking for their parent would be an X error.
    if (focused == None || focused == PointerRoot || focused == root)
        return FocusHolder::thisProcess;

    // The focus may be on a window inside one of ours (a hosted plug-in's): its ancestors are looked at.
    for (auto w = focused; w != 0 && w != root;)
    {
        // Compares this step of the climb with each of our peers. With the focus on a plug-in's
        // window P inside our window E, P matches nothing, then its parent E does. The climb only
        // goes up: a focused window that encloses one of ours does not match.
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() == w)
                return FocusHolder::thisProcess;
        ::Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // The window can close between two steps; its ancestors are then out of reach and the
        // question stays open.
        if (x.xQueryTree (display, w, &rootReturn, &parent, &children, &count) == 0)
            return FocusHolder::unknown;
        // Only the parent is wanted, but Xlib allocates the list of children too, so it is freed
        // on each step.
        if (children != nullptr)
            x.xFree (children);
        w = parent;
    }
    return FocusHolder::another;
#else
    return FocusHolder::unknown;
#endif
}

juce::Rectangle<int> WindowOwnership::keptOnScreen (juce::Rectangle<int> window, juce::Rectangle<int> work)
{
    // An empty area would otherwise shrink the window to nothing.
    if (work.isEmpty())
        return window;
    // A window 1200 wide at x 900, in an area from 0 to 1000, becomes 1000 wide at x 0.
    return window.withSize (juce::jmin (window.getWidth(), work.getWidth()), juce::jmin (window.getHeight(), work.getHeight()))
        .constrainedWithin (work);
}

juce::Rectangle<int> WindowOwnership::besideOpener (juce::Rectangle<int> opener, juce::Rectangle<int> window,
                                                    juce::Rectangle<int> work, const juce::Array<juce::Rectangle<int>>& keepClear)
{
    // With no area to measure room in, the window goes straight to the opener's top right corner,
    // without a gap.
    if (work.isEmpty())
        return opener.isEmpty() ? window : window.withPosition (opener.getTopRight());
    if (opener.isEmpty() && keepClear.isEmpty())
        return window.withCentre (work.getCentre()).constrainedWithin (work);

    // Room on each side of the opener inside the free area; the window goes where it fits whole,
    // right first (where the eye goes after a click), and level with the opener's top.
    const int gap = 4;
    juce::Rectangle<int> placed;
    if (opener.isEmpty())
        placed = window.withCentre (work.getCentre());
    else
    {
        // What is left on each side once the gap is taken off, negative where the opener reaches
        // the edge. With an area from 0 to 1920 and an opener from 100 to 900, right is 1020 - 4 =
        // 1016, so a window 400 wide opens at x 904.
        const int right = work.getRight() - opener.getRight() - gap, left = opener.getX() - work.getX() - gap;
        const int below = work.getBottom() - opener.getBottom() - gap, above = opener.getY() - work.getY() - gap;
        if (right >= window.getWidth())
            placed = window.withPosition (opener.getRight() + gap, opener.getY());
        else if (left >= window.getWidth())
            placed = window.withPosition (opener.getX() - gap - window.getWidth(), opener.getY());
        else if (below >= window.getHeight())
            placed = window.withPosition (opener.getX(), opener.getBottom() + gap);
        else if (above >= window.getHeight())
            placed = window.withPosition (opener.getX(), opener.getY() - gap - window.getHeight());
        else if (juce::jmax (right, left) >= juce::jmax (below, above))
            // No side has room for all of it: over the opener's edge on the side with the most room.
            placed = right >= left ? window.withPosition (work.getRight() - window.getWidth(), opener.getY())
                                   : window.withPosition (work.getX(), opener.getY());
        else
            placed = below >= above ? window.withPosition (opener.getX(), work.getBottom() - window.getHeight())
                                    : window.withPosition (opener.getX(), work.getY());
    }
    // Each side was tested along one axis only. A tall window beside a low opener can still run
    // past the bottom and is moved up here, which keeps it beside the opener.
    placed = placed.constrainedWithin (work);

    const auto isClear = [&] (juce::Rectangle<int> r)
    {
        // Touching edges do not count as an overlap, and an empty opener overlaps nothing. A
        // window larger than the free area never passes, so it ends at the first choice.
        if (! work.contains (r) || r.intersects (opener))
            return false;
        return std::none_of (keepClear.begin(), keepClear.end(), [&] (juce::Rectangle<int> k) { return r.intersects (k); });
    };
    // With nothing to keep clear the first choice stands, even where it had to cover part of the
    // opener.
    if (keepClear.isEmpty() || isClear (placed))
        return placed;

    // A free place touches an edge of the free area or of something to keep clear, on each axis: those
    // places are tried, and the one nearest to the first choice taken. Where there is none, the first
    // choice stands (the screen has no room for all of them).
    juce::Array<int> xs {placed.getX(), work.getX(), work.getRight() - window.getWidth()};
    juce::Array<int> ys {placed.getY(), work.getY(), work.getBottom() - window.getHeight()};
    for (auto k : keepClear)
    {
        // The places just right and just left of the area. For one from 100 to 500 and a window
        // 300 wide these are 504 and -204; isClear drops those outside the free area.
        xs.addArray ({k.getRight() + gap, k.getX() - gap - window.getWidth()});
        ys.addArray ({k.getBottom() + gap, k.getY() - gap - window.getHeight()});
    }
    if (! opener.isEmpty())
    {
        xs.addArray ({opener.getRight() + gap, opener.getX() - gap - window.getWidth()});
        ys.addArray ({opener.getBottom() + gap, opener.getY() - gap - window.getHeight()});
    }
    std::optional<juce::Rectangle<int>> best;
    // Every x is paired with every y: an opener and two areas give 9 values on each axis, so 81
    // places. The strict comparison keeps the earlier one of two equally near places.
    for (auto x : xs)
        for (auto y : ys)
            if (const auto r = window.withPosition (x, y); isClear (r)
                && (! best.has_value() || r.getPosition().getDistanceSquaredFrom (placed.getPosition())
                                              < best->getPosition().getDistanceSquaredFrom (placed.getPosition())))
                best = r;
    return best.value_or (placed);
}

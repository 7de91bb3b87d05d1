#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** What ties a window of ours to the window it was opened from, where a window manager manages
    windows: the manager keeps it above its opener (a click on the editor does not bury an effect's
    window or a panel), and places and closes it with it. Message thread only. */
namespace WindowOwnership
{
/** Marks a window on the desktop as transient for the window the opener lies in (X11's
    WM_TRANSIENT_FOR). Best called before the window is made visible, so that the window manager
    knows it as it maps it. Nothing without a display, for a window not on the desktop, or for an
    opener in no window (or in the same one). */
void makeTransientFor (juce::Component& window, const juce::Component* opener);

/** The window the window is transient for (its native handle), or null: what the window manager
    is told. */
void* getTransientFor (const juce::Component& window);

/** True when a window manager manages the windows of the display (it announces itself on the root
    window, as every current one does); false without one, or without a display. */
bool windowManagerRuns();

/** Where the window system has the window now (the top left corner of its own area, without the frame
    a window manager adds), asked of the window system itself: what the window was last told can be
    older than a place the manager gave it since. Nothing without a display or for a window not on the
    desktop. */
std::optional<juce::Point<int>> placeOnScreen (const juce::Component& window);

/** Whether the window system shows the window: it and every window it lies in are mapped. A host may
    only hide a plug-in's window when the user closes it (Ardour does) and keep the editor in it, on
    the desktop and visible as far as JUCE can tell. Asks the window system (a round trip): a few times
    a second, not for every frame. True where it cannot be asked (no display, a window not on the
    desktop). */
bool isViewable (const juce::Component& window);

/** Who has the window system's keyboard focus, as far as the keys are concerned. */
enum class FocusHolder
{
    unknown,    ///< cannot be asked (no display, or a system other than X11): the caller's own view has to do
    thisProcess,///< a window of ours (an editor, a panel, a menu), or no window in particular
    another     ///< a window of another application: keys released from then on reach us no more
};
FocusHolder whoHasTheFocus();

/** Where a window of that size opens beside the area of what opened it (its window on the screen):
    to its right, else to its left, else below or above, on the side with the most room, never over
    the opener where there is room beside it, and always inside the free area of the screen. Areas to
    keep clear (the rack the opener stands in, windows of ours already open) are not covered either
    where the free area leaves room for that: the window then goes to the free place nearest to where
    it would have gone. The one rule by which every window of ours is placed. */
juce::Rectangle<int> besideOpener (juce::Rectangle<int> openerArea, juce::Rectangle<int> windowBounds,
                                   juce::Rectangle<int> workArea, const juce::Array<juce::Rectangle<int>>& keepClear = {});

/** A window's bounds kept wholly inside the free area of the screen, its corners within reach: moved
    inside it, and no larger than it. Unchanged for an empty area (no display). */
juce::Rectangle<int> keptOnScreen (juce::Rectangle<int> windowBounds, juce::Rectangle<int> workArea);
} // namespace WindowOwnership

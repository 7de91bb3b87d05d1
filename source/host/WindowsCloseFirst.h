#pragma once

#include "host/InternalPlugin.h"

#include <utility>

/** Closes everything on screen that shows the processor: its editor windows, the pop-ups and panels
    opened from them and the rows showing its editor. Their destructors still reach into it, so it
    runs while the whole processor exists. Only on the message thread or under its lock; elsewhere no
    such view can be closed safely and none is touched. Closing twice is harmless. */
void closeWindowsOf (InternalPlugin& processor);

/** A processor whose windows close before any part of it is destroyed, by whatever path it is
    deleted (a chain slot, a restore, the host deleting the plug-in, a test owning it directly).
    The base's destructor runs only after the derived parts are gone, too late for an editor that
    touches them while it closes; this final layer runs first. Every built-in effect and the
    plug-in itself are made as one, so no effect needs a destructor of its own for it.
    Being the last constructor to run, it is also where the processor is published: nothing of it
    reaches another thread before every constructor has ended. */
template <typename Processor>
class WindowsCloseFirst final : public Processor
{
public:
    template <typename... Args>
    explicit WindowsCloseFirst (Args&&... args)
        : Processor (std::forward<Args> (args)...)
    {
        this->publish();
    }

    ~WindowsCloseFirst() override { closeWindowsOf (*this); }
};

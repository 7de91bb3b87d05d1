#pragma once

#include <cstdint>
#include <vector>

namespace quintara::probe
{
/** The pixels the X server of DISPLAY shows in an area of the screen (0xRRGGBB, row by row), read
    through a connection of its own; empty without an X server or outside the screen. */
std::vector<std::uint32_t> grabScreen (int x, int y, int width, int height);

/** Keeps the X errors that a display without a window manager (Xvfb) raises for a window's
    properties from ending the process, as a host's window manager keeps them from arising. */
void ignoreXErrors();
} // namespace quintara::probe

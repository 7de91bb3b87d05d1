#pragma once

#include "host/InternalPlugin.h"

/** The factory of the system's own effects: a new internal effect of a type number, owned by the
    caller, its parameters registered; null for a number without a processor. Chain slots and the
    plug-in format manager build internal effects through it. Whoever deletes the effect, its windows
    and pop-ups close before any part of it goes (WindowsCloseFirst). */
InternalPlugin* createInternalEffect (INTERNAL_PLUGIN_TYPE type);

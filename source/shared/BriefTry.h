#pragma once

#include <juce_core/juce_core.h>

/** Audio thread: tries a lock some hundreds of times, a few microseconds in all, and never sleeps, yields or waits
    for the thread holding it: far longer than a short change holds it, far shorter than a block. A thread that holds
    it longer (or is preempted there) is not waited for: the caller keeps what it has. */
inline bool tryEnterBriefly (const juce::CriticalSection& lock) noexcept
{
    for (int i = 0; i < 256; ++i)
    {
        if (lock.tryEnter())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return false;
}

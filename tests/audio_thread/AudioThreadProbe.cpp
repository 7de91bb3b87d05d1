// The counting replacements of the C library's allocation, mutex, condition and semaphore calls: a call from a marked
// thread is counted (and its stack kept, the first few), then passed on to the real function.
#include "AudioThreadProbe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <sstream>

// glibc's own entry points to its allocator. The replacements call these directly rather than
// through real(), because dlsym may itself allocate and would come back into malloc.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// The values index both counts and the names in stacks(), so a new or moved kind must be changed
// in all three places, and in now().
enum Kind
{
    allocation,
    contendedLock,
    wait,
    conditionWake
};

// Per thread, so that only the thread which constructed a probe is counted while others run
// through the same replacements untouched.
thread_local bool marked = false;
// Set while count() takes a stack: an allocation made by backtrace would otherwise enter count()
// again.
thread_local bool inside = false;
// Running totals that are never set back; a probe gets its own figures by subtracting those it saw
// at its start.
thread_local long long counts[4] = {};

struct Stack
{
    int kind = 0;
    int depth = 0;
    void* frames[32] = {};
};
constexpr int keptStacks = 12;
// Shared by all marked threads. Each call claims its own slot through stacksUsed, so two threads
// don't write to the same one.
Stack recorded[keptStacks];
std::atomic<int> stacksUsed{0};

/** Counts the call when the thread is marked (and not inside the probe itself). */
void count (Kind kind)
{
    if (! marked || inside)
        return;
    inside = true;
    ++counts[kind];
    // Goes on rising after the table is full: the thirteenth call gets slot 12, which is counted
    // but keeps no stack. Readers must therefore limit stacksUsed to keptStacks.
    const int slot = stacksUsed.fetch_add (1);
    if (slot < keptStacks)
    {
        recorded[slot].kind = kind;
        recorded[slot].depth = backtrace (recorded[slot].frames, 32);
    }
    inside = false;
}

/** The real function, looked up once (a plain atomic: a guarded static could itself lock). */
template <typename Function>
Function real (std::atomic<void*>& cache, const char* name, const char* version = nullptr)
{
    // Two threads may both find the cache empty and look the name up; they store the same address,
    // so no lock is needed.
    void* f = cache.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
        cache.store (f, std::memory_order_release);
    }
    return reinterpret_cast<Function> (f);
}

/** backtrace loads its unwinder on first use, which allocates: done once before any thread is marked. */
const bool unwinderLoaded = []
{
    void* frames[2];
    return backtrace (frames, 2) > 0;
}();
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    count (allocation);
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t size)
{
    count (allocation);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t n)
{
    count (allocation);
    return __libc_realloc (p, n);
}

void* memalign (size_t alignment, size_t n)
{
    count (allocation);
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    count (allocation);
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    count (allocation);
    // The replacement has to do the argument check itself, as errors are returned rather than set
    // in errno. A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23
    // is 16 and gives EINVAL.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    static std::atomic<void*> cache{nullptr};
    const auto lock = real<int (*) (pthread_mutex_t*)> (cache, "pthread_mutex_lock");
    if (marked && ! inside)
    {
        // Taken at once when free (or already this thread's, for a recursive one); otherwise it waits.
        if (pthread_mutex_trylock (m) == 0)
            return 0;
        // Reached only when the attempt above failed, so a free mutex costs a marked thread no
        // count. The real call below then does the waiting or reports the error.
        count (contendedLock);
    }
    return lock (m);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    static std::atomic<void*> cache{nullptr};
    // glibc can carry an older condition variable implementation under the same name, with a
    // different layout. Asking for the version by name makes sure the one matching the caller's
    // pthread_cond_t is found.
    const auto f = real<int (*) (pthread_cond_t*, pthread_mutex_t*)> (cache, "pthread_cond_wait", "GLIBC_2.3.2");
    count (wait);
    return f (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> (cache, "pthread_cond_timedwait",
                                                                                              "GLIBC_2.3.2");
    count (wait);
    return f (c, m, t);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)> (cache, "pthread_cond_clockwait");
    count (wait);
    return f (c, m, clock, t);
}

int pthread_cond_signal (pthread_cond_t* c)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (pthread_cond_t*)> (cache, "pthread_cond_signal", "GLIBC_2.3.2");
    // Counted whether or not a thread is waiting on the condition.
    count (conditionWake);
    return f (c);
}

int pthread_cond_broadcast (pthread_cond_t* c)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (pthread_cond_t*)> (cache, "pthread_cond_broadcast", "GLIBC_2.3.2");
    count (conditionWake);
    return f (c);
}

int sem_wait (sem_t* s)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (sem_t*)> (cache, "sem_wait");
    // Unlike a mutex, a semaphore is counted even when it could be taken at once.
    count (wait);
    return f (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (sem_t*, const struct timespec*)> (cache, "sem_timedwait");
    count (wait);
    return f (s, t);
}

int sem_clockwait (sem_t* s, clockid_t clock, const struct timespec* t)
{
    static std::atomic<void*> cache{nullptr};
    const auto f = real<int (*) (sem_t*, clockid_t, const struct timespec*)> (cache, "sem_clockwait");
    count (wait);
    return f (s, clock, t);
}
}

namespace quintara::test
{
namespace
{
AudioThreadCalls now()
{
    return {counts[allocation], counts[contendedLock], counts[wait], counts[conditionWake]};
}
} // namespace

// Must be constructed on the thread to be measured, and calls() asked there too, since the marks
// and counters belong to the calling thread. The starting figures are taken before marking, so
// that the difference begins at zero.
ScopedAudioThreadProbe::ScopedAudioThreadProbe()
{
    (void) unwinderLoaded;
    start = now();
    marked = true;
}

ScopedAudioThreadProbe::~ScopedAudioThreadProbe()
{
    marked = false;
}

AudioThreadCalls ScopedAudioThreadProbe::calls() const
{
    // With 5 allocations at the start and 8 now, the result is 3.
    const auto n = now();
    return {n.allocations - start.allocations, n.contendedLocks - start.contendedLocks, n.waits - start.waits,
            n.conditionWakes - start.conditionWakes};
}

void ScopedAudioThreadProbe::reset()
{
    start = now();
    // Frees the slots for all threads; stacks taken from here on overwrite the old ones.
    stacksUsed.store (0);
}

std::string ScopedAudioThreadProbe::stacks() const
{
    const bool wasMarked = marked;
    // Building the text allocates, which on a marked thread would be counted and take up slots.
    // The former state is put back at the end, so this can be called in the middle of a
    // measurement.
    marked = false;
    std::ostringstream out;
    static const char* const names[] = {"allocation", "contended lock", "wait", "condition wake"};
    const int n = std::min (stacksUsed.load(), keptStacks);
    for (int i = 0; i < n; ++i)
    {
        const auto& s = recorded[i];
        out << names[s.kind] << ":\n";
        if (char** symbols = backtrace_symbols (s.frames, s.depth))
        {
            // Frame 0 lies in the probe's own code and says nothing about the caller.
            for (int f = 1; f < s.depth; ++f)
                out << "    " << symbols[f] << "\n";
            // backtrace_symbols returns the pointers and their strings in one block, so a single
            // free releases them all.
            free (symbols);
        }
    }
    marked = wasMarked;
    return out.str();
}
} // namespace quintara::test

#include "PostWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
thread_local int watchDepth = 0;
thread_local int writeCount = 0;
} // namespace

// The program's own write: every write of the process comes here (the JUCE code is linked in statically)
// and goes on to the kernel unchanged; it is only counted on a watched thread.
extern "C" ssize_t write (int fd, const void* data, size_t size)
{
    if (watchDepth > 0)
        ++writeCount;
    return (ssize_t) syscall (SYS_write, fd, data, size);
}

namespace hosttest
{
ScopedWriteWatch::ScopedWriteWatch()
    : start (writeCount)
{
    ++watchDepth;
}

ScopedWriteWatch::~ScopedWriteWatch()
{
    --watchDepth;
}

int ScopedWriteWatch::writes() const
{
    return writeCount - start;
}
} // namespace hosttest

#pragma once

namespace hosttest
{
/** Counts what the current thread writes to any file descriptor while one of these lives on it. On Linux a
    message posted to the message thread (triggerAsyncUpdate, sendChangeMessage, callAsync, postMessage)
    wakes the message loop by writing to its socket, so a thread that counts no writes has posted nothing
    to a message loop that had nothing pending, and touched no file either. */
class ScopedWriteWatch
{
public:
    ScopedWriteWatch();
    ~ScopedWriteWatch();

    int writes() const;

private:
    int start;
};
} // namespace hosttest

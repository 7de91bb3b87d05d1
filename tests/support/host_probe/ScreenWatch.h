#pragma once

#include <atomic>
#include <thread>

namespace quintara::probe
{
/** Watches the X server of DISPLAY for windows that are shown (mapped and viewable) while it runs,
    through a connection of its own. X errors of that connection (a window that went between two
    questions) are ignored; those of any other connection in the process go to the handler that was
    there before, so a fault of the plug-in's own window system still ends the process as it would
    in a host. */
class ScreenWatch
{
public:
    /** False when no X server could be reached. */
    bool start();
    void stop();
    ~ScreenWatch() { stop(); }

    /** The most windows seen shown at once, beyond those shown when the watch started. */
    int mostShown() const { return most.load(); }

private:
    void run();

    void* display = nullptr;
    int baseline = 0;
    std::atomic<int> most{0};
    std::atomic<bool> running{false};
    std::thread thread;
};
} // namespace quintara::probe

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** One download of the web client: a GET of an address into a file, read on the task's own thread.

    Unlike juce::URL::downloadToFile, the connection has a time-out (also for a service that stalls
    while sending) and can be aborted from any thread at any moment, also while it is still
    connecting, so that neither the client's worker nor its destructor can hang on a download. */
class ServiceDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    ServiceDownloadTask (const juce::URL& address, const juce::File& target, juce::URL::DownloadTaskListener* listener,
                         int timeoutMs);
    ~ServiceDownloadTask() override;

    /** Creates the target, connects (blocking the calling thread) and, when the service answered,
        goes on reading on the task's own thread, which ends in the listener's finished() call.
        False, with no finished() call, when no connection was made or abort() came first. */
    bool start();

    /** Ends the connection attempt or the download; no finished() call follows. Any thread. */
    void abort();

    bool wasAborted() const { return aborted; }

private:
    void run() override;

    juce::WebInputStream stream;
    std::unique_ptr<juce::FileOutputStream> output;
    juce::URL::DownloadTaskListener* const listener;
    std::atomic<bool> aborted{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServiceDownloadTask)
};

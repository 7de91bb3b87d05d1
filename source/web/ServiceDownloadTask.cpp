/*
 * Downloads an address into a file in two phases: start() opens the target and connects on the
 * caller's thread, then run() copies the body in blocks on the task's own thread. The base class
 * fields for length, bytes so far, status and outcome are filled along the way and shown to the
 * listener. abort() may cut in during either phase, and the destructor relies on it to end the
 * copying before the members go away.
 */
#include "web/ServiceDownloadTask.h"

namespace
{
constexpr int bufferSize = 0x8000;
}

ServiceDownloadTask::ServiceDownloadTask (const juce::URL& address, const juce::File& target,
                                          juce::URL::DownloadTaskListener* listenerToUse, int timeoutMs)
    : juce::Thread ("Download")
    , stream (address, false)
    , listener (listenerToUse)
{
    targetLocation = target;
    stream.withConnectionTimeout (timeoutMs);
}

ServiceDownloadTask::~ServiceDownloadTask()
{
    abort();
    waitForThreadToExit (-1);
}

bool ServiceDownloadTask::start()
{
    targetLocation.deleteFile();
    output = targetLocation.createOutputStream (bufferSize);

    if (output == nullptr || aborted)
        return false;

    if (!stream.connect (nullptr) || aborted || stream.getStatusCode() <= 0)
        return false;

    httpCode = stream.getStatusCode();
    contentLength = stream.getTotalLength();
    return startThread();
}

void ServiceDownloadTask::abort()
{
    aborted = true;
    signalThreadShouldExit();
    stream.cancel();
}

void ServiceDownloadTask::run()
{
    juce::HeapBlock<char> buffer (bufferSize);

    while (!threadShouldExit())
    {
        if (listener != nullptr)
            listener->progress (this, downloaded, contentLength);

        // With a known length only the rest is asked for: 70000 bytes take full reads of 32768,
        // 32768 and 4464, then wanted is 0 and the loop ends. A negative length means unknown, so
        // reading goes on until the stream gives nothing more.
        const auto wanted = contentLength < 0 ? (juce::int64) bufferSize
                                              : juce::jmin ((juce::int64) bufferSize, contentLength - downloaded);
        if (wanted <= 0)
            break;

        const auto read = stream.read (buffer.get(), (int) wanted);
        if (read <= 0 || stream.isError())
            break;

        if (!output->write (buffer.get(), (size_t) read))
        {
            error = true;
            break;
        }

        downloaded += read;
    }

    output->flush();
    if (output->getStatus().failed())
        error = true;
    // Closes the file before finished() is called, so the listener can open or move it.
    output.reset();

    // A connection that ends early looks like a normal end of stream; only the byte count reveals
    // it, and only when the length is known.
    if (threadShouldExit() || stream.isError() || (contentLength > 0 && downloaded < contentLength))
        error = true;

    finished = true;

    if (listener != nullptr && !threadShouldExit())
        listener->finished (this, !error);
}

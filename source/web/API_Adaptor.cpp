/*
 * Sends requests to the web service and keeps the parsed replies, either at once on the calling
 * thread or through a queue served by a worker thread. A queued request passes from addRequest to
 * run, which handles a single one per thread start, and on to postRequest and saveResponse; a
 * timer then notices that the thread has ended and threadComplete starts it again while requests
 * remain. Replies are stored per endpoint, and listeners hear of new ones through a change
 * message. The queue, the replies and the stream in progress each have their own lock, while the
 * service address and the user data are shared by all instances.
 */
#include "web/API_Adaptor.h"

#include "shared/globals.h"
#include "web/JsonToJuce.h"

namespace
{
// The lock guards the text, which getServiceAddress copies out while setServiceAddress may be
// replacing it from another thread.
struct ServiceAddress
{
    juce::CriticalSection lock;
    juce::String overridden;
};

ServiceAddress& serviceAddress()
{
    static ServiceAddress address;
    return address;
}

/** The service address a test host hands the built plug-in through the environment: only an
    address on this machine is taken, so that no setting outside the plug-in can send the user's
    account elsewhere. Read once. */
const juce::String& environmentServiceAddress()
{
    static const juce::String address = []
    {
        const auto text = juce::SystemStats::getEnvironmentVariable ("QUINTARA_SERVICE_ADDRESS", {}).trim();
        for (const char* local : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"})
            if (text.startsWith (local) && text.endsWithChar ('/'))
                return text;
        return juce::String();
    }();
    return address;
}

// One tree for the whole process: a login recorded through one adaptor is seen by every other.
juce::ValueTree& sharedUserData()
{
    static juce::ValueTree userData ("userData");
    return userData;
}
} // namespace

//==================================================================================================
API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection")
{
    if (takeCrashLogCheck() && userRootFolder.get().getChildFile ("crashLog").existsAsFile())
        sendCrashLog();

    responses.ensureStorageAllocated (8);
}

// The order matters. The exit signal precedes the cancel, because postRequest tests that signal
// under the stream lock before it publishes its stream: a request about to start either sees the
// signal or is found by cancelCurrentRequest. Only after the worker has stopped are the download
// entries and queues taken apart.
API_Adaptor::~API_Adaptor()
{
    masterReference.clear();
    stopTimer();
    signalThreadShouldExit();
    cancelCurrentRequest();
    destroying = true;
    abortConnectingDownloads();
    stopThread (100000);

    // Swapped out under the lock and discarded after it is released, so discardDownloads does not
    // run with downloadLock held.
    std::vector<DownloadEntry> entries;
    {
        const juce::ScopedLock sl (downloadLock);
        entries.swap (downloadTasks);
    }
    discardDownloads (entries);

    responses.clear();
    requests.clear();
}

//==================================================================================================
juce::String API_Adaptor::getServiceAddress()
{
    auto& address = serviceAddress();
    const juce::ScopedLock sl (address.lock);
    if (address.overridden.isNotEmpty())
        return address.overridden;
    return environmentServiceAddress().isNotEmpty() ? environmentServiceAddress() : serviceBaseAddress;
}

// An empty address removes the override, and the environment or built-in address applies again.
void API_Adaptor::setServiceAddress (const juce::String& address)
{
    auto& shared = serviceAddress();
    const juce::ScopedLock sl (shared.lock);
    shared.overridden = address;
}

// Address and path are joined as they are, with no separator added, so the address has to end with
// a slash.
juce::URL API_Adaptor::endpointAddress (const juce::String& path)
{
    return juce::URL (getServiceAddress() + path);
}

void API_Adaptor::setUserData (juce::ValueTree tree)
{
    sharedUserData() = tree;
}

// A ValueTree is a handle to shared data: properties the caller sets on the result change the user
// data for everyone.
juce::ValueTree API_Adaptor::getUserData()
{
    return sharedUserData();
}

juce::String API_Adaptor::getUserEmail()
{
    return sharedUserData()["email"].toString();
}

//==================================================================================================
API_Adaptor::Response API_Adaptor::makeAPICall (juce::URL url, bool synchronous)
{
    // With no service address nothing is sent or queued, and the caller gets a default Response.
    if (getServiceAddress().isEmpty())
        return {};

    if (!synchronous)
    {
        addRequest (url, RequestType::apiCall, juce::File());
        return {};
    }

    const auto reply = postRequest (url, synchronousTimeoutMs);
    auto response = saveResponse (url, reply.text, reply.code);
    sendChangeMessage();
    return response;
}

// Drops a request whose full address, parameters included, is already waiting; type and file are
// not compared. A request being carried out has left the queue, so the same one can be queued
// again meanwhile.
void API_Adaptor::addRequest (juce::URL url, RequestType type, juce::File file)
{
    const auto text = url.toString (true);
    {
        const juce::ScopedLock sl (requests.getLock());

        for (int i = requests.size(); --i >= 0;)
            if (requests.getReference (i).url.toString (true) == text)
                return;

        requests.add ({url, type, file});
    }

    // A running worker does not come back for this request by itself: the timer waits for it to
    // end and then starts it anew.
    if (isThreadRunning())
        startTimer (100);
    else
        startThread();
}

API_Adaptor::RawReply API_Adaptor::postRequest (const juce::URL& url, int timeoutMs)
{
    RawReply reply;
    juce::WebInputStream stream (url, true);
    stream.withConnectionTimeout (timeoutMs);

    // The worker's own request can be cut short from outside, and so can a request made by a job of a
    // thread pool (a window's call) when its job is asked to stop: the plug-in unloading does not wait for
    // the service. Other threads wait their request out.
    const bool onWorker = juce::Thread::getCurrentThread() == this;
    if (onWorker)
    {
        // Testing for exit and publishing the stream under one lock leaves no gap in which a
        // cancel could miss this request.
        const juce::ScopedLock sl (currentStreamLock);
        if (threadShouldExit())
            return reply;
        currentStream = &stream;
    }

    struct CancelOnJobExit : juce::Thread::Listener
    {
        explicit CancelOnJobExit (juce::WebInputStream& s) : stream (s) {}
        void exitSignalSent() override { stream.cancel(); }
        juce::WebInputStream& stream;
    };
    CancelOnJobExit cancelOnExit (stream);
    auto* job = onWorker ? nullptr : juce::ThreadPoolJob::getCurrentThreadPoolJob();
    if (job != nullptr)
    {
        // The listener is added before shouldExit is tested: a stop signalled earlier shows in the
        // test, a later one reaches the listener. It lives on this stack frame, so each way out
        // has to remove it first.
        job->addListener (&cancelOnExit);
        if (job->shouldExit())
        {
            job->removeListener (&cancelOnExit);
            return reply;
        }
    }
    const auto askedToStop = [&] { return (onWorker && threadShouldExit()) || (job != nullptr && job->shouldExit()); };

    // A request asked to stop is abandoned as soon as the connection is made (or fails, when cancelled).
    if (stream.connect (nullptr) && !stream.isError() && stream.getStatusCode() > 0 && !askedToStop())
    {
        reply.text = stream.readEntireStreamAsString();
        const auto status = stream.getStatusCode();

        // A break while reading counts as no connection, whatever the status was. Otherwise
        // success becomes 0 and a refusal keeps its status, so 404 stays 404 with its text still
        // in the reply.
        if (stream.isError())
            reply.code = noConnection;
        else
            reply.code = isSuccessStatus (status) ? 0 : status;
    }

    if (onWorker)
    {
        // The stream is destroyed when this method returns, so the pointer must be withdrawn under
        // the lock before that.
        const juce::ScopedLock sl (currentStreamLock);
        currentStream = nullptr;
    }
    if (job != nullptr)
        job->removeListener (&cancelOnExit);

    return reply;
}

void API_Adaptor::cancelCurrentRequest()
{
    const juce::ScopedLock sl (currentStreamLock);
    if (currentStream != nullptr)
        currentStream->cancel();
}

//==================================================================================================
API_Adaptor::Response API_Adaptor::saveResponse (juce::URL url, juce::String text, int code)
{
    Response response;
    response.url = url;
    response.text = text;
    response.code = code;

    // Text beginning with "file" is handed back as it came, neither parsed nor stored.
    if (text.startsWith ("file"))
        return response;

    // A refused request may still carry the service's "error_message": convert whatever came.
    const bool isJson = JsonToJuceReader().ReadJsonSynchronous (text, response.tree);
    // Only a request that otherwise succeeded is marked invalidReply; a refusal whose text is not
    // JSON keeps its own code.
    if (code == 0 && !isJson)
        response.code = invalidReply;

    return storeResponse (response);
}

API_Adaptor::Response API_Adaptor::storeResponse (Response response)
{
    // Nothing is stored once the worker has been asked to stop, until it starts again.
    if (threadShouldExit())
        return response;

    response.time = juce::Time::getMillisecondCounter();

    const auto endpoint = response.url.toString (false);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
    {
        const auto& stored = responses.getReference (i);
        // A success replaces everything stored for its endpoint, a failure only earlier failures.
        // After a success and then a failure both remain, so the last good reply is not lost.
        if (stored.url.toString (false) == endpoint && (!response.failed() || stored.failed()))
            responses.remove (i);
    }

    responses.add (response);
    return response;
}

// Searches from the newest entry back: the latest success wins even over a newer failure, and the
// latest failure is returned only when there is no success. Parameters in the address are ignored.
API_Adaptor::Response API_Adaptor::getMostRecentResponseOfType (juce::URL url)
{
    const auto endpoint = url.toString (false);
    const juce::ScopedLock sl (responses.getLock());
    const Response* failure = nullptr;

    for (int i = responses.size(); --i >= 0;)
    {
        const auto& stored = responses.getReference (i);
        if (stored.url.toString (false) != endpoint)
            continue;

        if (!stored.failed())
            return stored;

        if (failure == nullptr)
            failure = &stored;
    }

    return failure != nullptr ? *failure : Response();
}

juce::ValueTree API_Adaptor::getLastTree()
{
    removeOldResponses();

    const juce::ScopedLock sl (responses.getLock());
    if (responses.isEmpty())
        return {};

    return responses.getReference (responses.size() - 1).tree;
}

// Unlike the look-up by endpoint, this compares the parameters too, so replies to the same
// endpoint with other parameters stay.
void API_Adaptor::removeResponse (Response response)
{
    const auto address = response.url.toString (true);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (true).equalsIgnoreCase (address))
            responses.remove (i);
}

void API_Adaptor::removeOldResponses()
{
    const auto now = juce::Time::getMillisecondCounter();
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (now - responses.getReference (i).time > maxResponseAgeMs)
            responses.remove (i);
}

juce::Array<API_Adaptor::Response> API_Adaptor::copyOfResponses()
{
    // Old replies are swept out here only once ten or more are stored; with fewer, the copy may
    // include expired ones.
    if (responses.size() > 9)
        removeOldResponses();

    juce::Array<Response> copy;
    const juce::ScopedLock sl (responses.getLock());
    copy.addArray (responses);
    return copy;
}

void API_Adaptor::clearAllResponses()
{
    responses.clear();
}

void API_Adaptor::reset()
{
    responses.clear();
    requests.clear();
}

//==================================================================================================
void API_Adaptor::run()
{
    if (!isTimerRunning())
        startTimer (100);

    API_Request request;
    {
        // The request leaves the queue and its file becomes downloadBeingStarted under the same
        // lock, so code holding that lock finds the download in one place or the other.
        const juce::ScopedLock sl (requests.getLock());
        if (requests.isEmpty())
            return;

        request = requests.getFirst();
        requests.remove (0);
        if (request.type == RequestType::download)
            downloadBeingStarted = request.file;
    }

    switch (request.type)
    {
        case RequestType::upload:
        {
            uploading = true;
            const auto reply = postRequest (request.url, uploadTimeoutMs);
            uploading = false;
            saveResponse (request.url, reply.text, reply.code);
            break;
        }

        case RequestType::download:
        {
            startDownload (request.url, request.file);
            const juce::ScopedLock sl (requests.getLock());
            downloadBeingStarted = juce::File();
            break;
        }

        case RequestType::apiCall:
        {
            carryingOutApiCall = true;
            const auto reply = postRequest (request.url, apiCallTimeoutMs);
            carryingOutApiCall = false;

            // Asked to stop while the request ran: the request is abandoned without a reply.
            if (threadShouldExit())
                return;

            saveResponse (request.url, reply.text, reply.code);
            break;
        }
    }

    sendChangeMessage();
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    // Stopped before threadComplete, which may start the worker, whose run starts the timer again.
    // The call must also stay last, since API_Adaptor_Deleting destroys the object in it.
    stopTimer();
    threadComplete();
}

void API_Adaptor::threadComplete()
{
    if (!requests.isEmpty())
        startThread();

    removeOldResponses();
}

// Such an adaptor must be created with new and ends after its first worker run, taking along any
// requests still queued.
void API_Adaptor_Deleting::threadComplete()
{
    delete this;
}

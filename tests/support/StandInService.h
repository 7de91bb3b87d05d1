#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "support/MessagePump.h"

#include <memory>
#include <utility>
#include <vector>

namespace quintara::test
{
/** One multipart part of a recorded request. */
struct RecordedPart
{
    juce::String name;
    juce::String fileName; ///< empty for a plain form field
    juce::String contentType;
    juce::MemoryBlock data;
};

/** One request the stand-in service received. */
struct RecordedRequest
{
    juce::String method;                                       ///< "GET" or "POST"
    juce::String path;                                         ///< without the leading "/", e.g. "usage/start_session/"
    std::vector<std::pair<juce::String, juce::String>> fields; ///< query and url-encoded form fields in order
    std::vector<RecordedPart> parts;                           ///< multipart parts in order

    /** The value of a form field (or of a multipart field without a file); empty when missing. */
    juce::String field (const juce::String& name) const;
    bool hasField (const juce::String& name) const;
    std::vector<juce::String> fieldNames() const;
    const RecordedPart* part (const juce::String& name) const;
};

/** The stand-in of the vendor web service (tests/support/stand_in_service.py): a real HTTP server on
    an ephemeral 127.0.0.1 port, started by the constructor and stopped by the destructor. */
class StandInService
{
public:
    enum class Failure
    {
        errorMessage, ///< a JSON reply {"error_message": message}
        notJson,      ///< HTTP 200 with an HTML body
        http500,      ///< HTTP 500
        slow,         ///< the normal reply after `seconds`
        truncated,    ///< announces 4096 bytes, sends 1000 and closes
        stall,        ///< sends the headers and half the body, waits `seconds`, then the rest
        drop,         ///< closes the connection without answering
        deepNesting   ///< HTTP 200 with a JSON object nested 100,000 levels deep
    };

    StandInService();
    ~StandInService();

    bool isRunning() const { return port > 0; }

    /** "http://127.0.0.1:<port>/": the address to hand to API_Adaptor::setServiceAddress. */
    juce::String baseAddress() const;

    /** An address on which nothing listens, so that connections are refused. */
    static juce::String refusedAddress();

    /** Answers path with this JSON (instead of the endpoint's own reply). */
    void setReply (const juce::String& path, const juce::var& json);

    /** Answers path with this status and body. */
    void setRawReply (const juce::String& path, int status, const juce::String& body,
                      const juce::String& contentType = "text/plain");

    /** Makes path fail; times limits it to the next n requests (-1: until cleared). */
    void setFailure (const juce::String& path, Failure failure, int times = -1, double seconds = 0,
                     const juce::String& message = "Service error");
    void clearFailure (const juce::String& path);

    /** Adds an item to the stand-in's store: kind "preset" (at least "name"; "id", "pack_id",
        "product_name", "product_version", "asset" optional) or "preset_pack" ("id", "name"). */
    bool addToStore (const juce::String& kind, const juce::var& item);

    /** Serves data by GET at path. */
    void serveFile (const juce::String& path, const juce::MemoryBlock& data);

    /** Forgets requests, replies, failures, files and endpoint state. */
    void reset();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo (const juce::String& path) const;

    /** Waits (running the message loop) until path has received count requests. */
    bool waitForRequests (const juce::String& path, size_t count, int timeoutMs = 5000) const;

private:
    juce::var control (const juce::String& command, const juce::MemoryBlock& body,
                       const juce::String& query = {}) const;

    std::unique_ptr<juce::ChildProcess> process;
    int port = 0;
};

/** Runs the message loop until condition holds or timeoutMs passes; returns the condition. */
template <typename Condition>
bool runMessageLoopUntil (Condition condition, int timeoutMs = 5000)
{
    return pumpUntil (condition, timeoutMs);
}
} // namespace quintara::test

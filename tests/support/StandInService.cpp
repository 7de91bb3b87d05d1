/*
 * Runs a Python HTTP server as a child process and steers it from the test. The constructor starts
 * the script and reads the port from its output; after that each command goes through control(),
 * which opens a new connection, sends the arguments and parses the JSON reply. Replies, failures
 * and the request log live in the server, so requests() fetches the log anew and requestsTo() and
 * waitForRequests() build on it. A failed start leaves the port at 0: control() then returns a
 * void value, setters have no effect and requests() is empty.
 */
#include "support/StandInService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quintara::test
{
namespace
{
// These strings go to the script as the failure's "mode", so both sides must agree on them. They
// do not always follow the enumerator's name: deepNesting is sent as "deep".
juce::String failureName (StandInService::Failure failure)
{
    switch (failure)
    {
        case StandInService::Failure::errorMessage:
            return "error_message";
        case StandInService::Failure::notJson:
            return "not_json";
        case StandInService::Failure::http500:
            return "http_500";
        case StandInService::Failure::slow:
            return "slow";
        case StandInService::Failure::truncated:
            return "truncated";
        case StandInService::Failure::stall:
            return "stall";
        case StandInService::Failure::deepNesting:
            return "deep";
        case StandInService::Failure::drop:
            return "drop";
    }
    return {};
}

// The byte count leaves out the terminating zero, so the body, and the Content-Length that
// control() takes from it, end with the JSON text itself.
juce::MemoryBlock asBody (const juce::var& json)
{
    const auto text = juce::JSON::toString (json, true);
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // DynamicObject is reference counted: the returned var holds it and deletes it with the last
    // copy.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

//==================================================================================================
juce::String RecordedRequest::field (const juce::String& name) const
{
    // Url-encoded and query fields come before multipart ones, and the first match wins when a
    // name is repeated. File parts are skipped, so their bytes are not returned as text.
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;

    for (const auto& p : parts)
        if (p.name == name && p.fileName.isEmpty())
            return p.data.toString();

    return {};
}

// Tells a field that was sent empty from one that was not sent, which field() cannot: it returns
// an empty string for both.
bool RecordedRequest::hasField (const juce::String& name) const
{
    const auto names = fieldNames();
    return std::find (names.begin(), names.end(), name) != names.end();
}

std::vector<juce::String> RecordedRequest::fieldNames() const
{
    std::vector<juce::String> names;
    for (const auto& entry : fields)
        names.push_back (entry.first);
    for (const auto& p : parts)
        if (p.fileName.isEmpty())
            names.push_back (p.name);
    return names;
}

// Finds file parts as well as plain ones. The pointer leads into this request's own parts, so the
// request must outlive it; do not call this on a temporary.
const RecordedPart* RecordedRequest::part (const juce::String& name) const
{
    for (const auto& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

//==================================================================================================
StandInService::StandInService()
{
    const juce::File script (juce::String (QUINTARA_TEST_SUPPORT_DIR) + "/stand_in_service.py");
    process = std::make_unique<juce::ChildProcess>();

    // With -u Python does not buffer its output; otherwise the port line could sit in the buffer
    // of the pipe while the constructor waits for it.
    if (!process->start (juce::StringArray{"python3", "-u", script.getFullPathName()}, juce::ChildProcess::wantStdOut))
        return;

    // The server's only output is its first line: "PORT <n>".
    juce::String line;
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (!line.endsWithChar ('\n') && juce::Time::getMillisecondCounter() < end)
    {
        char c = 0;
        // One byte at a time, to stop right after the newline: a larger read could wait for output
        // that the server does not send.
        if (process->readProcessOutput (&c, 1) != 1)
            break;
        line += juce::String::charToString ((juce::juce_wchar) (juce::uint8) c);
    }

    // "PORT 40213" gives 40213. Any other line, or none, leaves port at 0, which isRunning()
    // reports as not running.
    if (line.startsWith ("PORT "))
        port = line.fromFirstOccurrenceOf (" ", false, false).trim().getIntValue();
}

StandInService::~StandInService()
{
    if (process == nullptr)
        return;

    // The server is first asked to end by itself; it is killed only if it is still there after 3
    // seconds. Without a port there is nobody to ask.
    if (isRunning())
        control ("shutdown", {});

    if (!process->waitForProcessToFinish (3000))
        process->kill();
}

juce::String StandInService::baseAddress() const
{
    return "http://127.0.0.1:" + juce::String (port) + "/";
}

juce::String StandInService::refusedAddress()
{
    // A port this process keeps bound and never listens on, so a connection to it is refused. A
    // port that was merely free a moment ago can be handed to another test's stand-in service,
    // which then receives the requests that were meant to fail (tests run in parallel processes).
    static const int heldPort = []
    {
        // The descriptor is deliberately left open, since closing it would release the port. The
        // static runs this once, so each call in a process returns the same address.
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname then reads back which one, in
        // network byte order.
        address.sin_port = 0;
        socklen_t length = sizeof (address);
        if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), length) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return 1; // nothing listens on port 1 either
        return (int) ntohs (address.sin_port);
    }();
    return "http://127.0.0.1:" + juce::String (heldPort) + "/";
}

void StandInService::setReply (const juce::String& path, const juce::var& json)
{
    control ("reply", asBody (object ({{"path", path}, {"json", json}})));
}

bool StandInService::addToStore (const juce::String& kind, const juce::var& item)
{
    // Without a usable reply the property is missing and the result is false, the same as when the
    // server declines the item.
    return (bool) control ("store", asBody (object ({{"add", kind}, {"item", item}}))).getProperty ("ok", false);
}

void StandInService::setRawReply (const juce::String& path, int status, const juce::String& body,
                                  const juce::String& contentType)
{
    control ("reply",
             asBody (object ({{"path", path}, {"status", status}, {"body", body}, {"content_type", contentType}})));
}

void StandInService::setFailure (const juce::String& path, Failure failure, int times, double seconds,
                                 const juce::String& message)
{
    control ("failure", asBody (object ({{"path", path},
                                         {"mode", failureName (failure)},
                                         {"times", times},
                                         {"seconds", seconds},
                                         {"message", message}})));
}

void StandInService::clearFailure (const juce::String& path)
{
    control ("clear_failure", asBody (object ({{"path", path}})));
}

void StandInService::serveFile (const juce::String& path, const juce::MemoryBlock& data)
{
    // The request body is the file's raw bytes, so the path travels in the query, escaped so that
    // an "&" or "=" in it stays part of the value.
    control ("file", data, "path=" + juce::URL::addEscapeChars (path, true));
}

void StandInService::reset()
{
    control ("reset", {});
}

std::vector<RecordedRequest> StandInService::requests() const
{
    std::vector<RecordedRequest> result;
    const auto list = control ("requests", {});

    // A failed control request gives no array, so an empty result can mean either no requests or
    // no answer.
    if (const auto* entries = list.getArray())
    {
        for (const auto& entry : *entries)
        {
            RecordedRequest request;
            request.method = entry["method"].toString();
            request.path = entry["path"].toString();

            // Each field is a pair [name, value]; a list of pairs keeps the order and repeated
            // names, which an object would lose.
            if (const auto* fields = entry["fields"].getArray())
                for (const auto& f : *fields)
                    request.fields.emplace_back (f[0].toString(), f[1].toString());

            if (const auto* parts = entry["parts"].getArray())
            {
                for (const auto& p : *parts)
                {
                    RecordedPart part;
                    part.name = p["name"].toString();
                    // A null or absent filename becomes an empty string, the mark by which field()
                    // and fieldNames() know a plain field.
                    part.fileName = p["filename"].isVoid() ? juce::String() : p["filename"].toString();
                    part.contentType = p["content_type"].toString();

                    // The bytes travel as base64 (binary files), or as Latin-1 text, one character per byte.
                    if (p.hasProperty ("data_base64"))
                    {
                        // The stream writes straight into part.data and trims it to the decoded
                        // size when it is destroyed, so its scope must close before the part is
                        // moved away.
                        juce::MemoryOutputStream decoded (part.data, false);
                        juce::Base64::convertFromBase64 (decoded, p["data_base64"].toString());
                    }
                    else
                    {
                        const auto text = p["data"].toString();
                        for (auto c = text.getCharPointer(); !c.isEmpty();)
                        {
                            // Each character is turned back into its one byte. Copying the
                            // string's UTF-8 instead would change the data: byte 0xE9 arrives as
                            // U+00E9, which UTF-8 stores as C3 A9.
                            const auto byte = (char) (juce::uint8) c.getAndAdvance();
                            part.data.append (&byte, 1);
                        }
                    }
                    request.parts.push_back (std::move (part));
                }
            }

            result.push_back (std::move (request));
        }
    }

    return result;
}

std::vector<RecordedRequest> StandInService::requestsTo (const juce::String& path) const
{
    // requests() returns a fresh list, so matching entries can be moved out of it. Paths are
    // compared exactly, without a leading "/".
    auto all = requests();
    std::vector<RecordedRequest> matching;
    for (auto& r : all)
        if (r.path == path)
            matching.push_back (std::move (r));
    return matching;
}

bool StandInService::waitForRequests (const juce::String& path, size_t count, int timeoutMs) const
{
    // Each check fetches the whole log again. Requests logged before this call count too, so after
    // earlier traffic either reset() first or raise count.
    return runMessageLoopUntil ([&] { return requestsTo (path).size() >= count; }, timeoutMs);
}

juce::var StandInService::control (const juce::String& command, const juce::MemoryBlock& body,
                                   const juce::String& query) const
{
    // Plain HTTP over a socket, so that steering the stand-in never depends on the client under test.
    juce::StreamingSocket socket;
    if (!isRunning() || !socket.connect ("127.0.0.1", port, 5000))
        return {};

    juce::String head;
    // Only "requests" reads, by GET; the other commands change the server and use POST.
    // "Connection: close" matters to the loop below, which takes the closed connection as the end
    // of the reply.
    head << (command == "requests" ? "GET" : "POST") << " /__control/" << command
         << (query.isNotEmpty() ? "?" + query : juce::String()) << " HTTP/1.1\r\n"
         << "Host: 127.0.0.1\r\nConnection: close\r\nContent-Length: " << (int) body.getSize() << "\r\n\r\n";

    juce::MemoryBlock request (head.toRawUTF8(), head.getNumBytesAsUTF8());
    request.append (body.getData(), body.getSize());
    if (socket.write (request.getData(), (int) request.getSize()) != (int) request.getSize())
        return {};

    juce::MemoryBlock reply;
    char buffer[4096];
    for (;;)
    {
        // Waits up to 10 seconds for each piece, not for the whole reply; on a timeout, whatever
        // has arrived is parsed.
        if (socket.waitUntilReady (true, 10000) != 1)
            break;
        const auto n = socket.read (buffer, (int) sizeof (buffer), false);
        if (n <= 0)
            break;
        reply.append (buffer, (size_t) n);
    }

    const auto text = reply.toString();
    // The JSON starts after the first blank line, which ends the headers. Without one there is
    // nothing to parse and the result is void.
    return juce::JSON::parse (text.fromFirstOccurrenceOf ("\r\n\r\n", false, false));
}
} // namespace quintara::test

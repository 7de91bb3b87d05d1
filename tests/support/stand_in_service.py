#!/usr/bin/env python3
"""Stand-in for the vendor web service, started by the tests on an ephemeral 127.0.0.1 port.

It prints "PORT <n>" on its first line of output once it listens, then stays silent.

Every request to a service path is recorded (method, path, form fields and multipart parts in
order, uploaded bytes) and answered by the endpoint table below; paths outside the table are
served from the registered files (GET) or answered with HTTP 404. Tests steer it through the
control paths under "/__control/":

    GET  /__control/requests            every recorded request, oldest first (JSON)
    POST /__control/reset               forget requests, canned replies, failures, files and state
    POST /__control/reply               {"path", "json"} or {"path", "status", "body", "content_type"}
    POST /__control/failure             {"path", "mode", "times", "seconds", "message", "levels"}
    POST /__control/clear_failure       {"path"}
    POST /__control/file?path=<path>    the body becomes the file served at <path>
    POST /__control/store               {"add": "preset" | "preset_pack", "item": {...}}: adds to the store
    POST /__control/shutdown            stops the server

Failure modes: "error_message" (a JSON reply carrying the service's error text), "not_json",
"http_500", "slow" (waits "seconds" before the normal reply), "truncated" (announces more bytes
than it sends, then closes), "stall" (sends the headers and half the file or reply, waits
"seconds", then sends the rest), "drop" (closes the connection without answering) and "deep" (a JSON
object nested "levels" deep, 100,000 unless given). "times" limits a failure to the next n requests of
that path (-1: until cleared).

To add an endpoint, register a handler with @endpoint("family/name/"); it gets the service state
and the request and returns a Reply (json_reply() for the usual JSON answer). Keep state that must
survive between requests in state.data.
"""

import base64
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ENDPOINTS = {}


def endpoint(path):
    """Registers the decorated function as the handler of one service path (no leading "/")."""

    def register(handler):
        ENDPOINTS[path] = handler
        return handler

    return register


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json"):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type


def json_reply(value, status=200):
    return Reply(status, json.dumps(value))


class Request:
    """One recorded request. fields: form fields in order (query string and url-encoded body);
    parts: multipart parts in order, each {"name", "filename", "content_type", "data": bytes}."""

    def __init__(self, method, path, fields, parts, body):
        self.method = method
        self.path = path
        self.fields = fields
        self.parts = parts
        self.body = body

    def field(self, name, default=""):
        for key, value in self.fields:
            if key == name:
                return value
        for part in self.parts:
            if part["name"] == name and part["filename"] is None:
                return part["data"].decode("utf-8", "replace")
        return default

    def to_json(self):
        return {
            "method": self.method,
            "path": self.path,
            "fields": [[k, v] for k, v in self.fields],
            "parts": [
                {
                    "name": p["name"],
                    "filename": p["filename"],
                    "content_type": p["content_type"],
                    # Binary bytes (NUL included) do not survive JSON text: they also travel as base64.
                    "data": p["data"].decode("latin-1").replace("\x00", ""),
                    "data_base64": base64.b64encode(p["data"]).decode("ascii"),
                }
                for p in self.parts
            ],
            "body_length": len(self.body),
        }


class ServiceState:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.replies = {}  # path -> Reply given in place of the endpoint's own answer
        self.failures = {}  # path -> {"mode", "times", "seconds", "message", "levels"}
        self.files = {}  # path -> bytes served by GET
        self.data = {}  # endpoint state kept across requests

    def take_failure(self, path):
        """The failure to apply to this request of path, counting down limited failures."""
        with self.lock:
            failure = self.failures.get(path)
            if failure is None:
                return None
            if failure["times"] > 0:
                failure["times"] -= 1
                if failure["times"] == 0:
                    del self.failures[path]
            return dict(failure)


STATE = ServiceState()


# ------------------------------------------------------------------------------------------------
# Endpoints of the service. Later work adds its own below.


@endpoint("usage/start_session/")
def usage_start_session(state, request):
    return json_reply({"success": True, "session": len(state.requests)})


@endpoint("crashlogs/report_crash/")
def crashlogs_report_crash(state, request):
    crash = [p for p in request.parts if p["name"] == "crash_file"]
    if not crash:
        return json_reply({"error_message": "No crash file"})
    return json_reply({"success": True, "bytes": len(crash[0]["data"])})


@endpoint("clip/get_audio_info/")
def clip_get_audio_info(state, request):
    # Canned replies give the links the tests need; without one there is no clip.
    return json_reply({"error_message": "Clip not found"})


# The store's endpoints (search, presets, purchases, accounts, clips, marketing) live beside this file.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stand_in_store  # noqa: E402

stand_in_store.install(sys.modules[__name__])

# ------------------------------------------------------------------------------------------------


def parse_multipart(body, content_type):
    boundary = None
    for item in content_type.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return []
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        if chunk.endswith(b"\r\n"):
            chunk = chunk[:-2]
        head, _, data = chunk.partition(b"\r\n\r\n")
        part = {"name": "", "filename": None, "content_type": "", "data": data}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            key = key.strip().lower()
            if key == "content-type":
                part["content_type"] = value.strip()
            elif key == "content-disposition":
                for item in value.split(";")[1:]:
                    pkey, _, pvalue = item.strip().partition("=")
                    if pkey == "name":
                        part["name"] = pvalue.strip('"')
                    elif pkey == "filename":
                        part["filename"] = pvalue.strip('"')
        parts.append(part)
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply.body)
        self.close_connection = True

    def handle_any(self):
        address = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(address.path).lstrip("/")
        body = self.read_body()
        if path.startswith("__control/"):
            self.send(self.control(path[len("__control/"):], address.query, body))
            return

        fields = urllib.parse.parse_qsl(address.query, keep_blank_values=True)
        content_type = self.headers.get("Content-Type") or ""
        parts = []
        if content_type.lower().startswith("multipart/form-data"):
            parts = parse_multipart(body, content_type)
        elif self.command == "POST":
            fields += urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        request = Request(self.command, path, fields, parts, body)
        # Replies that link back to the service (clip and image links) need its address.
        request.base_address = "http://{}/".format(self.headers.get("Host") or "127.0.0.1")
        with STATE.lock:
            STATE.requests.append(request)

        self.path_key = path
        self.request_record = request
        failure = STATE.take_failure(path)
        if failure is not None and self.fail(failure):
            return
        self.send(self.answer(path, request))

    def answer(self, path, request):
        with STATE.lock:
            canned = STATE.replies.get(path)
            file = STATE.files.get(path) if self.command == "GET" else None
        if canned is not None:
            return canned
        if path in ENDPOINTS:
            return ENDPOINTS[path](STATE, request)
        if file is not None:
            return Reply(200, file, "application/octet-stream")
        return Reply(404, b"Not found", "text/plain")

    def fail(self, failure):
        """Carries out a failure; False when the normal reply is to follow (a slow reply)."""
        mode = failure["mode"]
        if mode == "error_message":
            self.send(json_reply({"error_message": failure["message"]}))
        elif mode == "not_json":
            self.send(Reply(200, b"<html><body>Service unavailable</body></html>", "text/html"))
        elif mode == "http_500":
            self.send(Reply(500, b"Internal Server Error", "text/plain"))
        elif mode == "slow":
            time.sleep(failure["seconds"])
            return False
        elif mode == "truncated":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "4096")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif mode == "stall":
            reply = self.answer(self.path_key, self.request_record)
            half = len(reply.body) // 2
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(reply.body[:half])
            self.wfile.flush()
            time.sleep(failure["seconds"])
            self.wfile.write(reply.body[half:])
            self.close_connection = True
        elif mode == "drop":
            self.close_connection = True
        elif mode == "deep":
            levels = failure["levels"]
            self.send(Reply(200, '{"a":' * levels + "1" + "}" * levels))
        else:
            self.send(Reply(400, "unknown failure mode " + mode, "text/plain"))
        return True

    def control(self, command, query, body):
        if command == "requests":
            with STATE.lock:
                return json_reply([r.to_json() for r in STATE.requests])
        if command == "reset":
            with STATE.lock:
                STATE.reset()
            return json_reply({"ok": True})
        if command == "store":
            message = json.loads(body.decode("utf-8") or "{}")
            with STATE.lock:
                added = stand_in_store.add_to_store(STATE, message.get("add", ""), message.get("item", {}))
            return json_reply({"ok": added})
        if command == "file":
            path = dict(urllib.parse.parse_qsl(query)).get("path", "").lstrip("/")
            with STATE.lock:
                STATE.files[path] = body
            return json_reply({"ok": True})
        if command == "shutdown":
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return json_reply({"ok": True})

        message = json.loads(body.decode("utf-8") or "{}")
        path = message.get("path", "").lstrip("/")
        if command == "reply":
            if "json" in message:
                reply = json_reply(message["json"], message.get("status", 200))
            else:
                reply = Reply(message.get("status", 200), message.get("body", ""),
                              message.get("content_type", "text/plain"))
            with STATE.lock:
                STATE.replies[path] = reply
            return json_reply({"ok": True})
        if command == "failure":
            with STATE.lock:
                STATE.failures[path] = {
                    "mode": message.get("mode", ""),
                    "times": int(message.get("times", -1)),
                    "seconds": float(message.get("seconds", 0)),
                    "message": message.get("message", "Service error"),
                    "levels": int(message.get("levels", 100000)),
                }
            return json_reply({"ok": True})
        if command == "clear_failure":
            with STATE.lock:
                STATE.failures.pop(path, None)
            return json_reply({"ok": True})
        return Reply(404, b"Unknown control command", "text/plain")


def exit_with_parent(parent):
    # The tests may end without stopping the server (a crash): do not outlive them.
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early (cancelled downloads, time-outs) are expected


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
    sys.stdout.write("PORT {}\n".format(server.server_address[1]))
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""HTTP polling gateway for the tests: speaks the polling protocol of XMPP
(POST bodies "ID,xml", the session ID in a Set-Cookie header, "0" for a new
session) to the client and plain TCP to an XMPP server.

Every path but /control/... is a polling address. Switches for the tests,
each a POST to /control/<name> with a query string; each acts only on the
polls to the polling address given as path=... (default "/poll"), so that
tests running side by side each use an address of their own:
  fail?count=N&status=S  the next N polls are answered with status S
                         (nothing is passed on, nothing is taken)
  drop?count=N           the next N polls get no answer: the connection is
                         closed
  errorkey?key=-2:0      the next poll is answered with that key and the
                         session is forgotten
  end                    the server side of the address's sessions is closed: the
                         next poll gets what is left and "</stream:stream>",
                         later polls of that session get 404
  split?at=N             the next answer with data stops after N bytes; the
                         rest comes with the following poll
  reset                  switches and the request log are cleared
/control/requests (GET or POST) gives the bodies of all polls to the address
so far as a JSON list.

usage: pollbridge.py --upstream HOST:PORT [--listen HOST:PORT] [--port-file F]
"""

import argparse
import http.server
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse

STREAM_END = b"</stream:stream>"


class Session:
    def __init__(self, upstream, path):
        self.path = path
        self.sock = socket.create_connection(upstream, timeout=10)
        self.sock.settimeout(None)
        self.buffer = bytearray()
        self.closed = False
        self.ended_reported = False
        self.cond = threading.Condition()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                with self.cond:
                    self.buffer += data
                    self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send(self, data):
        if data:
            self.sock.sendall(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def take(self, wait, limit=None):
        """What the server sent so far; waits up to `wait` seconds for the
        first bytes and a moment longer for what follows them."""
        with self.cond:
            end = time.monotonic() + wait
            while not self.buffer and not self.closed:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
        if self.buffer:
            time.sleep(0.05)
        with self.cond:
            n = len(self.buffer) if limit is None else min(limit, len(self.buffer))
            data = bytes(self.buffer[:n])
            del self.buffer[:n]
            return data, self.closed and not self.buffer


class Switches:
    def __init__(self):
        self.fail_count = 0
        self.fail_status = 503
        self.drop_count = 0
        self.error_key = None
        self.split_at = None
        self.requests = []


class Bridge:
    def __init__(self, upstream, answer_wait):
        self.upstream = upstream
        self.answer_wait = answer_wait
        self.lock = threading.Lock()
        self.sessions = {}
        self.paths = {}

    def switches(self, path):
        """The switches of one polling address (lock held)."""
        return self.paths.setdefault(path, Switches())


STATUS_TEXT = {404: "Not Found", 500: "Internal Server Error", 502: "Bad Gateway",
               503: "Service Unavailable"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    bridge = None

    def log_message(self, fmt, *args):
        sys.stderr.write("pollbridge: " + (fmt % args) + "\n")

    def answer(self, status, body=b"", key=None, content_type="text/xml; charset=utf-8"):
        self.send_response(status, STATUS_TEXT.get(status))
        self.send_header("Content-Type", content_type)
        if key is not None:
            self.send_header("Set-Cookie", "ID=%s; expires=-1" % key)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self):
        if self.path.startswith("/control/requests"):
            self.control(self.path)
        else:
            self.answer(404)

    def do_POST(self):
        body = self.read_body()
        if self.path.startswith("/control/"):
            self.control(self.path)
        else:
            self.poll(body)

    def control(self, path):
        url = urllib.parse.urlsplit(path)
        name = url.path[len("/control/"):]
        args = dict(urllib.parse.parse_qsl(url.query))
        b = self.bridge
        address = args.get("path", "/poll")
        with b.lock:
            w = b.switches(address)
            if name == "fail":
                w.fail_count = int(args.get("count", "1"))
                w.fail_status = int(args.get("status", "503"))
            elif name == "drop":
                w.drop_count = int(args.get("count", "1"))
            elif name == "errorkey":
                w.error_key = args.get("key", "-1:0")
            elif name == "split":
                w.split_at = int(args.get("at", "1"))
            elif name == "end":
                for s in b.sessions.values():
                    if s.path == address:
                        s.close()
            elif name == "reset":
                b.paths.pop(address, None)
            elif name == "requests":
                body = json.dumps([r.decode("utf-8", "replace") for r in w.requests])
                self.answer(200, body.encode(), content_type="application/json")
                return
            else:
                self.answer(404)
                return
        self.answer(200, b"ok", content_type="text/plain")

    def poll(self, body):
        b = self.bridge
        address = urllib.parse.urlsplit(self.path).path
        sid, _, xml = body.partition(b",")
        sid = sid.decode("ascii", "replace")
        with b.lock:
            w = b.switches(address)
            w.requests.append(body)
            if w.drop_count > 0:
                w.drop_count -= 1
                self.close_connection = True
                return
            fail_status = None
            if w.fail_count > 0:
                w.fail_count -= 1
                fail_status = w.fail_status
            error_key, w.error_key = w.error_key, None
        if fail_status is not None:
            self.answer(fail_status)
            return
        if error_key is not None:
            with b.lock:
                s = b.sessions.pop(sid, None)
            if s:
                s.close()
            self.answer(200, key=error_key)
            return

        if sid == "0":
            try:
                s = Session(b.upstream, address)
            except OSError as e:
                self.log_message("cannot reach the server: %s", e)
                self.answer(502)
                return
            sid = secrets.token_hex(8)
            with b.lock:
                b.sessions[sid] = s
        else:
            with b.lock:
                s = b.sessions.get(sid)
            if s is None:
                self.answer(404)
                return
        try:
            s.send(xml)
        except OSError:
            pass
        with b.lock:
            limit = w.split_at
        data, gone = s.take(b.answer_wait if xml else 0.0, limit)
        if data and limit is not None:
            with b.lock:
                w.split_at = None
        if gone and not s.ended_reported:
            # The server's side is gone: the stream has ended.
            s.ended_reported = True
            if not data.rstrip().endswith(STREAM_END):
                data += STREAM_END
        elif gone:
            with b.lock:
                b.sessions.pop(sid, None)
            s.close()
            self.answer(404)
            return
        self.answer(200, data, key=sid)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--upstream", required=True)
    p.add_argument("--listen", default="127.0.0.1:0")
    p.add_argument("--port-file")
    p.add_argument("--answer-wait", type=float, default=1.0)
    a = p.parse_args()
    host, port = a.upstream.rsplit(":", 1)
    lhost, lport = a.listen.rsplit(":", 1)
    Handler.bridge = Bridge((host, int(port)), a.answer_wait)
    server = http.server.ThreadingHTTPServer((lhost, int(lport)), Handler)
    server.daemon_threads = True
    if a.port_file:
        with open(a.port_file + ".tmp", "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(a.port_file + ".tmp", a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

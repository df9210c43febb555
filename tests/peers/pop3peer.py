#!/usr/bin/env python3
"""POP3 servers that misbehave as no packaged server does, one port each.

usage: pop3peer.py PORT_FILE
Listens on 127.0.0.1, one free port per kind, and writes "KIND=PORT" lines
to PORT_FILE once all listen:
  FLOOD_CAPA   answers CAPA with lines that never end, as fast as it can
  DRIP_CAPA    answers CAPA with one short line every 0.2 s, never ending
  FLOOD_UIDL   a normal log-in, then a UIDL answer that never ends
  NO_UIDL      a mailbox without UIDL: the user name "boxN" holds N
               messages, numbered 1 to N, each from "senderK@example.org"
Any password is taken.
"""
import os
import socketserver
import sys
import threading
import time


class Session(socketserver.StreamRequestHandler):
    kind = ""

    def send(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    # Lines made by line(n) for n = 1, 2, ... without end: one every pause
    # seconds, or as fast as the client takes them.
    def endless(self, line, pause):
        n = 0
        while True:
            if pause:
                n += 1
                self.send(line(n))
                time.sleep(pause)
            else:
                self.wfile.write(b"".join(line(n + i).encode() + b"\r\n" for i in range(1, 1001)))
                n += 1000

    def handle(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def serve(self):
        count = 0
        self.send("+OK scripted POP3 ready <1.2@scripted>")
        while True:
            raw = self.rfile.readline(1024)
            if not raw:
                return
            words = raw.decode("latin-1").strip().split(" ")
            verb = words[0].upper()
            if verb == "CAPA":
                if self.kind == "FLOOD_CAPA":
                    self.send("+OK")
                    self.endless(lambda n: "X-FILLER-%d" % n, 0)
                if self.kind == "DRIP_CAPA":
                    self.send("+OK")
                    self.endless(lambda n: "X-%d" % n, 0.2)
                self.send("+OK\r\nUSER\r\nTOP" + ("\r\nUIDL" if self.kind == "FLOOD_UIDL" else "") + "\r\n.")
            elif verb == "USER":
                name = words[1] if len(words) > 1 else ""
                count = int(name[3:]) if name.startswith("box") and name[3:].isdigit() else 0
                self.send("+OK")
            elif verb == "PASS":
                self.send("+OK")
            elif verb == "STAT":
                self.send("+OK %d %d" % (count, count * 100))
            elif verb == "UIDL" and self.kind == "FLOOD_UIDL":
                self.send("+OK")
                self.endless(lambda n: "%d uid-%d" % (n, n), 0)
            elif verb == "TOP" and len(words) > 1 and words[1].isdigit() and 1 <= int(words[1]) <= count:
                n = int(words[1])
                self.send("+OK\r\nFrom: sender%d@example.org\r\nSubject: number %d\r\n\r\n." % (n, n))
            elif verb == "QUIT":
                self.send("+OK bye")
                return
            else:
                self.send("-ERR not here")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ports = []
    for kind in ("FLOOD_CAPA", "DRIP_CAPA", "FLOOD_UIDL", "NO_UIDL"):
        handler = type(kind, (Session,), {"kind": kind})
        server = Server(("127.0.0.1", 0), handler)
        ports.append("%s=%d" % (kind, server.server_address[1]))
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(sys.argv[1] + ".part", "w") as f:
        f.write("\n".join(ports) + "\n")
    os.rename(sys.argv[1] + ".part", sys.argv[1])
    threading.Event().wait()


if __name__ == "__main__":
    main()

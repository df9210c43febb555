#!/usr/bin/env python3
"""The other side of burst_bench: an XMPP client of its own that sends a
burst of chat messages to one address.

usage: burst_sender.py HOST PORT DOMAIN USER PASSWORD

It registers USER in band (an existing account is fine), logs in with the
plain password (jabber:iq:auth, resource "burst"), prints "ready JID" and
then reads commands from standard input, one a line:

  send TO COUNT BATCH   sends COUNT messages "burst #i#" (i from 0) to TO in
                        writes of BATCH messages each, then prints
                        "sent FIRST LAST": the CLOCK_MONOTONIC times (ns)
                        at which the first write began and the last one
                        returned
  quit                  ends the stream and the program (so does the end of
                        standard input)
"""
import re
import socket
import sys
import time
from xml.sax.saxutils import escape, quoteattr

HEADER = ('<?xml version="1.0"?><stream:stream to={} xmlns="jabber:client" '
          'xmlns:stream="http://etherx.jabber.org/streams">')
TIMEOUT = 30.0


def read_until(sock, pattern, data=b""):
    """Reads until pattern matches the received text; returns the match and
    the text after it."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        m = re.search(pattern, data, re.S)
        if m:
            return m, data[m.end():]
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no answer from the server")
        sock.settimeout(left)
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        data += chunk


def answer(sock, request_id, data):
    """Waits for the iq answering request_id; returns (is result, rest)."""
    m, rest = read_until(sock, rb"<iq[^>]*id=['\"]" + request_id.encode() + rb"['\"].*?(/>|</iq>)", data)
    text = m.group(0)
    return (b"type='result'" in text or b'type="result"' in text), text, rest


def open_stream(host, port, domain):
    sock = socket.create_connection((host, port), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(HEADER.format(quoteattr(domain)).encode())
    _, rest = read_until(sock, rb"<stream:stream[^>]*>")
    return sock, rest


def main(argv):
    host, port, domain, user, password = argv[1], int(argv[2]), argv[3], argv[4], argv[5]

    sock, data = open_stream(host, port, domain)
    sock.sendall(('<iq type="set" id="reg"><query xmlns="jabber:iq:register"><username>{}</username>'
                  '<password>{}</password></query></iq>').format(escape(user), escape(password)).encode())
    ok, text, data = answer(sock, "reg", data)
    if not ok and b"<conflict" not in text:
        raise RuntimeError("registration refused: %r" % text[:300])
    sock.sendall(('<iq type="set" id="auth"><query xmlns="jabber:iq:auth"><username>{}</username>'
                  '<password>{}</password><resource>burst</resource></query></iq>')
                 .format(escape(user), escape(password)).encode())
    ok, text, data = answer(sock, "auth", data)
    if not ok:
        raise RuntimeError("log-in refused: %r" % text[:300])
    # Nothing that comes is read from here on: the server's writes to this
    # client stay small (no roster, no presences asked for).
    print("ready %s@%s/burst" % (user, domain), flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        if words[0] == "send":
            to, count, batch = words[1], int(words[2]), max(1, int(words[3]))
            stanza = "<message to={} type='chat'><body>burst #{{}}#</body></message>".format(quoteattr(to))
            writes = ["".join(stanza.format(i) for i in range(start, min(count, start + batch))).encode()
                      for start in range(0, count, batch)]
            first = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            for w in writes:
                sock.sendall(w)
            last = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            print("sent %d %d" % (first, last), flush=True)
    try:
        sock.sendall(b"</stream:stream>")
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Waits until an XMPP server on loopback answers, then registers accounts.

usage: xmpp_probe.py HOST PORT DOMAIN SECONDS [--tls PORT CAFILE] [--pid PID]
                     [USER:PASSWORD ...]

Exit status 0 once the server answered a stream header on PORT (and a TLS
handshake checked against CAFILE on the TLS port) and every account exists;
1 when that did not happen within SECONDS or the process PID ended first.

A server that took the connection is given the rest of the time to answer
on it: on a busy machine a starting server answers its first streams
slowly, and a connection dropped after a short wait only starts the wait
again on the next one.
"""
import os
import re
import socket
import ssl
import sys
import time
from xml.sax.saxutils import escape

HEADER = ('<?xml version="1.0" encoding="UTF-8"?><stream:stream to="{}" '
          'xmlns="jabber:client" xmlns:stream="http://etherx.jabber.org/streams">')


# How long a connection attempt may take before the next one: a closed port
# refuses at once, so this only bounds a connect the machine is slow to make.
CONNECT_SECONDS = 10.0


def read_until(sock, pattern, deadline, data=b""):
    """Reads until pattern matches the received text; returns the match."""
    while True:
        m = re.search(pattern, data, re.S)
        if m:
            return m, data
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no answer")
        sock.settimeout(left)
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk


def open_stream(sock, domain, deadline):
    sock.sendall(HEADER.format(domain).encode())
    _, data = read_until(sock, rb"<stream:stream[^>]*>", deadline)
    return data


def register(sock, user, password, deadline, data):
    rid = "probe-" + user
    sock.sendall(('<iq type="set" id="{}"><query xmlns="jabber:iq:register">'
                  '<username>{}</username><password>{}</password></query></iq>')
                 .format(rid, escape(user), escape(password)).encode())
    m, data = read_until(sock, rb"<iq[^>]*id=['\"]" + rid.encode() + rb"['\"].*?(/>|</iq>)",
                         deadline, data)
    answer = m.group(0)
    if b"type='result'" in answer or b'type="result"' in answer or b"<conflict" in answer:
        return data[m.end():]
    raise RuntimeError("registration of %s refused: %s" % (user, answer[:300]))


def connect(host, port, deadline):
    left = deadline - time.monotonic()
    if left <= 0:
        raise TimeoutError("no answer")
    sock = socket.create_connection((host, port), timeout=min(left, CONNECT_SECONDS))
    sock.settimeout(max(deadline - time.monotonic(), 0.001))
    return sock


def attempt(host, port, domain, tls, accounts, deadline):
    with connect(host, port, deadline) as sock:
        data = open_stream(sock, domain, deadline)
        data = data[data.index(b"<stream:stream"):]
        data = data[data.index(b">") + 1:]
        for user, password in accounts:
            data = register(sock, user, password, deadline, data)
        sock.sendall(b"</stream:stream>")
    if tls:
        tls_port, ca = tls
        ctx = ssl.create_default_context(cafile=ca)
        with connect(host, tls_port, deadline) as raw:
            with ctx.wrap_socket(raw, server_hostname=domain) as sock:
                open_stream(sock, domain, deadline)
                sock.sendall(b"</stream:stream>")


def main(argv):
    host, port, domain, seconds = argv[1], int(argv[2]), argv[3], float(argv[4])
    rest = argv[5:]
    tls = None
    pid = None
    while rest[:1] in (["--tls"], ["--pid"]):
        if rest[0] == "--tls":
            tls = (int(rest[1]), rest[2])
            rest = rest[3:]
        else:
            pid = int(rest[1])
            rest = rest[2:]
    accounts = [tuple(a.split(":", 1)) for a in rest]
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        if pid is not None and not os.path.exists("/proc/%d" % pid):
            print("xmpp_probe: the server process ended", file=sys.stderr)
            return 1
        try:
            attempt(host, port, domain, tls, accounts, deadline)
            return 0
        except (OSError, TimeoutError, ValueError, RuntimeError) as e:
            last = e
            time.sleep(0.2)
    print("xmpp_probe: %s:%d not ready: %s" % (host, port, last), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

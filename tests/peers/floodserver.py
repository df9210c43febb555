#!/usr/bin/env python3
"""A hostile XMPP server for one client: it signs the client in (any
password, a roster with one contact), then sends a flood of one kind, a
version query every PROBE seconds as a probe, and after the flood a chat
message from the roster contact as a marker. Once the flood is handled and
every probe answered it hangs up, takes the client's reconnect (signs it in
again) and probes on until the reconnected client has answered one.

usage: floodserver.py KIND COUNT [--port N] [--probe S] [--after S]
                      [--limit S] [--domain D] [--roster N]
                      [--no-reconnect]

KIND: subscriptions   presence subscribe from s<i>@strangers.<domain>
      chats           a chat message from c<i>@strangers.<domain>/r
      serviceforms    a data form from service.<domain>/r<i>
      contactforms    a data form from friend@<domain>/r<i>
      invitations     a room invitation from s<i>@strangers.<domain>
      occupants       a private chat message from flood@conference.<domain>/n<i>
                      (the client joins that room at start: --join)
      inband          an in-band file offer from friend@<domain>/home
      httpfiles       an HTTP file offer from friend@<domain>/home
      authpopups      as subscriptions, with the preference "popup/auth" on
                      (the server-stored preferences say so)
      rosterpushes    a one-item roster push renaming one of the ROSTER
                      items of the roster (5 000 unless --roster)
      directinvites   a direct room invitation (jabber:x:conference) from
                      s<i>@strangers.<domain>/r
      bigbody         a normal message from friend@<domain>/home whose body
                      is COUNT MiB of text
      browse          the answer to the client's browse query of the server
                      at its sign-in, held back until the flood, with COUNT
                      services
      nickchanges     COUNT/2 occupants of flood@conference.<domain> come in,
                      then COUNT nick changes among them (the client
                      joins that room at start: --join)
      ownvcard        the answer to the client's request for its own
                      vCard at its sign-in, held back until the flood, with
                      a photo whose text is COUNT MiB
      mixed           the kinds of stanza above and others by turns, 8 of
                      them: subscription request, chat, normal message,
                      room invitation, direct invitation, version query,
                      roster push, data form
      strangermix     eight kinds by turns, most of them from a new
                      stranger each: subscription request, chat, direct
                      invitation, service form, headline, presence of a
                      non-contact, version query, and an HTTP file offer
                      from the roster contact
      none            nothing (only the probes and the marker)

It prints "port N" once it listens, and one line of results when done:
  probes=A/B longest=S handled_s=S marker_sent=1 ended=how reconnect_s=S
  from=T0 to=T1
handled_s: from the first flood stanza sent to the answer of the probe sent
right after the last one (the client answers in order). ended: "server"
when the server hung up once every probe was answered and AFTER seconds
passed the last one's answer, "client" when the client closed the
connection itself, "limit" when LIMIT passed. reconnect_s: from the
hang-up to the client's next sign-in ("-" without one); probes go on until
the reconnected client answered one and AFTER seconds more.
from, to: the monotonic clock (CLOCK_MONOTONIC) when the flood began and
when the results were taken, for measures taken beside this one.
Every wait is bounded; only loopback is used.
"""
import argparse
import base64
import re
import socket
import sys
import threading
import time
from xml.sax.saxutils import escape, quoteattr

HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' id='flood1' from={}>")
MARKER = "flood marker 7d1c"


MIXED = ("subscriptions", "chats", "normal", "invitations", "directinvites", "version", "rosterpush", "serviceforms")
STRANGERMIX = ("subscriptions", "chats", "directinvites", "serviceforms", "headline", "presence", "version",
               "httpfiles")


def roster_push(jid, name, i):
    return ("<iq type='set' id='push%d'><query xmlns='jabber:iq:roster'><item jid=%s name=%s "
            "subscription='both'><group>G%d</group></item></query></iq>"
            % (i, quoteattr(jid), quoteattr(name), i % 50))


def stanzas(kind, count, domain, own, roster=0, browse_id=None, vcard_id=None):
    to = quoteattr(own)
    friend = "friend@" + domain
    if kind == "nickchanges":
        room = "flood@conference." + domain
        item = "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='participant'%s/>%s</x>"
        people = max(count // 2, 1)
        nicks = ["n%d" % i for i in range(people)]
        for nick in nicks:
            yield "<presence from='%s/%s' to=%s>%s</presence>" % (room, nick, to, item % ("", ""))
        for i in range(count):
            k = i % people
            new = "m%d" % i
            yield ("<presence from='%s/%s' to=%s type='unavailable'>%s</presence><presence from='%s/%s' to=%s>%s"
                   "</presence>" % (room, nicks[k], to, item % (" nick='%s'" % new, "<status code='303'/>"),
                                    room, new, to, item % ("", "")))
            nicks[k] = new
        return
    if kind == "ownvcard":
        photo = base64.b64encode(b"\xff\xd8\xff\xe0" + bytes(range(256)) * ((count << 20) * 3 // 4 // 256)).decode()
        lines = "\n".join(photo[i:i + 76] for i in range(0, len(photo), 76))
        yield ("<iq type='result' id=%s to=%s><vCard xmlns='vcard-temp'><FN>Flood</FN><PHOTO><TYPE>image/jpeg</TYPE>"
               "<BINVAL>%s</BINVAL></PHOTO></vCard></iq>" % (quoteattr(vcard_id or "none"), to, lines))
        return
    if kind == "bigbody":
        line = "a long letter that goes on and on, line after line\n"
        body = line * ((count << 20) // len(line) + 1)
        yield ("<message from='%s/home' to=%s><subject>long</subject><body>%s</body></message>"
               % (friend, to, escape(body[:count << 20])))
        return
    if kind == "browse":
        items = "".join("<item jid='svc%d.%s' category='service' type='x-flood' name='Service %d'/>"
                        % (i, domain, i) for i in range(count))
        yield ("<iq type='result' id=%s from=%s to=%s><query xmlns='jabber:iq:browse' jid=%s category='server' "
               "type='jabber' name='Flood'>%s</query></iq>"
               % (quoteattr(browse_id or "none"), quoteattr(domain), to, quoteattr(domain), items))
        return
    for i in range(count):
        if kind == "mixed":
            k = MIXED[i % len(MIXED)]
            if k == "normal":
                yield ("<message from='n%d@strangers.%s/r' to=%s><body>note %d</body></message>"
                       % (i, domain, to, i))
                continue
            if k == "version":
                yield ("<iq type='get' id='v%d' from='v%d@strangers.%s/r' to=%s><query xmlns='jabber:iq:version'/>"
                       "</iq>" % (i, i, domain, to))
                continue
            if k == "rosterpush":
                yield roster_push("m%d@roster.%s" % (i, domain), "M%d" % i, i)
                continue
            if k == "serviceforms":
                yield ("<message from='service.%s/r%d' to=%s><x xmlns='jabber:x:data' type='form'><title>Form %d"
                       "</title><field type='text-single' var='a' label='A'/></x></message>" % (domain, i, to, i))
                continue
            kind_i = k
        elif kind == "strangermix":
            k = STRANGERMIX[i % len(STRANGERMIX)]
            if k == "headline":
                yield ("<message from='h%d@news.%s/r' to=%s type='headline'><subject>news %d</subject>"
                       "<body>headline %d</body></message>" % (i, domain, to, i, i))
                continue
            if k == "presence":
                yield ("<presence from='p%d@strangers.%s/r' to=%s><show>away</show><status>here %d</status>"
                       "</presence>" % (i, domain, to, i))
                continue
            if k == "version":
                yield ("<iq type='get' id='v%d' from='v%d@strangers.%s/r' to=%s><query xmlns='jabber:iq:version'/>"
                       "</iq>" % (i, i, domain, to))
                continue
            kind_i = k
        else:
            kind_i = kind
        if kind_i == "rosterpushes":
            n = i % max(roster, 1)
            yield roster_push("r%d@roster.%s" % (n, domain), "R%d v%d" % (n, i), n)
            continue
        if kind_i == "directinvites":
            yield ("<message from='s%d@strangers.%s/r' to=%s><body>come</body>"
                   "<x xmlns='jabber:x:conference' jid='room%d@conference.%s'/></message>" % (i, domain, to, i, domain))
            continue
        if kind_i == "authpopups":
            kind_i = "subscriptions"
        if kind_i == "subscriptions":
            yield "<presence from='s%d@strangers.%s' to=%s type='subscribe'/>" % (i, domain, to)
        elif kind_i == "chats":
            yield ("<message from='c%d@strangers.%s/r' to=%s type='chat'><body>hello %d</body></message>"
                   % (i, domain, to, i))
        elif kind_i in ("serviceforms", "contactforms"):
            sender = ("service.%s/r%d" % (domain, i)) if kind_i == "serviceforms" else ("%s/r%d" % (friend, i))
            yield ("<message from=%s to=%s><x xmlns='jabber:x:data' type='form'><title>Form %d</title>"
                   "<field type='text-single' var='a' label='A'/></x></message>" % (quoteattr(sender), to, i))
        elif kind_i == "invitations":
            yield ("<message from='room%d@conference.%s' to=%s><x xmlns='http://jabber.org/protocol/muc#user'>"
                   "<invite from='s%d@strangers.%s'><reason>come</reason></invite></x></message>"
                   % (i, domain, to, i, domain))
        elif kind_i == "occupants":
            yield ("<message from='flood@conference.%s/n%d' to=%s type='chat'><body>psst %d</body></message>"
                   % (domain, i, to, i))
        elif kind_i == "inband":
            yield ("<iq type='set' id='ibb%d' from='%s/home' to=%s><query xmlns='zirk:iq:ibb'>"
                   "<file sid='sid%d' size='10' name='file%d.txt'>file %d</file></query></iq>"
                   % (i, friend, to, i, i, i))
        elif kind_i == "httpfiles":
            yield ("<iq type='set' id='oob%d' from='%s/home' to=%s><query xmlns='jabber:iq:oob'>"
                   "<url>http://127.0.0.1:9/file%d.txt</url><desc>file %d</desc></query></iq>"
                   % (i, friend, to, i, i))


class Server:
    def __init__(self, args):
        self.args = args
        self.domain = args.domain
        self.sock = None
        self.lock = threading.Lock()      # one writer at a time
        self.probes = {}                  # id -> sent time
        self.answers = {}                 # id -> answer time
        self.own = None
        self.browse_id = None             # the browse query held back
        self.vcard_id = None              # the own vCard request held back
        # Per connection: set anew for the reconnect.
        self.signed_in = threading.Event()
        self.closed = threading.Event()

    def send(self, text):
        data = text.encode() if isinstance(text, str) else text
        with self.lock:
            if self.sock is None:
                return
            try:
                self.sock.sendall(data)
            except OSError:
                self.closed.set()

    # --- the reader: answers the client, notes probe answers ---------------

    def read_loop(self, sock, closed, signed_in):
        buf = b""
        own = None
        tag = re.compile(rb"<(iq|presence|message)\b(?:[^>]*/>|.*?</\1>)", re.S)
        while not closed.is_set():
            try:
                chunk = sock.recv(1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                closed.set()
                break
            buf += chunk
            if b"</stream:stream>" in buf:
                closed.set()
                break
            if own is None and b"<stream:stream" in buf and b">" in buf[buf.index(b"<stream:stream"):]:
                self.send(HEADER.format(quoteattr(self.domain)))
                buf = buf[buf.index(b"<stream:stream"):]
                buf = buf[buf.index(b">") + 1:]
                own = ""
            while True:
                m = tag.search(buf)
                if not m:
                    break
                self.handle(m.group(0).decode("utf-8", "replace"), signed_in)
                buf = buf[m.end():]

    def attr(self, text, name):
        m = re.search(r"\s%s=(['\"])(.*?)\1" % name, text.split(">", 1)[0])
        return m.group(2) if m else ""

    def roster(self):
        items = ["<item jid='friend@%s' name='Friend' subscription='both'><group>Friends</group></item>"
                 % self.domain]
        if self.args.kind == "rosterpushes":
            items += ["<item jid='r%d@roster.%s' name='R%d' subscription='both'><group>G%d</group></item>"
                      % (i, self.domain, i, i % 50) for i in range(self.args.roster)]
        return "<query xmlns='jabber:iq:roster'>%s</query>" % "".join(items)

    def handle(self, stanza, signed_in):
        if not stanza.startswith("<iq"):
            if stanza.startswith("<presence") and self.own and not self.attr(stanza, "to"):
                signed_in.set()
            return
        kind, sid, to = self.attr(stanza, "type"), self.attr(stanza, "id"), self.attr(stanza, "to")
        if kind in ("result", "error"):
            if sid in self.probes and sid not in self.answers:
                self.answers[sid] = time.monotonic()
            return
        reply = "<iq type='result' id=%s" % quoteattr(sid)
        if to:
            reply += " from=%s" % quoteattr(to)
        if "jabber:iq:auth" in stanza and kind == "set":
            user = re.search(r"<username>(.*?)</username>", stanza)
            res = re.search(r"<resource>(.*?)</resource>", stanza)
            self.own = "%s@%s/%s" % (user.group(1) if user else "user", self.domain, res.group(1) if res else "r")
            self.send(reply + "/>")
        elif "jabber:iq:roster" in stanza and kind == "get":
            self.send(reply + ">" + self.roster() + "</iq>")
            self.send("<presence from='friend@%s/home'/>" % self.domain)
        elif "jabber:iq:private" in stanza and kind == "get" and self.args.kind == "authpopups":
            self.send(reply + "><query xmlns='jabber:iq:private'><ZIRK xmlns='preferences:general'>"
                      "<popup><auth>1</auth></popup></ZIRK></query></iq>")
        elif ("jabber:iq:browse" in stanza and kind == "get" and self.args.kind == "browse"
              and to == self.domain and self.browse_id is None):
            # Held back: the flood is its answer.
            self.browse_id = sid
        elif ("vcard-temp" in stanza.lower() and kind == "get" and self.args.kind == "ownvcard"
              and self.vcard_id is None and (not to or to == self.own.split("/")[0])):
            # Held back: the flood is its answer.
            self.vcard_id = sid
        elif "vcard-temp" in stanza.lower():
            self.send(reply + "><vCard xmlns='vcard-temp'/></iq>")
        elif kind in ("get", "set"):
            self.send(reply + "/>")

    # --- connections -----------------------------------------------------------

    def take(self, listener, deadline):
        """Accepts the client and waits for its sign-in; False when the
        deadline passed first."""
        listener.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            sock, _ = listener.accept()
        except (socket.timeout, OSError):
            return False
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        closed, signed_in = threading.Event(), threading.Event()
        with self.lock:
            self.sock = sock
        self.closed, self.signed_in = closed, signed_in
        threading.Thread(target=self.read_loop, args=(sock, closed, signed_in), daemon=True).start()
        return signed_in.wait(max(0.1, deadline - time.monotonic()))

    def hang_up(self):
        self.send("</stream:stream>")
        with self.lock:
            sock, self.sock = self.sock, None
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        self.closed.set()

    # --- the writer: flood, probes, marker -----------------------------------

    def probe(self, n):
        pid = "probe%d" % n
        self.probes[pid] = time.monotonic()
        self.send("<iq type='get' id='%s' from=%s to=%s><query xmlns='jabber:iq:version'/></iq>"
                  % (pid, quoteattr(self.domain), quoteattr(self.own)))
        return pid

    def run(self):
        a = self.args
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", a.port))
        listener.listen(1)
        print("port %d" % listener.getsockname()[1], flush=True)
        deadline = time.monotonic() + a.limit
        if not self.take(listener, deadline):
            print("probes=0/0 longest=- handled_s=- marker_sent=0 ended=nosignin reconnect_s=-", flush=True)
            return 1
        time.sleep(a.settle)

        # Probes go out while a connection is signed in, from the flood's
        # start until the reconnected client has answered one.
        probe_n = [0]
        stop_probes = threading.Event()

        def prober():
            while not stop_probes.wait(a.probe):
                if self.closed.is_set() or not self.signed_in.is_set():
                    continue
                probe_n[0] += 1
                self.probe(probe_n[0])
        threading.Thread(target=prober, daemon=True).start()

        start = time.monotonic()
        batch = []
        for s in stanzas(a.kind, a.count, self.domain, self.own, a.roster, self.browse_id, self.vcard_id):
            batch.append(s)
            if len(batch) >= 100:
                self.send("".join(batch))
                batch = []
            if self.closed.is_set() or time.monotonic() > deadline:
                break
        if batch:
            self.send("".join(batch))
        last = self.probe(0)
        self.send("<message from='friend@%s/home' to=%s type='chat' id='marker'><body>%s</body></message>"
                  % (self.domain, quoteattr(self.own), MARKER))
        # Every probe sent is waited for (the program may still be busy with
        # what the flood made it ask), then AFTER seconds more; then the
        # server hangs up.
        ended = "limit"
        end_at = None
        while time.monotonic() < deadline:
            if self.closed.is_set():
                ended = "client"
                break
            if last in self.answers and end_at is None:
                end_at = time.monotonic() + a.after
            if (end_at is not None and time.monotonic() >= end_at
                    and all(p in self.answers for p in list(self.probes))):
                ended = "server"
                break
            time.sleep(0.05)
        handled = ("%.2f" % (self.answers[last] - start)) if last in self.answers else "-"
        # The hang-up and the reconnect: the client comes back by itself.
        # No probe goes out to a connection about to end.
        self.signed_in.clear()
        settle_at = time.monotonic() + a.probe
        while (time.monotonic() < settle_at and not self.closed.is_set()
               and not all(p in self.answers for p in list(self.probes))):
            time.sleep(0.05)
        hung_up = time.monotonic()
        self.hang_up()
        reconnect = "-"
        if ended != "limit" and not a.no_reconnect and self.take(listener, deadline):
            reconnect = "%.2f" % (time.monotonic() - hung_up)
            back = time.monotonic()
            end_at = None
            while time.monotonic() < deadline and not self.closed.is_set():
                fresh = [p for p, t in list(self.probes.items()) if t >= back]
                if end_at is None and any(p in self.answers for p in fresh):
                    end_at = time.monotonic() + a.after
                if (end_at is not None and time.monotonic() >= end_at
                        and all(p in self.answers for p in list(self.probes))):
                    break
                time.sleep(0.05)
        stop_probes.set()
        probes = list(self.probes.items())
        answered = [self.answers[p] - t for p, t in probes if p in self.answers]
        # A probe still unanswered counts with its wait so far; one sent
        # just before the hang-up is lost with the connection and counts so.
        waits = answered + [time.monotonic() - t for p, t in probes if p not in self.answers]
        longest = "%.2f" % max(waits) if waits else "-"
        print("probes=%d/%d longest=%s handled_s=%s marker_sent=1 ended=%s reconnect_s=%s from=%.3f to=%.3f"
              % (len(answered), len(probes), longest, handled, ended, reconnect, start, time.monotonic()),
              flush=True)
        self.hang_up()
        return 0


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["subscriptions", "chats", "serviceforms", "contactforms", "invitations",
                                     "occupants", "inband", "httpfiles", "authpopups", "rosterpushes",
                                     "directinvites", "bigbody", "browse", "nickchanges", "ownvcard", "mixed",
                                     "strangermix", "none"])
    p.add_argument("count", type=int)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--probe", type=float, default=2.0)
    p.add_argument("--after", type=float, default=3.0, help="seconds kept open after the last answer")
    p.add_argument("--settle", type=float, default=2.0, help="seconds between sign-in and the flood")
    p.add_argument("--limit", type=float, default=300.0)
    p.add_argument("--domain", default="localhost")
    p.add_argument("--roster", type=int, default=5000, help="roster items of rosterpushes")
    p.add_argument("--no-reconnect", action="store_true", help="end at the hang-up, without the reconnect")
    return Server(p.parse_args(argv[1:])).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

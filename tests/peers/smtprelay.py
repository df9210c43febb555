#!/usr/bin/python3
"""Delivers the mail of one antispam sendmsg request by SMTP.

The quarantine service takes a composed mail as
  <iq type='set'><query xmlns='talom:iq:antispam'><sendmsg>
    <to>a@x;b@y</to> then <body>MAIL</body> or <urlhostless>:PORT/PATH</urlhostless>
  </sendmsg></query></iq>
where MAIL is the whole message, already dot-stuffed and ended by a line
holding ".", and urlhostless names the client's one-shot HTTP server,
reached at the address the request came from. This script reads the request
(the iq, or just the sendmsg element) on standard input and hands the mail
to an SMTP server as it stands (line ends of an inline body made CR LF): the recipients from <to> (separated by
";"; an address in angle brackets counts alone), the envelope sender from
--from.

usage: smtprelay.py --smtp HOST:PORT --from ADDRESS [--client-host ADDRESS]
exit status: 0 delivered, 1 bad request, 2 fetch failed, 3 SMTP refused
"""
import argparse
import re
import smtplib
import sys
import urllib.request
import xml.etree.ElementTree as ET

NS = "{talom:iq:antispam}"
MAX_MAIL = 32 * 1024 * 1024


def find(root, name):
    for element in root.iter():
        if element.tag in (name, NS + name):
            return element
    return None


def recipients(text):
    out = []
    for part in text.split(";"):
        part = part.strip()
        m = re.search(r"<([^<>]+)>", part)
        if m:
            part = m.group(1).strip()
        if part:
            out.append(part)
    return out


def fetch(host, hostless):
    m = re.fullmatch(r":(\d{1,5})(/[^\s]*)", hostless.strip())
    if not m:
        raise ValueError("bad urlhostless")
    url = "http://%s:%s%s" % (host, m.group(1), m.group(2))
    with urllib.request.urlopen(url, timeout=30) as reply:
        data = reply.read(MAX_MAIL + 1)
    if len(data) > MAX_MAIL:
        raise ValueError("mail too large")
    return data


def send_raw(smtp_host, smtp_port, sender, rcpts, data):
    """MAIL, RCPT, DATA with the text as it stands (it is dot-stuffed
    and carries its own final "." line)."""
    if not data.endswith(b"\r\n.\r\n"):
        raise ValueError("mail not ended by a '.' line")
    with smtplib.SMTP(smtp_host, smtp_port, timeout=30) as s:
        s.ehlo()
        options = ["BODY=8BITMIME"] if s.has_extn("8bitmime") else []
        code, _ = s.mail(sender, options)
        if code != 250:
            return False
        accepted = 0
        for r in rcpts:
            code, _ = s.rcpt(r)
            accepted += code in (250, 251)
        if not accepted:
            return False
        code, _ = s.docmd("DATA")
        if code != 354:
            return False
        s.send(data)
        code, _ = s.getreply()
        return code == 250


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--smtp", required=True)
    p.add_argument("--from", dest="sender", required=True)
    p.add_argument("--client-host", default="127.0.0.1")
    a = p.parse_args()
    host, _, port = a.smtp.rpartition(":")

    try:
        root = ET.fromstring(sys.stdin.buffer.read())
        msg = root if root.tag in ("sendmsg", NS + "sendmsg") else find(root, "sendmsg")
        to = find(msg, "to")
        rcpts = recipients(to.text or "") if to is not None else []
        body = find(msg, "body")
        url = find(msg, "urlhostless")
    except (ET.ParseError, AttributeError, TypeError):
        return 1
    if not rcpts or (body is None and url is None):
        return 1
    if body is not None:
        # Carriage returns written as references survive the parser; ones
        # written raw (by a server that serialises the stanza again) do
        # not, so every line end is made CR LF again.
        text = (body.text or "").replace("\r\n", "\n").replace("\r", "\n")
        data = text.replace("\n", "\r\n").encode("utf-8")
    else:
        try:
            data = fetch(a.client_host, url.text or "")
        except (OSError, ValueError):
            return 2
    try:
        return 0 if send_raw(host, int(port), a.sender, rcpts, data) else 3
    except (OSError, ValueError, smtplib.SMTPException):
        return 3


if __name__ == "__main__":
    sys.exit(main())

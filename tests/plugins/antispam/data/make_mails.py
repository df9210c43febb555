#!/usr/bin/env python3
"""Writes a small corpus of mails made with Python's email package into
OUTDIR, with manifest.json telling, for each file, what a reader should get
back: the Subject and From values (encoded words decoded, in UTF-8), the
last Received "for" address, and the body text of the message's text/plain
parts (transfer encoding undone, read in their charset, in UTF-8,
attachments left out).

usage: make_mails.py OUTDIR
"""
import email
import email.policy
import json
import os
import re
import sys
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.header import Header
import binascii

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
manifest = []


def plain_parts(msg):
    """Bytes of every text/plain part without a file name, in order. Inside
    a multipart a line reader also takes the line break in front of the
    next delimiter as one more (empty) line of the part."""
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_type() != "text/plain":
            continue
        if part.get_param("name") or part.get_filename():
            continue
        text = part.get_payload(decode=True)
        charset = part.get_content_charset()
        if charset and charset not in ("us-ascii", "utf-8"):
            text = text.decode(charset).encode("utf-8")
        if msg.is_multipart():
            text += b"\n"
        parts.append(text)
    return parts


def header_bytes(value):
    """A header value in UTF-8, decoded by Python itself."""
    if value is None:
        return b""
    value = re.sub(r"\r?\n(?=[ \t])", "", str(value))  # unfolded
    text = str(email.header.make_header(email.header.decode_header(value)))
    return text.encode("utf-8")


def save(name, msg, linesep="\r\n", received_for=""):
    data = msg.as_bytes(policy=msg.policy.clone(linesep=linesep))
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    parsed = email.message_from_bytes(data, policy=email.policy.compat32)
    manifest.append({
        "file": name,
        "subject": header_bytes(parsed["Subject"]).hex(),
        "from": parsed["From"] or "",
        "received_for": received_for,
        "body": b"".join(plain_parts(parsed)).hex(),
    })


def base(subject, policy=email.policy.SMTP):
    m = EmailMessage(policy=policy)
    m["From"] = "Sender Name <sender@example.org>"
    m["To"] = "rcpt@example.org"
    m["Subject"] = subject
    return m


# 1. Plain ASCII, 7bit, a long subject folded over lines.
m = base("A rather long subject line that the generator has to fold because it runs past the limit")
m.set_content("Hello,\nthis is a plain message.\n\n-- \nSender\n")
save("plain.eml", m)

# 2. Latin-1 text in quoted-printable with long lines (soft line breaks).
m = base("caf\u00e9 cr\u00e8me")
m.set_content("Ol\u00e9! " * 40 + "\nsecond line \u00e0 la fin\n", charset="iso-8859-1",
              cte="quoted-printable")
save("latin1-qp.eml", m)

# 3. UTF-8 text in base64, LF line ends.
m = base("\u65e5\u672c\u8a9e")
m.set_content("\u3053\u3093\u306b\u3061\u306f\n" * 30, charset="utf-8", cte="base64")
save("utf8-base64.eml", m, linesep="\n")

# 4. multipart/alternative: text (quoted-printable) and HTML.
m = base("alternative")
m.set_content("plain \u00fcber text\n", charset="iso-8859-1", cte="quoted-printable")
m.add_alternative("<p>html only</p>\n", subtype="html")
save("alternative.eml", m)

# 5. multipart/mixed: text, a text attachment (left out) and a binary one.
m = base("with attachments")
m.set_content("see the attachments\n")
m.add_attachment("attached text that is not the body\n", filename="notes.txt")
m.add_attachment(bytes(range(256)) * 8, maintype="application", subtype="octet-stream",
                 filename="blob.bin")
save("mixed.eml", m)

# 6. A forwarded message inside multipart/mixed.
inner = base("inner message")
inner.set_content("text of the forwarded message\n")
m = base("Fwd: inner message")
m.set_content("forwarding this:\n")
m.add_attachment(inner)
save("forward.eml", m)

# 7. Nesting: mixed > related > alternative > plain, built by hand.
alt = MIMEMultipart("alternative")
alt.attach(MIMEText("deep plain text\n", "plain", "us-ascii"))
alt.attach(MIMEText("<b>deep</b>\n", "html", "us-ascii"))
rel = MIMEMultipart("related")
rel.attach(alt)
img = MIMEBase("image", "png")
img.set_payload(b"\x89PNG fake")
email.encoders.encode_base64(img)
img.add_header("Content-ID", "<img1@example.org>")
rel.attach(img)
top = MIMEMultipart("mixed")
top["From"] = "Sender Name <sender@example.org>"
top["Subject"] = Header("nested \u00e9", "iso-8859-1").encode()
top["Received"] = "from mx.example.org by mail.example.org; Sat, 9 Dec 2006 14:05:09 +0100"
top["Received"] = "from client by mx.example.org\r\n\tfor <rcpt@example.org>; Sat, 9 Dec 2006 14:05:08 +0100"
top.attach(rel)
save("nested.eml", top, received_for="rcpt@example.org")

# 8. uuencoded text.
u = MIMEText("", "plain", "us-ascii")
del u["Content-Transfer-Encoding"]
u["Content-Transfer-Encoding"] = "x-uuencode"
payload = b"uuencoded body line one\nline two\n"
lines = [b"begin 644 body.txt"]
for i in range(0, len(payload), 45):
    lines.append(binascii.b2a_uu(payload[i:i + 45]).rstrip(b"\n"))
lines += [b"`", b"end"]
u.set_payload(b"\n".join(lines).decode("ascii") + "\n")
u["From"] = "Sender Name <sender@example.org>"
u["Subject"] = "uuencoded"
save("uuencode.eml", u)

with open(os.path.join(out, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=1)
print("wrote %d mails to %s" % (len(manifest), out))

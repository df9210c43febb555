"""A scripted transport for the tests: an external component on the
server's component port that answers what no server offers any longer.

- in-band registration asked with a data form; once registered, the plain
  fields with <registered/>, and the removal;
- the gateway prompt (jabber:iq:gateway);
- a browse answer (jabber:iq:browse) and discovery;
- a form with every field type (jabber:iq:data); its submit is answered
  with a data form result that echoes each field's values, joined by "|".
"""
import argparse
import asyncio
import logging
import sys
from xml.sax.saxutils import escape, quoteattr

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

NS = "{jabber:component:accept}"
DATA = "jabber:x:data"

EVERY_FIELD = """<title>Every field</title><instructions>All the kinds of field.</instructions>
<field type='hidden' var='secret'><value>h1</value></field>
<field type='fixed'><value>A fixed line &amp; more</value></field>
<field type='text-single' var='single' label='Single'><value>one</value></field>
<field type='text-private' var='private' label='Private'><value>pw</value></field>
<field type='text-multi' var='multi' label='Multi'><value>first</value><value>second</value></field>
<field type='jid-single' var='jid' label='Jid'><value>a@b.example</value></field>
<field type='jid-multi' var='jids' label='Jids'><value>x@y.example</value></field>
<field type='boolean' var='flag' label='Flag'><value>true</value></field>
<field type='boolean' var='off' label='Off'><value>0</value></field>
<field type='list-single' var='colour' label='Colour'><value>g</value>
  <option label='Red'><value>r</value></option><option label='Green'><value>g</value></option></field>
<field type='list-multi' var='days' label='Days'><value>mo</value>
  <option label='Monday'><value>mo</value></option><option label='Tuesday'><value>tu</value></option>
  <option label='Wednesday'><value>we</value></option></field>"""

REGISTER_FORM = """<instructions>Give your account on the other network.</instructions>
<x xmlns='jabber:x:data' type='form'><title>Gateway registration</title>
<field type='text-single' var='username' label='User name'><required/></field>
<field type='text-private' var='password' label='Password'><required/></field></x>"""


class Transport(slixmpp.ComponentXMPP):
    def __init__(self, jid, secret, host, port):
        super().__init__(jid, secret, host, port)
        self.accounts = {}
        self.register_handler(Callback("any iq", MatchXPath(NS + "iq"), self.on_iq))
        self.add_event_handler("session_start", self.on_start)

    def on_start(self, _):
        print("transport ready", flush=True)

    def reply(self, iq, inner, kind="result"):
        attrs = "to=%s from=%s type=%s" % (quoteattr(iq["from"].full), quoteattr(self.boundjid.full), quoteattr(kind))
        if iq["id"]:
            attrs += " id=%s" % quoteattr(iq["id"])
        self.send_raw("<iq %s>%s</iq>" % (attrs, inner))

    def error(self, iq, condition="feature-not-implemented", code="501"):
        self.reply(iq, "<error type='cancel' code='%s'><%s xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                   % (code, condition), "error")

    def on_iq(self, iq):
        kind = iq["type"]
        if kind not in ("get", "set"):
            return
        query = None
        for child in iq.xml:
            query = child
            break
        if query is None:
            return self.error(iq)
        ns = query.tag[1:].split("}")[0] if query.tag.startswith("{") else ""
        sender = iq["from"].bare
        if ns == "jabber:iq:register":
            return self.register(iq, kind, query, sender)
        if ns == "jabber:iq:data":
            return self.every_field(iq, kind, query)
        if kind != "get":
            return self.error(iq)
        if ns == "http://jabber.org/protocol/disco#info":
            return self.reply(iq, "<query xmlns='http://jabber.org/protocol/disco#info'>"
                              "<identity category='gateway' type='test' name='Test gateway'/>"
                              "<feature var='jabber:iq:register'/><feature var='jabber:iq:gateway'/>"
                              "<feature var='jabber:iq:data'/><feature var='jabber:iq:browse'/>"
                              "<feature var='jabber:iq:version'/></query>")
        if ns == "http://jabber.org/protocol/disco#items":
            return self.reply(iq, "<query xmlns='http://jabber.org/protocol/disco#items'/>")
        if ns == "jabber:iq:browse":
            me = quoteattr(self.boundjid.bare)
            return self.reply(iq, "<service xmlns='jabber:iq:browse' jid=%s name='Test gateway' type='x-test'>"
                              "<ns>jabber:iq:register</ns><ns>jabber:iq:gateway</ns><ns>jabber:iq:data</ns>"
                              "<user jid=%s name='Echo user'/></service>"
                              % (me, quoteattr("echo@" + self.boundjid.bare)))
        if ns == "jabber:iq:gateway":
            return self.reply(iq, "<query xmlns='jabber:iq:gateway'><desc>Enter the user's number</desc>"
                              "<prompt>Number</prompt></query>")
        if ns == "jabber:iq:version":
            return self.reply(iq, "<query xmlns='jabber:iq:version'><name>Test gateway</name>"
                              "<version>1.0</version></query>")
        return self.error(iq)

    def register(self, iq, kind, query, sender):
        if kind == "get":
            account = self.accounts.get(sender)
            if account is None:
                return self.reply(iq, "<query xmlns='jabber:iq:register'>%s</query>" % REGISTER_FORM)
            return self.reply(iq, "<query xmlns='jabber:iq:register'><registered/><instructions>"
                              "You are registered.</instructions><username>%s</username><password/></query>"
                              % escape(account))
        if query.find("{jabber:iq:register}remove") is not None:
            if self.accounts.pop(sender, None) is None:
                return self.error(iq, "registration-required", "407")
            return self.reply(iq, "")
        form = query.find("{%s}x" % DATA)
        values = {}
        if form is not None:
            for field in form.findall("{%s}field" % DATA):
                value = field.find("{%s}value" % DATA)
                values[field.get("var")] = value.text if value is not None and value.text else ""
        else:
            for child in query:
                values[child.tag.split("}")[-1]] = child.text or ""
        if not values.get("username") or not values.get("password"):
            return self.error(iq, "not-acceptable", "406")
        self.accounts[sender] = values["username"]
        return self.reply(iq, "")

    def every_field(self, iq, kind, query):
        if kind == "get":
            return self.reply(iq, "<query xmlns='jabber:iq:data'>%s</query>" % EVERY_FIELD)
        reported, cells = [], []
        for field in query.findall("{jabber:iq:data}field"):
            var = field.get("var") or ""
            values = [v.text or "" for v in field.findall("{jabber:iq:data}value")]
            reported.append("<field var=%s label=%s/>" % (quoteattr(var), quoteattr(var)))
            cells.append("<field var=%s><value>%s</value></field>" % (quoteattr(var), escape("|".join(values))))
        self.reply(iq, "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='result'>"
                   "<title>Submitted</title><reported>%s</reported><item>%s</item></x></query>"
                   % ("".join(reported), "".join(cells)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jid", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--port", type=int, required=True)
    # The data folder (named so that the stop script finds this process).
    parser.add_argument("--data", default="")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    transport = Transport(args.jid, args.secret, "127.0.0.1", args.port)
    transport.connect()
    asyncio.get_event_loop().run_forever()


if __name__ == "__main__":
    main()

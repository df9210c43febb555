// Fuzz entry of the session's stanza dispatch: the input is received text
// (bytes cut by the stream framer and read by the stream parser as the
// reader does), and every stanza goes through the session's dispatch with
// code-page repair: the callback list (with a few paths registered, one-shot
// and lasting), the roster, subscriptions, presences, messages and iqs. The
// roster and the callback list stay consistent.

#include "core/streamframer.h"
#include "core/xpcallbacks.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "fuzz/fuzzsupport.h"

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TZIRS session;
    session.BlockList = {QStringLiteral("blocked@example.org")};
    int events = 0;
    session.OnMessage = [&events](TZIRS*, std::unique_ptr<TZIMessage> message, TXMLTag&) {
        Require(message != nullptr);
        ++events;
    };
    session.OnPresence = [&events](TZIRS*, TXMLTag&) { ++events; };
    session.OnIQ = [&events](TZIRS*, TXMLTag&) { ++events; };
    session.OnUnknownTag = [&events](TZIRS*, TXMLTag&) { ++events; };
    session.OnRoster = [&events](TZIRS*, const TXMLTag*) { ++events; };
    const auto take = [](TXMLTag&, int data) { return data == 1; };
    session.AddCallback(QStringLiteral("/iq[@type=\"result\"][@id=\"a1\"]"), true, take, 1);
    session.AddCallback(QStringLiteral("/iq/query[@xmlns=\"jabber:iq:version\"]"), false, take, 0);
    session.AddCallback(QStringLiteral("/message/x[@xmlns=\"jabber:x:event\"]"), false, take, 1);
    session.AddCallback(QStringLiteral("/presence"), false, take, 0);

    TStreamFramer framer;
    TXMLStream stream;
    stream.OnTag = [&session](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { session.DispatchStanza(*tag, true); };
    stream.Parse(QString::fromUtf8(framer.Append(Bytes(data, size))));

    for (int i = 0; i < session.Roster->Count(); ++i)
        Require(session.Roster->Find(session.Roster->GetItem(i)->Jid) != nullptr);
    Require(session.Callbacks.Count() >= 3);
    return 0;
}

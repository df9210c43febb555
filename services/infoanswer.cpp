/*
 * Sends an information request and shows its answer as a message, together with the round-trip
 * time. RequestInfo ties both ends together by a fresh id and a callback that carries the sending
 * time to ShowInfoAnswer.
 */
#include "services/infoanswer.h"

#include "account/account.h"
#include "conversations/rmsgutils.h"
#include "core/lastresponder.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "gui/waitform.h"

bool ShowInfoAnswer(TInfoKind kind, const TXMLTag& answer, quint32 sentAt)
{
    // Unsigned 32-bit subtraction survives a wrap of the tick counter: sent at 4294967000 and
    // answered at 704 gives 1000 ticks, so 1. The division drops the rest, so 999 ticks give 0.
    const qint64 roundTrip = qint64(quint32(SystemTickCount() - sentAt)) / 1000;
    const std::unique_ptr<TZIMessage> message = InfoAnswerMessage(kind, answer, roundTrip);
    if (!message)
        return false;
    ShowAdvMessage(*message);
    return message->MsgType != MessageError;
}

void RequestInfo(TInfoKind kind, const QString& jid, IZISession* session)
{
    if (!session)
        session = Account().ProtocolSession();
    if (!session || jid.isEmpty())
        return;
    const QString id = session->NewRequestId();
    auto iq = InfoRequest(kind, jid);
    iq->SetAttribute("id", id);
    const quint32 sentAt = SystemTickCount();
    const auto show = [kind, sentAt](TXMLTag& answer, int) { return ShowInfoAnswer(kind, answer, sentAt); };
    const QString path = QStringLiteral("/iq[@id=\"%1\"]").arg(id);
    // Ahead of the standing callbacks; only the entity asked answers.
    auto* zirs = dynamic_cast<TZIRS*>(session);
    TWaitForm* wait = zirs ? WaitForAnswer(*zirs, path, true, id, show, nullptr, -1)
                           : WaitForAnswer(*session, path, id, show, nullptr, -1);
    wait->AskedJid = jid;
    // Sent last, so the wait is already in place when the answer arrives.
    session->SendTag(std::move(iq));
}

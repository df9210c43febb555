#include "core/stanzahandlers.h"

#include "core/zisession.h"

namespace {

struct TEntry
{
    const char* path;
    TStanzaHandler handler;
};

const TEntry Table[] = {
    {"/iq", TStanzaHandler::ReleaseWaitFormOnAnswer},
    {R"(/iq[@type="get"]/query[@xmlns="jabber:iq:time"])", TStanzaHandler::AnswerTimeRequest},
    {R"(/iq[@type="get"]/query[@xmlns="jabber:iq:last"])", TStanzaHandler::AnswerLastRequest},
    {R"(/iq[@type="get"]/query[@xmlns="jabber:iq:browse"])", TStanzaHandler::AnswerBrowseRequest},
    {R"(/iq[@type="get"]/query[@xmlns="jabber:iq:avatar"])", TStanzaHandler::AnswerAvatarRequest},
    {R"(/iq[@type="get"]/query[@xmlns="jabber:iq:version"])", TStanzaHandler::AnswerVersionRequest},
    {R"(/message/x[@xmlns="jabber:x:event"])", TStanzaHandler::HandleMessageEvents},
    {R"(/*/query[@xmlns="jabber:iq:data"])", TStanzaHandler::OpenDataForm},
    {R"(/*/*/x[@xmlns="jabber:x:data"])", TStanzaHandler::OpenNestedDataForm},
    {R"(/iq[@type="result"]/query/x[@xmlns="jabber:x:data"][@type="result"])", TStanzaHandler::ShowDataFormResult},
    {R"(/iq[@type="get"]/query[@xmlns="zirk:messages:unreaded"])", TStanzaHandler::AnswerUnreadRequest},
    {R"(/iq[@type="set"]/query[@xmlns="zirk:logoff"])", TStanzaHandler::HandleLogoffRequest},
    {R"(/iq[@type="result"]/query[@xmlns="zirk:messages:unreaded"])", TStanzaHandler::ReceiveUnreadMessages},
    {R"(/iq[@type="result"]/vCard)", TStanzaHandler::StoreCachedVCard},
    {R"(/iq[@type="result"]/VCARD)", TStanzaHandler::StoreCachedVCard},
    {R"(/iq[@type="get"]/query[@xmlns="http://jabber.org/protocol/disco#info"])", TStanzaHandler::AnswerDiscoRequest},
    {R"(/iq[@type="get"]/query[@xmlns="http://jabber.org/protocol/disco#items"])", TStanzaHandler::AnswerDiscoRequest},
};

}  // namespace

void TStanzaHandlers::Set(TStanzaHandler which, THandler handler)
{
    if (which < TStanzaHandler::Count)
        m_handlers[size_t(which)] = std::move(handler);
}

void TStanzaHandlers::RegisterCallbacks(IZISession& session) const
{
    bool first = true;
    for (const TEntry& entry : Table) {
        if (const THandler& handler = m_handlers[size_t(entry.handler)]) {
            session.AddCallback(QString::fromLatin1(entry.path), false,
                                [handler](TXMLTag& tag, int) { return handler(tag); }, -1);
        }
        if (first) {
            first = false;
            if (OnFirstEntry)
                OnFirstEntry();
        }
    }
}

/*
 * Stores a room bookmark by rewriting the whole bookmark storage. Add keeps the room's data in the
 * members, registers a callback for the id of its request and asks for the stored list.
 * ReceiveList then builds a new storage element from the answer and the kept data and sends it
 * back as a set. The members hold one room at a time, so a second Add takes the place of a request
 * still waiting on the same session. OnDone(true) follows the sending of the set, whose own answer
 * is not waited for.
 */
#include "core/roombookmarks.h"

#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

TRoomBookmarks::TRoomBookmarks(std::function<IZISession*()> session) : m_session(std::move(session)) {}

TRoomBookmarks::~TRoomBookmarks()
{
    // The callback captures this, so it has to go before the object does. The stored pointer is
    // used only if it is still the current session, as an earlier session may be gone by now.
    if (m_callbackId >= 0 && m_callbackSession && m_callbackSession == Session())
        m_callbackSession->RemoveCallback(m_callbackId);
}

void TRoomBookmarks::Add(const QString& roomJid, const QString& name, const QString& nick)
{
    IZISession* session = Session();
    if (!session || roomJid.isEmpty())
        return;
    m_room = BareJid(roomJid);
    m_name = name;
    m_nick = nick;
    const QString id = session->NewRequestId();
    if (m_callbackId >= 0 && m_callbackSession == session)
        session->RemoveCallback(m_callbackId);
    m_callbackSession = session;
    // Registered before the request is sent, so that an answer always finds its callback.
    m_callbackId = session->AddCallback(
        QStringLiteral("/iq[@id=\"%1\"]").arg(id), true, [this](TXMLTag& tag, int) { return ReceiveList(tag); }, -1);
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", id);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", QStringLiteral("jabber:iq:private"));
    query->AddChild("storage")->SetAttribute("xmlns", BookmarksNamespace);
    session->SendTag(std::move(iq));
}

bool TRoomBookmarks::ReceiveList(TXMLTag& tag)
{
    // Cleared first, so that neither the destructor nor a later Add removes this callback again.
    m_callbackId = -1;
    IZISession* session = Session();
    if (tag.GetAttribute("type") != u"result" || !session) {
        if (OnDone)
            OnDone(false);
        // A result is consumed even when the session is gone; an error answer is left for others
        // to handle.
        return tag.GetAttribute("type") == u"result";
    }
    // The stored list as it stands, without an older entry of the room.
    auto storage = std::make_unique<TXMLTag>("storage");
    storage->SetAttribute("xmlns", BookmarksNamespace);
    for (const TXMLTag* query : tag.ChildrenNamed("query")) {
        for (const TXMLTag* stored : query->ChildrenNamed("storage")) {
            if (stored->GetAttribute("xmlns") != BookmarksNamespace)
                continue;
            for (int i = 0; i < stored->ChildCount(); ++i) {
                const TXMLTag* entry = stored->Child(i);
                // Skipping the room's own entry here and appending a fresh one below is what
                // replaces it: from A, room, B the new list becomes A, B, room. Entries other than
                // conferences are copied too, or the set would delete them.
                if (entry->Name() == "conference" && SameBareJid(entry->GetAttribute("jid"), m_room))
                    continue;
                auto copy = std::make_unique<TXMLTag>();
                copy->CopyFrom(*entry);
                storage->AppendChild(std::move(copy))->SetParent(storage.get());
            }
        }
    }
    TXMLTag* conference = storage->AddChild("conference");
    conference->SetAttribute("jid", m_room);
    conference->SetAttribute("name", m_name);
    conference->SetAttribute("autojoin", QStringLiteral("false"));
    if (!m_nick.isEmpty())
        conference->AddTextChild("nick", m_nick);
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", QStringLiteral("jabber:iq:private"));
    query->AppendChild(std::move(storage))->SetParent(query);
    session->SendTag(std::move(iq));
    if (OnDone)
        OnDone(true);
    return true;
}

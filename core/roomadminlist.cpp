#include "core/roomadminlist.h"

#include "core/mucroom.h"
#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

namespace {

// Sorted, without duplicates.
void InsertSorted(QStringList& list, const QString& value)
{
    if (list.contains(value))
        return;
    list.append(value);
    list.sort();
}

}  // namespace

const std::array<TRoomListKind, 6>& RoomListKinds()
{
    static const std::array<TRoomListKind, 6> kinds = {{
        {"groupchat_Voice_list", "role", "participant", "visitor"},
        {"groupchat_Ban_list", "affiliation", "outcast", "none"},
        {"groupchat_Members_list", "affiliation", "member", "none"},
        {"groupchat_Moderators_list", "role", "moderator", "participant"},
        {"groupchat_Admins_list", "affiliation", "admin", "none"},
        {"groupchat_Owners_list", "affiliation", "owner", "none"},
    }};
    return kinds;
}

TRoomAdminList::TRoomAdminList(std::function<IZISession*()> session) : m_session(std::move(session)) {}

TRoomAdminList::~TRoomAdminList()
{
    if (m_callbackId >= 0 && m_callbackSession && m_callbackSession == Session())
        m_callbackSession->RemoveCallback(m_callbackId);
}

void TRoomAdminList::Request(const QString& room, const QString& attribute, const QString& listedValue,
                             const QString& removedValue)
{
    m_room = room;
    m_attribute = attribute;
    m_listedValue = listedValue;
    m_removedValue = removedValue;
    IZISession* session = Session();
    if (!session)
        return;
    const QString id = session->NewRequestId();
    m_callbackSession = session;
    m_callbackId = session->AddCallback(
        QStringLiteral("/iq[@id=\"%1\"]").arg(id), true,
        [this](TXMLTag& tag, int) { return ReceiveRoomList(tag); }, -1);
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", room);
    iq->SetAttribute("id", id);
    iq->SetAttribute("type", QStringLiteral("get"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucAdminNamespace);
    query->AddChild("item")->SetAttribute(attribute.toUtf8(), listedValue);
    session->SendTag(std::move(iq));
}

bool TRoomAdminList::ReceiveRoomList(TXMLTag& tag)
{
    m_callbackId = -1;
    if (OnAnswer)
        OnAnswer();
    if (tag.GetAttribute("type") != u"result") {
        if (tag.HasChild("error") && OnError)
            OnError();
        return false;
    }
    QList<TRoomListEntry> entries;
    const QByteArray attribute = m_attribute.toUtf8();
    for (const TXMLTag* query : tag.ChildrenNamed("query")) {
        if (query->GetAttribute("xmlns") != MucAdminNamespace)
            continue;
        for (const TXMLTag* item : query->ChildrenNamed("item")) {
            const QString jid = item->GetAttribute("jid");
            // Rooms leave the attribute out where the request named it.
            const QString value = item->GetAttribute(attribute);
            if (jid.isEmpty() || (!value.isEmpty() && value != m_listedValue))
                continue;
            entries.append({jid, item->GetAttribute("nick")});
        }
    }
    m_listed = entries;
    if (OnList)
        OnList(entries);
    return true;
}

void TRoomAdminList::Add(const QString& jid)
{
    const QString value = jid.trimmed();
    if (value.isEmpty())
        return;
    InsertSorted(m_toAdd, value);
    m_toRemove.removeAll(value);
}

void TRoomAdminList::Remove(const QString& jid)
{
    if (jid.isEmpty())
        return;
    InsertSorted(m_toRemove, jid);
    m_toAdd.removeAll(jid);
}

void TRoomAdminList::SendItem(const QString& jid, const QString& value)
{
    IZISession* session = Session();
    if (!session)
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", m_room);
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucAdminNamespace);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute("jid", jid);
    if (m_attribute == u"role") {
        for (const TRoomListEntry& entry : m_listed) {
            if (entry.Jid == jid)
                item->SetAttribute("nick", entry.Nick);
        }
    }
    item->SetAttribute(m_attribute.toUtf8(), value);
    session->SendTag(std::move(iq));
}

int TRoomAdminList::Submit()
{
    for (const QString& jid : m_toAdd)
        SendItem(jid, m_listedValue);
    for (const QString& jid : m_toRemove)
        SendItem(jid, m_removedValue);
    const int count = int(m_toAdd.size() + m_toRemove.size());
    m_toAdd.clear();
    m_toRemove.clear();
    return count;
}

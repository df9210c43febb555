#include "core/mucroom.h"

#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zisession.h"

#include <memory>

namespace {

const QString Unavailable = QStringLiteral("unavailable");

}  // namespace

const std::array<TNickColour, NickColourCount>& NickColours()
{
    static const std::array<TNickColour, NickColourCount> colours = {{
        {"maroon", 0x800000},        {"green", 0x008000},          {"olive", 0x808000},
        {"navy", 0x000080},          {"purple", 0x800080},         {"teal", 0x008080},
        {"red", 0xFF0000},           {"blue", 0x0000FF},           {"fuchsia", 0xFF00FF},
        {"blueviolet", 0x8A2BE2},    {"brown", 0xA52A2A},          {"darkblue", 0x00008B},
        {"darkcyan", 0x008B8B},      {"darkgoldenrod", 0xB8860B},  {"darkgreen", 0x006400},
        {"darkmagenta", 0x8B008B},   {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
        {"darkorchid", 0x9932CC},    {"darkred", 0x8B0000},        {"darkviolet", 0x9400D3},
        {"deeppink", 0xFF1493},      {"deepskyblue", 0x00BFFF},    {"dimgray", 0x696969},
        {"dodgerblue", 0x1E90FF},    {"firebrick", 0xB22222},      {"indianred", 0xCD5C5C},
        {"indigo", 0x4B0082},        {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970},
        {"royalblue", 0x4169E1},     {"saddlebrown", 0x8B4513},    {"salmon", 0xFA8072},
        {"seagreen", 0x2E8B57},      {"sienna", 0xA0522D},
    }};
    return colours;
}

uint32_t NickColourValue(int index)
{
    const int at = ((index % NickColourCount) + NickColourCount) % NickColourCount;
    const uint32_t rgb = NickColours()[size_t(at)].Rgb;
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

int RoomShowIndex(const QString& show)
{
    for (size_t i = 1; i < ShowNames.size(); ++i) {
        if (show == ShowNames[i])
            return int(i);
    }
    return 0;
}

void SendMemberGrant(IZISession& session, const QString& roomJid, const QString& jid)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", roomJid);
    iq->SetAttribute("id", QStringLiteral("invite"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucAdminNamespace);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute("jid", jid);
    item->SetAttribute("affiliation", QStringLiteral("member"));
    session.SendTag(std::move(iq));
}

TRoomPresence ParseRoomPresence(const TXMLTag& tag)
{
    TRoomPresence p;
    p.From = tag.GetAttribute("from");
    p.Nick = JidResource(p.From);
    p.Type = tag.GetAttribute("type");
    for (int i = 0; i < tag.ChildCount(); ++i) {
        const TXMLTag& child = *tag.Child(i);
        const QByteArray& name = child.Name();
        if (name == "x" && child.GetAttribute("xmlns") == MucUserNamespace) {
            for (int j = 0; j < child.ChildCount(); ++j) {
                const TXMLTag& part = *child.Child(j);
                if (part.Name() == "item") {
                    p.ItemNick = part.GetAttribute("nick");
                    p.ItemJid = part.GetAttribute("jid");
                    p.Affiliation = part.GetAttribute("affiliation");
                    p.Role = part.GetAttribute("role");
                    p.Reason = part.ChildText("reason");
                    // Today's rooms name the actor by a nick attribute.
                    const TXMLTags actors = part.ChildrenNamed("actor");
                    if (const TXMLTag* actor = actors.Tag(0)) {
                        p.Actor = actor->GetAttribute("nick");
                        if (p.Actor.isEmpty())
                            p.Actor = actor->GetAttribute("jid");
                        if (p.Actor.isEmpty())
                            p.Actor = actor->GetText();
                    }
                } else if (part.Name() == "status") {
                    const QString code = part.GetAttribute("code");
                    if (!code.isEmpty() && !p.Codes.contains(code))
                        p.Codes.append(code);
                }
            }
        } else if (name == "show") {
            p.Show = child.GetText();
        } else if (name == "status") {
            p.Status = child.GetText();
        } else if (name == "created") {
            p.Created = true;
        }
    }
    const TZIJabberError error = ParseJabberError(tag);
    p.ErrorCode = error.Code;
    p.ErrorText = error.Text;
    // An error answer without a legacy code is still an error.
    p.IsError = p.Type == u"error" || !p.ErrorCode.isEmpty() || !p.ErrorText.isEmpty();
    if (p.IsError && p.ErrorCode.isEmpty() && p.ErrorText.isEmpty())
        p.ErrorText = QStringLiteral("error");
    if (p.ItemNick.isEmpty())
        p.ItemNick = p.Nick;
    return p;
}

TMucRoom::TMucRoom(std::function<IZISession*()> session) : m_session(std::move(session)) {}

TMucRoom::~TMucRoom()
{
    if (m_formCallback >= 0 && m_formSession && m_formSession == Session())
        m_formSession->RemoveCallback(m_formCallback);
}

int TMucRoom::IndexOf(const QString& nick) const
{
    const auto it = m_index.constFind(nick);
    return it == m_index.cend() ? -1 : int(*it);
}

void TMucRoom::AddOccupant(TRoomOccupant occupant)
{
    m_index.insert(occupant.Nick, m_occupants.size());
    m_occupants.push_back(std::move(occupant));
}

void TMucRoom::RenameOccupant(size_t at, const QString& nick)
{
    TRoomOccupant& occupant = m_occupants[at];
    if (occupant.Nick == nick)
        return;
    const auto it = m_index.constFind(occupant.Nick);
    if (it != m_index.cend() && *it == at)
        m_index.erase(it);
    occupant.Nick = nick;
    m_index.insert(nick, at);
}

void TMucRoom::RemoveOccupant(size_t at)
{
    const auto it = m_index.constFind(m_occupants[at].Nick);
    if (it != m_index.cend() && *it == at)
        m_index.erase(it);
    // The last one takes the free place: nothing else moves.
    const size_t last = m_occupants.size() - 1;
    if (at != last) {
        m_occupants[at] = std::move(m_occupants[last]);
        const auto moved = m_index.find(m_occupants[at].Nick);
        if (moved != m_index.end() && *moved == last)
            *moved = at;
    }
    m_occupants.pop_back();
}

void TMucRoom::ClearOccupants()
{
    m_occupants.clear();
    m_index.clear();
}

const TRoomOccupant* TMucRoom::Find(const QString& nick) const
{
    const int at = IndexOf(nick);
    return at < 0 ? nullptr : &m_occupants[size_t(at)];
}

bool TMucRoom::IsOwnNick(const QString& nick) const
{
    return !m_ownNick.isEmpty() && nick.compare(m_ownNick, Qt::CaseInsensitive) == 0;
}

// ---- requests -------------------------------------------------------------------------

void TMucRoom::Join(const QString& room, const QString& nick, const QString& password)
{
    m_room = BareJid(room);
    m_ownNick = nick;
    m_ownRole.clear();
    m_password = password;
    m_joining = true;
    m_joined = false;
    m_nickChangePending = false;
    m_created = false;
    ClearOccupants();
    m_nextColour = 0;
    IZISession* session = Session();
    if (!session)
        return;
    auto presence = std::make_unique<TXMLTag>("presence");
    presence->SetAttribute("to", m_room + u'/' + nick);
    TXMLTag* x = presence->AddChild("x");
    x->SetAttribute("xmlns", MucNamespace);
    if (!password.isEmpty())
        x->AddTextChild("password", password);
    session->SendTag(std::move(presence));
}

void TMucRoom::Leave()
{
    m_joining = false;
    if (IZISession* session = Session(); session && !m_room.isEmpty())
        SendPresence(*session, m_room + u'/' + m_ownNick, 5, 0, QString(), 0, QString(), QString());
}

void TMucRoom::SendStatus(int show, const QString& status)
{
    if (IZISession* session = Session(); session && !m_room.isEmpty())
        SendPresence(*session, m_room + u'/' + m_ownNick, PresenceAvailable, show, status, 0, QString(),
                     QString());
}

bool TMucRoom::ChangeNick(const QString& nick, int show, const QString& status)
{
    IZISession* session = Session();
    if (m_nickChangePending || nick.trimmed().isEmpty() || !session)
        return false;
    m_nickChangePending = true;
    SendPresence(*session, m_room + u'/' + nick.trimmed(), PresenceAvailable, show, status, 0, QString(),
                 QString());
    return true;
}

void TMucRoom::SendAdminItem(const QByteArray& key, const QString& value, const QByteArray& attribute,
                             const QString& attributeValue, const QString& reason, bool withReason)
{
    IZISession* session = Session();
    if (!session || value.isEmpty())
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", m_room);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucAdminNamespace);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute(key, value);
    item->SetAttribute(attribute, attributeValue);
    if (withReason)
        item->AddTextChild("reason", reason);
    session->SendTag(std::move(iq));
}

void TMucRoom::Kick(const QString& nick, const QString& reason)
{
    SendAdminItem("nick", nick, "role", QStringLiteral("none"), reason, true);
}

void TMucRoom::Ban(const QString& nick, const QString& jid, const QString& reason)
{
    if (!jid.isEmpty())
        SendAdminItem("jid", BareJid(jid), "affiliation", QStringLiteral("outcast"), reason, true);
    else
        SendAdminItem("nick", nick, "affiliation", QStringLiteral("outcast"), reason, true);
}

void TMucRoom::SetRole(const QString& nick, const QString& role, const QString& reason)
{
    SendAdminItem("nick", nick, "role", role, reason, !reason.isEmpty());
}

void TMucRoom::SetAffiliation(const QString& jid, const QString& affiliation, const QString& reason)
{
    SendAdminItem("jid", BareJid(jid), "affiliation", affiliation, reason, !reason.isEmpty());
}

void TMucRoom::SendOwnerQuery(const QString& type, const QByteArray& child)
{
    IZISession* session = Session();
    if (!session || m_room.isEmpty())
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", type);
    iq->SetAttribute("to", m_room);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucOwnerNamespace);
    if (child == "x") {
        TXMLTag* x = query->AddChild("x");
        x->SetAttribute("xmlns", QStringLiteral("jabber:x:data"));
        x->SetAttribute("type", QStringLiteral("submit"));
    } else if (!child.isEmpty()) {
        query->AddChild(child);
    }
    session->SendTag(std::move(iq));
}

void TMucRoom::RequestConfiguration() { SendOwnerQuery(QStringLiteral("get"), QByteArray()); }

void TMucRoom::RequestCreatedRoomForm()
{
    IZISession* session = Session();
    if (!session || m_room.isEmpty())
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    const QString id = session->NewRequestId();
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", m_room);
    iq->SetAttribute("id", id);
    iq->AddChild("query")->SetAttribute("xmlns", MucOwnerNamespace);
    if (OnConfigurationForm) {
        // The form goes to the window that created the room; an error goes
        // on to the room window's notices.
        m_formSession = session;
        m_formCallback = session->AddCallback(
            QStringLiteral("/iq[@id=\"%1\"]").arg(id), true,
            [this](TXMLTag& tag, int) {
                m_formCallback = -1;
                if (tag.GetAttribute("type") != u"result" || !SameBareJid(tag.GetAttribute("from"), m_room)
                    || !OnConfigurationForm)
                    return false;
                OnConfigurationForm(tag);
                return true;
            },
            -1);
    }
    session->SendTag(std::move(iq));
}

void TMucRoom::Destroy(const QString& reason)
{
    IZISession* session = Session();
    if (!session || m_room.isEmpty())
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", m_room);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", MucOwnerNamespace);
    query->AddChild("destroy")->AddTextChild("reason", reason);
    session->SendTag(std::move(iq));
}

// ---- presences -----------------------------------------------------------------------

void TMucRoom::Apply(size_t at, const TRoomPresence& presence)
{
    RenameOccupant(at, presence.ItemNick);
    TRoomOccupant& occupant = m_occupants[at];
    occupant.Jid = presence.ItemJid;
    occupant.Affiliation = presence.Affiliation;
    occupant.Role = presence.Role;
    occupant.Status = presence.Status;
    occupant.Show = presence.Show;
    occupant.StatusIndex = RoomShowIndex(presence.Show);
    if (IsOwnNick(occupant.Nick))
        m_ownRole = presence.Role == u"participant" ? QString() : presence.Role;
}

void TMucRoom::HandlePresence(const TXMLTag& tag)
{
    const TRoomPresence p = ParseRoomPresence(tag);
    if (!SameBareJid(p.From, m_room))
        return;
    // 1. Errors: a refused join, a refused nick change, anything else.
    if (p.IsError) {
        if (m_joining && !m_joined) {
            m_joining = false;
            if (OnJoinRefused)
                OnJoinRefused(p.ErrorCode, p.ErrorText);
            return;
        }
        // Only a nick change can be refused once joined: it ends.
        m_nickChangePending = false;
        if (OnErrorNotice)
            OnErrorNotice(p.ErrorCode, p.ErrorText);
        return;
    }
    // The room's own presence (its capabilities) lists nobody.
    if (p.Nick.isEmpty())
        return;
    const int at = IndexOf(p.Nick);
    const bool nickChange = p.Type == Unavailable && p.HasCode("303");
    // The room tells the user which presence is their own; it may have
    // changed the nick asked for.
    if (p.HasCode("110") && p.Type != Unavailable && !IsOwnNick(p.Nick) && !m_nickChangePending)
        m_ownNick = p.Nick;
    if (p.Type != Unavailable || nickChange) {
        if (at < 0) {
            if (nickChange)
                return;
            TRoomOccupant occupant;
            occupant.Nick = p.ItemNick;
            occupant.Colour = m_nextColour;
            m_nextColour = (m_nextColour + 1) % NickColourCount;
            AddOccupant(std::move(occupant));
            Apply(m_occupants.size() - 1, p);
            if (m_joining) {
                m_joining = false;
                m_joined = true;
                if (OnJoined)
                    OnJoined();
            }
            if (OnOccupantAdded)
                OnOccupantAdded(m_occupants.back());
        } else {
            const QString oldNick = m_occupants[size_t(at)].Nick;
            const int oldIndex = m_occupants[size_t(at)].StatusIndex;
            if (IsOwnNick(p.Nick) && (nickChange || m_nickChangePending)) {
                if (nickChange)
                    m_ownNick = p.ItemNick;
                m_nickChangePending = false;
            }
            if (nickChange) {
                // Only the name changes; the new nick's presence follows.
                RenameOccupant(size_t(at), p.ItemNick);
                if (OnNickChanged)
                    OnNickChanged(oldNick, p.ItemNick);
            } else {
                Apply(size_t(at), p);
                if (OnOccupantChanged)
                    OnOccupantChanged(m_occupants[size_t(at)], oldIndex);
            }
        }
        // A new room stays locked until the user submits its configuration.
        if ((p.HasCode("201") || p.Created) && !m_created) {
            m_created = true;
            RequestCreatedRoomForm();
        }
        return;
    }
    // 2. Someone left.
    if (at < 0)
        return;
    const TRoomOccupant gone = m_occupants[size_t(at)];
    RemoveOccupant(size_t(at));
    if (!m_nickChangePending && IsOwnNick(p.Nick)) {
        m_joined = false;
        if (OnRemoved)
            OnRemoved(p);
        return;
    }
    if (OnOccupantLeft)
        OnOccupantLeft(gone, p);
}

TRoomMessageRoute TMucRoom::RouteMessage(const TZIMessage& message, bool blocked, bool dndQueueing) const
{
    if (blocked)
        return TRoomMessageRoute::Drop;
    switch (message.MsgType) {
    case MessageChat:
        if (!dndQueueing)
            return TRoomMessageRoute::ChatWindow;
        break;
    case MessageError:
        return TRoomMessageRoute::Notice;
    case MessageGroupchat:
        return TRoomMessageRoute::View;
    default:
        break;
    }
    const QString nick = JidResource(message.From);
    return !nick.isEmpty() && IndexOf(nick) >= 0 ? TRoomMessageRoute::OccupantQueue : TRoomMessageRoute::View;
}

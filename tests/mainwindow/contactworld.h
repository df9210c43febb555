#pragma once
// A contact list over a roster, a presence table and a tree. The world is
// the list's host: the own account me@example.org/home on the server
// example.org; the lists, room window and notifiers are the test's, and
// sounds, pop-ups and room presences are recorded.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "gui/iconpacks.h"
#include "gui/xform.h"
#include "gui/guiworld.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"

#include <QPointer>

class ContactWorld : public GuiWorld, public IContactListHost
{
public:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start();
        LoadLanguageText("[messages]\n"
                         "guiutils_def=General\nguiutils_waiting=Waiting\nguiutils_Agents=Services\n"
                         "guiutils_Bookmarks=Bookmarks\nguiutils_Not_in_roster=Not in roster\n"
                         "guiutils_My_own_resources=My resources\n"
                         "main_Online=Online\nmain_Away=Away\nmain_Offline=Offline\nmain_Error=Error\n");
        List.SetTree(&Tree);
        Presences.OnChange = [this](TZIPresences*, const QString& jid, int show, TZIPresence* p, TZIResource* r) {
            List.HandlePresenceChange(jid, show, p, r);
        };
    }

    void TearDown() override
    {
        FreeIconPacks();
        GuiWorld::TearDown();
    }

    // Roster items as a jabber:iq:roster query's children.
    void SetRoster(const QByteArray& items)
    {
        Roster.Clear();
        const std::unique_ptr<TXMLTag> query =
            ParseXmlString("<query xmlns='jabber:iq:roster'>" + items + "</query>");
        ASSERT_TRUE(query);
        Roster.ParseQuery(*query);
    }

    // A presence, shown in the tree at once (the refresh pass runs).
    void Presence(const QByteArray& xml)
    {
        PresenceOnly(xml);
        List.FlushChanges();
    }
    // A presence of a burst: the tree shows it at the next refresh pass.
    void PresenceOnly(const QByteArray& xml)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(xml);
        ASSERT_TRUE(tag) << xml.constData();
        Presences.ParsePresence(*tag);
    }
    // A roster push of items.
    void Push(const QByteArray& items)
    {
        const std::unique_ptr<TXMLTag> iq =
            ParseXmlString("<iq type='set'><query xmlns='jabber:iq:roster'>" + items + "</query></iq>");
        ASSERT_TRUE(iq);
        Roster.HandleRosterIq(*iq);
        List.RosterChanged(iq.get());
    }

    // A queue holding one normal message from jid, as a sender's first
    // message makes it.
    TZIMessages* AddUnread(const QString& jid)
    {
        auto queue = std::make_unique<TZIMessages>();
        queue->Add(TZIMessage::CreateWith(jid, QString(), MessageNormal, QStringLiteral("hello"), QString(), QString(),
                                          QString(), QString(), QString()));
        TZIMessages* held = queue.get();
        Unread.emplace(jid, std::move(queue));
        return held;
    }

    // One line per node in tree order: text (line breaks as " | "), the
    // picture, "~" for the hidden flag and "(hidden)" when the view hides it.
    std::string Dump() const
    {
        QStringList lines;
        std::function<void(TRosterNode*, int)> walk = [&](TRosterNode* item, int depth) {
            const TRosterNode* node = TContactList::Node(item);
            QString line = QString(depth * 2, u' ') + item->text(0).replace(u'\n', QStringLiteral(" | "));
            if (node && node->ImageIndex >= 0)
                line += QStringLiteral(" [%1]").arg(node->ImageIndex);
            if (node && node->HiddenFlag)
                line += QStringLiteral(" ~");
            if (item->isHidden())
                line += QStringLiteral(" (hidden)");
            lines << line;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < Tree.topLevelItemCount(); ++i)
            walk(Tree.topLevelItem(i), 0);
        return lines.join(u'\n').toStdString();
    }

    TRosterNode* NodeOf(const QString& jid) const { return List.ContactNode(jid); }

    // ---- the host ----------------------------------------------------------------
    QString OwnJid() const override { return QStringLiteral("me@example.org/home"); }
    QString ServerHost() const override { return QStringLiteral("example.org"); }
    QString ServerName() const override { return ServerNameText; }
    bool IsOnline() const override { return Online; }
    bool IsConnecting() const override { return false; }
    bool IsBlocked(const QString& bare) const override { return Blocked.contains(bare, Qt::CaseInsensitive); }
    TZIRoster* ContactRoster() const override { return const_cast<TZIRoster*>(&Roster); }
    TZIPresences* ContactPresences() const override { return const_cast<TZIPresences*>(&Presences); }
    TZIAvatars* ContactAvatars() const override { return Avatars; }
    const TUnreadQueues& ContactUnreadQueues() const override { return Unread; }
    const QStringList& ContactWaitingList() const override { return Waiting; }
    const QStringList& ContactNotifyList() const override { return Notify; }
    TJidForm* FindRoomWindow(const QString& jid) const override
    {
        return Room && SameBareJid(jid, Room->Jid()) ? Room.data() : nullptr;
    }
    int OccupantImageIndex(TJidForm*, const QString& nick) const override { return OccupantPictures.value(nick, 86); }
    void RoomPresence(TJidForm* room, TXMLTag& tag) override
    {
        RoomPresences << room->Jid() + u' ' + tag.GetAttribute("from");
    }
    int NotifierCount() const override { return int(Notifiers.size()); }
    QString NotifierCaption(int index) const override { return Notifiers.value(index).first; }
    int NotifierImageIndex(int index) const override { return Notifiers.value(index).second; }
    void SetNodeUnreadImage(TRosterNode*, const QString&) override {}
    void PlayEventSound(const QString& event) override { Sounds << event; }
    void ShowRiser(const QString& jid, const QString& text) override { Risers << jid + u' ' + text; }
    qint64 Milliseconds() const override { return Now; }

    bool Online = true;
    QStringList Blocked;
    QString ServerNameText;
    TZIAvatars* Avatars = nullptr;
    TUnreadQueues Unread;
    QStringList Waiting;  // "JID=status text"
    QStringList Notify;
    // An open room window and the pictures of its occupants.
    QPointer<TJidForm> Room;
    QMap<QString, int> OccupantPictures;
    // Caption and picture of each notifier.
    QList<QPair<QString, int>> Notifiers;
    qint64 Now = 0;
    QStringList Sounds, Risers, RoomPresences;

    TContactTreeView Tree;
    TZIRoster Roster;
    TZIPresences Presences;
    TContactList List{*this};
    TContactModel& Model = List.Model();
};

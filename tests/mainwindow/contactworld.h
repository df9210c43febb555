#pragma once
// A contact list over a roster, a presence table and a tree, with the
// session's answers given by the test: the own account me@example.org/home
// on the server example.org.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "guiworld.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/iconpacks.h"

#include <QTreeWidget>

class ContactWorld : public GuiWorld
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
        List.Roster = &Roster;
        List.Presences = &Presences;
        List.OwnJid = [] { return QStringLiteral("me@example.org/home"); };
        List.ServerHost = [] { return QStringLiteral("example.org"); };
        List.IsOnline = [this] { return Online; };
        List.IsConnecting = [] { return false; };
        List.IsBlocked = [this](const QString& bare) { return Blocked.contains(bare, Qt::CaseInsensitive); };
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

    void Presence(const QByteArray& xml)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(xml);
        ASSERT_TRUE(tag) << xml.constData();
        Presences.ParsePresence(*tag);
    }

    void AddUnread(const QString& jid) { List.UnreadQueues->emplace(jid, std::make_unique<TZIMessages>()); }

    // One line per node in tree order: text (line breaks as " | "), the
    // picture, "~" for the hidden flag and "(hidden)" when the view hides it.
    std::string Dump() const
    {
        QStringList lines;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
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

    QTreeWidgetItem* NodeOf(const QString& jid) const { return List.ContactNodes->value(jid.toLower()); }

    bool Online = true;
    QStringList Blocked;
    QTreeWidget Tree;
    TZIRoster Roster;
    TZIPresences Presences;
    TContactList List;
};

// What a signed-in main window keeps in the history of the messages the
// server hands it: a notice with nothing to show (a chat state alone, a
// thread alone) is no entry; a message with content is one, chat state or
// not.
#include "core/history.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

namespace {

using zirk::test::WaitUntil;

class StoredMessagesTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        // Everything waits in the unread queues: no window, no pop-up.
        for (const char* path : {"popup/normal", "popup/chat", "misc/messagesriser"})
            ZIRKOptions->Preferences->WriteValue(path, 0, QStringLiteral("0"));
        SignInOnLoopback(Main, Peer);
        Peer.Received.clear();
    }

    // The texts of the day's entries of jid: body, else subject, else link,
    // else "(nothing)".
    static QStringList Entries(const QString& jid)
    {
        QStringList out;
        for (const auto& e : ReadHistoryDay(HistoryDayFile(jid, QDate::currentDate()))) {
            QString text = e->ChildText("body");
            if (text.isEmpty())
                text = e->ChildText("subject");
            if (text.isEmpty() && e->ToXml().contains(QStringLiteral("jabber:x:oob")))
                text = QStringLiteral("(link)");
            out << (text.isEmpty() ? QStringLiteral("(nothing)") : text);
        }
        return out;
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(StoredMessagesTest, NoticesWithNothingToShowAreNoEntries)
{
    const QString from = QStringLiteral("juliet@localhost");
    struct Case
    {
        const char* type;
        const char* inner;
        const char* stored;  // the entry's text; null: none
    } const cases[] = {
        {"chat", "<composing xmlns='http://jabber.org/protocol/chatstates'/>", nullptr},
        {"chat", "<active xmlns='http://jabber.org/protocol/chatstates'/><thread>t1</thread>", nullptr},
        {"normal", "<paused xmlns='http://jabber.org/protocol/chatstates'/>", nullptr},
        {"chat", "<body>with a state</body><active xmlns='http://jabber.org/protocol/chatstates'/>", "with a state"},
        {"normal", "<subject>a subject alone</subject>", "a subject alone"},
        {"normal", "<x xmlns='jabber:x:oob'><url>http://example.org/</url></x>", "(link)"},
        {"chat", "<gone xmlns='http://jabber.org/protocol/chatstates'/>", nullptr},
    };
    QStringList expected;
    QByteArray stanzas;
    for (const Case& c : cases) {
        stanzas += QStringLiteral("<message from='%1/balcony' to='romeo@localhost/Test' type='%2'>%3</message>")
                       .arg(from, QString::fromLatin1(c.type), QString::fromLatin1(c.inner))
                       .toUtf8();
        if (c.stored)
            expected << QString::fromLatin1(c.stored);
    }
    // Stanzas are handled in order: once the last is stored, all were.
    stanzas += "<message from='juliet@localhost/balcony' type='chat'><body>last</body></message>";
    expected << QStringLiteral("last");
    ASSERT_TRUE(Peer.Send(stanzas));
    ASSERT_TRUE(WaitUntil([&] { return Entries(from).contains(QStringLiteral("last")); }, 20000)) << "handled";
    EXPECT_EQ(Entries(from), expected);
}

}  // namespace

// Last-activity queries reaching a signed-in main window through the
// server: the idle time goes only to those who may see the user's
// presence (contacts with a subscription "from" or "both", the own account
// and its server); everyone else gets "forbidden" and no notice pops up.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "mainwindow/riser.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

namespace {

using zirk::test::WaitUntil;

class LastActivityTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        SignInOnLoopback(Main, Peer);
        Peer.Received.clear();
    }

    // The iq the main window sent with id, once it is there.
    std::unique_ptr<TXMLTag> Answer(const QString& id)
    {
        const QByteArray mark = "id=\"" + id.toUtf8() + '"';
        if (!Peer.ReadUntil(mark))
            return nullptr;
        const qsizetype at = Peer.Received.indexOf(mark);
        const qsizetype start = Peer.Received.lastIndexOf("<iq", at);
        Peer.ReadUntil("</iq>");
        const qsizetype end = Peer.Received.indexOf("</iq>", at);
        if (start < 0 || end < 0)
            return nullptr;
        return ParseXmlString(Peer.Received.mid(start, end + 5 - start));
    }

    zirk::test::TScriptedPeer Peer;
};

TEST_F(LastActivityTest, IdleTimeGoesOnlyToThoseWhoMaySeeThePresence)
{
    ZIRKOptions->Preferences->WriteValue("misc/advancednotification", 0, QStringLiteral("1"));
    // The roster as the server pushes it.
    ASSERT_TRUE(Peer.Send("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
                          "<item jid='from@localhost' subscription='from'/>"
                          "<item jid='both@localhost' subscription='both'/>"
                          "<item jid='to@localhost' subscription='to'/>"
                          "<item jid='none@localhost' subscription='none' ask='subscribe'/>"
                          "</query></iq>"));
    ASSERT_TRUE(WaitUntil([&] { return Main->Session->Roster->Find(QStringLiteral("none@localhost")) != nullptr; }));
    Main->Status().TickCount = 7;
    Main->Status().AutoAway = true;
    Main->Status().AwaySince = 1000;
    Main->Hooks().TickClock = [] { return quint32(1000 + 65 * 1000); };

    struct Case
    {
        const char* from;
        bool answered;
    } const cases[] = {
        {"from@localhost/r", true},
        {"BOTH@localhost/r", true},
        {"romeo@localhost/other", true},
        {"localhost", true},
        {"to@localhost/r", false},
        {"none@localhost/r", false},
        {"stranger@elsewhere.example/r", false},
        {"localhost.elsewhere.example", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        if (RiserForm)
            RiserForm->HideRiser();
        const QString id = QStringLiteral("last%1").arg(++n);
        ASSERT_TRUE(Peer.Send(QStringLiteral("<iq type='get' id='%1' from='%2' to='romeo@localhost/Test'>"
                                             "<query xmlns='jabber:iq:last'/></iq>")
                                  .arg(id, QString::fromLatin1(c.from))
                                  .toUtf8()));
        std::unique_ptr<TXMLTag> answer = Answer(id);
        ASSERT_TRUE(answer) << Peer.Received.constData();
        EXPECT_EQ(answer->GetAttribute("to"), QString::fromLatin1(c.from));
        if (c.answered) {
            EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("result"));
            EXPECT_EQ(answer->ChildrenNamed("query").Tag(0)->GetAttribute("seconds"), QStringLiteral("3"));
            EXPECT_TRUE(answer->ChildrenNamed("query").Tag(0)->HasChild("IdleTime"));
            EXPECT_TRUE(RiserForm && RiserForm->Risen()) << "the user is told who asked";
        } else {
            EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("error"));
            const QString text = answer->ToXml();
            EXPECT_TRUE(text.contains(QStringLiteral("<forbidden"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("seconds"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("IdleTime"))) << text.toStdString();
            EXPECT_FALSE(RiserForm && RiserForm->Risen()) << "no notice of a refused query";
        }
    }
}

}  // namespace

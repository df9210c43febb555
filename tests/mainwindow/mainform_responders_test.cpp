// The main window's answers that need no server: the time answer's UTC,
// the masqueraded version, the text of the unread hand-over, and the vCard
// cache files written from results.
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "mainwindow/mainform.h"
#include "mainwindow/messageworld.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <deque>

namespace {

TEST(TimeAnswerUtc, StandardOffsetAndDaylightHour)
{
    struct Case
    {
        const char* local;
        int standardOffset;  // seconds east of UTC
        bool daylight;
        const char* utc;
    } const cases[] = {
        {"2024-01-15T12:00:00", 3600, false, "2024-01-15T11:00:00"},
        {"2024-07-15T12:00:00", 3600, true, "2024-07-15T10:00:00"},
        {"2024-01-15T01:30:00", 3600, false, "2024-01-15T00:30:00"},
        {"2024-01-15T23:00:00", -5 * 3600, false, "2024-01-16T04:00:00"},
        // A zone whose daylight shift is half an hour still loses a whole hour.
        {"2024-01-15T12:00:00", 10 * 3600 + 1800, true, "2024-01-15T00:30:00"},
        {"2024-03-01T00:10:00", 0, true, "2024-02-29T23:10:00"},
    };
    for (const Case& c : cases) {
        const QDateTime local = QDateTime::fromString(QString::fromLatin1(c.local), Qt::ISODate);
        const QDateTime utc = TZIRKMainForm::TimeAnswerUtc(local, c.standardOffset, c.daylight);
        EXPECT_EQ(utc.toString(Qt::ISODate).left(19), QString::fromLatin1(c.utc)) << c.local;
        EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    }
}

TEST(MasqueradeVersion, DrawsNameSystemAndFourNumbersInOrder)
{
    std::deque<int> draws = {0, 19, 9, 0, 5, 4095};
    std::vector<int> bounds;
    const QStringList v = TZIRKMainForm::MasqueradeVersion([&](int n) {
        bounds.push_back(n);
        const int d = draws.front();
        draws.pop_front();
        return d;
    });
    EXPECT_EQ(v, (QStringList{QStringLiteral("ZIRK"), QStringLiteral("Xenix"), QStringLiteral("9.0.5.4095")}));
    EXPECT_EQ(bounds, (std::vector<int>{12, 20, 10, 10, 10, 4096}));
    EXPECT_EQ(TZIRKMainForm::MasqueradeClients.size(), 12);
    EXPECT_EQ(TZIRKMainForm::MasqueradeSystems.size(), 20);
    // A draw out of range is held inside the tables.
    const QStringList clamped = TZIRKMainForm::MasqueradeVersion([](int n) { return n + 7; });
    EXPECT_EQ(clamped.value(0), TZIRKMainForm::MasqueradeClients.last());
    EXPECT_EQ(clamped.value(2), QStringLiteral("9.9.9.4095"));
}

TEST(UnreadAnswerText, TypeEscapedToAndTheRequestsId)
{
    const QString to = QStringLiteral("a\"b@x.org/r<'&");
    const QString text = TZIRKMainForm::UnreadAnswerText(to, QStringLiteral("j\"7"), QStringLiteral("<message/>"));
    EXPECT_EQ(text, QStringLiteral("<iq type=\"result\" to=\"a&quot;b@x.org/r&lt;&apos;&amp;\" id=\"j&quot;7\">"
                                   "<query xmlns=\"zirk:messages:unreaded\"><message/></query></iq>"));
    std::unique_ptr<TXMLTag> tag = ParseXmlString(text.toUtf8());
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->GetAttribute("to"), to);
    EXPECT_EQ(tag->GetAttribute("id"), QStringLiteral("j\"7"));
    // A request without an id gets an answer without one.
    std::unique_ptr<TXMLTag> bare = ParseXmlString(TZIRKMainForm::UnreadAnswerText(to, QString(), QString()).toUtf8());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->AttributeCount(), 2);
}

class VCardCache : public MessageWorld
{
protected:
    bool Store(const QString& xml)
    {
        std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
        EXPECT_TRUE(tag) << xml.toStdString();
        return tag && Main->StoreCachedVCard(*tag);
    }
    static QByteArray Read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(VCardCache, ResultsWriteReplaceAndDeleteTheFile)
{
    const QString file = TZIRKMainForm::VCardCacheFile(QStringLiteral("Juliet@Example.org/balcony"));
    EXPECT_EQ(file, HomeDir + QStringLiteral("/vCards/juliet@example.org.xml"));
    struct Step
    {
        const char* stanza;
        const char* content;  // null: no file
    } const steps[] = {
        {"<iq type='result' from='Juliet@Example.org/balcony'><vCard xmlns='vcard-temp'><NICKNAME>Jule</NICKNAME></vCard></iq>",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><vCard xmlns="vcard-temp"><NICKNAME>Jule</NICKNAME></vCard>)"},
        // The upper-case spelling is stored as it came.
        {"<iq type='result' from='juliet@example.org'><VCARD xmlns='vcard-temp'><FN>J &amp; R</FN></VCARD></iq>",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><VCARD xmlns="vcard-temp"><FN>J &amp; R</FN></VCARD>)"},
        {"<iq type='result' from='juliet@example.org'><vCard xmlns='vcard-temp'/></iq>", nullptr},
        {"<iq type='result' from='juliet@example.org'><vCard xmlns='vcard-temp'><NICKNAME>x</NICKNAME></vCard></iq>",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><vCard xmlns="vcard-temp"><NICKNAME>x</NICKNAME></vCard>)"},
        {"<iq type='result' from='juliet@example.org'/>", nullptr},
    };
    for (const Step& s : steps) {
        EXPECT_FALSE(Store(QString::fromUtf8(s.stanza))) << "never consumed";
        if (s.content) {
            EXPECT_EQ(Read(file), QByteArray(s.content)) << s.stanza;
        } else {
            EXPECT_FALSE(QFile::exists(file)) << s.stanza;
        }
    }
}

TEST_F(VCardCache, NamesStayInsideTheFolder)
{
    const char* const senders[] = {"../../evil@x.org", "..@x.org", "a\\b@x.org"};
    for (const char* sender : senders) {
        const QString from = QString::fromUtf8(sender);
        Store(QStringLiteral("<iq type='result' from='%1'><vCard xmlns='vcard-temp'><FN>n</FN></vCard></iq>").arg(from));
        const QString file = TZIRKMainForm::VCardCacheFile(from);
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(HomeDir + QStringLiteral("/vCards")).absolutePath()) << sender;
        EXPECT_TRUE(QFile::exists(file)) << sender;
        EXPECT_EQ(QFileInfo(file).fileName(), JidFileName(from) + QStringLiteral(".xml"));
    }
    const QStringList outside = QDir(HomeDir).entryList({QStringLiteral("*.xml")}, QDir::Files);
    EXPECT_TRUE(outside.isEmpty()) << outside.join(u' ').toStdString();
}

}  // namespace

namespace {

TEST(MatchesMask, RegularExpressionsFoundAnywhere)
{
    struct Case
    {
        const char* mask;
        const char* jid;
        bool match;
    } const cases[] = {
        {"@example\\.org$", "romeo@example.org", true},
        {"@example\\.org$", "romeo@example.org.evil", false},
        {"romeo", "ROMEO@example.org", false},
        {"(?i)romeo", "ROMEO@example.org", true},
        {"", "romeo@example.org", false},
        {"([unclosed", "([unclosed@x.org", false},
        {".*", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.mask), QString::fromUtf8(c.jid)), c.match) << c.mask << " " << c.jid;
}

}  // namespace

namespace {

using SubscriptionNotices = MessageWorld;

TEST_F(SubscriptionNotices, ApprovalsDenialsAndWithdrawalsAreQueuedAsSystemMessages)
{
    struct Case
    {
        int event;  // 0 approved, 1 denied, 2 withdrawal request
        const char* jid;
        const char* key;
    } const cases[] = {
        {0, "nurse@example.org", "main_Subscription_approved_from__s"},
        {1, "tybalt@example.org", "main_Subscription_denied_from__s"},
        {2, "paris@example.org", "main__s_wants_to_unsubscribe_from_our_presence_info"},
    };
    TXMLTag stanza("presence");
    for (const Case& c : cases) {
        const QString jid = QString::fromUtf8(c.jid);
        if (c.event == 0)
            Main->HandleSubscribed(Main->Session, jid, 1, QString(), stanza);
        else if (c.event == 1)
            Main->HandleUnsubscribed(Main->Session, jid, 3, QString(), stanza);
        else
            Main->HandleSubscriptionRequest(Main->Session, jid, SubscriptionWithdrawal, QString(), stanza);
        TZIMessages* queue = Main->UnreadQueue(jid);
        ASSERT_TRUE(queue) << c.jid;
        ASSERT_EQ(queue->Count(), 1);
        EXPECT_EQ(queue->GetItem(0)->MsgType, MessageSysmsg);
        EXPECT_EQ(queue->GetItem(0)->Body, Msg(c.key).replace(QStringLiteral("%s"), jid));
    }
    // A refusal the user never asked for is no notice.
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("mercutio@example.org"), SubscriptionRefusal,
                                    QString(), stanza);
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("mercutio@example.org")), nullptr);
}

}  // namespace

// The vCard cache: files written from results, asked for when missing,
// rooms left out, names kept inside the folder.
#include "core/vcardcache.h"

#include "core/jidfiles.h"
#include "core/zirkoptions.h"
#include "modelsupport.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFileInfo>

#include <sys/time.h>

#include <functional>
#include <vector>

namespace {

class VCardCache : public ::testing::Test
{
protected:
    VCardCache()
    {
        cache.IsRoom = [this](const QString& jid) { return rooms.contains(jid); };
        cache.IsRoomOccupant = [](const QString& jid) { return jid.startsWith(QStringLiteral("room@")) && jid.contains(u'/'); };
    }
    bool Store(const QString& xml)
    {
        std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
        EXPECT_TRUE(tag) << xml.toStdString();
        return tag && cache.StoreCachedVCard(*tag);
    }
    static QByteArray Read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TSettingsScope scope;
    TFakeSession session;
    TVCardCache cache{[this] { return &session; }};
    QStringList rooms{QStringLiteral("room@conference.example.org")};
};

TEST_F(VCardCache, ResultsWriteReplaceAndDeleteTheFile)
{
    const QString file = TVCardCache::VCardCacheFile(QStringLiteral("Juliet@Example.org/balcony"));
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
        const QString file = TVCardCache::VCardCacheFile(from);
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(HomeDir + QStringLiteral("/vCards")).absolutePath()) << sender;
        EXPECT_TRUE(QFile::exists(file)) << sender;
        EXPECT_EQ(QFileInfo(file).fileName(), JidFileName(from) + QStringLiteral(".xml"));
    }
    const QStringList outside = QDir(HomeDir).entryList({QStringLiteral("*.xml")}, QDir::Files);
    EXPECT_TRUE(outside.isEmpty()) << outside.join(u' ').toStdString();
}

TEST_F(VCardCache, OwnResultsRoomsAndRequests)
{
    // A result without "from" is the own card only when it answers an own
    // request, and only once.
    const QString own = TVCardCache::VCardCacheFile(QStringLiteral("me@example.com"));
    const QString card = QStringLiteral("<iq type='result' id='%1'><vCard xmlns='vcard-temp'><FN>%2</FN></vCard></iq>");
    cache.NoteOwnRequest(QStringLiteral("j7"));
    for (const char* id : {"", "j8", "vcard-caching"}) {
        Store(card.arg(QLatin1String(id), QStringLiteral("forged")));
        EXPECT_FALSE(QFile::exists(own)) << id;
    }
    Store(card.arg(QStringLiteral("j7"), QStringLiteral("me")));
    EXPECT_TRUE(Read(own).endsWith("<FN>me</FN></vCard>"));
    Store(card.arg(QStringLiteral("j7"), QStringLiteral("forged")));
    EXPECT_TRUE(Read(own).endsWith("<FN>me</FN></vCard>"));
    // Rooms and occupants are not cached.
    for (const char* from : {"room@conference.example.org", "room@conference.example.org/nick"}) {
        Store(QStringLiteral("<iq type='result' from='%1'><vCard xmlns='vcard-temp'><FN>r</FN></vCard></iq>")
                  .arg(QLatin1String(from)));
        EXPECT_FALSE(QFile::exists(TVCardCache::VCardCacheFile(QString::fromLatin1(from)))) << from;
    }

    // Asked for by bare JID only while no file is there.
    cache.RequestCachedVCard(QStringLiteral("Romeo@Example.org/garden"));
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Last(), QStringLiteral("<iq type=\"get\" to=\"Romeo@Example.org\" id=\"vcard-caching\">"
                                             "<vCard xmlns=\"vcard-temp\"/></iq>"));
    cache.RequestCachedVCard(QStringLiteral("me@example.com/other"));
    cache.RequestCachedVCard(QStringLiteral("room@conference.example.org"));
    cache.RequestCachedVCard(QStringLiteral("room@conference.example.org/nick"));
    EXPECT_EQ(session.Sent.size(), 1);
}

TEST_F(VCardCache, AskedOncePerJidUntilACardComes)
{
    QStringList stored;
    cache.OnStored = [&](const QString& jid) { stored.append(jid); };
    // Requests from many resources of one JID, again and again: one request.
    for (int i = 0; i < 50; ++i)
        cache.RequestCachedVCard(QStringLiteral("Eve@example.org/r%1").arg(i));
    cache.RequestCachedVCard(QStringLiteral("eve@EXAMPLE.org"));
    EXPECT_EQ(session.Sent.size(), 1);
    // An empty card leaves no file: the JID is asked for again next time,
    // and the readers of the cache hear of the card.
    Store(QStringLiteral("<iq type='result' from='eve@example.org/r1' id='vcard-caching'><vCard xmlns='vcard-temp'/></iq>"));
    EXPECT_EQ(stored, QStringList{QStringLiteral("eve@example.org")});
    cache.RequestCachedVCard(QStringLiteral("eve@example.org/r2"));
    EXPECT_EQ(session.Sent.size(), 2);
    // A new connection asks anew.
    cache.ForgetRequests();
    cache.RequestCachedVCard(QStringLiteral("eve@example.org/r3"));
    EXPECT_EQ(session.Sent.size(), 3);
}

TEST_F(VCardCache, TheOwnCachingRequestMayBeAnsweredWithoutSender)
{
    const QString own = TVCardCache::VCardCacheFile(QStringLiteral("me@example.com"));
    const QString answer = QStringLiteral("<iq type='result' id='vcard-caching'><vCard xmlns='vcard-temp'><FN>me</FN></vCard></iq>");
    // Asking a contact does not make an unsigned answer the own card.
    cache.RequestCachedVCard(QStringLiteral("romeo@example.org"));
    Store(answer);
    EXPECT_FALSE(QFile::exists(own));
    cache.RequestCachedVCard(QStringLiteral("me@example.com"));
    Store(answer);
    EXPECT_TRUE(QFile::exists(own));
}

TEST_F(VCardCache, AnEmptyOwnCardIsOfferedForFillingOncePerRun)
{
    // The question is answered after the stanza's handling, never inside.
    std::vector<std::function<void(bool)>> asked;
    QStringList shown;
    bool windowOpen = false;
    cache.OwnCardWindowOpen = [&] { return windowOpen; };
    cache.AskFillOwnCard = [&](std::function<void(bool)> answer) { asked.push_back(std::move(answer)); };
    cache.ShowOwnCard = [&](const QString& jid) { shown << jid; };
    struct Step
    {
        const char* name;
        const char* stanza;
        bool windowOpen;
        int asked;  // questions so far
    } const steps[] = {
        {"a contact's empty card", "<iq type='result' from='romeo@example.org'><vCard xmlns='vcard-temp'/></iq>", false, 0},
        {"a filled own card", "<iq type='result' from='me@example.com'><vCard xmlns='vcard-temp'><FN>me</FN></vCard></iq>", false, 0},
        {"empty, but the window is open", "<iq type='result' from='me@example.com'><vCard xmlns='vcard-temp'/></iq>", true, 0},
        {"empty own card", "<iq type='result' from='Me@Example.com/home'><vCard xmlns='vcard-temp'/></iq>", false, 1},
        {"no card at all, asked already", "<iq type='result' from='me@example.com'/>", false, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        windowOpen = s.windowOpen;
        Store(QString::fromUtf8(s.stanza));
        EXPECT_EQ(int(asked.size()), s.asked);
        EXPECT_TRUE(shown.isEmpty()) << "nothing opens before the answer";
    }
    EXPECT_FALSE(cache.OfferVCard);
    ASSERT_EQ(asked.size(), 1u);
    asked[0](true);
    EXPECT_EQ(shown, QStringList({"me@example.com"}));

    // Answered No: nothing opens, and the offer is gone as well.
    cache.OfferVCard = true;
    Store(QStringLiteral("<iq type='result' from='me@example.com'/>"));
    ASSERT_EQ(asked.size(), 2u);
    asked[1](false);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(cache.OfferVCard);
}

// A folder that has been still for a while is looked up from its list of
// files: a JID without a card costs no look-up on disk, what the cache
// writes or removes counts at once, a file another program puts there
// within a while. A folder that changed just now is looked up on disk.
TEST_F(VCardCache, AStillFolderIsLookedUpFromItsList)
{
    const QString folder = HomeDir + QStringLiteral("/vCards");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto age = [&folder] {
        // An hour ago, as a folder untouched since the last run.
        struct timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(utimes(QFile::encodeName(folder).constData(), times), 0);
    };
    const auto hand = [&folder](const QString& name) {
        QFile f(folder + u'/' + name + QStringLiteral(".xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<vCard xmlns='vcard-temp'><FN>h</FN></vCard>");
    };
    TVCardCache::ForgetFolderList();

    // Just changed: on disk, a file put there by hand is found at once.
    EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("fresh@example.org")).isEmpty());
    hand(QStringLiteral("fresh@example.org"));
    EXPECT_FALSE(TVCardCache::FindCacheFile(QStringLiteral("fresh@example.org")).isEmpty());

    age();
    const quint64 calls = TVCardCache::FileSystemLookups();
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("s%1@strangers.example.org/r").arg(i)).isEmpty()) << i;
    EXPECT_LE(TVCardCache::FileSystemLookups() - calls, 4u) << "the folder read once, no file looked up";
    EXPECT_FALSE(TVCardCache::FindCacheFile(QStringLiteral("Fresh@Example.org")).isEmpty());

    // The cache's own writes and removals count at once.
    const QString card = QStringLiteral("<iq type='result' from='%1'><vCard xmlns='vcard-temp'>%2</vCard></iq>");
    Store(card.arg(QStringLiteral("new@example.org"), QStringLiteral("<FN>n</FN>")));
    EXPECT_EQ(TVCardCache::FindCacheFile(QStringLiteral("new@example.org/x")), TVCardCache::VCardCacheFile(QStringLiteral("new@example.org")));
    Store(card.arg(QStringLiteral("fresh@example.org"), QString()));
    EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("fresh@example.org")).isEmpty());
    Store(card.arg(QStringLiteral("new@example.org"), QString()));
    EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("new@example.org")).isEmpty());

    // Another program's file, also one named by the JID as it stands.
    age();
    EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("Other@Example.org")).isEmpty());
    hand(QStringLiteral("Other@Example.org"));
    age();
    EXPECT_TRUE(zirk::test::WaitUntil([] { return !TVCardCache::FindCacheFile(QStringLiteral("Other@Example.org")).isEmpty(); }, 20000));
    // And one that goes.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Other@Example.org.xml")));
    age();
    EXPECT_TRUE(zirk::test::WaitUntil([] { return TVCardCache::FindCacheFile(QStringLiteral("Other@Example.org")).isEmpty(); }, 20000));

    // Another home folder has its own list.
    const QString home = HomeDir;
    QTemporaryDir other;
    HomeDir = other.path();
    ASSERT_TRUE(QDir().mkpath(HomeDir + QStringLiteral("/vCards")));
    EXPECT_TRUE(TVCardCache::FindCacheFile(QStringLiteral("fresh@example.org")).isEmpty());
    HomeDir = home;
}

}  // namespace

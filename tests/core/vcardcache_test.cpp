// The vCard cache: files written from results, asked for when missing,
// rooms left out, names kept inside the folder.
#include "core/vcardcache.h"

#include "core/jidfiles.h"
#include "core/zirkoptions.h"
#include "modelsupport.h"

#include <QDir>
#include <QFileInfo>

namespace {

class VCardCache : public ::testing::Test
{
protected:
    VCardCache()
    {
        cache.IsRoom = [this](const QString& jid) { return rooms.contains(jid); };
        cache.IsRoomOccupant = [this](const QString& jid) { return jid.startsWith(QStringLiteral("room@")) && jid.contains(u'/'); };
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
    // A result without "from" is the own card.
    Store(QStringLiteral("<iq type='result'><vCard xmlns='vcard-temp'><FN>me</FN></vCard></iq>"));
    EXPECT_TRUE(QFile::exists(TVCardCache::VCardCacheFile(QStringLiteral("me@example.com"))));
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

}  // namespace

/*
 * Asks the contact model what a JID is, which picture and name it gets and which unread queue
 * belongs to it, and compares the answers with fixed numbers and texts. The fixture lays a small
 * roster and a few presences on top of ContactWorld; a test adds a room, notifiers, an icon pack
 * or vCards through the helpers before it puts its questions to Model. A second fixture adds an
 * avatar store on the same roster. The last two tests need no such world: they drive
 * TContactRowIndex directly with rows of their own.
 */
#include "mainwindow/contactlist.h"

#include "contactworld.h"
#include "core/jid.h"
#include "core/settings.h"
#include "core/ziavatars.h"
#include "core/ziobject.h"
#include "core/vcardcache.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "gui/avatarpictures.h"
#include "gui/resmodule.h"
#include "gui/xform.h"
#include "support/ziparchive.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>

#include <array>
#include <utility>
#include <vector>

namespace {

// Googletest makes a new object of this class for each test, so what a helper adds is there only
// for the test that called it. The expected values in the tests rest on the roster and presences
// of SetUp; a contact or resource changed there shifts them in several tests at once.
class ContactKindsTest : public ContactWorld
{
public:
    void SetUp() override
    {
        ContactWorld::SetUp();
        // The entries differ on purpose: carol and the two gateway entries after the room show
        // what happens with and without a roster name, and 555 never gets a presence here, so it
        // stands for an offline gateway contact.
        SetRoster("<item jid='alice@example.org' name='Alice'/>"
                  "<item jid='bob@example.org' name='Bob'/>"
                  "<item jid='carol@example.org'/>"
                  "<item jid='lobby@rooms.example.org' type='conference'/>"
                  "<item jid='alice%home.net@icq.example.org'/>"
                  "<item jid='555@sms.example.org' name='Phone'/>");
        Presence("<presence from='alice@example.org/pc'/>");
        Presence("<presence from='bob@example.org/home'><show>away</show></presence>");
        Presence("<presence from='bob@example.org/work'><show>dnd</show></presence>");
        Presence("<presence from='carol@example.org' type='error'/>");
    }

    // A room window for lobby@rooms.example.org whose occupant "anna" has
    // picture 3.
    void OpenRoom()
    {
        m_room = new TJidForm;
        m_room->SetJid(QStringLiteral("lobby@rooms.example.org"));
        Room = m_room;
        OccupantPictures = {{QStringLiteral("anna"), 3}};
    }

    // Replaces the list with count notifiers, numbered from 0, with pictures from 130. After
    // Notifiers(2) the JID "#1#" means "Notifier 1" with picture 131, and "#7#" has no entry.
    void Notifiers(int count)
    {
        // This method hides the list of the same name in the base class, so the list can be
        // reached only with the class name in front.
        ContactWorld::Notifiers.clear();
        for (int i = 0; i < count; ++i)
            ContactWorld::Notifiers.append({QStringLiteral("Notifier %1").arg(i), 130 + i});
    }

    // An icon pack file in the temporary folder, loaded as the only pack
    // with its pictures from 160.
    void LoadPack(const QByteArray& icondef)
    {
        // The pack's strip holds six pictures, one for each status number 0 to 5. An ASSERT that
        // fails in this helper leaves only the helper; the calling test goes on and fails later on
        // its numbers.
        const QString folder = m_root + QStringLiteral("/icons");
        QDir().mkpath(folder);
        ASSERT_TRUE(WriteZipFixture(folder + QStringLiteral("/gate.zip"),
                                    {{"icondef", "[icondef]\r\nfile=s.bmp\r\n" + icondef},
                                     {"s.bmp", EncodeImage(StatusStrip(std::vector<QColor>(6, Qt::blue)), "BMP")}}));
        LoadIconPacksFrom(folder);
        ASSERT_EQ(IconPacks.size(), 1u);
        // Setting the first picture by hand keeps the expected numbers independent of how many
        // pictures were loaded before: status 2 of the pack is 160 + 2 = 162, status 5 is 165.
        IconPacks[0]->FirstImage = 160;
    }

    // As the vCard cache stores a card: the file, and the model told
    // (unless told is false).
    void WriteVCard(const QString& name, const QByteArray& content, bool told = true)
    {
        // The name goes into the path as it is given, with its case. The file is closed when f
        // leaves scope, so a test can count on the complete card only after the helper has
        // returned.
        QFile f(HomeDir + QStringLiteral("/vCards/") + name + QStringLiteral(".xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><vCard xmlns=\"vcard-temp\">" + content +
                "</vCard>");
        if (told)
            Model.ForgetVCardNick(name);
    }

    TJidForm* m_room = nullptr;
};

TEST_F(ContactKindsTest, KindOfEveryJid)
{
    OpenRoom();
    Notifiers(4);
    Waiting.append(QStringLiteral("eve@example.org=hi"));
    struct Case {
        const char* jid;
        int kind;
    } const cases[] = {
        {"", KindGroup},
        {"#3#", KindNotifier},
        {"#x#", KindNotifier},
        {"me@example.org", KindOwnAccount},
        {"ME@example.org/other", KindOwnAccount},
        {"lobby@rooms.example.org/anna", KindNone},
        {"Eve@example.org/pc", KindNone},
        {"lobby@rooms.example.org", KindService},
        {"nobody@example.org", KindNone},
        {"carol@example.org", KindNone},
        {"alice@example.org", KindOneResource},
        {"alice@example.org/pc", KindOneResource},
        {"bob@example.org", KindBareJid},
        {"bob@example.org/home", KindFullJid},
        {"bob@example.org/gone", KindFullJid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model.ContactKind(QString::fromUtf8(c.jid)), c.kind) << c.jid;
}

TEST_F(ContactKindsTest, ResolveJidExpandsOnlyASingleResource)
{
    OpenRoom();
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("alice@example.org")), u"alice@example.org/pc");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("ALICE@example.org")), u"alice@example.org/pc");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("bob@example.org")), u"bob@example.org");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("bob@example.org/home")), u"bob@example.org/home");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("nobody@example.org")), u"nobody@example.org");
    // The room itself stays as it is, even with a presence of one resource.
    Presence("<presence from='lobby@rooms.example.org/anna'/>");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("lobby@rooms.example.org")), u"lobby@rooms.example.org");
    EXPECT_TRUE(Model.IsRoom(QStringLiteral("Lobby@rooms.example.org")));
    EXPECT_FALSE(Model.IsRoomOccupant(QStringLiteral("lobby@rooms.example.org")));
    EXPECT_TRUE(Model.IsRoomOccupant(QStringLiteral("lobby@rooms.example.org/x")));
    EXPECT_FALSE(Model.IsRoom(QStringLiteral("lobby@rooms.example.org/x")));
    // A service with an empty resource name resolves to its bare JID.
    Presence("<presence from='icq.example.org'/>");
    EXPECT_EQ(Model.ResolveJid(QStringLiteral("icq.example.org")), u"icq.example.org");
}

TEST_F(ContactKindsTest, UnreadQueueByBareJid)
{
    AddUnread(QStringLiteral("Bob@Example.org/home"));
    AddUnread(QStringLiteral("carol@example.org"));
    // The map is keyed by the JID as it was added, so at() needs exactly that spelling and throws
    // on another one. UnreadQueue has to find the same queue from any resource and any case of the
    // bare JID.
    TZIMessages* bob = Unread.at(QStringLiteral("Bob@Example.org/home")).get();
    EXPECT_EQ(Model.UnreadQueue(QStringLiteral("bob@example.org")), bob);
    EXPECT_EQ(Model.UnreadQueue(QStringLiteral("BOB@example.org/work")), bob);
    EXPECT_EQ(Model.UnreadQueue(QStringLiteral("carol@example.org/x")),
              Unread.at(QStringLiteral("carol@example.org")).get());
    EXPECT_EQ(Model.UnreadQueue(QStringLiteral("alice@example.org")), nullptr);
}

TEST_F(ContactKindsTest, JidPictures)
{
    OpenRoom();
    Notifiers(2);
    struct Case {
        const char* jid;
        int picture;
    } const cases[] = {
        {"#1#", 131},
        {"#7#", 22},
        {"#a#", 22},
        {"lobby@rooms.example.org/anna", 3},
        {"lobby@rooms.example.org/bert", 86},
        {"alice@example.org", 0},
        {"alice@example.org/other", 0},
        {"nobody@example.org", 5},
        {"carol@example.org", 108},
        {"carol@example.org/x", 108},
        {"bob@example.org", 38},
        {"bob@example.org/work", 4},
        {"bob@example.org/gone", 86},
        {"555@sms.example.org", 155},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model.JidImageIndex(QString::fromUtf8(c.jid)), c.picture) << c.jid;
}

TEST_F(ContactKindsTest, StatusPictureRules)
{
    OpenRoom();
    // The second argument is the plain status picture to start from; the result is that number or
    // its replacement.
    const auto pic = [this](const char* jid, int picture) {
        return Model.StatusImageIndex(QString::fromUtf8(jid), picture, nullptr);
    };
    // Room occupants keep what they were given; blocked contacts show 51.
    Blocked << QStringLiteral("alice@example.org");
    EXPECT_EQ(pic("lobby@rooms.example.org/anna", 77), 77);
    EXPECT_EQ(pic("alice@example.org/pc", 0), 51);
    EXPECT_EQ(pic("Alice@example.org", 5), 51);
    // Without this the later check on alice would give 51 instead of 3.
    Blocked.clear();

    // Gateway pictures with "roster/imsicons" on, plain ones without.
    Model.SetServiceStatusIcons(true);
    // The host decides by its beginning, so smsgate counts as sms. Picture 5 has a gateway picture
    // of its own and other statuses share one: sms gives 155 for 5 and 48 for 2, pager 156 and 49.
    // The server itself and the room get 106 and 38 whether the setting is on or off.
    EXPECT_EQ(pic("555@sms.example.org", 5), 155);
    EXPECT_EQ(pic("555@sms.example.org", 2), 48);
    EXPECT_EQ(pic("1@smsgate.example.org", 5), 155);
    EXPECT_EQ(pic("1@pager.example.org", 5), 156);
    EXPECT_EQ(pic("1@pager.example.org", 0), 49);
    EXPECT_EQ(pic("example.org", 5), 106);
    EXPECT_EQ(pic("lobby@rooms.example.org", 5), 38);
    EXPECT_EQ(pic("alice@example.org", 3), 3);
    Model.SetServiceStatusIcons(false);
    EXPECT_EQ(pic("555@sms.example.org", 5), 5);
    EXPECT_EQ(pic("555@sms.example.org", 2), 2);
    EXPECT_EQ(pic("EXAMPLE.ORG", 5), 106);
    EXPECT_EQ(pic("lobby@rooms.example.org", 5), 38);
}

// The host is compared in lower case: ASCII in any case matches, other
// letters only as their lower case does (a long s is no s, a dotted
// capital I no i).
TEST_F(ContactKindsTest, GatewayPrefixesIgnoreCaseAsLowerCaseDoes)
{
    // The prefix is in capitals here and the hosts below are in mixed case, so both sides have to
    // be brought to lower case before they can match.
    LoadPack("prefix=ICQ\r\ntype=x-icq\r\n");
    Model.SetServiceStatusIcons(true);
    struct Case
    {
        const char* jid;
        int picture;
        int expected;
    };
    const Case cases[] = {
        {"1@SMS.example.org", 5, 155},
        {"1@SmsGate.example.org", 2, 48},
        {"1@PAGER.example.org", 0, 49},
        {"1@Icq.example.org", 2, 162},
        {"1@sms\xC3\xA9.example.org", 5, 155},
        {"1@\xC3\x89sms.example.org", 5, 5},
        {"1@\xC5\xBFms.example.org", 5, 5},
        {"1@pag\xC3\xA9r.example.org", 0, 0},
        {"1@\xC4\xB0" "cq.example.org", 2, 2},
        {"1@ICQ.\xC3\xA9.org", 2, 162},
        {"1@ic.example.org", 2, 2},
        {"1@sm", 5, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model.StatusImageIndex(QString::fromUtf8(c.jid), c.picture, nullptr), c.expected) << c.jid;
    // A build keeps the last host's answer: hosts that differ only in case
    // or in one letter, one after another, and the server among them.
    Model.KeepHostPictures(true);
    // The server is asked after every case, so an answer kept for too long shows up at once: the
    // gateway's picture instead of 106, or in the next round 106 instead of the gateway's.
    for (const Case& c : cases) {
        EXPECT_EQ(Model.StatusImageIndex(QString::fromUtf8(c.jid), c.picture, nullptr), c.expected) << c.jid;
        EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("example.org"), 5, nullptr), 106) << c.jid;
    }
    Model.KeepHostPictures(false);
}

TEST_F(ContactKindsTest, IconPackPictures)
{
    LoadPack("prefix=ICQ\r\ntype=x-icq\r\n");
    Model.SetServiceStatusIcons(true);
    // The pack starts at 160, so picture 2 becomes 162. icqgate begins with the prefix icq and
    // gets 160 + 5 = 165.
    EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("1@icq.example.org"), 2, nullptr), 162);
    EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("1@icqgate.example.org"), 5, nullptr), 165);
    Model.SetServiceStatusIcons(false);
    EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("1@icq.example.org"), 2, nullptr), 2);

    // A contact's own pack applies also without gateway pictures.
    TZIRosterItem* bob = Roster.Find(QStringLiteral("bob@example.org"));
    // The file name of the pack is compared with its case: gate.zip gives 162, Gate.zip matches no
    // pack and leaves picture 2 as it was.
    bob->SetIcon(QStringLiteral("gate.zip"));
    EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("bob@example.org/home"), 2, nullptr), 162);
    bob->SetIcon(QStringLiteral("Gate.zip"));
    EXPECT_EQ(Model.StatusImageIndex(QStringLiteral("bob@example.org/home"), 2, nullptr), 2);

    // A service without a status gets the first picture of the pack, found by the prefix of its
    // host or by its type; the type matches in any case.
    EXPECT_EQ(Model.ServiceImageIndex(QStringLiteral("icq.example.org")), 160);
    EXPECT_EQ(Model.ServiceTypeImageIndex(QStringLiteral("X-ICQ")), 160);
}

TEST_F(ContactKindsTest, ServicePictures)
{
    // No pack is loaded, so icq gets 83, the picture of hosts without one of their own. The name
    // counts only from the start of the host: ile gives 130, mile 83.
    struct Case {
        const char* jid;
        int picture;
    } const cases[] = {
        {"icq.example.org", 83}, {"irc.example.org", 70},     {"ile.example.org", 130},
        {"mile.example.org", 83}, {"IRC.example.org", 70},    {"conference.example.org", 38},
        {"jud.example.org", 47},  {"bytestreams.x.org", 154}, {"smtp", 83},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model.ServiceImageIndex(QString::fromUtf8(c.jid)), c.picture) << c.jid;

    // Types are compared whole though in any case, unlike hosts: "conferences" is not taken for a
    // conference and falls back to 83.
    EXPECT_EQ(Model.ServiceTypeImageIndex(QStringLiteral("Conference")), 38);
    EXPECT_EQ(Model.ServiceTypeImageIndex(QStringLiteral("conferences")), 83);
    EXPECT_EQ(Model.ServiceTypeImageIndex(QStringLiteral("notes")), 107);

    // A known type goes before the host: with type sms the irc host shows 48. An unknown type says
    // nothing, so the host decides and gives 70.
    TZIObject irc(nullptr);
    irc.Jid = QStringLiteral("irc.example.org");
    irc.Type = QStringLiteral("x-unknown");
    EXPECT_EQ(Model.DiscoImageIndex(&irc), 70);
    irc.Type = QStringLiteral("sms");
    EXPECT_EQ(Model.DiscoImageIndex(&irc), 48);
}

TEST_F(ContactKindsTest, VCardNickIsReadOnceUntilTheCardChanges)
{
    WriteVCard(QStringLiteral("carol@example.org"), "<FN>Carol C</FN>");
    // Taken after the card is written and before the first question, so that the difference counts
    // only the lookups of the questions: one for the two calls together.
    const quint64 lookups = TVCardCache::FileLookups();
    EXPECT_TRUE(Model.VCardNick(QStringLiteral("carol@example.org/x")).isEmpty());
    // A card without a nickname is remembered too: no file is looked up
    // again until the cache stores a new card of the JID.
    WriteVCard(QStringLiteral("carol@example.org"), "<NICKNAME>Caz</NICKNAME>", false);
    EXPECT_TRUE(Model.VCardNick(QStringLiteral("carol@example.org")).isEmpty());
    EXPECT_EQ(TVCardCache::FileLookups(), lookups + 1);
    // Forgetting works for the bare JID, so the resource /y does not matter. The next question
    // reads the file again and finds the second card.
    Model.ForgetVCardNick(QStringLiteral("carol@example.org/y"));
    EXPECT_EQ(Model.VCardNick(QStringLiteral("Carol@example.org")), u"Caz");
    EXPECT_EQ(Model.VCardNicks(), QStringList({"carol@example.org=Caz"}));
    // Once found it comes from the list.
    WriteVCard(QStringLiteral("carol@example.org"), "<NICKNAME>Other</NICKNAME>", false);
    EXPECT_EQ(Model.VCardNick(QStringLiteral("carol@example.org")), u"Caz");
    // The file of a JID as it stands is found too.
    WriteVCard(QStringLiteral("Dan@Example.org"), "<NICKNAME>Danny</NICKNAME>");
    EXPECT_EQ(Model.VCardNick(QStringLiteral("Dan@Example.org")), u"Danny");
    EXPECT_TRUE(Model.VCardNick(QStringLiteral("../../x")).isEmpty());
}

TEST_F(ContactKindsTest, VCardNickReadsWhatTheCacheWrote)
{
    // The cache names files so that any JID makes a safe name; the readers
    // look where the cache wrote, also where that differs from the JID.
    for (const char* jid : {"Eve@Example.org", ".hidden@example.org", "back\\\\slash@example.org"}) {
        // The nickname contains the JID itself, so reading another JID's file would show in the
        // answer. The third JID holds two backslashes in a row once the literal is read.
        const QString text = QString::fromUtf8(jid);
        const std::unique_ptr<TXMLTag> card = ParseXmlString(
            QByteArrayLiteral("<vCard xmlns='vcard-temp'><NICKNAME>N-") + QByteArray(jid) + "</NICKNAME></vCard>");
        ASSERT_TRUE(card);
        TVCardCache::WriteCacheFile(text, *card);
        EXPECT_EQ(Model.VCardNick(text), QStringLiteral("N-") + text) << jid;
    }
}

TEST_F(ContactKindsTest, DisplayNames)
{
    OpenRoom();
    Notifiers(2);
    // Bob has a roster name as well as a card and carol only a card; that shows the roster name
    // goes first until SetForceVCardNicks turns the order round.
    WriteVCard(QStringLiteral("bob@example.org"), "<NICKNAME>Robert</NICKNAME>");
    WriteVCard(QStringLiteral("carol@example.org"), "<NICKNAME>Caz</NICKNAME>");
    ServerNameText = QStringLiteral("Example server");
    // The resource is added only where it tells something: "Bob (home)" because bob has two, plain
    // "Alice" because she has one. Without roster name or card the part before the @ is used, cut
    // at a percent sign, so alice%home.net becomes "alice". A JID with no @ stays whole unless it
    // is the server, which has a name of its own.
    struct Case {
        const char* jid;
        bool withResource;
        const char* name;
    } const cases[] = {
        {"bob@example.org", false, "Bob"},
        {"bob@example.org/home", true, "Bob (home)"},
        {"bob@example.org/home", false, "Bob"},
        {"alice@example.org/pc", true, "Alice"},
        {"carol@example.org", false, "Caz"},
        {"alice%home.net@icq.example.org", false, "alice"},
        {"stranger@else.org/r", true, "stranger"},
        {"lobby@rooms.example.org/anna", false, "anna"},
        {"lobby@rooms.example.org/anna", true, "lobby@rooms.example.org/anna"},
        {"#1#", false, "Notifier 1"},
        {"#7#", false, "#7#"},
        {"example.org", false, "Example server"},
        {"icq.example.org", false, "icq.example.org"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Model.DisplayName(QString::fromUtf8(c.jid), c.withResource), QString::fromUtf8(c.name)) << c.jid;

    Model.SetForceVCardNicks(true);
    EXPECT_EQ(Model.DisplayName(QStringLiteral("bob@example.org"), false), u"Robert");
    // Alice has no card, so her roster name is used even with vCard names forced.
    EXPECT_EQ(Model.DisplayName(QStringLiteral("alice@example.org"), false), u"Alice");
}

// Adds an avatar store on a folder below HomeDir. The fixture owns the store and Avatars only
// points to it, so a test must not replace m_store without setting Avatars again.
class AvatarTest : public ContactKindsTest
{
public:
    void SetUp() override
    {
        ContactKindsTest::SetUp();
        m_store = std::make_unique<TZIAvatars>(nullptr, HomeDir + QStringLiteral("/Avatars"),
                                               &AvatarPictures());
        Avatars = m_store.get();
    }

    // Stores a 4 by 4 PNG in the avatar folder; returns its hash.
    QString StorePicture(QRgb colour)
    {
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(colour);
        // The white pixel gives the grey version a second colour to check.
        img.setPixel(0, 0, qRgb(255, 255, 255));
        const QByteArray png = EncodeImage(img, "PNG");
        const QString hash = AvatarFileHash(png);
        QFile f(HomeDir + QStringLiteral("/Avatars/") + hash + QStringLiteral(".png"));
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
        // The bytes must be in the file before ScanFolder looks for it.
        f.close();
        m_store->ScanFolder();
        return hash;
    }

    std::unique_ptr<TZIAvatars> m_store;
};

TEST_F(AvatarTest, OnlineContactsShowTheirPictureOfflineOnesAGreyOne)
{
    const QString hash = StorePicture(qRgb(200, 40, 40));
    Presence("<presence from='alice@example.org/pc'><x xmlns='jabber:x:avatar'><hash>" + hash.toLatin1() +
             "</hash></x></presence>");
    QImage avatar = Model.AvatarBitmap(QStringLiteral("alice@example.org/pc"));
    ASSERT_FALSE(avatar.isNull());
    // The colour 200, 40, 40 is C8, 28, 28 in hex, so an online contact's picture keeps its
    // colours.
    EXPECT_EQ(avatar.pixel(2, 2) & 0xFFFFFF, 0xC82828u);
    EXPECT_TRUE(Model.HasKnownAvatar(QStringLiteral("alice@example.org")));

    // Offline: the last hash, in grey; white stays white.
    Presence("<presence from='alice@example.org/pc' type='unavailable'/>");
    EXPECT_FALSE(Model.HasKnownAvatar(QStringLiteral("alice@example.org")));
    avatar = Model.AvatarBitmap(QStringLiteral("alice@example.org"));
    ASSERT_FALSE(avatar.isNull());
    // 5D is 93, the mean of the three parts: (200 + 40 + 40) / 3 = 93, rounded down. White gives
    // 255 again and so stays white.
    EXPECT_EQ(avatar.pixel(2, 2) & 0xFFFFFF, 0x5D5D5Du);
    EXPECT_EQ(avatar.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);

    // The picture gone from the store: the entry goes with it.
    ASSERT_TRUE(QFile::remove(HomeDir + QStringLiteral("/Avatars/") + hash + QStringLiteral(".png")));
    m_store->ScanFolder();
    EXPECT_TRUE(Model.AvatarBitmap(QStringLiteral("alice@example.org")).isNull());
    EXPECT_TRUE(Model.OfflineAvatars().isEmpty());
}

TEST_F(AvatarTest, NoAvatarsForRoomsOrWithAvatarsOff)
{
    OpenRoom();
    const QString hash = StorePicture(qRgb(0, 0, 200));
    // An entry is the bare JID, "=" and the hash. Both entries name the same stored picture, so
    // bob's result proves that it can be loaded and that the room gets none because it is a room.
    Model.OfflineAvatars().append(QStringLiteral("lobby@rooms.example.org=") + hash);
    Model.OfflineAvatars().append(QStringLiteral("bob@example.org=") + hash);
    EXPECT_TRUE(Model.AvatarBitmap(QStringLiteral("lobby@rooms.example.org")).isNull());
    EXPECT_TRUE(Model.AvatarBitmap(QStringLiteral("lobby@rooms.example.org/anna")).isNull());
    EXPECT_FALSE(Model.AvatarBitmap(QStringLiteral("bob@example.org")).isNull());
    SetOption("misc/avatarsupport", QStringLiteral("0"));
    EXPECT_TRUE(Model.AvatarBitmap(QStringLiteral("bob@example.org")).isNull());
    EXPECT_TRUE(Model.AvatarBitmap(QString()).isNull());
}

TEST_F(AvatarTest, OwnAvatarFromThePreferencesWhileOnline)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixel(3, 3, qRgb(0, 0, 255));
    // The preferences hold the picture as base64 text of the PNG file, with its type in a second
    // value.
    ZIRKOptions->Preferences->WriteValue("avatar/image", 0, QString::fromLatin1(EncodeImage(img, "PNG").toBase64()));
    ZIRKOptions->Preferences->WriteValue("avatar/mimetype", 0, QStringLiteral("image/png"));
    Online = false;
    EXPECT_TRUE(Model.AvatarBitmap(QStringLiteral("me@example.org/home")).isNull());
    Online = true;
    const QImage own = Model.AvatarBitmap(QStringLiteral("me@example.org/home"));
    ASSERT_EQ(own.size(), QSize(8, 8));
    // The white corner comes out transparent while the blue pixel keeps its colour.
    EXPECT_EQ(qAlpha(own.pixel(0, 0)), 0);
    EXPECT_EQ(own.pixel(3, 3) & 0xFFFFFF, 0x0000FFu);

    // ShowAvatar sizes and shows the panel only with a picture.
    QWidget panel;
    // The label is a child of the panel and must be declared after it: it is then destroyed first
    // and leaves the panel, which would otherwise delete an object on the stack.
    QLabel image(&panel);
    List.ShowAvatar(QStringLiteral("me@example.org"), &panel, &image);
    // The picture is 8 wide, so the panel has 4 pixels more than the picture.
    EXPECT_EQ(panel.width(), 12);
    EXPECT_FALSE(panel.isHidden());
    // A contact without a picture must also clear the label, or the previous contact's picture
    // would stay in it.
    List.ShowAvatar(QStringLiteral("nobody@example.org"), &panel, &image);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_TRUE(image.pixmap().isNull());
}

}  // namespace

namespace {

// Adds nothing to TContactRow. The tests below compare only the addresses of rows, never their
// contents.
struct TIndexRow : TContactRow
{
};

// Copies the entries in the order of ForEach, so that a single comparison checks keys, rows and
// order.
std::vector<std::pair<QString, const TContactRow*>> Walk(const TContactRowIndex& index)
{
    std::vector<std::pair<QString, const TContactRow*>> entries;
    index.ForEach([&entries](const QString& key, const TContactRow* row) { entries.emplace_back(key, row); });
    return entries;
}

}  // namespace

// Rows come in key order as a build adds them, and out of it: lookups, the
// order of a walk and the rows of a bare JID's resources do not depend on
// how a key came in, went and came back.
TEST(ContactRowIndex, LookupsAndOrderWhateverTheOrderOfArrival)
{
    // The index holds plain pointers, so the rows are declared first and outlive it.
    std::array<TIndexRow, 8> r;
    TContactRowIndex index;
    // The first four keys come in order; b@x/phone and a@x/r come after greater keys and have to
    // be sorted in.
    index.insert(QStringLiteral("a@x"), &r[0]);
    index.insert(QStringLiteral("b@x"), &r[1]);
    index.insert(QStringLiteral("b@x/pc"), &r[2]);
    index.insert(QStringLiteral("c@x"), &r[3]);
    index.insert(QStringLiteral("b@x/phone"), &r[4]);
    index.insert(QStringLiteral("a@x/r"), &r[5]);
    using E = std::vector<std::pair<QString, const TContactRow*>>;
    // The expected list stands in parentheses because the commas within braces would otherwise
    // split the macro's arguments.
    EXPECT_EQ(Walk(index), (E{{"a@x", &r[0]}, {"a@x/r", &r[5]}, {"b@x", &r[1]}, {"b@x/pc", &r[2]},
                              {"b@x/phone", &r[4]}, {"c@x", &r[3]}}));
    // The number limits how many rows are returned, in key order. The row of the bare JID itself
    // is not among them, so c@x, which has no resources, gives an empty list.
    EXPECT_EQ(index.FullRows(QStringLiteral("b@x"), 2), (QList<TContactRow*>{&r[2], &r[4]}));
    EXPECT_EQ(index.FullRows(QStringLiteral("b@x"), 1), (QList<TContactRow*>{&r[2]}));
    EXPECT_EQ(index.FullRows(QStringLiteral("a@x"), 2), (QList<TContactRow*>{&r[5]}));
    EXPECT_TRUE(index.FullRows(QStringLiteral("c@x"), 2).isEmpty());

    // Another row's key stays; the row's own goes, and comes back with another.
    index.forget(QStringLiteral("b@x/pc"), &r[6]);
    index.forget(QStringLiteral("a@x/r"), &r[6]);
    EXPECT_EQ(index.size(), 6);
    index.forget(QStringLiteral("b@x/pc"), &r[2]);
    index.forget(QStringLiteral("a@x/r"), &r[5]);
    EXPECT_EQ(index.size(), 4);
    EXPECT_EQ(index.value(QStringLiteral("b@x/pc")), nullptr);
    EXPECT_EQ(index.value(QStringLiteral("a@x/r")), nullptr);
    EXPECT_EQ(index.FullRows(QStringLiteral("b@x"), 2), (QList<TContactRow*>{&r[4]}));
    index.insert(QStringLiteral("b@x/pc"), &r[6]);
    // a@x is still there, so its row is replaced and no entry added. With b@x/pc back and d@x new
    // the size is 4 + 2 = 6.
    index.insert(QStringLiteral("a@x"), &r[7]);
    index.insert(QStringLiteral("d@x"), &r[5]);
    EXPECT_EQ(Walk(index), (E{{"a@x", &r[7]}, {"b@x", &r[1]}, {"b@x/pc", &r[6]}, {"b@x/phone", &r[4]},
                              {"c@x", &r[3]}, {"d@x", &r[5]}}));
    EXPECT_EQ(index.size(), 6);
    for (const auto& [key, row] : Walk(index))
        EXPECT_EQ(index.value(key), row) << key.toStdString();
}

// Once most keys of a build are gone the rest are kept together again; a
// key that came out of order above them is still one entry.
TEST(ContactRowIndex, GoneKeysAreTidiedAway)
{
    std::vector<TIndexRow> r(201);
    TContactRowIndex index;
    // Three digits with leading zeros make the order of the texts that of the numbers: k009 comes
    // before k010.
    const auto key = [](int i) { return QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < 200; ++i)
        index.insert(key(i), &r[size_t(i)]);
    // Sorts between k150 and k151 but comes after k199, so it is out of order.
    index.insert(QStringLiteral("k150x"), &r[200]);
    // 110 of the 201 keys go, from the highest down, which leaves k000 to k089 and k150x: 91
    // entries.
    for (int i = 199; i >= 90; --i)
        index.forget(key(i), &r[size_t(i)]);
    EXPECT_EQ(index.size(), 91);
    // Only the row changes, from r[200] to r[0]. A second entry for the key would make the size
    // 92.
    index.insert(QStringLiteral("k150x"), &r[0]);
    EXPECT_EQ(index.size(), 91);
    // A forgotten key comes back between those that stayed: k089 is at place 89, k120 at 90 and
    // k150x at 91.
    index.insert(key(120), &r[120]);
    const auto entries = Walk(index);
    ASSERT_EQ(entries.size(), 92u);
    EXPECT_EQ(entries[89].first, key(89));
    EXPECT_EQ(entries[90], (std::pair<QString, const TContactRow*>(key(120), &r[120])));
    EXPECT_EQ(entries[91], (std::pair<QString, const TContactRow*>(QStringLiteral("k150x"), &r[0])));
    for (int i = 0; i < 90; ++i)
        EXPECT_EQ(index.value(key(i)), &r[size_t(i)]);
    // k150 stays gone although k150x, which begins with it, is still there.
    EXPECT_EQ(index.value(key(150)), nullptr);
}

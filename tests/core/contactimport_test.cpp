// Import files and the stanzas that add the imported contacts.
#include "core/contactimport.h"

#include "core/xmltag.h"
#include "modelsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// The source folder is compiled in, so the fixtures are found from any working directory.
QString Fixture(const char* name)
{
    return QStringLiteral(ZIRK_SOURCE_DIR "/tests/core/fixtures/") + QLatin1String(name);
}

QByteArray FixtureBytes(const char* name)
{
    QFile f(Fixture(name));
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. A
    // file that doesn't open gives empty bytes, and the size checks of the caller then fail.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

TEST(ContactImportFiles, IcqAndClbFixturesGiveTheSameContacts)
{
    // The ICQ file holds a system number, a repeated contact and a record
    // in its last 1024 bytes; the CLB file lists the same three contacts.
    const QList<TIcqContact> icq = ScanIcqData(FixtureBytes("contacts.dat"));
    QList<TClbRow> clb;
    ASSERT_EQ(ReadClbFile(Fixture("contacts.clb"), clb), TImportFileResult::Ok);
    // These two sizes must be fatal checks: the loop below indexes both lists up to 2.
    ASSERT_EQ(icq.size(), 3);
    ASSERT_EQ(clb.size(), 3);
    // The last letter lies outside ASCII, so both readers must also decode the 8-bit text to the
    // same character.
    const QString mercutio = QStringLiteral("Mercutio") + QChar(0xe9);
    const QStringList nicks{QStringLiteral("Romeo"), QStringLiteral("Juliet"), mercutio};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QString::number(icq[i].Number), clb[i].Id) << i;
        EXPECT_EQ(icq[i].Nick, nicks[i]) << i;
        EXPECT_EQ(clb[i].Nick, nicks[i]) << i;
        EXPECT_EQ(clb[i].Group, QStringLiteral("icq")) << i;
    }
}

TEST(ContactImportFiles, IcqRecordsAndNickNames)
{
    // Builds one record: the nick behind its marker and four filler bytes, closed by a NUL, then
    // the number behind its own marker and two bytes. That makes 30 bytes plus the length of the
    // nick.
    auto record = [](qint32 uin, const QByteArray& nick) {
        QByteArray r = "RESU..NickName" + QByteArray(4, '\x01') + nick + '\0' + "..UIN" + QByteArray(2, '\0');
        // The number is stored in little-endian order, whatever the byte order of the machine that
        // runs the test.
        const qint32 le = qToLittleEndian(uin);
        r.append(reinterpret_cast<const char*>(&le), 4);
        return r;
    };
    // Five records, two contacts: 1024 counts as a system number, -7 is negative, and the second
    // 5000 is a repeat, for which the first nick stays. Blanks and tabs inside a nick are dropped,
    // so " Ty balt" with its tab becomes "Tybalt"; a nick of only blanks and control characters
    // leaves nothing and becomes "Unknown".
    const QByteArray data = record(5000, " Ty balt\t") + record(5001, " \x01\x02 ") + record(1024, "sys")
                            + record(-7, "neg") + record(5000, "again");
    const QList<TIcqContact> found = ScanIcqData(data);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].Number, 5000);
    EXPECT_EQ(found[0].Nick, QStringLiteral("Tybalt"));
    EXPECT_EQ(found[1].Nick, QStringLiteral("Unknown"));
    // A record cut short by the end of the data is not read past it.
    EXPECT_TRUE(ScanIcqData(record(7000, "cut").left(30)).isEmpty());
    // The same kind of record in full is found, which shows that the cut above, after the first of
    // the four number bytes, is what made the other one disappear.
    EXPECT_EQ(ScanIcqData(record(7000, "whole")).size(), 1);
}

TEST(ContactImportFiles, ClbLines)
{
    // A nick counts only when a ";" closes it; otherwise the id stands in, as in the third line,
    // where the nick becomes "123". An empty group is allowed, an empty id is not. A line that
    // gives no row is skipped and the result is still Ok.
    struct Case
    {
        const char* line;
        int rows;
        const char* group;
        const char* id;
        const char* nick;
    } const cases[] = {
        {"Friends;romeo@example.org;Romeo;", 1, "Friends", "romeo@example.org", "Romeo"},
        {"g;123;nick;trailing text", 1, "g", "123", "nick"},
        {"g;123;nick without semicolon", 1, "g", "123", "123"},
        {";123;n;", 1, "", "123", "n"},
        {"no semicolon at all", 0, "", "", ""},
        {"g;;n;", 0, "", "", ""},
        {"   ", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        QList<TClbRow> rows;
        ASSERT_EQ(ParseClbText(QByteArray(c.line), rows), TImportFileResult::Ok) << c.line;
        ASSERT_EQ(rows.size(), c.rows) << c.line;
        if (c.rows) {
            EXPECT_EQ(rows[0].Group, QLatin1String(c.group)) << c.line;
            EXPECT_EQ(rows[0].Id, QLatin1String(c.id)) << c.line;
            EXPECT_EQ(rows[0].Nick, QLatin1String(c.nick)) << c.line;
        }
    }
}

TEST(ContactImportFiles, ClbFileIsReadWholeBoundedAndCheckedForDamage)
{
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, so the bytes are on disk before the returned
    // name is opened for reading.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // A long file: its last line lies well past the first kilobytes.
    QByteArray longList;
    // Lines of 16 to 18 bytes add up to 5290 bytes; with the unfinished line after them there are
    // 301 rows.
    for (int i = 0; i < 300; ++i)
        longList += "g;" + QByteArray::number(100000 + i) + ";nick" + QByteArray::number(i) + ";\n";
    longList += "g;last@example.org;Last";  // no line break at the end
    QList<TClbRow> rows;
    ASSERT_EQ(ReadClbFile(write("long.clb", longList), rows), TImportFileResult::Ok);
    ASSERT_EQ(rows.size(), 301);
    EXPECT_EQ(rows.last().Id, QStringLiteral("last@example.org"));
    EXPECT_EQ(rows.last().Nick, QStringLiteral("last@example.org"));  // "Last" has no ";" after it

    rows.clear();
    EXPECT_EQ(ReadClbFile(write("big.clb", QByteArray(MaxClbFileSize + 1, 'a')), rows), TImportFileResult::TooLarge);
    // The length 10 must be given because the bytes contain NULs: without it the array would end
    // after the first, well-formed line and nothing would look damaged.
    EXPECT_EQ(ReadClbFile(write("bin.clb", QByteArray("g;1;a;\n\0\0\x7f", 10)), rows), TImportFileResult::Damaged);
    EXPECT_EQ(ReadClbFile(dir.filePath(QStringLiteral("missing.clb")), rows), TImportFileResult::CantRead);
    // Holds for the damaged file too, although its first line could be read: a file that fails
    // adds no rows.
    EXPECT_TRUE(rows.isEmpty());
}

TEST(ContactImporter, OneRosterSetPerContactOnlySubscribeAndEachFailureReported)
{
    TFakeSession session;
    QStringList failures;
    {
        // The importer lives only inside this block, while failures and session outlive it,
        // because the callback is still called after the block.
        TContactImporter importer(session, [&](const QString& jid, const QString& error) {
            failures << jid + QStringLiteral(" ") + error;
        });
        TImportContact romeo{QStringLiteral("romeo@example.org"), QStringLiteral("Romeo"),
                             {QStringLiteral("Friends")}, {QStringLiteral("comments=from Verona")}};
        // With no groups and no extra fields the item is written without children, as the third
        // stanza shows.
        TImportContact juliet{QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"), {}, {}};
        importer.Add(romeo, QStringLiteral("let me see"));
        importer.Add(juliet, QStringLiteral("let me see"));
    }
    // Each contact gives two stanzas in a row, the roster set and then the subscription request.
    ASSERT_EQ(session.Sent.size(), 4);
    EXPECT_EQ(session.Sent[0],
              QStringLiteral("<iq type=\"set\" id=\"j1\"><query xmlns=\"jabber:iq:roster\"><item "
                             "jid=\"romeo@example.org\" name=\"Romeo\"><group>Friends</group><x "
                             "xmlns=\"zirk:x:adv\"><comments>from Verona</comments></x></item></query></iq>"));
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("type=\"subscribe\"")));
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("to=\"romeo@example.org\"")));
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("<status>let me see</status>")));
    EXPECT_EQ(session.Sent[2],
              QStringLiteral("<iq type=\"set\" id=\"j2\"><query xmlns=\"jabber:iq:roster\"><item "
                             "jid=\"juliet@example.org\" name=\"Juliet\"/></query></iq>"));
    // The request type "subscribe" doesn't contain "subscribed", so this search finds only an
    // approval that was sent unasked.
    for (const QString& sent : session.Sent)
        EXPECT_FALSE(sent.contains(QStringLiteral("subscribed"))) << sent.toStdString();

    // The answers come after the importer is gone; each error is told.
    EXPECT_TRUE(session.Dispatch("<iq type='result' id='j1'/>"));
    EXPECT_TRUE(session.Dispatch("<iq type='error' id='j2'><error code='406' type='modify'>"
                                 "<not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("juliet@example.org "))) << failures[0].toStdString();
    // Both answers, the good one and the error, used up their callbacks.
    EXPECT_TRUE(session.Entries.empty());
}

}  // namespace

// The quarantine window's settings record, its store and the daily clock
// synchronisation.
#include "plugins/antispam/antispamsettings.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

using namespace antispam;

namespace {

QByteArray IntBytes(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

// A record written byte by byte at the documented offsets.
QByteArray HandRecord()
{
    QByteArray r(SettingsRecordSize, '\0');
    auto put = [&r](int off, const QByteArray& bytes) { r.replace(off, bytes.size(), bytes); };
    put(0, IntBytes(10));
    put(4, IntBytes(20));
    put(8, IntBytes(640));
    put(12, IntBytes(480));
    put(16, "\1");
    put(17, IntBytes(150));
    put(21, IntBytes(170));
    for (int i = 0; i < 5; ++i)
        put(25 + 4 * i, IntBytes(100 + i));
    put(45, IntBytes(2));
    put(49, "\1");
    put(50, IntBytes(140));
    put(54, IntBytes(300));
    put(58, "\1");
    put(59, IntBytes(5));
    put(63, IntBytes(6));
    put(67, IntBytes(743));
    put(71, IntBytes(476));
    put(75, "\1");
    put(76, IntBytes(4096));
    put(80, QByteArray("\x08/sig.txt"));
    put(336, IntBytes(15));
    put(341, "\1");
    put(342, QByteArray("\x09time.test"));
    put(470, IntBytes(46000));
    put(474, QByteArray("\x07me@x.eu"));
    put(602, "\1");
    put(603, QByteArray("\x07mailer1"));
    return r;
}

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
    }
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }

    QTemporaryDir m_dir;
};

} // namespace

TEST(AntispamSettingsRecord, ReadsEveryFieldAtItsOffset)
{
    const TAntiSpamSettings s = TAntiSpamSettings::FromRecord(HandRecord());
    EXPECT_EQ(s.WindowLeft, 10);
    EXPECT_EQ(s.WindowTop, 20);
    EXPECT_EQ(s.WindowWidth, 640);
    EXPECT_EQ(s.WindowHeight, 480);
    EXPECT_TRUE(s.WindowMaximized);
    EXPECT_EQ(s.PreviewHeight, 150);
    EXPECT_EQ(s.TreeWidth, 170);
    EXPECT_EQ(s.ColumnWidths, (std::array<qint32, 5>{100, 101, 102, 103, 104}));
    EXPECT_EQ(s.SortColumn, 2);
    EXPECT_TRUE(s.SortAscending);
    EXPECT_EQ(s.FilterWidths, (std::array<qint32, 2>{140, 300}));
    EXPECT_TRUE(s.ViewSource);
    EXPECT_EQ(s.ComposerLeft, 5);
    EXPECT_EQ(s.ComposerTop, 6);
    EXPECT_EQ(s.ComposerWidth, 743);
    EXPECT_EQ(s.ComposerHeight, 476);
    EXPECT_TRUE(s.ComposerMaximized);
    EXPECT_EQ(s.MaxDownloadSize, 4096);
    EXPECT_EQ(s.SignatureFile, "/sig.txt");
    EXPECT_EQ(s.RefreshInterval, 15);
    EXPECT_TRUE(s.ClockSync);
    EXPECT_EQ(s.DaytimeServer, "time.test");
    EXPECT_EQ(s.LastSyncDay, 46000);
    EXPECT_EQ(s.ReplyTo, "me@x.eu");
    EXPECT_TRUE(s.SendXML);
    EXPECT_EQ(s.MailClient, "mailer1");
    // Written back byte for byte.
    EXPECT_EQ(s.ToRecord(), HandRecord());
}

TEST(AntispamSettingsRecord, ShortLongAndOverlongRecords)
{
    // 80 bytes: the layouts and the download size, nothing after.
    const TAntiSpamSettings shortOne = TAntiSpamSettings::FromRecord(HandRecord().left(80));
    EXPECT_EQ(shortOne.WindowHeight, 480);
    EXPECT_EQ(shortOne.ComposerWidth, 743);
    EXPECT_EQ(shortOne.MaxDownloadSize, 4096);
    EXPECT_TRUE(shortOne.SignatureFile.isEmpty());
    EXPECT_EQ(shortOne.RefreshInterval, 0);
    EXPECT_FALSE(shortOne.ClockSync);
    EXPECT_TRUE(shortOne.DaytimeServer.isEmpty());
    EXPECT_EQ(shortOne.LastSyncDay, 0);
    EXPECT_TRUE(shortOne.ReplyTo.isEmpty());
    EXPECT_FALSE(shortOne.SendXML);
    EXPECT_TRUE(shortOne.MailClient.isEmpty());

    // A record cut inside a text keeps what is there.
    EXPECT_EQ(TAntiSpamSettings::FromRecord(HandRecord().left(85)).SignatureFile, QByteArray("/sig", 4));

    // One byte too many: nothing is read.
    EXPECT_EQ(TAntiSpamSettings::FromRecord(HandRecord() + 'x'), TAntiSpamSettings());
    EXPECT_EQ(TAntiSpamSettings().ToRecord(), QByteArray(SettingsRecordSize, '\0'));
}

TEST(AntispamSettingsRecord, LengthBytesAreClampedToTheirField)
{
    // A 127-character field whose length byte claims 255 would otherwise
    // read into the next field.
    QByteArray r = HandRecord();
    r[342] = char(255);
    r.replace(343, 127, QByteArray(127, 'd'));
    r[474] = char(200);
    r.replace(475, 127, QByteArray(127, 'r'));
    const TAntiSpamSettings s = TAntiSpamSettings::FromRecord(r);
    EXPECT_EQ(s.DaytimeServer, QByteArray(127, 'd'));
    EXPECT_EQ(s.ReplyTo, QByteArray(127, 'r'));
    EXPECT_EQ(s.LastSyncDay, 46000);

    // Writing cuts each text to its field and leaves the neighbours alone.
    TAntiSpamSettings w;
    w.DaytimeServer = QByteArray(300, 'a');
    w.ReplyTo = QByteArray(128, 'b');
    w.SignatureFile = QByteArray(256, 'c');
    w.MailClient = QByteArray(400, 'e');
    w.LastSyncDay = 7;
    w.SendXML = true;
    const TAntiSpamSettings back = TAntiSpamSettings::FromRecord(w.ToRecord());
    EXPECT_EQ(back.DaytimeServer, QByteArray(127, 'a'));
    EXPECT_EQ(back.ReplyTo, QByteArray(127, 'b'));
    EXPECT_EQ(back.SignatureFile, QByteArray(255, 'c'));
    EXPECT_EQ(back.MailClient, QByteArray(255, 'e'));
    EXPECT_EQ(back.LastSyncDay, 7);
    EXPECT_TRUE(back.SendXML);
}

TEST(AntispamSettingsRecord, CutTextKeepsWholeCharacters)
{
    const struct
    {
        QByteArray Text;
        int Max;
        QByteArray Expected;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab", 3, "ab"},
        {"a\xC3\xA9z", 2, "a"},        // é would be split
        {"a\xC3\xA9z", 3, "a\xC3\xA9"}, // é fits
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CutText(c.Text, c.Max), c.Expected) << c.Text.toStdString();
}

TEST(AntispamSettingsLayout, LayoutRulesAtLoad)
{
    TAntiSpamSettings s = TAntiSpamSettings::FromRecord(HandRecord());
    s.TreeWidth = 0;
    s.PreviewHeight = -5;
    s.ColumnWidths = {0, 0, 50, 0, 0};
    s.FilterWidths = {0, 9};
    s.WindowMaximized = false;
    TWindowLayout l = WindowLayoutOf(s);
    EXPECT_TRUE(l.Stored);
    EXPECT_EQ(l.Geometry, QRect(10, 20, 640, 480));
    EXPECT_EQ(l.TreeWidth, 1);
    EXPECT_EQ(l.PreviewHeight, 1);
    EXPECT_EQ(l.ColumnWidths, (std::array<int, 5>{1, 1, 50, 1, 1}));
    EXPECT_EQ(l.FilterWidths, (std::array<int, 2>{1, 9}));
    EXPECT_TRUE(l.ViewSource);

    // Height 0: no layout, whatever the widths, and the sort column is Time.
    s.WindowHeight = 0;
    s.SortColumn = 1;
    EXPECT_FALSE(WindowLayoutOf(s).Stored);
    NormalizeLoadedSettings(s);
    EXPECT_EQ(s.SortColumn, 3);

    // A stored layout keeps its sort column unless it is out of the list.
    for (auto [stored, expected] : {std::pair{0, 0}, {4, 4}, {5, 3}, {-1, 3}}) {
        TAntiSpamSettings t = TAntiSpamSettings::FromRecord(HandRecord());
        t.SortColumn = stored;
        NormalizeLoadedSettings(t);
        EXPECT_EQ(t.SortColumn, expected) << stored;
    }
}

TEST_F(SettingsStore, MissingKeyGivesAFreshRecordSortedByTime)
{
    const TAntiSpamStore store = LoadAntiSpamSettings();
    TAntiSpamSettings fresh;
    fresh.SortColumn = 3;
    EXPECT_EQ(store.Settings, fresh);
    EXPECT_TRUE(store.ToHistory.isEmpty());
    EXPECT_TRUE(store.CcHistory.isEmpty());
    // Loading does not make the key.
    EXPECT_FALSE(zirk::platform::Registry().KeyExists(QLatin1String(AntiSpamSettingsKey)));
}

TEST_F(SettingsStore, SavedSettingsAndHistoriesComeBack)
{
    TAntiSpamStore store;
    store.Settings = TAntiSpamSettings::FromRecord(HandRecord());
    store.Settings.ReplyTo = "J\xC3\xB6rg <j@x.eu>";
    store.ToHistory = "a@x.eu\r\nb@x.eu";
    store.CcHistory = "c@x.eu";
    ASSERT_TRUE(SaveAntiSpamSettings(store));

    zirk::platform::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Brannock\\Pellmont Instant Anti Spam")));
    QByteArray raw;
    ASSERT_TRUE(reg.ReadBinary(QStringLiteral("Settings"), raw));
    EXPECT_EQ(raw.size(), 859);
    EXPECT_EQ(reg.ReadString(QStringLiteral("ToComposeHistory")), QStringLiteral("a@x.eu\r\nb@x.eu"));

    const TAntiSpamStore back = LoadAntiSpamSettings();
    EXPECT_EQ(back.Settings, store.Settings);
    EXPECT_EQ(back.ToHistory, store.ToHistory);
    EXPECT_EQ(back.CcHistory, store.CcHistory);
}

TEST_F(SettingsStore, OverlongOrWronglyTypedRecordIsNotRead)
{
    for (int kind = 0; kind < 2; ++kind) {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(AntiSpamSettingsKey), true));
        if (kind == 0)
            reg.WriteBinary(QLatin1String(SettingsValue), HandRecord() + "xx");
        else
            reg.WriteString(QLatin1String(SettingsValue), QStringLiteral("not a record"));
        const TAntiSpamStore store = LoadAntiSpamSettings();
        EXPECT_EQ(store.Settings.WindowHeight, 0) << kind;
        EXPECT_EQ(store.Settings.SortColumn, 3) << kind;
    }
}

TEST(AntispamClockSync, OneAttemptPerDayStoredBeforeTheAttempt)
{
    QList<QByteArray> started;
    TAntiSpamSettings s;
    QDate day(2026, 12, 13);
    TDailyClockSync sync([&started, &s, &day](const QByteArray& server) {
        // The day is already stored when the attempt starts.
        EXPECT_EQ(s.LastSyncDay, DayNumber(day));
        started << server;
    });
    s.DaytimeServer = "time.test";

    EXPECT_FALSE(sync.Tick(s, day)); // off
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(s.LastSyncDay, 0);

    s.ClockSync = true;
    EXPECT_TRUE(sync.Tick(s, day));
    EXPECT_FALSE(sync.Tick(s, day)); // the same day again
    EXPECT_EQ(started, QList<QByteArray>{"time.test"});

    // The attempt failed; switching the option off and on does not retry.
    s.ClockSync = false;
    EXPECT_FALSE(sync.Tick(s, day));
    s.ClockSync = true;
    EXPECT_FALSE(sync.Tick(s, day));
    EXPECT_EQ(started.size(), 1);

    // The next day starts one more.
    s.DaytimeServer.clear();
    day = day.addDays(1);
    EXPECT_TRUE(sync.Tick(s, day));
    EXPECT_EQ(started.size(), 2);
    EXPECT_EQ(started.last(), QByteArray());
}

TEST(AntispamClockSync, DayNumbers)
{
    EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0);
    EXPECT_EQ(DayNumber(QDate(1900, 1, 1)), 2);
    EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526);
}

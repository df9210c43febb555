// The headline archive: appends keep a well-formed day file of the exact
// layout, leftovers are started afresh, a file that holds more than entries
// is never cut, and archived headlines read back in order.
#include "core/headlinearchive.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "historystore.h"

#include <QFile>

using namespace zirk::test;

namespace {

std::unique_ptr<TZIMessage> Headline(const QString& from, const QString& body, const QDateTime& when)
{
    auto m = TZIMessage::CreateWith(from, QStringLiteral("me@example.org"), MessageHeadline, body, QString(),
                                    QStringLiteral("http://news.example.org/1"), QStringLiteral("Item <1>"),
                                    QString(), QString());
    m->DateTime = when;
    return m;
}

class HeadlineArchive : public HistoryStore
{
protected:
    QByteArray Bytes(const QDate& day) const
    {
        QFile f(HeadlineArchiveFile(day));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void WriteRaw(const QDate& day, const QByteArray& bytes)
    {
        QDir().mkpath(HistoryDayFolder(day));
        QFile f(HeadlineArchiveFile(day));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QDate Day{2004, 3, 1};
    const QDateTime At{Day, QTime(10, 0)};
};

TEST_F(HeadlineArchive, FirstAndSecondHeadlineOfADay)
{
    auto first = Headline(QStringLiteral("news.example.org"), QStringLiteral("a & b"), At);
    ASSERT_TRUE(ArchiveHeadline(*first));
    EXPECT_EQ(QFileInfo(HeadlineArchiveFile(Day)).fileName(), QStringLiteral("headlines.xml"));
    const QByteArray xml = first->ToXml(false).toUtf8();
    EXPECT_EQ(Bytes(Day), QByteArray(HistoryHeader) + xml + HistoryTrailer);
    EXPECT_EQ(Bytes(Day).size(), 66 + xml.size() + 11);

    auto second = Headline(QStringLiteral("bob@news.example.org"), QStringLiteral("second"), At.addSecs(60));
    ASSERT_TRUE(ArchiveHeadline(*second));
    EXPECT_TRUE(ParseXmlString(Bytes(Day))) << "still one document";
    const std::unique_ptr<TZIMessages> back = LoadHeadlines(Day, Day);
    ASSERT_EQ(back->Count(), 2);
    EXPECT_EQ(back->GetItem(0)->Body, QStringLiteral("a & b"));
    EXPECT_EQ(back->GetItem(0)->UrlDesc, QStringLiteral("Item <1>"));
    EXPECT_EQ(back->GetItem(0)->MsgType, MessageHeadline);
    EXPECT_EQ(back->GetItem(1)->From, QStringLiteral("bob@news.example.org"));
    EXPECT_EQ(back->GetItem(1)->DateTime, At.addSecs(60));
}

TEST_F(HeadlineArchive, LeftoversAndDamagedFiles)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        bool kept;  // the old bytes are still somewhere on disk
    };
    const Case cases[] = {
        {"ten-byte leftover", QByteArray("<?xml vers"), false},
        {"cut after an entry", QByteArray(HistoryHeader) + "<message from=\"a@b\"><body>old</body></message>", false},
        {"element left open", QByteArray(HistoryHeader) + "<message from=\"a@b\"><body>open</body>" + HistoryTrailer,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteHeadlines(Day);
        WriteRaw(Day, c.before);
        auto m = Headline(QStringLiteral("news.example.org"), QStringLiteral("new"), At);
        ASSERT_TRUE(ArchiveHeadline(*m));
        const QByteArray after = Bytes(Day);
        EXPECT_TRUE(after.startsWith(HistoryHeader));
        EXPECT_TRUE(after.endsWith(HistoryTrailer));
        EXPECT_TRUE(ParseXmlString(after));
        const std::unique_ptr<TZIMessages> back = LoadHeadlines(Day, Day);
        ASSERT_GE(back->Count(), 1);
        EXPECT_EQ(back->GetItem(back->Count() - 1)->Body, QStringLiteral("new"));
        // Nothing the file held is thrown away without a copy.
        if (c.kept) {
            EXPECT_TRUE(QFile::exists(HeadlineArchiveFile(Day) + QStringLiteral(".damaged")));
        }
        QFile::remove(HeadlineArchiveFile(Day) + QStringLiteral(".damaged"));
    }
}

TEST_F(HeadlineArchive, AnUnwritableArchiveIsReported)
{
    // The day's file name is taken by a folder.
    QDir().mkpath(HeadlineArchiveFile(Day));
    auto m = Headline(QStringLiteral("news.example.org"), QStringLiteral("x"), At);
    EXPECT_FALSE(ArchiveHeadline(*m));
    EXPECT_TRUE(QFileInfo(HeadlineArchiveFile(Day)).isDir());
}

TEST_F(HeadlineArchive, DeletingUpToADayKeepsLaterDays)
{
    for (int d = 0; d < 3; ++d) {
        auto m = Headline(QStringLiteral("news.example.org"), QString::number(d), At.addDays(d));
        ASSERT_TRUE(ArchiveHeadline(*m));
    }
    DeleteHeadlines(Day.addDays(1));
    const std::unique_ptr<TZIMessages> back = LoadHeadlines(Day, Day.addDays(2));
    ASSERT_EQ(back->Count(), 1);
    EXPECT_EQ(back->GetItem(0)->Body, QStringLiteral("2"));
}

}  // namespace

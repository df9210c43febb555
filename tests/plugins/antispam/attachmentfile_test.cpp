// Attachment names from the sender and the files written for them.
#include "plugins/antispam/attachmentfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace antispam;

// Checks how names and files of mail attachments are handled: a sender's name is cut down to a
// plain visible file name, and a finished download is copied to its target. The name test runs a
// table of raw names against the results wanted, with "attachment" standing in when nothing usable
// is left. The file test works in a temporary directory and its steps build on each other, since
// the second write needs the file made by the first.
TEST(AntispamAttachments, OnlyTheBaseNameVisibleAndUnturned)
{
    struct Case
    {
        QByteArray name;
        QByteArray safe;
    } cases[] = {
        {"report.txt", "report.txt"}, {"../x", "x"},       {"../../evil.sh", "evil.sh"}, {"..\\..\\w.exe", "w.exe"},
        {"/etc/passwd", "passwd"},    {"..", "attachment"}, {"a/..", "attachment"},       {"dir/", "attachment"},
        {".", "attachment"},          {"tab\tname", "tabname"},
        // Never hidden, never turned around on screen, no C1 controls.
        {"..hidden", "hidden"},       {".bashrc", "bashrc"}, {" . .profile", "profile"},
        {"report\u202Etxt.exe", "reporttxt.exe"},           {"\u2067a\u2069\u200F.pdf", "a.pdf"},
        {"bell\xC2\x85\xC2\x9Bname", "bellname"},           {"Gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
        {"\x1B[31m.txt", "[31m.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeAttachmentName(c.name), c.safe) << c.name.constData();
}

TEST(AntispamAttachments, CreatesNewFilesWithoutFollowingLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray source = QFile::encodeName(dir.filePath(QStringLiteral("download")));
    {
        // The inner block closes the file, so its content is on disk before WriteAttachmentFile
        // reads it by name.
        QFile f(QString::fromLocal8Bit(source));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("new content");
    }
    const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("x")));
    EXPECT_EQ(WriteAttachmentFile(source, target, false), TWriteResult::Written);
    // The last argument allows replacing. Without it an existing target is reported and left
    // alone.
    EXPECT_EQ(WriteAttachmentFile(source, target, false), TWriteResult::Exists);
    // The mask keeps the read bits of group and others only, so the owner's rights don't matter
    // here.
    EXPECT_EQ(QFile(QString::fromLocal8Bit(target)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A link in place of the file: never written through, also not when replacing.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("link")));
    ASSERT_TRUE(QFile::link(victim, QString::fromLocal8Bit(link)));
    EXPECT_EQ(WriteAttachmentFile(source, link, false), TWriteResult::Exists);
    // Replacing has to swap the link itself for a regular file. Opening the link's path for
    // writing would empty victim instead, which the checks below would show.
    EXPECT_EQ(WriteAttachmentFile(source, link, true), TWriteResult::Written);
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "keep");
    EXPECT_FALSE(QFileInfo(QString::fromLocal8Bit(link)).isSymLink());
}

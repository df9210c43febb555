// The one step that turns a name someone else chose into the name a file
// is stored under.
#include "platform/filenames.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zirk::platform;

TEST(FileNames, CleanedFallenBackAndFitted)
{
    struct Case
    {
        QString offered;
        int maxBytes;
        QString stored;
    };
    // The limit counts bytes and the ending survives the cut: 300 letters with ".txt" in 255 bytes
    // leave 251 + 4, and ten letters in 9 bytes leave 5 + 4. A name with nothing usable after its
    // last slash takes the fallback, which is cut as well: "attachment" in 6 bytes is "attach".
    const Case cases[] = {
        {QStringLiteral("report.pdf"), 255, QStringLiteral("report.pdf")},
        {QStringLiteral("../../evil.sh"), 255, QStringLiteral("evil.sh")},
        {QStringLiteral("report\u202Etxt.exe"), 255, QStringLiteral("reporttxt.exe")},
        {QStringLiteral(".."), 255, QStringLiteral("attachment")},
        {QStringLiteral("dir/"), 255, QStringLiteral("attachment")},
        {QStringLiteral("/"), 6, QStringLiteral("attach")},
        // Cut after cleaning: the turning mark takes no room.
        {QString(300, u'n') + QStringLiteral("\u202E.txt"), 255, QString(251, u'n') + QStringLiteral(".txt")},
        {QString(10, u'a') + QStringLiteral(".txt"), 9, QStringLiteral("aaaaa.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered.left(40).toStdString());
        const QString stored = StoredFileName(c.offered, QStringLiteral("attachment"), c.maxBytes);
        EXPECT_EQ(stored, c.stored);
        // Measured in UTF-8, because the file system limits bytes, not QString units.
        EXPECT_LE(stored.toUtf8().size(), c.maxBytes);
    }
}

TEST(FileNames, AFolderTellsItsLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Asks the file system under the temporary directory, so this expects one whose limit is 255.
    EXPECT_EQ(FileNameLimit(dir.path()), 255);
    EXPECT_EQ(FileNameLimit(dir.filePath(QStringLiteral("missing"))), 255) << "NAME_MAX when it cannot tell";
}

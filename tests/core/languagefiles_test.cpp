// The installed language files as the chooser reads them: texts in the
// file's code page with the fall-back, and the defaults for damaged files.
#include "core/languagefiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(LanguageFiles, TextsFollowTheCodePageOrFallBack)
{
    struct Case
    {
        QByteArray Bytes;
        int CodePage;
        QString Expected;
    } const cases[] = {
        {"Deutsch \xc3\xa4", -1, QStringLiteral("Deutsch ä")},
        {"\xd0\xf3\xf1", 1251, QStringLiteral("Рус")},
        {"caf\xe9", 1252, QStringLiteral("café")},
        // Not UTF-8 although it says so: read in the system page.
        {"caf\xe9", -1, QStringLiteral("café")},
        // An unknown page: the system page.
        {"caf\xe9", 4711, QStringLiteral("café")},
        {"", -1, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageFileText(c.Bytes, c.CodePage), c.Expected) << c.Bytes.constData() << " " << c.CodePage;
}

TEST(LanguageFiles, DamagedOrMissingFilesGiveTheDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("junk.lng", QByteArray("\0\xff\xfe[general\nname", 16));
    write("keys.lng", "[general]\ncodepage=banana\nemail=a@b\n");
    write("a.b.c.lng", "[general]\nname=X\n");
    write("notes.txt", "[general]\nname=Y\n");

    QStringList names = ListLanguageFiles(dir.path());
    names.sort();
    EXPECT_EQ(names, (QStringList{"a", "junk", "keys"}));

    for (const char* name : {"junk", "missing", "../junk", "", "a"}) {
        const TLanguageInfo info = ReadLanguageInfo(dir.path(), QString::fromUtf8(name));
        EXPECT_EQ(info.Name, "unknown") << name;
        EXPECT_EQ(info.Author, "unknown") << name;
        EXPECT_TRUE(info.Email.isEmpty()) << name;
    }
    const TLanguageInfo keys = ReadLanguageInfo(dir.path(), QStringLiteral("keys"));
    EXPECT_EQ(keys.CodePage, 1252);
    EXPECT_EQ(keys.Name, "unknown");
    EXPECT_EQ(keys.Email, "a@b");
}

}  // namespace

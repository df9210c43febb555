/*
 * Pins down the results of the string helpers: splitting, suffix filtering, newline conversion and
 * printf-like formatting. Most cases compare with literal results, but the suffix filter is
 * compared with what QDir itself returns for a temporary folder. The tests share no state, so they
 * can run in any order.
 */
#include "core/ziutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SplitStringTest, KeepLastDecidesTheTrailingPiece)
{
    QStringList parts{u"stale"_qs};
    // The earlier "stale" entry must vanish, since the call replaces the list's contents. With
    // false, "b" is dropped because no separator ends it.
    SplitString(u"a;b"_qs, u";"_qs, parts, false);
    EXPECT_EQ(parts, QStringList{u"a"_qs});
    SplitString(u"a;b"_qs, u";"_qs, parts, true);
    EXPECT_EQ(parts, (QStringList{u"a"_qs, u"b"_qs}));
    SplitString(QString(), u";"_qs, parts, true);
    EXPECT_TRUE(parts.isEmpty());
    SplitString(u"a::b::"_qs, u"::"_qs, parts, true);
    EXPECT_EQ(parts, (QStringList{u"a"_qs, u"b"_qs, QString()}));
    // An empty separator yields the whole input as one piece.
    SplitString(u"abc"_qs, QString(), parts, true);
    EXPECT_EQ(parts, QStringList{u"abc"_qs});
}

// The suffix filter keeps of a listing exactly what the folder pattern
// "*.<suffix>" keeps, in the same order.
TEST(NamesWithSuffixTest, KeepsWhatTheFolderPatternKeeps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Near misses matter here: "ejpg" lacks the dot, "m.zip " ends in a space, and "ſ" is a
    // non-ASCII letter that Unicode case folding equates with "s".
    const char* const files[] = {"b.jpg",   "A.JPG",    "c.Jpg",   "d.jpg.txt", "ejpg",  ".jpg", "f..jpg",
                                 "g.jpeg",  "h.pjpg",   "i.jp",    "j. jpg",    "k.zip", "L.ZIP", "m.zip ",
                                 "n.gif",   "o.png",    "p.pNg",   "q.s",       "r.so",  "ſ.so", "t.ſo",
                                 "\u00e9.jpg"};
    for (const char* name : files) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name;
    }
    // A folder with a matching name must stay out of the listings, which ask for files only.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.jpg"_qs));
    const QDir folder(dir.path());
    const QDir::Filters filterSets[] = {QDir::Files, QDir::Files | QDir::Hidden, QDir::Files | QDir::Readable};
    for (const QDir::Filters filters : filterSets) {
        const QStringList all = folder.entryList(filters, QDir::Name);
        for (const char* suffix : {"jpg", "jpeg", "zip", "gif", "png", "so", "s"}) {
            const QStringList expected =
                folder.entryList({u"*."_qs + QLatin1StringView(suffix)}, filters, QDir::Name);
            EXPECT_EQ(NamesWithSuffix(all, QLatin1StringView(suffix)), expected) << suffix;
        }
    }
    EXPECT_TRUE(NamesWithSuffix({}, QLatin1StringView("jpg")).isEmpty());
}

TEST(TextTest, NewlinesAndEscapes)
{
    EXPECT_EQ(NewlinesToHtml(u"a\r\nb\nc<d>"_qs), u"a<br />b<br />c<d>"_qs);
    EXPECT_EQ(ExpandNewlineEscapes(u"one\\ntwo\\n"_qs), u"one\r\ntwo\r\n"_qs);
    // Backslash followed by n is replaced even inside a path, so callers must not pass paths
    // through this.
    EXPECT_EQ(ExpandNewlineEscapes(u"C:\\names"_qs), u"C:\r\names"_qs);
    EXPECT_EQ(ExpandNewlineEscapes(u"no escapes"_qs), u"no escapes"_qs);
}

TEST(WideFormatTest, Table)
{
    // An explicit index also moves the running position: in "%1:s %0:s %s" the last specifier
    // follows index 0 and so takes argument 1, "b". An unknown specifier such as %q uses up no
    // argument.
    const struct
    {
        QString format;
        QVariantList args;
        QString out;
    } cases[] = {
        {u"%s has %d new\\nmessages"_qs, {u"Ann"_qs, 3}, u"Ann has 3 new\r\nmessages"_qs},
        {u"%2.2d:%.2d %x %u"_qs, {5, 7, 255, 9}, u"05:07 FF 9"_qs},
        {u"[%5s|%-5s]"_qs, {u"ab"_qs, u"cd"_qs}, u"[   ab|cd   ]"_qs},
        {u"%1:s %0:s %s"_qs, {u"a"_qs, u"b"_qs}, u"b a b"_qs},
        {u"%.3s %.1f %%"_qs, {u"abcdef"_qs, 2.26}, u"abc 2.3 %"_qs},
        {u"%d"_qs, {-7}, u"-7"_qs},
        {u"%.3d"_qs, {-7}, u"-007"_qs},
        // Mismatches never fail: the specifier stays.
        {u"%s and %s"_qs, {u"one"_qs}, u"one and %s"_qs},
        {u"%d"_qs, {u"text"_qs}, u"%d"_qs},
        {u"code %d"_qs, {u"501"_qs}, u"code 501"_qs},
        {u"%d%%"_qs, {2.5}, u"%d%"_qs},
        {u"%q %s"_qs, {u"x"_qs}, u"%q x"_qs},
        {u"100%"_qs, {}, u"100%"_qs},
        {u"%9:s"_qs, {u"x"_qs}, u"%9:s"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        EXPECT_EQ(WideFormatLines(c.format, c.args), c.out);
    }
    // Widths are bounded.
    EXPECT_EQ(WideFormat(u"%99999999999999999999d"_qs, {1}).size(), 1024);
}

} // namespace

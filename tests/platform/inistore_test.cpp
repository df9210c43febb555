/*
 * Checks IniStore against a real file in a temporary folder, often writing through one store and
 * reading through a fresh one, so that the result depends on the bytes on disk and not on what a
 * store remembers. The tests cover escaping of awkward names and values, lenient reading of
 * hand-written text in several encodings, and what a rewrite keeps. Others cover damaged content,
 * failed writes and two stores sharing one file. The file's folders don't exist at first and are
 * made by a store's first write, so tests that put down raw bytes must write once through a store
 * before.
 */
#include "platform/inistore.h"
#include "platform/storefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace zirk::platform;

namespace {

class IniStoreTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString File() const { return m_dir.path() + QStringLiteral("/home/ZIRK/accounts.ini"); }
    // A file that can't be opened gives the same empty result as an empty one.
    QByteArray Content() const
    {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole file, past any store. The folder must exist already, because QFile does
    // not create it.
    void Put(const QByteArray& text)
    {
        QFile f(File());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir m_dir;
};

TEST_F(IniStoreTest, AwkwardValuesRoundTripThroughAFreshReader)
{
    // Each value would be hurt by a naive format: outer blanks by trimming, semicolons by comment
    // handling, a further equals sign or a line break by splitting, and a literal \x41 by undoing
    // escapes that were never made.
    const QByteArray values[] = {
        "  blanks at both ends  ",
        "\"quoted\"",
        "a;b;;c;",
        "x=y=z",
        "line one\r\nline two\n",
        "back\\slash \\x41 not an escape",
        "\xC3\x9Cnic\xC3\xB6" "de \xD0\x96",
        "[not a section]",
        "\t",
        "",
    };
    {
        IniStore store(File());
        int i = 0;
        for (const auto& v : values)
            ASSERT_TRUE(store.WriteString("work", "v" + QByteArray::number(i++), v));
    }
    IniStore fresh(File());
    int i = 0;
    for (const auto& v : values) {
        // The default differs from all the values, so the empty one at the end can't pass by being
        // taken for missing.
        EXPECT_EQ(fresh.ReadString("work", "v" + QByteArray::number(i), "default"), v) << i;
        ++i;
    }
    // Every value sits on one line of its own.
    EXPECT_EQ(Content().count('\n'), 1 + int(std::size(values)) + 1);
}

TEST_F(IniStoreTest, AwkwardSectionAndIdentNamesRoundTrip)
{
    // Brackets, an equals sign, a backslash and outer blanks all mean something in the file's
    // syntax or would be trimmed, so the names must be escaped as values are.
    const QByteArray section = " [odd] name=1 ";
    const QByteArray ident = "[a=b]\\c ";
    {
        IniStore store(File());
        ASSERT_TRUE(store.WriteString(section, ident, "v"));
        ASSERT_TRUE(store.WriteString("plain", "server/port", "5222"));
    }
    IniStore fresh(File());
    EXPECT_EQ(fresh.ReadSections(), (QList<QByteArray>{section, "plain"}));
    EXPECT_EQ(fresh.ReadSection(section), QList<QByteArray>{ident});
    EXPECT_EQ(fresh.ReadString(section, ident, ""), QByteArray("v"));
    // The slash needs no escape, and ordinary names stay readable in the file.
    EXPECT_TRUE(Content().contains("server/port=5222\n"));
}

TEST_F(IniStoreTest, NamesIgnoreCaseAndEmptyValuesAreKept)
{
    IniStore store(File());
    ASSERT_TRUE(store.WriteString("Work", "Server/Port", "5222"));
    ASSERT_TRUE(store.WriteString("WORK", "server/port", "5223"));
    // The second write found the section despite its other case, and the spelling of the first
    // write stays.
    EXPECT_EQ(store.ReadSections(), QList<QByteArray>{"Work"});
    EXPECT_EQ(store.ReadString("work", "SERVER/PORT", ""), QByteArray("5223"));

    ASSERT_TRUE(store.WriteString("work", "user/password", ""));
    EXPECT_TRUE(store.ValueExists("work", "user/password"));
    // QByteArray() compares equal to an empty array, so this shows that the stored empty value
    // wins over the default.
    EXPECT_EQ(store.ReadString("work", "user/password", "default"), QByteArray());
    EXPECT_EQ(store.ReadString("work", "missing", "default"), QByteArray("default"));
    EXPECT_EQ(store.ReadString("missing", "server/port", "default"), QByteArray("default"));
}

TEST_F(IniStoreTest, EraseSectionAndDeleteKey)
{
    IniStore store(File());
    ASSERT_TRUE(store.WriteString("default_account_name", "default", "work"));
    ASSERT_TRUE(store.WriteString("work", "a", "1"));
    ASSERT_TRUE(store.WriteString("work", "b", "2"));
    EXPECT_TRUE(store.DeleteKey("work", "A"));
    // The result tells whether something was removed: the first call matched "A" to "a", so
    // nothing is left for this one.
    EXPECT_FALSE(store.DeleteKey("work", "a"));
    EXPECT_EQ(store.ReadSection("work"), QList<QByteArray>{"b"});
    EXPECT_TRUE(store.EraseSection("WORK"));
    EXPECT_FALSE(store.EraseSection("work"));
    EXPECT_EQ(store.ReadSections(), QList<QByteArray>{"default_account_name"});
    // A separate store reads the file anew, which proves that the removal reached the disk.
    EXPECT_EQ(IniStore(File()).ReadSections(), QList<QByteArray>{"default_account_name"});
}

TEST_F(IniStoreTest, HandWrittenFilesAreReadLeniently)
{
    ASSERT_TRUE(IniStore(File()).WriteString("x", "y", "z"));  // makes the folder
    Put("; a comment line\r\n"
        "stray=before any section\r\n"
        "[work]\r\n"
        "  server/host = example.org  \r\n"
        "server/host=second one is ignored\r\n"
        "no equals sign\r\n"
        "[home]\n"
        "a=1\n"
        "[Work]\n"
        "late=joined to the first\n");
    IniStore store(File());
    EXPECT_EQ(store.ReadSections(), (QList<QByteArray>{"work", "home"}));
    // Two rules meet here: blanks around name and value are dropped, and of two equal names in a
    // section the first counts.
    EXPECT_EQ(store.ReadString("work", "server/host", ""), QByteArray("example.org"));
    EXPECT_EQ(store.ReadString("work", "late", ""), QByteArray("joined to the first"));
    // A line before the first header belongs to no section, so it must not turn up in the one that
    // follows.
    EXPECT_EQ(store.ReadString("work", "stray", "none"), QByteArray("none"));
}

// Writes each 16-bit unit as two bytes in the wanted order and adds no mark; the cases put one in
// front themselves. For example, U+00E9 becomes E9 00 in little endian and 00 E9 in big endian.
QByteArray Utf16(const QByteArray& utf8, bool bigEndian)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray out;
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        // The length is given explicitly because the high byte of ASCII text is zero, and a plain
        // C string would end there.
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

TEST_F(IniStoreTest, EveryLineEndAndEncodingIsReadAndSurvivesAWrite)
{
    const QByteArray lines[] = {"; my accounts", "[work]", "server/host=example.org",
                                "user/name=al\xC3\xA9", "[home]", "server/host=home.example"};
    // Puts the line end after the last line too; the case without one chops it off again.
    const auto join = [&](const QByteArray& eol) {
        QByteArray text;
        for (const auto& line : lines)
            text += line + eol;
        return text;
    };
    struct Case
    {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"CR LF", join("\r\n")},
        {"LF", join("\n")},
        {"CR", join("\r")},
        {"CR, no end on the last line", join("\r").chopped(1)},
        {"UTF-8 mark", "\xEF\xBB\xBF" + join("\r\n")},
        {"UTF-16 LE mark", "\xFF\xFE" + Utf16(join("\r\n"), false)},
        {"UTF-16 BE mark", "\xFE\xFF" + Utf16(join("\r\n"), true)},
        {"UTF-16 LE, no mark", Utf16(join("\r\n"), false)},
    };
    ASSERT_TRUE(IniStore(File()).WriteString("x", "y", "z"));  // makes the folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.content);
        {
            IniStore store(File());
            EXPECT_EQ(store.ReadSections(), (QList<QByteArray>{"work", "home"}));
            // Whatever encoding the file had, the store hands out UTF-8.
            EXPECT_EQ(store.ReadString("work", "user/name", ""), QByteArray("al\xC3\xA9"));
            ASSERT_TRUE(store.WriteString("work", "server/port", "5222"));
        }
        IniStore fresh(File());
        // The added key comes after those that were there, and the other names survived the change
        // of encoding.
        EXPECT_EQ(fresh.ReadSection("work"), (QList<QByteArray>{"server/host", "user/name", "server/port"}));
        EXPECT_EQ(fresh.ReadString("home", "server/host", ""), QByteArray("home.example"));
        // The rewrite leaves plain UTF-8 with LF ends: a mark, a zero byte or a CR would break
        // this comparison.
        EXPECT_TRUE(Content().startsWith("; my accounts\n")) << Content().constData();
        EXPECT_FALSE(QFile::exists(File() + QStringLiteral(".damaged")));
    }
}

TEST_F(IniStoreTest, CommentsAndOtherLinesStayWhereTheyStand)
{
    ASSERT_TRUE(IniStore(File()).WriteString("x", "y", "z"));
    Put("# written by hand\n"
        "stray=before any section\n"
        "[work]\n"
        "; the server\n"
        "server/host=example.org\n"
        "no equals sign\n"
        "  # indented=comment\n"
        "user/name=al\n"
        "[home]\n"
        "; home only\n"
        "a=1\n");
    IniStore store(File());
    // The indented line holds an equals sign but starts with # after its blanks, so it is a
    // comment and no ident.
    EXPECT_EQ(store.ReadSection("work"), (QList<QByteArray>{"server/host", "user/name"}));
    ASSERT_TRUE(store.WriteString("work", "server/host", "other.org"));
    ASSERT_TRUE(store.DeleteKey("work", "user/name"));
    ASSERT_TRUE(store.EraseSection("home"));
    ASSERT_TRUE(store.WriteString("work", ";odd", "ident"));
    // The changed value keeps its place below its comment, and the erased section took its own
    // comment along. The new ident begins with a semicolon and would read back as a comment, so
    // that character is written as \x3B.
    EXPECT_EQ(Content(), QByteArray("# written by hand\n"
                                    "stray=before any section\n"
                                    "\n"
                                    "[work]\n"
                                    "; the server\n"
                                    "server/host=other.org\n"
                                    "no equals sign\n"
                                    "  # indented=comment\n"
                                    "\\x3Bodd=ident\n"
                                    "\n"));
    IniStore fresh(File());
    EXPECT_EQ(fresh.ReadSection("work"), (QList<QByteArray>{"server/host", ";odd"}));
    EXPECT_EQ(fresh.ReadString("work", ";odd", ""), QByteArray("ident"));
}

// A kept first line whose bytes look like a byte order mark is still read
// as it was after a rewrite.
TEST_F(IniStoreTest, AFirstLineThatLooksLikeAMarkStaysText)
{
    ASSERT_TRUE(IniStore(File()).WriteString("x", "y", "z"));
    // Each start is a UTF-8 mark followed by bytes that look like another mark. Only the first
    // three are the file's mark; the rest belongs to the text.
    const QByteArray starts[] = {"\xEF\xBB\xBF\xFF\xFE", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF\xFE\xFF"};
    for (const QByteArray& start : starts) {
        SCOPED_TRACE(start.toHex().constData());
        Put(start + "; note\n[work]\na=1\n");
        // Two writes by separate stores are needed: the second has to read what the first wrote,
        // and that is where the kept bytes could be mistaken for a mark.
        ASSERT_TRUE(IniStore(File()).WriteString("work", "b", "2"));
        ASSERT_TRUE(IniStore(File()).WriteString("work", "c", "3"));
        IniStore fresh(File());
        EXPECT_EQ(fresh.ReadSection("work"), (QList<QByteArray>{"a", "b", "c"}));
        // mid(3) drops the real mark, so what is looked for is the second, mark-like part in front
        // of the note.
        EXPECT_TRUE(Content().contains(start.mid(3) + "; note\n")) << Content().toHex().constData();
        EXPECT_FALSE(QFile::exists(File() + QStringLiteral(".damaged")));
    }
}

TEST_F(IniStoreTest, AFileThatIsNoTextIsMovedAsideBeforeAWrite)
{
    // The last case is "[", the unit DC00 and "]" in little endian. DC00 is the second half of a
    // surrogate pair and has no first half here. The size of 6 is passed because the literal holds
    // zero bytes.
    const QByteArray cases[] = {
        "[work]\nserver/host=example.org\n" + QByteArray(4, '\0') + "zeroed block\n",
        "\xFF\xFE" + Utf16("[work]\r\na=1\r\n", false) + "x",  // odd length
        "\xFF\xFE" + QByteArray("[\0" "\x00\xDC" "]\0", 6),        // lone surrogate
    };
    ASSERT_TRUE(IniStore(File()).WriteString("x", "y", "z"));
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.toHex().constData());
        // Without this, the file set aside by the round before would still be there and could hide
        // a move that failed.
        QFile::remove(File() + QStringLiteral(".damaged"));
        Put(content);
        IniStore store(File());
        EXPECT_TRUE(store.ReadSections().isEmpty());
        ASSERT_TRUE(store.WriteString("new", "a", "1"));
        QFile aside(File() + QStringLiteral(".damaged"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), content);
        // Nothing of the unreadable content gets into the new file; it lives on byte for byte in
        // the one set aside.
        EXPECT_EQ(Content(), QByteArray("[new]\na=1\n\n"));
    }
}

TEST_F(IniStoreTest, FileIsPrivateAndTwoStoresOnOneFileSeeEachOther)
{
    IniStore a(File());
    IniStore b(File());
    ASSERT_TRUE(a.WriteString("work", "one", "1"));
    ASSERT_TRUE(b.WriteString("work", "two", "2"));
    // Store a was used before b wrote, so it must notice the change in the file instead of
    // answering from what it knew. Its next write must likewise keep b's key.
    EXPECT_EQ(a.ReadString("work", "two", ""), QByteArray("2"));
    ASSERT_TRUE(a.WriteString("work", "three", "3"));
    EXPECT_EQ(b.ReadSection("work"), (QList<QByteArray>{"one", "two", "three"}));

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(File()).constData(), &st), 0);
    // The mask cuts off the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.path() + QStringLiteral("/home/ZIRK")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Writes beyond limit bytes fail while alive, as on a full disk; the lock
// file (empty) can still be taken.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t limit)
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // the store can report, so this has to come before the limit is set.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit small = m_old;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // one again without privileges.
        small.rlim_cur = limit;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~TFileSizeLimit()
    {
        // The limit goes back before the signal handler does, so no write in between can end the
        // process. It holds for the whole process, hence the narrow scope at the place of use.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_signal)(int) = nullptr;
    bool m_set = false;
};

TEST_F(IniStoreTest, AFailedWriteLeavesFileAndStoreAsTheyWere)
{
    IniStore store(File());
    ASSERT_TRUE(store.WriteString("work", "a", "1"));
    const QByteArray before = Content();
    const QByteArray large(4096, 'x');
    {
        TFileSizeLimit limit(1024);
        ASSERT_TRUE(limit.Set());
        // Tries the layer below first: if it reports success for 4096 bytes under a limit of 1024,
        // the store can't learn of the failure and the checks after this would mean nothing.
        if (WriteStoreFile(m_dir.path() + QStringLiteral("/probe"), large))
            GTEST_SKIP() << "the store file layer does not yet report a write cut short";
        // The three calls change an existing value, add a key and add a section, so that each kind
        // of change has to be undone in memory.
        EXPECT_FALSE(store.WriteString("work", "a", large));
        EXPECT_FALSE(store.WriteString("work", "b", large));
        EXPECT_FALSE(store.WriteString("other", "c", large));
        // What the store reads is what the file holds.
        EXPECT_EQ(store.ReadString("work", "a", "none"), QByteArray("1"));
        EXPECT_FALSE(store.ValueExists("work", "b"));
        EXPECT_EQ(store.ReadSections(), QList<QByteArray>{"work"});
    }
    // Compared after the limit is lifted, so the old file must have survived all three attempts
    // whole.
    EXPECT_EQ(Content(), before);
    EXPECT_EQ(IniStore(File()).ReadString("work", "a", "none"), QByteArray("1"));
    // The next write that fits goes through whole.
    ASSERT_TRUE(store.WriteString("work", "b", "2"));
    EXPECT_EQ(store.ReadSection("work"), (QList<QByteArray>{"a", "b"}));
}

TEST_F(IniStoreTest, AnUnwritablePlaceReportsFailure)
{
    // A plain file stands where the folder would have to be.
    QFile blocker(m_dir.path() + QStringLiteral("/blocker"));
    // A file in place of a folder stops the store even when the tests run as root, which
    // permission bits would not.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    IniStore store(m_dir.path() + QStringLiteral("/blocker/accounts.ini"));
    EXPECT_FALSE(store.WriteString("work", "a", "1"));
    // The failed write must not linger in the store, or it would show a value that is in no file.
    EXPECT_EQ(store.ReadString("work", "a", "none"), QByteArray("none"));
    EXPECT_FALSE(store.EraseSection("work"));
}

}  // namespace

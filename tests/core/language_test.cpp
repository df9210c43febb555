#include "core/language.h"

#include "core/inifile32.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "platform/codepages.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        FinishLanguage();
    }
    void TearDown() override
    {
        SetLanguageAppliedHandler(nullptr);
        FinishLanguage();
    }
    void Write(const QString& name, const QByteArray& text)
    {
        QFile f(m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".lng"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void Load(const QByteArray& text)
    {
        Write(QStringLiteral("test"), text);
        LoadLanguageFrom(m_dir.path(), QStringLiteral("test"));
    }
    QTemporaryDir m_dir;
};

TEST_F(LanguageTest, WithoutAFileEveryLookupFallsBack)
{
    LoadLanguageFrom(m_dir.path(), QStringLiteral("missing"));
    EXPECT_EQ(Msg("spool_Delete_message"), QStringLiteral("spool_Delete_message"));
    EXPECT_EQ(Translate("TSpoolForm", QStringLiteral("Caption"), QStringLiteral("Spool")), QStringLiteral("Spool"));
    EXPECT_EQ(CurrentLanguage(), QStringLiteral("missing"));
}

struct CodePageCase
{
    const char* name;
    QByteArray general;
    QByteArray value;
    QString expected;
};

TEST_F(LanguageTest, ValuesAreConvertedFromTheFilesCodePage)
{
    const QByteArray privet1251("\xCF\xF0\xE8\xE2\xE5\xF2");
    const QByteArray privetUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    const CodePageCase cases[] = {
        {"utf-8", "codepage=-1", privetUtf8, QString::fromUtf8("Привет")},
        {"utf-8 by number", "codepage=65001", privetUtf8, QString::fromUtf8("Привет")},
        {"1251", "codepage=1251", privet1251, QString::fromUtf8("Привет")},
        {"utf-8 bytes read as 1251", "codepage=1251", "\xD0\x9F", QString::fromUtf8("Рџ")},
        {"default 1252", "name=x", "caf\xE9 \x80", QString::fromUtf8("café €")},
        {"unknown page reads as 1252", "codepage=99999", "caf\xE9", QString::fromUtf8("café")},
        {"unreadable page reads as 1252", "codepage=abc", "caf\xE9", QString::fromUtf8("café")},
        {"hexadecimal page", "codepage=0x4E3", privet1251, QString::fromUtf8("Привет")},
    };
    for (const auto& c : cases) {
        Load("[general]\n" + c.general + "\n[messages]\nunit_text=" + c.value + "\n");
        EXPECT_EQ(Msg("unit_text"), c.expected) << c.name;
    }
}

TEST_F(LanguageTest, TableRules)
{
    Load("[messages]\r\n"
         "main_Two_lines=Line one\\nLine two\r\n"
         "dup=first\r\n"
         "DUP=second\r\n"
         "gone=here\r\n"
         "gone=\r\n"
         "empty=\r\n"
         "[TSpoolForm]\r\n"
         "Caption=Message spool\r\n"
         "DeleteBtn.Hint=Delete\\nmessage\r\n"
         "[tspoolform]\r\n"
         "Caption=second section ignored\r\n"
         "Extra=also ignored\r\n");
    EXPECT_EQ(Msg("main_Two_lines"), QStringLiteral("Line one\r\nLine two"));
    EXPECT_EQ(Msg("dup"), QStringLiteral("second"));
    EXPECT_EQ(Msg("gone"), QStringLiteral("gone"));
    EXPECT_EQ(Msg("empty"), QStringLiteral("empty"));
    EXPECT_EQ(Translate("tspoolform", QStringLiteral("CAPTION"), QStringLiteral("d")), QStringLiteral("Message spool"));
    EXPECT_EQ(Translate("TSpoolForm", QStringLiteral("deletebtn.hint"), QStringLiteral("d")),
              QStringLiteral("Delete\r\nmessage"));
    EXPECT_EQ(Translate("TSpoolForm", QStringLiteral("Extra"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(Translate("TOther", QStringLiteral("Caption"), QStringLiteral("d")), QStringLiteral("d"));
}

// Keys match without regard to case in any script: plain ASCII, other
// letters and the two mixed.
// A section is read when it is first looked up: threads that look up the
// same unread sections at once each get every text, converted from the
// file's code page, and a new file read later gives its own texts.
TEST_F(LanguageTest, SectionsFirstLookedUpFromManyThreadsAtOnceGiveEveryText)
{
    QByteArray file = "[general]\ncodepage=1251\n[messages]\n";
    for (int i = 0; i < 200; ++i)
        file += "msg" + QByteArray::number(i) + "=\xEF\xF0\xE8 " + QByteArray::number(i) + "\\n\n";
    file += "[TWindowForm]\nOkBtn.Caption=\xCE\xCA\n";
    Load(file);
    const QString privet = QString::fromUtf8("\xD0\xBF\xD1\x80\xD0\xB8 ");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int n = (i * 7 + t * 13) % 200;
                if (Msg("MSG" + QByteArray::number(n)) != privet + QString::number(n) + QStringLiteral("\r\n"))
                    ++wrong;
                if (Translate("twindowform", QStringLiteral("okbtn.caption"), QString()) != QString::fromUtf8("\xD0\x9E\xD0\x9A"))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);

    Load("[messages]\nmsg1=again\n");
    EXPECT_EQ(Msg("msg1"), QStringLiteral("again"));
    EXPECT_EQ(Msg("msg2"), QStringLiteral("msg2"));
    EXPECT_EQ(Translate("TWindowForm", QStringLiteral("OkBtn.Caption"), QStringLiteral("none")), QStringLiteral("none"));
}

TEST_F(LanguageTest, KeysMatchWithoutRegardToCase)
{
    const QByteArray utf8 = "[general]\n"
                            "codepage=-1\n"
                            "[messages]\n"
                            "GR\xC3\x9C\xC3\x9F_Dich=hello\n"
                            "\xCE\xA3IGMA=sigma\n"
                            "plain_KEY=plain\n";
    // Keys of the Western page past ASCII, the lowest of them among them.
    const QByteArray western = "[messages]\n"
                               "\x80_Rate=euro\n"
                               "CAF\xC9=cafe\n";
    const struct
    {
        const QByteArray& File;
        const char* Key;
        const char* Text;
    } cases[] = {
        {utf8, "gr\xC3\xBC\xC3\x9F_dich", "hello"},
        {utf8, "GR\xC3\x9C\xC3\x9F_DICH", "hello"},
        {utf8, "\xCF\x83igma", "sigma"},
        {utf8, "PLAIN_key", "plain"},
        {utf8, "plain_key", "plain"},
        {western, "\xE2\x82\xAC_rate", "euro"},
        {western, "caf\xC3\xA9", "cafe"},
    };
    for (const auto& c : cases) {
        Load(c.File);
        EXPECT_EQ(Msg(c.Key), QString::fromUtf8(c.Text)) << c.Key;
    }
}

TEST_F(LanguageTest, LoadingReplacesTheTableAndNotifiesTheWindows)
{
    QStringList applied;
    SetLanguageAppliedHandler([&] { applied << CurrentLanguage() + QLatin1Char(':') + Msg("a"); });
    Write(QStringLiteral("second"), "[messages]\nb=B\n");
    Load("[messages]\na=A\n");
    LoadLanguageFrom(m_dir.path(), QStringLiteral("second"));
    // Each load tells the windows once, with the new texts in place.
    EXPECT_EQ(applied, (QStringList{QStringLiteral("test:A"), QStringLiteral("second:a")}));
    EXPECT_EQ(Msg("a"), QStringLiteral("a"));
    EXPECT_EQ(Msg("b"), QStringLiteral("B"));
}

TEST_F(LanguageTest, WindowTextsFollowEveryChangeOfTheTable)
{
    const auto text = [](const char* section) { return Translate(section, QStringLiteral("k"), QStringLiteral("d")); };
    Write(QStringLiteral("second"), "[a]\nk=a2\n[messages]\nm=M2\n");
    Load("[a]\nk=a1\n[B]\nk=b1\n[messages]\nm=M1\n");
    EXPECT_EQ(text("a"), QStringLiteral("a1"));
    EXPECT_EQ(text("A"), QStringLiteral("a1"));
    EXPECT_EQ(text("b"), QStringLiteral("b1"));
    EXPECT_EQ(text("c"), QStringLiteral("d"));
    EXPECT_EQ(Msg("m"), QStringLiteral("M1"));
    LoadLanguageFrom(m_dir.path(), QStringLiteral("second"));
    EXPECT_EQ(text("b"), QStringLiteral("d"));
    EXPECT_EQ(text("a"), QStringLiteral("a2"));
    EXPECT_EQ(Msg("m"), QStringLiteral("M2"));
    LoadLanguageFrom(m_dir.path(), QStringLiteral("test"));
    EXPECT_EQ(text("a"), QStringLiteral("a1"));
    FinishLanguage();
    EXPECT_EQ(text("a"), QStringLiteral("d"));
    EXPECT_EQ(Msg("m"), QStringLiteral("m"));
}

TEST_F(LanguageTest, NamesCannotLeaveTheFolder)
{
    QDir(m_dir.path()).mkdir(QStringLiteral("sub"));
    Write(QStringLiteral("outside"), "[messages]\na=outside\n");
    for (const char* name : {"../outside", "sub/../outside", "", ".."}) {
        LoadLanguageFrom(m_dir.path() + QStringLiteral("/sub"), QString::fromLatin1(name));
        EXPECT_EQ(Msg("a"), QStringLiteral("a")) << name;
    }
    EXPECT_TRUE(IsLanguageName(QStringLiteral("english")));
}

TEST_F(LanguageTest, HostileFormatTextsCannotBreakTheFormatter)
{
    Load("[messages]\n"
         "f1=%s%s%s%s%s%n%n%n\n"
         "f2=%999999999999d|%.999999999999f|%-2147483648s\n"
         "f3=%\n"
         "f4=%99:s %-1:d %*d %ls %p\n"
         "f5=Reconnect in %d seconds\n");
    const QVariantList args{QStringLiteral("text"), 7};
    for (const char* key : {"f1", "f2", "f3", "f4"}) {
        const QString out = WideFormatLines(Msg(key), args);
        EXPECT_LT(out.size(), 1 << 24) << key;
    }
    EXPECT_EQ(WideFormatLines(Msg("f5"), {30}), QStringLiteral("Reconnect in 30 seconds"));
}

TEST_F(LanguageTest, InitLanguageResetsAMissingLanguageToEnglish)
{
    zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/config"));
    TStartupEnvironment env;
    env.ProgramDir = m_dir.path();
    env.Arguments = {QStringLiteral("--home=") + m_dir.path()};
    QString error;
    ASSERT_TRUE(StartupOptions(env, error));
    Write(QStringLiteral("english"), "[messages]\nk=English text\n");
    Write(QStringLiteral("deutsch"), "[messages]\nk=Deutscher Text\n");

    ASSERT_TRUE(ZIRKOptions->Options->WriteValue("DefaultLanguage", 0, QStringLiteral("deutsch")));
    InitLanguage();
    EXPECT_EQ(CurrentLanguage(), QStringLiteral("deutsch"));
    EXPECT_EQ(Msg("k"), QStringLiteral("Deutscher Text"));

    QFile::remove(m_dir.path() + QStringLiteral("/deutsch.lng"));
    ZIRKOptions->Options->ClearCache();
    InitLanguage();
    EXPECT_EQ(CurrentLanguage(), QStringLiteral("english"));
    EXPECT_EQ(Msg("k"), QStringLiteral("English text"));
    ZIRKOptions->Options->ClearCache();
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("DefaultLanguage", 0, QString()), QStringLiteral("english"));

    FinishOptions();
    zirk::platform::SetRegistryFolder(QString());
}

// The table as the INI reader reads the file: each section's entries in
// the order the reader lists them, each key with the text Msg or Translate
// should give for it (empty: the default).
struct ReferenceEntry
{
    QByteArray Section;
    QByteArray Key;
    QString Text;
};

QList<ReferenceEntry> ReferenceTable(const QString& path)
{
    TIniFile32 ini(path);
    int codePage = ini.ReadInteger("general", "codepage", zirk::platform::CodePageWestern);
    if (codePage == -1)
        codePage = zirk::platform::CodePageUtf8;
    else if (!zirk::platform::CodePageAvailable(codePage))
        codePage = zirk::platform::CodePageWestern;
    QList<ReferenceEntry> out;
    QSet<QString> seen;
    QList<QByteArray> sections;
    ini.ReadSections(sections);
    for (const QByteArray& section : sections) {
        const QString folded = zirk::platform::CodePageToUnicode(section, codePage).toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        QMap<QString, qsizetype> last;  // folded key -> its entry in out
        const qsizetype first = out.size();
        QList<QByteArray> values;
        ini.ReadSectionValues(section, values);
        for (const QByteArray& line : values) {
            const qsizetype eq = line.indexOf('=');
            const QByteArray key = line.left(eq);
            const QString text =
                ExpandNewlineEscapes(zirk::platform::CodePageToUnicode(line.mid(eq + 1), codePage));
            out.append({section, key, text});
            last[zirk::platform::CodePageToUnicode(key, codePage).toCaseFolded()] = out.size() - 1;
        }
        // A later entry of the same key decides.
        for (qsizetype i = first; i < out.size(); ++i) {
            const QString k = zirk::platform::CodePageToUnicode(out[i].Key, codePage).toCaseFolded();
            out[i].Text = out[last[k]].Text;
        }
    }
    return out;
}

// Every key the file names gives the text the INI reader's table gives.
void ExpectSameAsReference(const QString& path, const char* name)
{
    for (const ReferenceEntry& e : ReferenceTable(path)) {
        const bool messages = e.Section.compare("messages", Qt::CaseInsensitive) == 0;
        const QString got = messages ? Msg(e.Key)
                                     : Translate(e.Section, QString::fromUtf8(e.Key), QStringLiteral("<def>"));
        const QString expected = !e.Text.isEmpty() ? e.Text
                                 : messages        ? QString::fromUtf8(e.Key)
                                                   : QStringLiteral("<def>");
        // Msg and Translate look up by UTF-8 names; other code pages are
        // compared where the name is ASCII.
        bool ascii = true;
        for (char c : e.Section + e.Key)
            ascii = ascii && uchar(c) < 0x80;
        if (ascii) {
            EXPECT_EQ(got, expected) << name << " [" << e.Section.constData() << "] " << e.Key.constData();
        }
    }
}

TEST_F(LanguageTest, TheTableMatchesTheIniReaderOnOddFiles)
{
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"line ends", "[messages]\r\na=1\rb=2\nc=3\r\n\r\n[x]\rk=v"},
        {"blanks around names and values", "  [ messages ]  \n  a  =  one two  \n[messages]\nb=B\n\t[x]\t\nk=\tv\t\n[x]\nk=w\n"},
        {"sections differing in case", "[Msgs]\na=1\n[MSGS]\na=2\nb=3\n[msgs]\nc=4\n"},
        {"a section named twice, the first not exact", " [y]\nk=first\n[y]\nk=second\n"},
        {"entries before any section and without keys", "a=loose\n[messages]\n=novalue\nnokey\n a = b = c \nd=\n"},
        {"empty section name and brackets in values", "[]\nk=v\n[messages]\ne=[not a section]\n[messages\nf=g\n"},
        {"removed and re-added keys", "[messages]\na=1\na=\nb=\nb=2\nA=3\n"},
        {"escapes", "[messages]\nn=one\\ntwo\\n\nm=\\\\n\n"},
        {"NUL bytes", QByteArrayLiteral("[messages]\na=x\0y\n[a\0b]\nk=v\n[A\0c]\nk=w\n")},
        {"code page 1251", "[general]\ncodepage=1251\n[messages]\nk=\xCF\xF0\xE8\n"},
        {"code page hexadecimal and after a blank line", "[general]\n\ncodepage = 0X4E3\n[messages]\nk=\xCF\n"},
        {"code page in a later general section", "[general]\nname=x\n[General]\ncodepage=1251\n[messages]\nk=\xCF\n"},
        {"unreadable code page", "[general]\ncodepage=\ncodepage=1251\n[messages]\nk=caf\xE9\n"},
    };
    for (const auto& c : cases) {
        Load(c.text);
        ExpectSameAsReference(m_dir.path() + QStringLiteral("/test.lng"), c.name);
    }
    Load(QByteArrayLiteral("[messages]\na=x\0y\n"));
    EXPECT_EQ(Msg("a"), QString::fromUtf8(QByteArrayLiteral("x\0y")));
}

// Thousands of sections, each named again later in other case and with
// names that differ only after a NUL byte: every name still finds the
// first line that names it.
TEST_F(LanguageTest, ManySectionsEachFindTheirFirstLine)
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "[s" + QByteArray::number(i) + "]\nk=first " + QByteArray::number(i) + "\n";
    for (int i = 0; i < 3000; i += 7)
        text += "[S" + QByteArray::number(i) + "]\nk=later\nj=later\n";
    for (int i = 0; i < 50; ++i)
        text += QByteArrayLiteral("[n\0") + QByteArray::number(i) + "]\nk=nul " + QByteArray::number(i) + "\n";
    Load(text);
    ExpectSameAsReference(m_dir.path() + QStringLiteral("/test.lng"), "many sections");
    EXPECT_EQ(Translate("s2999", QStringLiteral("k"), QString()), QStringLiteral("first 2999"));
    EXPECT_EQ(Translate("S7", QStringLiteral("j"), QStringLiteral("<def>")), QStringLiteral("<def>"));
}

TEST_F(LanguageTest, TheShippedFileGivesTheIniReadersTexts)
{
    const QString built = QStringLiteral(ZIRK_BINARY_DIR) + QStringLiteral("/english.lng");
    LoadLanguageFrom(QStringLiteral(ZIRK_BINARY_DIR), QStringLiteral("english"));
    ASSERT_FALSE(ReferenceTable(built).isEmpty());
    ExpectSameAsReference(built, "english");
    EXPECT_EQ(Msg("main_Online"), QStringLiteral("Online"));
}

TEST(DefaultLanguageFileTest, TheShippedFileLoadsAsUtf8AndLiesBesideThePrograms)
{
    const QString built = QStringLiteral(ZIRK_BINARY_DIR) + QStringLiteral("/english.lng");
    ASSERT_TRUE(QFileInfo::exists(built));
    TIniFile32 ini(built);
    EXPECT_EQ(ini.ReadInteger("general", "codepage", 1252), -1);
    EXPECT_EQ(ini.ReadString("general", "name", "unknown"), QByteArray("English"));
    EXPECT_NE(ini.ReadString("general", "author", "unknown"), QByteArray("unknown"));
    QList<QByteArray> sections;
    ini.ReadSections(sections);
    EXPECT_TRUE(sections.contains("messages"));
    // Every line is a section, an entry, a comment or empty: nothing that
    // the reader would misread.
    for (const auto& line : ini.Lines()) {
        const QByteArray t = line.trimmed();
        EXPECT_TRUE(t.isEmpty() || t.startsWith(';') || TIniFile32::IsSectionLine(t) || t.contains('='))
            << line.constData();
        if (t.startsWith(';')) {
            EXPECT_FALSE(t.contains('=')) << "a comment with '=' reads as an entry: " << line.constData();
        }
    }
}

}  // namespace

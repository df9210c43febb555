/*
 * Feeds small INI texts to TIniFile32 and compares what its lookups, listings and line helpers
 * return. Most tests build the object from memory through FromText; the last one goes through real
 * files, a null stream and a reload. The tables pin the matching rules: section names ignore ASCII
 * case, keys do not, and the first section or key of a name decides. Each lookup passes a default
 * that differs from the stored text, so a miss shows up as that default.
 */
#include "core/inifile32.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The buffer is local and gone when this returns, so the object has to have taken in its lines by
// the end of CreateFromStream.
std::unique_ptr<TIniFile32> FromText(const QByteArray& text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return TIniFile32::CreateFromStream(&buffer);
}

// One lookup in one text. The fields are QByteArray rather than char pointers so that a row can
// carry zero bytes.
struct ReadCase
{
    const char* name;
    QByteArray file;
    QByteArray section;
    QByteArray key;
    QByteArray expected;  // with the default "dflt"
};

TEST(IniFile32Test, ReadStringCases)
{
    // The rows with a zero byte give their lengths, since a plain literal would be cut at the
    // zero: "[a\0b]\nk=v\n" is 10 bytes. There "A\0c" still finds the section "a\0b", because the
    // comparison stops at the zero and ignores case.
    const ReadCase cases[] = {
        {"crlf", "[a]\r\nk=v\r\n", "a", "k", "v"},
        {"lf", "[a]\nk=v\n", "a", "k", "v"},
        {"lone cr", "[a]\rk=v\rj=w", "a", "j", "w"},
        {"no final break", "[a]\nk=v", "a", "k", "v"},
        {"section ignores case", "[General]\nk=v\n", "gENERAL", "k", "v"},
        {"key keeps case", "[a]\nKey=v\n", "a", "key", "dflt"},
        {"blanks around key and value", "[a]\n  k  =  v w  \n", "a", "k", "v w"},
        {"further = belong to the value", "[a]\nkey = a=b\n", "a", "key", "a=b"},
        {"empty value gives default", "[a]\nkey=\n", "a", "key", "dflt"},
        {"first of repeated keys decides", "[a]\nk=\nk=second\n", "a", "k", "dflt"},
        {"no comment syntax", "[a]\n;x=y\n", "a", ";x", "y"},
        {"entries end at next section", "[a]\n[b]\nk=v\n", "a", "k", "dflt"},
        {"blank section line is found only exactly", "[ a ]\nk=v\n", "a", "k", "dflt"},
        {"first of repeated sections", "[a]\nk=1\n[a]\nk=2\nj=3\n", "a", "j", "dflt"},
        {"bom hides the first section", "\xEF\xBB\xBF[a]\nk=v\n", "a", "k", "dflt"},
        {"later case variant of a section is not read", "[A]\nk=1\n[a]\nj=2\n", "a", "j", "dflt"},
        {"blank section line ends the section", "[a]\n [a] \nk=v\n", "a", "k", "dflt"},
        {"key ends at its blanks", "[a]\n k =1\nk=2\n", "a", "k", "1"},
        {"empty key finds nothing", "[a]\n=v\nv\n", "a", "", "dflt"},
        {"zero byte ends the comparison of a section name", QByteArray("[a\0b]\nk=v\n", 10), QByteArray("A\0c", 3),
         "k", "v"},
        {"zero byte in a section name, the line not closed", QByteArray("[a\0bc\nk=v\n", 10), QByteArray("a\0x", 3),
         "k", "v"},
        {"non-ASCII letters keep their case", "[\xC4]\nk=v\n", "\xE4", "k", "dflt"},
        {"missing section", "[a]\nk=v\n", "b", "k", "dflt"},
        {"empty file", "", "a", "k", "dflt"},
    };
    for (const auto& c : cases) {
        auto ini = FromText(c.file);
        EXPECT_EQ(ini->ReadString(c.section, c.key, "dflt"), c.expected) << c.name;
    }
}

struct IntCase
{
    QByteArray value;
    int expected;  // with the default -7
};

// A number is decimal or hexadecimal after 0x, 0X, x or $, with a sign allowed only before the
// prefix: "-$10" gives -16, "0x-5" the default. Text left over after the digits, as in "12abc",
// also gives the default.
TEST(IniFile32Test, ReadIntegerForms)
{
    // Hexadecimal may fill all 32 bits and wraps to a negative int, so "$FFFFFFFF" is -1, while
    // "$100000000" needs a 33rd bit and gives the default. Decimal has to fit a signed int. The
    // lowest int is written as -2147483647 - 1 because 2147483648 is itself no int literal.
    const IntCase cases[] = {
        {"65001", 65001}, {"-1", -1},   {"+12", 12},  {"0x1F", 31},  {"0X1f", 31},
        {"$1F", 31},      {"x1F", 31},  {"-$10", -16}, {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},     {"-2147483648", -2147483647 - 1},
        {"2147483648", -7}, {"abc", -7}, {"0x", -7},  {"0xZZ", -7},  {"12abc", -7},
        {"1 2", -7},      {"$", -7},    {"0x-5", -7}, {"$100000000", -7},
    };
    for (const auto& c : cases) {
        auto ini = FromText("[general]\ncodepage=" + c.value + "\n");
        EXPECT_EQ(ini->ReadInteger("general", "codepage", -7), c.expected) << c.value.constData();
    }
    // The section is found in another letter case, but "CodePage" is a different key from
    // "codepage" and falls back to 1252.
    auto ini = FromText("[General]\r\ncodepage = 65001\r\n");
    EXPECT_EQ(ini->ReadInteger("general", "codepage", 1252), 65001);
    EXPECT_EQ(ini->ReadInteger("general", "CodePage", 1252), 1252);
}

TEST(IniFile32Test, SectionsAndSectionValues)
{
    auto ini = FromText("stray=1\n"
                        "[one]\n"
                        "a=1\n"
                        "no equals sign\n"
                        " =empty key\n"
                        "b = x=y \n"
                        "  [ two ]  \n"
                        "c=3\n"
                        "[one]\n"
                        "d=4\n");
    // Starts with an entry in it to show that the listing replaces the contents of the list
    // instead of adding to them.
    QList<QByteArray> list{"left over"};
    ini->ReadSections(list);
    EXPECT_EQ(list, (QList<QByteArray>{"one", "two", "one"}));
    // The values end at the "[ two ]" line, and the second [one] adds nothing, so d=4 is absent.
    // Lines without an equals sign or with an empty key are left out, and blanks around the value
    // are trimmed.
    ini->ReadSectionValues("ONE", list);
    EXPECT_EQ(list, (QList<QByteArray>{"a=1", "b=x=y"}));
    ini->ReadSectionValues("two", list);  // its line is not exactly "[two]"
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(ini->SectionIndex("one"), 1);
    EXPECT_EQ(ini->SectionIndex("two"), -1);
}

// Thousands of sections, names repeated in other letter cases and keys
// repeated: every look-up answers from the first section of its name and
// the first entry of its key, and the listings keep the file's order.
TEST(IniFile32Test, LargeFileKeepsFirstsAndOrder)
{
    constexpr int Sections = 3000;
    QByteArray text;
    for (int s = 0; s < Sections; ++s) {
        const QByteArray n = QByteArray::number(s);
        text += "[Sect" + n + "]\n";
        // Keys are written from k4 down to k0, so a listing that sorted them would not match the
        // expected order.
        for (int k = 4; k >= 0; --k)
            text += "k" + QByteArray::number(k) + "=" + n + "." + QByteArray::number(k) + "\n";
        // With the header and five keys these two lines make 8 lines a section, which the index
        // check below relies on. k2 repeats a key; K0 is a key of its own, as keys keep their
        // case.
        text += "k2=later\nK0=upper\n";
    }
    // Repeats every seventh section in capitals at the end, with another k0 and a key that no
    // first section has.
    for (int s = 0; s < Sections; s += 7)
        text += "[SECT" + QByteArray::number(s) + "]\nk0=again\nextra=1\n";
    auto ini = FromText(text);

    QList<QByteArray> list;
    ini->ReadSections(list);
    // The division rounds up: s runs over 0, 7, ... 2996, which is 429 repeats, so 3429 sections
    // are listed.
    ASSERT_EQ(list.size(), Sections + (Sections + 6) / 7);
    EXPECT_EQ(list[1], QByteArray("Sect1"));
    EXPECT_EQ(list[Sections + 1], QByteArray("SECT7"));
    for (int s = 0; s < Sections; ++s) {
        const QByteArray n = QByteArray::number(s);
        // Neither spelling matches the stored "Sect" or the repeated "SECT" byte for byte, so each
        // lookup depends on ignoring case.
        const QByteArray section = (s % 2 ? "sect" : "SeCt") + n;
        ASSERT_EQ(ini->SectionIndex(section), s * 8) << s;
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(ini->ReadString(section, "k" + QByteArray::number(k), "-"), n + "." + QByteArray::number(k)) << s;
        ASSERT_EQ(ini->ReadString(section, "K0", "-"), QByteArray("upper")) << s;
        // The key stands only in the repeated sections, which must not be merged into the first.
        ASSERT_EQ(ini->ReadString(section, "extra", "-"), QByteArray("-")) << s;
    }
    ini->ReadSectionValues("sect7", list);
    // Unlike ReadString, the listing shows a repeated key each time, so both k2 entries appear.
    EXPECT_EQ(list, (QList<QByteArray>{"k4=7.4", "k3=7.3", "k2=7.2", "k1=7.1", "k0=7.0", "k2=later", "K0=upper"}));
}

// IsSectionLine accepts blanks around the brackets, though a lookup wants the exact line.
// LineValue compares the part before the equals sign: "a=k" asked for "k" gives nothing.
TEST(IniFile32Test, LineHelpers)
{
    EXPECT_TRUE(TIniFile32::IsSectionLine("  [x]  "));
    EXPECT_FALSE(TIniFile32::IsSectionLine("[x"));
    EXPECT_EQ(TIniFile32::LineKey(" k = v "), QByteArray("k"));
    EXPECT_EQ(TIniFile32::LineKey("no equals"), QByteArray());
    EXPECT_EQ(TIniFile32::LineValue("k = v ", "k"), QByteArray("v"));
    EXPECT_EQ(TIniFile32::LineValue("k=v", ""), QByteArray());
    EXPECT_EQ(TIniFile32::LineValue("", "k"), QByteArray());
    EXPECT_EQ(TIniFile32::LineValue("a=k", "k"), QByteArray());
}

TEST(IniFile32Test, FilesAndStreams)
{
    QTemporaryDir dir;
    TIniFile32 missing(dir.path() + QStringLiteral("/missing.ini"));
    EXPECT_TRUE(missing.Lines().isEmpty());
    EXPECT_EQ(missing.ReadString("a", "k", "d"), QByteArray("d"));
    EXPECT_TRUE(TIniFile32::CreateFromStream(nullptr)->Lines().isEmpty());

    const QString name = dir.path() + QStringLiteral("/x.ini");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[a]\r\nk=\xC3\xBC\r\n");
    // Closing writes out what QFile still buffers, so that the reader below sees the whole text.
    f.close();
    TIniFile32 ini(name);
    EXPECT_EQ(ini.FileName(), name);
    EXPECT_EQ(ini.ReadString("a", "k", ""), QByteArray("\xC3\xBC"));  // bytes as read

    // A reload answers from the new lines only.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[b]\nj=1\n[a]\nk=2\n");
    f.close();
    ini.LoadFile();
    EXPECT_EQ(ini.ReadString("a", "k", ""), QByteArray("2"));
    EXPECT_EQ(ini.ReadString("b", "j", ""), QByteArray("1"));
    EXPECT_EQ(ini.SectionIndex("a"), 2);
}

}  // namespace

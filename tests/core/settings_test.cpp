/*
 * Checks how settings are read and written through a cache, over an account store (registry or ini
 * file), over an XML tree, and with passwords held in a keyring. The account tests go from
 * TZIOptions through a counting wrapper to a real store in a temporary folder. Writing to the
 * inner store directly, or reading through a newly made one, shows what was really stored and what
 * came from the cache. The registry folder and the scramble constants are shared by the whole
 * process, so they must be set before stores and keys are used and put back afterwards.
 */
#include "core/settings.h"

#include "core/scramble.h"
#include "platform/registry.h"
#include "platform/secretstore.h"

#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Counts the reads and writes that reach a store.
class CountingStore final : public ISettingsFile
{
public:
    explicit CountingStore(std::shared_ptr<ISettingsFile> inner) : m_inner(std::move(inner)) {}
    QByteArray ReadString(const QByteArray& s, const QByteArray& i, const QByteArray& d) override
    {
        // Counted before the call is passed on, so a read that finds nothing counts as well.
        ++reads;
        return m_inner->ReadString(s, i, d);
    }
    bool WriteString(const QByteArray& s, const QByteArray& i, const QByteArray& v) override
    {
        // Counts attempts: a write the inner store turns down is included.
        ++writes;
        return m_inner->WriteString(s, i, v);
    }
    // Listing and erasing sections pass straight through and leave both counters alone.
    void ReadSections(QList<QByteArray>& list) override { m_inner->ReadSections(list); }
    void EraseSection(const QByteArray& s) override { m_inner->EraseSection(s); }
    int writes = 0;
    int reads = 0;

private:
    // In the fixture this is the same object as m_raw, so a write through m_raw changes the same
    // data without raising the counters.
    std::shared_ptr<ISettingsFile> m_inner;
};

enum class StoreKind { Registry, IniFile };

// The account options over a real store of either kind, in a temporary
// registry folder and home folder.
class OptionsTest : public ::testing::TestWithParam<StoreKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Has to come before MakeStore, so that the registry store works in the temporary folder.
        // The ini runs need it too, because one test writes scramble constants to the registry.
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/config"));
        // The constants belong to the process, so a test starts from the defaults whatever ran
        // before it.
        SetScrambleSettings(DefaultScrambleSettings());
        m_raw = MakeStore();
        m_counting = std::make_shared<CountingStore>(m_raw);
        m_options = std::make_unique<TZIOptions>(m_counting);
        // The account name picks the section: a path such as server/port is looked up in section
        // "work".
        m_options->Account = QStringLiteral("work");
    }
    // Runs before the fixture's members are destroyed, so the registry stops pointing at the
    // temporary folder before that folder is deleted.
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }

    // Gives a new store object over the same place each time, so a value read through it has
    // passed through storage and not through another object's memory.
    std::shared_ptr<ISettingsFile> MakeStore() const
    {
        if (GetParam() == StoreKind::Registry)
            return std::make_shared<TMyRegIniFile>();
        return std::make_shared<TMyIniFile>(m_dir.path() + QStringLiteral("/home/accounts.ini"));
    }
    QByteArray Stored(const QByteArray& section, const QByteArray& ident)
    {
        // The default marks an absent value. A value stored empty comes back as empty text, and
        // several tests depend on telling the two apart.
        return MakeStore()->ReadString(section, ident, "<missing>");
    }

    // Declared first and therefore destroyed last, after the stores that keep their files in it.
    QTemporaryDir m_dir;
    std::shared_ptr<ISettingsFile> m_raw;
    std::shared_ptr<CountingStore> m_counting;
    std::unique_ptr<TZIOptions> m_options;
};

TEST_P(OptionsTest, AMissingValueCachesTheFirstReadersDefault)
{
    // ReadInt puts its default into the cache as the text 5222, and the next reader gets that
    // instead of its own 80.
    EXPECT_EQ(m_options->ReadInt("server/port", 5222), 5222);
    EXPECT_EQ(m_options->ReadValue("server/port", 0, QStringLiteral("80")), QStringLiteral("5222"));
    m_options->ClearCache();
    // With the cache cleared, the reader's own default counts again. The upper case path names the
    // same setting.
    EXPECT_EQ(m_options->ReadValue("SERVER/PORT", 0, QStringLiteral("80")), QStringLiteral("80"));
    // Caching a default must not write it to the store.
    EXPECT_EQ(Stored("work", "server/port"), QByteArray("<missing>"));
}

TEST_P(OptionsTest, ReadBoolAcceptsOnlyTheFourSpellings)
{
    struct Case
    {
        const char* stored;
        bool def;
        bool expected;
    };
    // "yes" comes with both defaults to show that unknown text gives the default back. "TRUE" and
    // " 1" have the default false, so accepting either would give true and fail the row.
    const Case cases[] = {
        {"true", false, true}, {"1", false, true},   {"false", true, false}, {"0", true, false},
        {"yes", true, true},   {"yes", false, false}, {"TRUE", false, false}, {" 1", false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A path of its own for each row keeps a cached value from answering for the next one.
        const QByteArray path = "flag/" + QByteArray::number(i++);
        ASSERT_TRUE(m_raw->WriteString("work", path, c.stored));
        EXPECT_EQ(m_options->ReadBool(path, c.def), c.expected) << c.stored;
    }
    // A missing value gives the default and caches nothing.
    EXPECT_TRUE(m_options->ReadBool("flag/missing", true));
    // The opposite default gives the opposite answer, so the first read left nothing behind,
    // unlike ReadInt.
    EXPECT_FALSE(m_options->ReadBool("flag/missing", false));
    EXPECT_FALSE(m_options->Cache.Contains("flag/missing"));
}

TEST_P(OptionsTest, NothingStoredIsReadFromTheStoreOnceUntilTheProgramWritesIt)
{
    // Missing, and stored empty: each is looked for once.
    ASSERT_TRUE(m_raw->WriteString("work", "sounds/empty", ""));
    for (const QByteArray path : {QByteArray("sounds/missing"), QByteArray("sounds/empty")}) {
        // Three rounds of two reads make six calls. The first one reaches the store and finds
        // nothing, and the other five are answered from the note that nothing is there, so the
        // counter rises by one.
        const int before = m_counting->reads;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m_options->ReadValue(path, 0, QString()), QString()) << path.constData();
            EXPECT_TRUE(m_options->ReadBool(path, true)) << path.constData();
        }
        EXPECT_EQ(m_counting->reads, before + 1) << path.constData();
    }
    // A default is still the reader's own where nothing is stored.
    EXPECT_TRUE(m_options->ReadBool("sounds/missing", true));
    // A non-empty default is needed here and below: it shows whether the value is missing or was
    // stored empty.
    EXPECT_EQ(m_options->ReadValue("sounds/missing", 0, QStringLiteral("x")), QStringLiteral("x"));
    // Stored empty is not missing: the default does not stand in for it.
    EXPECT_EQ(m_options->ReadValue("SOUNDS/EMPTY", 0, QStringLiteral("x")), QString());

    // The program's own writes are seen at once: through the cache, by the
    // account's name, and once the cache is cleared (a change of account).
    struct Case
    {
        const char* path;
        const char* how;
    };
    const Case cases[] = {{"history/a", "cache"}, {"history/b", "account"}, {"history/c", "cleared"}};
    for (const Case& c : cases) {
        // This read marks the path as having nothing stored. Without it the read at the end of the
        // loop would not show that the write undid the mark.
        EXPECT_FALSE(m_options->ReadBool(c.path, false)) << c.how;
        if (QByteArray(c.how) == "cache") {
            ASSERT_TRUE(m_options->WriteBool(c.path, true));
        } else if (QByteArray(c.how) == "account") {
            // Naming the current account explicitly must have the same effect on later reads as
            // leaving the name out.
            ASSERT_TRUE(m_options->WriteValue(c.path, 0, QStringLiteral("1"), QStringLiteral("work")));
        } else {
            // This write goes behind the options object, so the value shows up because of
            // ClearCache alone.
            ASSERT_TRUE(m_raw->WriteString("work", c.path, "1"));
            m_options->ClearCache();
        }
        EXPECT_TRUE(m_options->ReadBool(c.path, false)) << c.how;
    }
    // Another account's value by its name leaves this one's as it was.
    EXPECT_FALSE(m_options->ReadBool("history/d", false));
    ASSERT_TRUE(m_options->WriteValue("history/d", 0, QStringLiteral("1"), QStringLiteral("home")));
    EXPECT_FALSE(m_options->ReadBool("history/d", false));
}

TEST_P(OptionsTest, ReadIntFallsBackOnTextThatIsNoNumber)
{
    ASSERT_TRUE(m_raw->WriteString("work", "a", "12x"));
    ASSERT_TRUE(m_raw->WriteString("work", "b", "$10"));
    ASSERT_TRUE(m_raw->WriteString("work", "c", "-3"));
    // The whole text has to be a number: "12x" does not count as 12 but gives the default.
    EXPECT_EQ(m_options->ReadInt("a", 7), 7);
    // A leading dollar sign marks a hexadecimal number, so "$10" is 1 * 16 + 0 = 16.
    EXPECT_EQ(m_options->ReadInt("b", 7), 16);
    EXPECT_EQ(m_options->ReadInt("c", 7), -3);
}

TEST_P(OptionsTest, StringListsSplitAtSemicolons)
{
    struct Case
    {
        const char* stored;
        QStringList expected;
    };
    // A semicolon ends an item. So "a;;b;" has three items, with no empty one after the last
    // semicolon, ";" has one empty item, and empty text has none.
    const Case cases[] = {
        {"a;;b;", {"a", "", "b"}},
        {";", {""}},
        {"a;b", {"a", "b"}},
        {"", {}},
        {"only", {"only"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QByteArray path = "list/" + QByteArray::number(i++);
        ASSERT_TRUE(m_raw->WriteString("work", path, c.stored));
        // The list starts with an old entry to prove that ReadStrings replaces the contents and
        // does not add to them.
        QStringList list{QStringLiteral("stale")};
        m_options->ReadStrings(path, list);
        EXPECT_EQ(list, c.expected) << c.stored;
    }
    // The null string in the middle is kept as an empty item, and no semicolon is written after
    // the last one.
    ASSERT_TRUE(m_options->WriteStrings("list/w", {QStringLiteral("x"), QString(), QStringLiteral("y")}));
    EXPECT_EQ(Stored("work", "list/w"), QByteArray("x;;y"));
}

TEST_P(OptionsTest, AnEqualCachedValueIsNotWrittenAgain)
{
    ASSERT_TRUE(m_options->WriteValue("server/host", 0, QStringLiteral("example.org")));
    EXPECT_EQ(m_counting->writes, 1);
    // The cached value is found whatever the case of the path, and an equal value stops there, so
    // the count stays at 1.
    ASSERT_TRUE(m_options->WriteValue("SERVER/HOST", 0, QStringLiteral("example.org")));
    EXPECT_EQ(m_counting->writes, 1);
    // Account options go straight to their store, so even the write that got through leaves
    // Modified unset. The settings tree does set it.
    EXPECT_FALSE(m_options->Modified);
    ASSERT_TRUE(m_options->WriteValue("server/host", 0, QStringLiteral("other.org")));
    EXPECT_EQ(m_counting->writes, 2);
    EXPECT_EQ(Stored("work", "server/host"), QByteArray("other.org"));
}

TEST_P(OptionsTest, AnEmptyValueClearsAStoredValueThatWasNeverRead)
{
    // Stored behind the options, so the cache knows nothing of this path. The empty write must
    // still go through and not be taken for a value that is empty already.
    ASSERT_TRUE(m_raw->WriteString("work", "misc/offlinemsg", "gone fishing"));
    ASSERT_TRUE(m_options->WriteValue("misc/offlinemsg", 0, QString()));
    // Clearing leaves the entry in place with empty text. If it had been erased, this would read
    // "<missing>".
    EXPECT_EQ(Stored("work", "misc/offlinemsg"), QByteArray());
    EXPECT_EQ(m_options->ReadValue("misc/offlinemsg", 0, QStringLiteral("dflt")), QString());

    // And after it was read (and cached) as well.
    ASSERT_TRUE(m_options->WriteValue("misc/other", 0, QStringLiteral("x")));
    ASSERT_TRUE(m_options->WriteValue("misc/other", 0, QString()));
    EXPECT_EQ(Stored("work", "misc/other"), QByteArray());
}

TEST_P(OptionsTest, AnotherAccountsSectionIsNeitherCachedNorTouchingTheCache)
{
    ASSERT_TRUE(m_options->WriteValue("server/host", 0, QStringLiteral("work.org")));
    // The same path in a second account. The cache is looked up by path, so keeping this value
    // there would overwrite the one for "work".
    ASSERT_TRUE(m_options->WriteValue("server/host", 0, QStringLiteral("home.org"), QStringLiteral("home")));
    EXPECT_EQ(m_options->ReadValue("server/host", 0, QString()), QStringLiteral("work.org"));
    EXPECT_EQ(m_options->ReadValue("server/host", 0, QString(), QStringLiteral("home")),
              QStringLiteral("home.org"));
    // Changed behind the options: if the earlier read of "home" had been cached, the next one
    // would still give home.org.
    ASSERT_TRUE(m_raw->WriteString("home", "server/host", "changed.org"));
    EXPECT_EQ(m_options->ReadValue("server/host", 0, QString(), QStringLiteral("home")),
              QStringLiteral("changed.org"));
    EXPECT_EQ(Stored("home", "server/host"), QByteArray("changed.org"));
}

TEST_P(OptionsTest, AwkwardValuesRoundTripThroughTheStore)
{
    // Text that a line-based file can easily spoil: blanks at the ends, quotes and separators, a
    // line break, characters beyond ASCII and beyond 16 bits, something like a section header, and
    // a backslash sequence that must stay literal.
    const QString values[] = {
        QStringLiteral("  blanks  "), QStringLiteral("\"q\";x=y"), QStringLiteral("a\r\nb"),
        QString::fromUtf8("Жук 日本 \xF0\x9F\x98\x80"), QStringLiteral("[s]"), QStringLiteral("\\x41"),
    };
    int i = 0;
    for (const auto& v : values)
        ASSERT_TRUE(m_options->WriteValue("v/" + QByteArray::number(i++), 0, v));
    // A new store and an empty cache force the values to come from storage. The account and the
    // paths are in the other case, which must make no difference.
    TZIOptions fresh(MakeStore());
    fresh.Account = QStringLiteral("WORK");
    i = 0;
    for (const auto& v : values)
        EXPECT_EQ(fresh.ReadValue("V/" + QByteArray::number(i++), 0, QString()), v);
}

TEST_P(OptionsTest, ScrambledSettingsReadBackAndAreStoredAsBase64)
{
    // Mixes blanks, quotes, separators, a line break and letters beyond ASCII, then adds 300 equal
    // characters so that unscrambled text would be easy to spot.
    const QString secret = QString::fromUtf8(" pässwörd;=\"'\r\n ") + QString(300, QLatin1Char('x'));
    for (const QByteArray path : {"user/name", "user/password", "network/proxyserver/username",
                                  "network/proxyserver/password"}) {
        const quint16 key = SettingScrambleKey(path);
        // Key 0 means the value is stored plain, so a setting that is to be scrambled needs
        // another key.
        ASSERT_NE(key, 0);
        ASSERT_TRUE(m_options->WriteValue(path, key, secret));
        const QByteArray stored = Stored("work", path);
        EXPECT_FALSE(stored.contains("xxxx"));
        // Decoding skips characters that are not Base64, so the text is encoded again and
        // compared. It matches when nothing foreign, such as a line break, is in it.
        EXPECT_EQ(QByteArray::fromBase64(stored).toBase64(), stored) << path.constData();
        TZIOptions fresh(MakeStore());
        fresh.Account = QStringLiteral("work");
        EXPECT_EQ(fresh.ReadValue(path, key, QString()), secret) << path.constData();
    }
    // Each setting has its own key.
    EXPECT_NE(Stored("work", "user/name"), Stored("work", "user/password"));
    // A missing scrambled value gives the default as it is.
    EXPECT_EQ(m_options->ReadValue("user/name", SettingScrambleKey("user/name"), QStringLiteral("dflt"),
                                   QStringLiteral("nobody")),
              QStringLiteral("dflt"));
}

TEST_P(OptionsTest, ScrambleConstantsAreSettings)
{
    // The stored form under the default constants, kept for comparison with the one written after
    // they change.
    ASSERT_TRUE(m_options->WriteValue("user/password", SettingScrambleKey("user/password"), QStringLiteral("pw")));
    const QByteArray withDefaults = Stored("work", "user/password");
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(ScrambleSettingsKey), true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("multiplier"), 12345));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("user/password"), 0));  // refused: would store plain
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("user/name"), 77));
    }
    // What was written to the registry takes effect with this call. The refused 0 leaves the
    // password key at its default, while 77 is taken over for the name.
    LoadScrambleSettings();
    EXPECT_EQ(ScrambleSettings().Multiplier, 12345);
    EXPECT_EQ(ScrambleSettings().UserPasswordKey, DefaultScrambleSettings().UserPasswordKey);
    EXPECT_EQ(SettingScrambleKey("user/name"), 77);
    // A new object is needed: m_options has "pw" cached and would skip the equal write, leaving
    // the old text in the store.
    TZIOptions fresh(MakeStore());
    fresh.Account = QStringLiteral("work");
    ASSERT_TRUE(fresh.WriteValue("user/password", SettingScrambleKey("user/password"), QStringLiteral("pw")));
    // Text and key are the same as before, so the difference comes from the new multiplier.
    EXPECT_NE(Stored("work", "user/password"), withDefaults);
    // Drops the cached "pw", so that the next read has to unscramble what is stored.
    fresh.ClearCache();
    EXPECT_EQ(fresh.ReadValue("user/password", SettingScrambleKey("user/password"), QString()),
              QStringLiteral("pw"));
    // The settings tree tests scramble too but do not set the constants, and SecretStoreTest takes
    // its key before its SetUp runs, so the defaults are put back here.
    SetScrambleSettings(DefaultScrambleSettings());
}

TEST_P(OptionsTest, LocalPreferencesLiveInTheAccountSection)
{
    TZIPreferences prefs(m_options.get());
    // While Local is set, the preferences use the options object they were given and leave their
    // own tree alone.
    prefs.Local = true;
    ASSERT_TRUE(prefs.WriteBool("away/enable", true));
    // The path gets the prefix "ZIRK/" in the account's section, and true is stored as "1".
    EXPECT_EQ(Stored("work", "ZIRK/away/enable"), QByteArray("1"));
    EXPECT_EQ(prefs.Tree->ChildCount(), 0);
    EXPECT_FALSE(prefs.Modified);
    prefs.Local = false;
    // With Local off the tree is asked, which has no such element, so the default comes back. The
    // local write must not have entered the preferences' own cache either.
    EXPECT_TRUE(prefs.ReadBool("away/enable", false) == false);
}

// U+FEFF at the front of a value is text, plain or scrambled, in the
// account store and in the preferences tree.
TEST_P(OptionsTest, AValueStartingWithU_FEFFKeepsIt)
{
    // U+FEFF is also the byte order mark, which text decoders often drop at the start of their
    // input. The x after it shows that the rest survives as well.
    const QString value = QStringLiteral(u"\uFEFFx");
    const quint16 key = SettingScrambleKey("user/password");
    ASSERT_TRUE(m_options->WriteValue("misc/plain", 0, value));
    ASSERT_TRUE(m_options->WriteValue("user/password", key, value));
    TZIOptions fresh(MakeStore());
    fresh.Account = QStringLiteral("work");
    EXPECT_EQ(fresh.ReadValue("misc/plain", 0, QString()), value);
    EXPECT_EQ(fresh.ReadValue("user/password", key, QString()), value);

    TZIPreferences prefs;
    // Key 0 takes the plain way and key 7 the scrambled one, under the paths t/0 and t/7.
    for (const quint16 k : {quint16(0), quint16(7)}) {
        const QByteArray path = "t/" + QByteArray::number(k);
        ASSERT_TRUE(prefs.WriteValue(path, k, value));
        // Without this the cache would answer and the text in the tree would never be decoded.
        prefs.ClearCache();
        EXPECT_EQ(prefs.ReadValue(path, k, QString()), value) << k;
    }
}

TEST_P(OptionsTest, SectionsAreListedAndErased)
{
    ASSERT_TRUE(m_raw->WriteString("default_account_name", "default", "work"));
    ASSERT_TRUE(m_raw->WriteString("work", "name", "work"));
    ASSERT_TRUE(m_raw->WriteString("home", "name", "home"));
    QList<QByteArray> list;
    m_raw->ReadSections(list);
    // Sorted so that the test does not depend on the order in which a store lists its sections.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (QList<QByteArray>{"default_account_name", "home", "work"}));
    m_raw->EraseSection("HOME");
    // The list still holds the names from the first call, so the check below also proves that
    // ReadSections empties it before filling it.
    m_raw->ReadSections(list);
    EXPECT_FALSE(list.contains("home"));
    EXPECT_EQ(Stored("home", "name"), QByteArray("<missing>"));
}

// Runs the whole OptionsTest suite once per store. The function at the end puts the store's name
// into the test names in place of an index.
INSTANTIATE_TEST_SUITE_P(BothStores, OptionsTest, ::testing::Values(StoreKind::Registry, StoreKind::IniFile),
                         [](const auto& info) {
                             return info.param == StoreKind::Registry ? std::string("Registry")
                                                                      : std::string("IniFile");
                         });

TEST(RegistryStoreTest, ASectionWithABackslashIsRefused)
{
    QTemporaryDir dir;
    zirk::platform::SetRegistryFolder(dir.path());
    TMyRegIniFile store;
    // The registry store makes the section part of a key path, where a backslash separates levels.
    // A name containing one would address some other key, so the write returns false.
    EXPECT_FALSE(store.WriteString("a\\..\\..\\ZIRK", "BaseDir", "/tmp/"));
    // Reading such a section gives the caller's default, as a missing value does.
    EXPECT_EQ(store.ReadString("a\\b", "x", "d"), QByteArray("d"));
    zirk::platform::Registry reg;
    // The refusal comes before anything is created: not even the part in front of the first
    // backslash exists as a key.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software\\Quorvel Software\\ZIRK\\Accounts\\a")));
    zirk::platform::SetRegistryFolder(QString());
}

// ---- the settings tree ----

TEST(SettingsTreeTest, ReadWalksFirstChildrenAndTellsEmptyFromMissing)
{
    // Two elements named roster stand side by side, so the table below can show which of them a
    // path reaches.
    TXMLTag root("preferences");
    root.AddChild("roster")->AddTextChild("hideoffline", QStringLiteral("1"));
    root.AddChild("roster")->AddTextChild("other", QStringLiteral("second roster"));
    root.AddChild("away")->AddTextChild("message", QString());
    struct Case
    {
        const char* path;
        QString expected;
    };
    // An element that is there but empty gives empty text, and a missing one gives the default.
    // The path "/roster" begins with an empty name, which matches no child.
    const Case cases[] = {
        {"roster/hideoffline", QStringLiteral("1")},
        {"roster/other", QStringLiteral("dflt")},  // only the first "roster" is walked
        {"away/message", QString()},                 // present but empty
        {"away/missing", QStringLiteral("dflt")},
        {"ROSTER/hideoffline", QStringLiteral("dflt")},  // names are exact
        {"/roster", QStringLiteral("dflt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsTreeRead(&root, c.path, 0, QStringLiteral("dflt")), c.expected) << c.path;
}

TEST(SettingsTreeTest, WriteMakesMissingElementsAndScramblesWithAKey)
{
    TXMLTag root("preferences");
    SettingsTreeWrite(&root, "a/b/c", 0, QStringLiteral("v"));
    // Uses the a and b elements made by the first write, so the root still has a single child.
    // With a key other than 0 the text is scrambled and stored as Base64.
    SettingsTreeWrite(&root, "a/b/d", 0x1234, QStringLiteral("secret"));
    ASSERT_EQ(root.ChildCount(), 1);
    EXPECT_EQ(root.ToXml(), QStringLiteral("<preferences><a><b><c>v</c><d>")
                                + QString::fromLatin1(ScrambleText(QStringLiteral("secret"), 0x1234).toBase64())
                                + QStringLiteral("</d></b></a></preferences>"));
    EXPECT_EQ(SettingsTreeRead(&root, "a/b/d", 0x1234, QString()), QStringLiteral("secret"));
}

TEST(SettingsTreeTest, CacheAndModifiedRules)
{
    TZISettings s;
    EXPECT_EQ(s.ReadInt("server/port", 5222), 5222);
    EXPECT_EQ(s.ReadValue("server/port", 0, QStringLiteral("80")), QStringLiteral("5222"));
    // Caching a default is not a change to the settings.
    EXPECT_FALSE(s.Modified);

    ASSERT_TRUE(s.WriteValue("roster/hideoffline", 0, QStringLiteral("1")));
    EXPECT_TRUE(s.Modified);
    // Reset by hand, so that the equal write that follows can show that it leaves the flag alone.
    s.Modified = false;
    ASSERT_TRUE(s.WriteValue("roster/hideoffline", 0, QStringLiteral("1")));
    EXPECT_FALSE(s.Modified);

    // An empty value for a path that is not cached is skipped only when
    // nothing is stored there.
    ASSERT_TRUE(s.WriteValue("misc/none", 0, QString()));
    EXPECT_FALSE(s.Modified);
    // The skipped write must not have made an empty element, because the path would then read as
    // empty instead of missing.
    EXPECT_EQ(SettingsTreeRead(s.Tree.get(), "misc/none", 0, QStringLiteral("missing")), QStringLiteral("missing"));
    // Put into the tree past the cache, so the path is not cached when the empty value is written.
    SettingsTreeWrite(s.Tree.get(), "misc/offlinemsg", 0, QStringLiteral("away"));
    ASSERT_TRUE(s.WriteValue("misc/offlinemsg", 0, QString()));
    EXPECT_TRUE(s.Modified);
    EXPECT_EQ(s.ReadValue("misc/offlinemsg", 0, QStringLiteral("dflt")), QString());

    s.ClearCache();
    EXPECT_EQ(s.Cache.Count(), 0);
    // The 5222 from the start lived in the cache and never entered the tree, so the new default
    // applies.
    EXPECT_EQ(s.ReadValue("server/port", 0, QStringLiteral("80")), QStringLiteral("80"));
}

TEST(SettingsTreeTest, NothingThereIsWalkedForOnceAndAWriteIsSeenAtOnce)
{
    TZIPreferences s;
    s.Tree->SetName("ZIRK");
    SettingsTreeWrite(s.Tree.get(), "popup/empty", 0, QString());
    EXPECT_FALSE(s.ReadBool("popup/missing", false));
    EXPECT_FALSE(s.ReadBool("popup/empty", false));
    // Missing and stored empty get the same mark, and the case of the path does not matter.
    EXPECT_TRUE(s.Cache.KnownEmpty("POPUP/MISSING"));
    EXPECT_TRUE(s.Cache.KnownEmpty("popup/empty"));
    // The mark is kept apart from cached values, so Contains stays false.
    EXPECT_FALSE(s.Cache.Contains("popup/missing"));
    // Known empty: what the tree holds is not walked for again.
    SettingsTreeWrite(s.Tree.get(), "popup/missing", 0, QStringLiteral("1"));
    // The tree now holds "1", but the mark from the earlier read still answers with the caller's
    // default. Code that changes the tree directly has to clear the cache before reading.
    EXPECT_FALSE(s.ReadBool("popup/missing", false));
    EXPECT_TRUE(s.ReadBool("popup/missing", true));
    // The mark does not tell missing from empty, so a read with a non-empty default goes to the
    // tree again and finds the "1" there.
    EXPECT_EQ(s.ReadValue("popup/missing", 0, QStringLiteral("d")), QStringLiteral("1"));
    // A write through the settings is seen at once; so is a new tree once
    // the cache is cleared.
    ASSERT_TRUE(s.WriteBool("popup/empty", true));
    EXPECT_TRUE(s.ReadBool("popup/empty", false));
    // Marks the path as empty, so that the clearing below has something to undo.
    EXPECT_FALSE(s.ReadBool("popup/other", false));
    SettingsTreeWrite(s.Tree.get(), "popup/other", 0, QStringLiteral("1"));
    s.ClearCache();
    EXPECT_FALSE(s.Cache.KnownEmpty("popup/other"));
    EXPECT_TRUE(s.ReadBool("popup/other", false));
}

TEST(WideValuesListTest, KeysIgnoreCaseAndEmptyRemoves)
{
    TWideValuesList list;
    list.SetValue("Server/Port", QStringLiteral("1"));
    EXPECT_EQ(list.GetValue("server/port"), QStringLiteral("1"));
    list.SetValue("SERVER/PORT", QString());
    // Contains is asked as well because GetValue gives empty text for an absent key, so GetValue
    // alone would not show the removal.
    EXPECT_FALSE(list.Contains("server/port"));
    EXPECT_EQ(list.GetValue("server/port"), QString());
}

// ---- passwords in the keyring ----

class FakeSecrets final : public zirk::platform::SecretStore
{
public:
    // Turning this off stands for a keyring out of reach: reading gives Failed, and writing and
    // removing give false.
    bool Available() override { return available; }
    Status Read(const QString& key, QString& secret) override
    {
        if (!available)
            return Status::Failed;
        // NotFound means the keyring works but has no such item, which is a different answer from
        // Failed.
        if (!items.contains(key))
            return Status::NotFound;
        secret = items.value(key);
        return Status::Ok;
    }
    bool Write(const QString& key, const QString& secret) override
    {
        // With failWrites set, writing fails while reading still works.
        if (!available || failWrites)
            return false;
        items.insert(key, secret);
        return true;
    }
    bool Remove(const QString& key) override
    {
        if (!available)
            return false;
        // Removing a key that is not there succeeds too.
        items.remove(key);
        return true;
    }
    bool available = true;
    bool failWrites = false;
    QMap<QString, QString> items;
};

// Sets up account options over an ini store combined with the fake keyring. The tests keep hold of
// both parts, so they can check on which side a password ended up.
class SecretStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetScrambleSettings(DefaultScrambleSettings());
        m_inner = std::make_shared<TMyIniFile>(m_dir.path() + QStringLiteral("/accounts.ini"));
        m_secrets = std::make_shared<FakeSecrets>();
        // The text "test" becomes the first part of the item names in the keyring, as in
        // test:work:user/password.
        m_options = std::make_unique<TZIOptions>(
            std::make_shared<TSecretSettingsFile>(m_inner, m_secrets, QStringLiteral("test")));
        // Written with a capital on purpose: the section and the keyring item are both looked up
        // as "work".
        m_options->Account = QStringLiteral("Work");
    }
    QTemporaryDir m_dir;
    std::shared_ptr<TMyIniFile> m_inner;
    std::shared_ptr<FakeSecrets> m_secrets;
    std::unique_ptr<TZIOptions> m_options;
    // Set when the fixture object is made, before SetUp, and so taken from the scramble constants
    // in force at that moment.
    const quint16 m_key = SettingScrambleKey("user/password");
};

TEST_F(SecretStoreTest, PasswordsGoToTheKeyringAndNotToTheFile)
{
    ASSERT_TRUE(m_options->WriteValue("user/password", m_key, QStringLiteral("s3cret")));
    // The file keeps an entry for the password, but with empty text.
    EXPECT_EQ(m_inner->ReadString("work", "user/password", "<missing>"), QByteArray());
    // The keyring gets the plain text, not the scrambled form. The item name joins the prefix, the
    // account in lower case and the path.
    EXPECT_EQ(m_secrets->items.value(QStringLiteral("test:work:user/password")), QStringLiteral("s3cret"));
    // Makes the next read go to the keyring and not to the cache.
    m_options->ClearCache();
    EXPECT_EQ(m_options->ReadValue("user/password", m_key, QString()), QStringLiteral("s3cret"));

    // Other scrambled settings stay in the store.
    ASSERT_TRUE(m_options->WriteValue("user/name", SettingScrambleKey("user/name"), QStringLiteral("me")));
    EXPECT_NE(m_inner->ReadString("work", "user/name", ""), QByteArray());
}

TEST_F(SecretStoreTest, AnOldScrambledPasswordMovesIntoTheKeyring)
{
    // With the keyring out of reach the write still succeeds, and the scrambled password stays in
    // the file.
    m_secrets->available = false;
    ASSERT_TRUE(m_options->WriteValue("user/password", m_key, QStringLiteral("old")));
    EXPECT_NE(m_inner->ReadString("work", "user/password", ""), QByteArray());
    EXPECT_TRUE(m_secrets->items.isEmpty());

    m_secrets->available = true;
    // The move happens during a read that reaches the store, and a cached value would keep the
    // read from getting there.
    m_options->ClearCache();
    EXPECT_EQ(m_options->ReadValue("user/password", m_key, QString()), QStringLiteral("old"));
    // After that one read the file entry is empty and the keyring has the unscrambled password.
    EXPECT_EQ(m_inner->ReadString("work", "user/password", "<missing>"), QByteArray());
    EXPECT_EQ(m_secrets->items.value(QStringLiteral("test:work:user/password")), QStringLiteral("old"));
}

TEST_F(SecretStoreTest, AFailedKeyringWriteKeepsTheScrambledValue)
{
    // Unlike the test above, the keyring is available here and refuses just the write.
    m_secrets->failWrites = true;
    ASSERT_TRUE(m_options->WriteValue("network/proxyserver/password",
                                      SettingScrambleKey("network/proxyserver/password"), QStringLiteral("px")));
    EXPECT_NE(m_inner->ReadString("work", "network/proxyserver/password", ""), QByteArray());
    m_options->ClearCache();
    // The keyring has no such item, so the value has to come from the scrambled text in the file.
    EXPECT_EQ(m_options->ReadValue("network/proxyserver/password",
                                   SettingScrambleKey("network/proxyserver/password"), QString()),
              QStringLiteral("px"));
}

TEST_F(SecretStoreTest, AnEmptyPasswordRemovesItAndErasingAnAccountRemovesItsPasswords)
{
    ASSERT_TRUE(m_options->WriteValue("user/password", m_key, QStringLiteral("pw")));
    // A fresh object (nothing cached) clears it, as the login window does
    // when the password is not to be saved.
    TZIOptions other(m_options->Store);
    // Shares the store with m_options but has a cache of its own, which is empty.
    other.Account = QStringLiteral("work");
    // The empty value must get as far as the keyring although this object never read a password.
    // Otherwise the old one would stay there.
    ASSERT_TRUE(other.WriteValue("user/password", m_key, QString()));
    EXPECT_TRUE(m_secrets->items.isEmpty());
    EXPECT_EQ(other.ReadValue("user/password", m_key, QString()), QString());

    ASSERT_TRUE(m_options->WriteValue("user/password", m_key, QStringLiteral("pw2"), QStringLiteral("home")));
    // The item for "work" was removed above, so the one left belongs to "home".
    ASSERT_EQ(m_secrets->items.size(), 1);
    // Erasing a section takes its passwords out of the keyring as well, and "HOME" matches the
    // account in any case.
    m_options->Store->EraseSection("HOME");
    EXPECT_TRUE(m_secrets->items.isEmpty());
}

}  // namespace

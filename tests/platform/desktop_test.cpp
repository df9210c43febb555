// The desktop registrations: the xmpp: link handler entry and its default
// in mimeapps.list, the autostart entry, and the desktop's proxy settings.
#include "platform/desktop.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing file
// makes a contains() check fail instead of stopping the test.
QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFile does not create folders, and the temporary directory starts without the data, config and
// system folders, so the parent path is made first. WriteOnly truncates: a second call on the same
// file replaces its whole content. The data is flushed when f is destroyed, so the code under test
// can read it once this returns.
void WriteAll(const QString& file, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Points the user's data folder, config folder and registry at a fresh temporary directory, so
// registrations made by a test do not reach the real desktop. These three settings belong to the
// process, not to the object, which is why TearDown has to put them back.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Taken before the overrides below, since TearDown has no other way to learn the old
        // values.
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_oldData);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        SetRegistryFolder(QString());
    }
    // The same file name is passed to RegisterUrlHandler in the tests, so this is where their
    // entry lands.
    QString Entry() const { return UserApplicationsFolder() + QStringLiteral("/zirk-test.desktop"); }
    QString MimeApps() const { return UserConfigFolder() + QStringLiteral("/mimeapps.list"); }

    // googletest builds a new fixture for each test, so each starts with an empty directory; it is
    // deleted with its content when the fixture is destroyed, after TearDown.
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};

TEST(DesktopExec, ArgumentsAreQuotedAsTheEntryFormatSays)
{
    // The C++ escapes hide one layer: the expected text for /opt/a"b/hop is "/opt/a\"b/hop" with
    // the outer quotes included. Space, quote, dollar and backslash force quoting, and the last
    // three also get a backslash. A percent sign is only doubled, without quotes. An empty
    // argument becomes a pair of quotes, or it would vanish from the line.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/bin/hopwick", "/usr/bin/hopwick"},
        {"/opt/my apps/hopwick", "\"/opt/my apps/hopwick\""},
        {"/opt/a\"b/hop", "\"/opt/a\\\"b/hop\""},
        {"/opt/$HOME/hop", "\"/opt/\\$HOME/hop\""},
        {"/opt/100%/hop", "/opt/100%%/hop"},
        {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DesktopExecArgument(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

TEST(DesktopExec, LinesSplitBackIntoTheirArgumentsWithTheUrlAsOne)
{
    // Holds a space, a semicolon, shell characters, a quote and a %u of its own. It has to arrive
    // as one argument with its text untouched, so neither splitting nor field expansion may run on
    // the URL once it is inserted.
    const QString url = QStringLiteral("callto:a b;$(x)\"%u");
    // What DesktopExecArgument quotes comes back as it was.
    for (const char* program : {"/usr/bin/hopwick", "/opt/my apps/hopwick", "/opt/a\"b/hop", "/opt/$HOME/hop",
                                "/opt/100%/hop", "/opt/back\\slash"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(DesktopExecArguments(DesktopExecArgument(QString::fromUtf8(program)) + QStringLiteral(" %u"), url),
                  (QStringList{QString::fromUtf8(program), url}));
    }
    // An empty args list means that the line yields no command: the quote stays open, or no
    // program is left. %U takes the URL as %u does, also inside a word, and %i, %c and %k drop
    // out. With an empty URL a bare %u disappears, while a quoted one stays as an empty argument.
    struct Case
    {
        const char* exec;
        const char* url;
        QStringList args;
    } cases[] = {
        {"call %U --icon %i %c %k", "callto:h", {"call", "callto:h", "--icon"}},
        {"call --url=%u 100%%", "callto:h", {"call", "--url=callto:h", "100%"}},
        {"call %u", "", {"call"}},
        {"call \"%u\"", "", {"call", ""}},
        {"  call\t -x  ", "callto:h", {"call", "-x"}},
        {"call \"open", "callto:h", {}},
        {"%u", "", {}},
        {"", "callto:h", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(DesktopExecArguments(QString::fromUtf8(c.exec), QString::fromUtf8(c.url)), c.args);
    }
}

TEST_F(DesktopTest, UrlHandlerIsTheFirstDefaultThatExistsThenTheMimeCache)
{
    // The fixture does not cover the two system search paths, so this test saves them itself and
    // sets them back at its end.
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray oldConfigDirs = qgetenv("XDG_CONFIG_DIRS");
    const QString system = m_dir.path() + QStringLiteral("/system");
    // With both search paths inside the temporary directory, handlers installed on the machine
    // cannot change the results.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/xdg")));
    const QString systemApps = system + QStringLiteral("/applications");

    // Neither a default nor a cache exists yet, so the lookup gives an empty path and starting
    // reports failure.
    EXPECT_TRUE(FindUrlHandlerEntry(QStringLiteral("callto")).isEmpty());
    EXPECT_FALSE(StartUrlHandler(QStringLiteral("callto"), QStringLiteral("callto:h")));

    WriteAll(systemApps + QStringLiteral("/cached.desktop"), "[Desktop Entry]\nExec=cached %u\n");
    // gone.desktop is listed first but has no file, so the lookup must go on to the second name in
    // the list.
    WriteAll(systemApps + QStringLiteral("/mimeinfo.cache"),
             "[MIME Cache]\nx-scheme-handler/callto=gone.desktop;cached.desktop;\n");
    EXPECT_EQ(FindUrlHandlerEntry(QStringLiteral("callto")), systemApps + QStringLiteral("/cached.desktop"));

    // The user's default wins once its entry exists.
    WriteAll(MimeApps(), "[Default Applications]\nx-scheme-handler/callto=mine.desktop\n");
    // The default now names mine.desktop, whose file is written only afterwards; until then the
    // cache still answers.
    EXPECT_EQ(FindUrlHandlerEntry(QStringLiteral("callto")), systemApps + QStringLiteral("/cached.desktop"));
    WriteAll(UserApplicationsFolder() + QStringLiteral("/mine.desktop"), "[Desktop Entry]\nExec=mine %u\n");
    EXPECT_EQ(FindUrlHandlerEntry(QStringLiteral("callto")), UserApplicationsFolder() + QStringLiteral("/mine.desktop"));
    // A name that leaves the folder is no entry.
    WriteAll(MimeApps(), "[Default Applications]\nx-scheme-handler/callto=../mine.desktop\n");
    EXPECT_EQ(FindUrlHandlerEntry(QStringLiteral("callto")), systemApps + QStringLiteral("/cached.desktop"));

    qputenv("XDG_DATA_DIRS", oldDirs);
    qputenv("XDG_CONFIG_DIRS", oldConfigDirs);
}

// The list starts with a default for another type and with a second section, so the test shows
// that registering merges into the file instead of writing it anew.
TEST_F(DesktopTest, HandlerEntryIsWrittenPrivateAndMadeTheDefault)
{
    WriteAll(MimeApps(), "[Default Applications]\ntext/html=browser.desktop\n\n[Added Associations]\nimage/png=viewer.desktop\n");
    ASSERT_TRUE(RegisterUrlHandler(QStringLiteral("xmpp"), QStringLiteral("/opt/my zirk/hopwick"),
                                   QStringLiteral("zirk-test.desktop")));
    const QByteArray entry = ReadAll(Entry());
    // The path contains a space and so is quoted, while %u has to stay outside the quotes to
    // remain a separate argument.
    EXPECT_TRUE(entry.contains("Exec=\"/opt/my zirk/hopwick\" %u\n")) << entry.constData();
    EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/xmpp;\n"));
    // Qt keeps permissions as hex digits for owner, user, group and other. The mask 0x0777 drops
    // the owner digit, and the expected value is 0x0600: read and write for the user, nothing for
    // group and others.
    EXPECT_EQ(QFileInfo(Entry()).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(DefaultUrlHandler(QStringLiteral("xmpp")), QStringLiteral("zirk-test.desktop"));
    const QByteArray list = ReadAll(MimeApps());
    EXPECT_TRUE(list.contains("text/html=browser.desktop")) << "other defaults stay";
    EXPECT_TRUE(list.contains("[Added Associations]\nimage/png=viewer.desktop"));
    // Again: nothing doubles.
    ASSERT_TRUE(RegisterUrlHandler(QStringLiteral("xmpp"), QStringLiteral("/opt/my zirk/hopwick"),
                                   QStringLiteral("zirk-test.desktop")));
    // Counts the key in the whole file, so a second line for the scheme in another section would
    // fail here too.
    EXPECT_EQ(ReadAll(MimeApps()).count("x-scheme-handler/xmpp"), 1);
}

// The name and the default both point at this entry, but its content was not written by
// RegisterUrlHandler. Both calls must then refuse and leave the entry and the default as they
// were.
TEST_F(DesktopTest, OnlyOurOwnEntryIsReplacedOrRemoved)
{
    WriteAll(Entry(), "[Desktop Entry]\nType=Application\nExec=other %u\n");
    WriteAll(MimeApps(), "[Default Applications]\nx-scheme-handler/xmpp=zirk-test.desktop\n");
    EXPECT_FALSE(RegisterUrlHandler(QStringLiteral("xmpp"), QStringLiteral("/bin/hopwick"),
                                    QStringLiteral("zirk-test.desktop")));
    EXPECT_FALSE(RemoveUrlHandler(QStringLiteral("xmpp"), QStringLiteral("zirk-test.desktop")));
    EXPECT_TRUE(ReadAll(Entry()).contains("Exec=other %u"));
    EXPECT_EQ(DefaultUrlHandler(QStringLiteral("xmpp")), QStringLiteral("zirk-test.desktop"));
}

TEST_F(DesktopTest, RemovingTakesTheDefaultOnlyWhenItNamesOurEntry)
{
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "default is ours" : "default is another program's");
        ASSERT_TRUE(RegisterUrlHandler(QStringLiteral("xmpp"), QStringLiteral("/bin/hopwick"),
                                       QStringLiteral("zirk-test.desktop")));
        // Replaces the whole list after registering, so our entry exists while the default names
        // another program.
        if (!ours)
            WriteAll(MimeApps(), "[Default Applications]\nx-scheme-handler/xmpp=other.desktop\n");
        EXPECT_TRUE(RemoveUrlHandler(QStringLiteral("xmpp"), QStringLiteral("zirk-test.desktop")));
        EXPECT_FALSE(QFileInfo::exists(Entry()));
        // An empty name means that no default is left for the scheme.
        EXPECT_EQ(DefaultUrlHandler(QStringLiteral("xmpp")), ours ? QString() : QStringLiteral("other.desktop"));
    }
}

TEST_F(DesktopTest, EntryNamesThatLeaveTheFolderAreRefused)
{
    // A parent path, a subfolder, a name without the .desktop ending and an empty name.
    for (const char* name : {"../escape.desktop", "a/b.desktop", "plain", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RegisterUrlHandler(QStringLiteral("xmpp"), QStringLiteral("/bin/h"), QString::fromLatin1(name)));
    }
    // The place "../escape.desktop" would reach from the applications folder, one level up.
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/data/escape.desktop")));
}

TEST_F(DesktopTest, AutostartFollowsTheSwitch)
{
    const QString file = UserAutostartFolder() + QStringLiteral("/zirk.desktop");
    ASSERT_TRUE(SetAutostart(true, QStringLiteral("/usr/bin/zirk")));
    EXPECT_TRUE(ReadAll(file).contains("Exec=/usr/bin/zirk\n"));
    // The user digit must be 7 here, since a folder needs the execute bit to be entered.
    EXPECT_EQ(QFileInfo(UserAutostartFolder()).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
        << "a folder made here is private";
    EXPECT_TRUE(SetAutostart(false, QStringLiteral("/usr/bin/zirk")));
    EXPECT_FALSE(QFileInfo::exists(file));
    // Someone else's entry of that name stays.
    WriteAll(file, "[Desktop Entry]\nExec=mine\n");
    // The entry lacks what SetAutostart writes, so switching off reports false and keeps it.
    EXPECT_FALSE(SetAutostart(false, QString()));
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(InternetProxy, EnvironmentBecomesTheShellForm)
{
    struct Case
    {
        const char* allProxy;
        const char* httpProxy;
        const char* httpsProxy;
        int enable;
        const char* server;
    } cases[] = {
        {"", "", "", 0, ""},
        {"", "http://proxy:8080/", "", 1, "http=proxy:8080"},
        {"socks5://user:pw@sock:1080", "web:80", "", 1, "socks=sock:1080;http=web:80"},
        {"http://notsocks:3128", "", "https://sec:443", 1, "https=sec:443"},
        {"", "noport", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // Starts empty, so proxy variables of the machine running the test play no part.
        QProcessEnvironment env;
        // An empty string in the table means that the variable is not set. The names mix lower and
        // upper case on purpose of coverage: both spellings have to be found.
        if (*c.allProxy)
            env.insert(QStringLiteral("all_proxy"), QString::fromLatin1(c.allProxy));
        if (*c.httpProxy)
            env.insert(QStringLiteral("HTTP_PROXY"), QString::fromLatin1(c.httpProxy));
        if (*c.httpsProxy)
            env.insert(QStringLiteral("https_proxy"), QString::fromLatin1(c.httpsProxy));
        // Starts at a value no row expects, so the check below also proves that enable is written
        // when the function returns false.
        int enable = -1;
        QString server;
        EXPECT_EQ(InternetProxyFromEnvironment(env, enable, server), c.enable == 1);
        EXPECT_EQ(enable, c.enable);
        EXPECT_EQ(server, QString::fromLatin1(c.server));
    }
}

TEST_F(DesktopTest, RegistryInternetSettingsComeFirst)
{
    Registry reg;
    // The registry folder is new and holds no such key, so it has to be created by this call.
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(InternetSettingsKey), true));
    reg.WriteInteger(QStringLiteral("ProxyEnable"), 1);
    reg.WriteString(QStringLiteral("ProxyServer"), QStringLiteral("proxy:3128"));
    int enable = 0;
    QString server;
    EXPECT_TRUE(ReadInternetProxySettings(enable, server));
    EXPECT_EQ(enable, 1);
    // The stored server text comes back as it is, without the "http=" form built from the
    // environment.
    EXPECT_EQ(server, QStringLiteral("proxy:3128"));
}

}  // namespace

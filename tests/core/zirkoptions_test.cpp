#include "core/zirkoptions.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int ModeOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void Touch(const QString& path, const QByteArray& data = QByteArray())
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A start-up in a temporary world: registry folder, program folder, drive
// parents and environment all below one temporary folder.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        zirk::platform::SetRegistryFolder(m_root + QStringLiteral("/config/zirk"));
        QDir().mkpath(m_root + QStringLiteral("/program"));
        m_env.ProgramDir = m_root + QStringLiteral("/program");
        m_env.DriveParents = {m_root + QStringLiteral("/media/user"), m_root + QStringLiteral("/mnt")};
        m_env.Environment = QProcessEnvironment();
        m_env.Environment.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/userhome"));
    }
    void TearDown() override
    {
        FinishOptions();
        HomeDir.clear();
        zirk::platform::SetRegistryFolder(QString());
    }

    bool Start(const QStringList& args)
    {
        m_env.Arguments = args;
        return StartupOptions(m_env, m_error);
    }
    QString RegistryValue(const QString& name)
    {
        zirk::platform::Registry reg;
        reg.OpenKeyReadOnly(QString::fromLatin1(ProgramKey));
        return reg.ReadString(name, QStringLiteral("<missing>"));
    }

    QTemporaryDir m_dir;
    QString m_root;
    TStartupEnvironment m_env;
    QString m_error;
};

struct HomeCase
{
    const char* name;
    QStringList args;
    QList<QPair<QString, QString>> vars;
    bool marker;         // "zirk_files_here" on the drive "STICK"
    const char* expect;  // below the temporary root; "" = the program folder
};

TEST_F(StartupTest, HomeFolderRules)
{
    const HomeCase cases[] = {
        {"switch", {"--home=@/data"}, {}, false, "/data/ZIRK"},
        {"switch with final slash", {"--home=@/data/"}, {}, false, "/data/ZIRK"},
        {"switch trimmed, name ignores case", {"--HOME=  @/data  "}, {}, false, "/data/ZIRK"},
        {"switch beats variable", {"--home=@/a"}, {{"zirkdir", "@/b"}}, true, "/a/ZIRK"},
        {"variable", {}, {{"zirkdir", "@/b"}}, true, "/b/ZIRK"},
        {"variable name ignores case", {}, {{"ZIRKDIR", "@/b"}}, false, "/b/ZIRK"},
        {"blank variable falls through", {}, {{"zirkdir", "   "}}, true, "/media/user/STICK/ZIRK"},
        {"drive marker", {}, {{"userprofile", "@/profile"}}, true, "/media/user/STICK/ZIRK"},
        {"no drive scan", {"--no-drive-scan"}, {{"userprofile", "@/profile"}}, true, "/profile/ZIRK"},
        {"profile", {}, {{"userprofile", "@/profile"}}, false, "/profile/ZIRK"},
        {"home stands in for the profile", {}, {}, false, "/userhome/ZIRK"},
    };
    for (const auto& c : cases) {
        TStartupEnvironment env = m_env;
        for (const auto& [k, v] : c.vars)
            env.Environment.insert(k, QString(v).replace(QLatin1Char('@'), m_root));
        QStringList args;
        for (const auto& a : c.args)
            args << QString(a).replace(QLatin1Char('@'), m_root);
        const QString stick = m_root + QStringLiteral("/media/user/STICK");
        QDir().mkpath(stick);
        QDir().mkpath(m_root + QStringLiteral("/media/user/AAA"));  // an earlier drive without the file
        QFile::remove(stick + QStringLiteral("/zirk_files_here"));
        if (c.marker)
            Touch(stick + QStringLiteral("/zirk_files_here"));
        EXPECT_EQ(ResolveHomeDir(args, env), m_root + QLatin1String(c.expect)) << c.name;
    }
    TStartupEnvironment bare = m_env;
    bare.Environment = QProcessEnvironment();
    bare.DriveParents.clear();
    EXPECT_EQ(ResolveHomeDir({}, bare), m_root + QStringLiteral("/program"));
}

TEST_F(StartupTest, MakesThePrivateHomeFolderAndWritesBaseAndExecDir)
{
    ASSERT_TRUE(Start({QStringLiteral("--home=") + m_root + QStringLiteral("/h")})) << m_error.toStdString();
    EXPECT_EQ(HomeDir, m_root + QStringLiteral("/h/ZIRK"));
    EXPECT_EQ(ModeOf(HomeDir), 0700);
    for (const char* sub : HomeSubFolders)
        EXPECT_EQ(ModeOf(HomeDir + QLatin1Char('/') + QLatin1String(sub)), 0700) << sub;
    EXPECT_EQ(RegistryValue(QStringLiteral("BaseDir")), HomeDir + QLatin1Char('/'));
    EXPECT_EQ(RegistryValue(QStringLiteral("ExecDir")), m_root + QStringLiteral("/program/"));
    EXPECT_EQ(DefaultSmileyPack, m_root + QStringLiteral("/program/zirk.jisp"));
    EXPECT_EQ(ProgramDir(), m_root + QStringLiteral("/program"));
}

TEST_F(StartupTest, APlainFileGivesWayOnlyInsideTheHomeFolder)
{
    const QString home = m_root + QStringLiteral("/h/ZIRK");
    Touch(home + QStringLiteral("/Spool"), "old");
    ASSERT_TRUE(Start({QStringLiteral("--home=") + m_root + QStringLiteral("/h")}));
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/Spool")).isDir());
    FinishOptions();

    // A symbolic link is never deleted, nor what it points to.
    const QString target = m_root + QStringLiteral("/precious");
    Touch(target, "keep");
    QDir(home + QStringLiteral("/Avatars")).removeRecursively();
    ASSERT_TRUE(QFile::link(target, home + QStringLiteral("/Avatars")));
    EXPECT_FALSE(Start({QStringLiteral("--home=") + m_root + QStringLiteral("/h")}));
    EXPECT_EQ(m_error, QStringLiteral("Can't use \"") + home + QStringLiteral("\" as working directory"));
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/Avatars")).isSymLink());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST_F(StartupTest, APlainFileWhereTheHomeFolderMustBeIsKept)
{
    const QString home = m_root + QStringLiteral("/h/ZIRK");
    Touch(home, "user data");
    EXPECT_FALSE(Start({QStringLiteral("--home=") + m_root + QStringLiteral("/h")}));
    EXPECT_EQ(m_error, QStringLiteral("Can't use \"") + home + QStringLiteral("\" as working directory"));
    EXPECT_TRUE(QFileInfo(home).isFile());
}

TEST_F(StartupTest, AnUnwritableRegistryEndsTheStartUp)
{
    Touch(m_root + QStringLiteral("/config"), "a file, not a folder");
    EXPECT_FALSE(Start({QStringLiteral("--home=") + m_root}));
    EXPECT_TRUE(m_error.startsWith(QStringLiteral("Can't use \"")));
}

TEST_F(StartupTest, CommandLineSwitchesAndAccount)
{
    const QString home = QStringLiteral("--home=") + m_root;
    ASSERT_TRUE(Start({home, QStringLiteral("work"), QStringLiteral("/x"), QStringLiteral("--debug"),
                       QStringLiteral("home")}));
    EXPECT_EQ(ZIRKOptions->Switches, (QStringList{home, QStringLiteral("/x"), QStringLiteral("--debug")}));
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("home"));
    EXPECT_EQ(ZIRKOptions->Options->Account, QStringLiteral("home"));
    EXPECT_TRUE(ZIRKOptions->HasSwitch(QStringLiteral("--DEBUG")));
    EXPECT_FALSE(ZIRKOptions->HasSwitch(QStringLiteral("--home")));
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("name", 0, QString()), QStringLiteral("home"));
    FinishOptions();

    // The account given last time is the default now; a name with a space
    // is no account.
    ASSERT_TRUE(Start({home, QStringLiteral("two words")}));
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("home"));
    FinishOptions();
    ASSERT_TRUE(Start({home, QStringLiteral("a\\b")}));
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("home"));
    FinishOptions();
    ASSERT_TRUE(Start({home, QStringLiteral("Default_Account_Name")}));
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("home"));
}

TEST_F(StartupTest, AFreshStoreStartsWithTheAccountDefault)
{
    ASSERT_TRUE(Start({QStringLiteral("--home=") + m_root}));
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("default"));
    QList<QByteArray> sections;
    ZIRKOptions->Options->Store->ReadSections(sections);
    std::sort(sections.begin(), sections.end());
    EXPECT_EQ(sections, (QList<QByteArray>{"default", "default_account_name"}));
}

TEST_F(StartupTest, NonAsciiAccountNamesSurviveARestartInBothStores)
{
    const QString name = QString::fromUtf8("Жук-日本");
    for (const bool file : {false, true}) {
        QStringList args{QStringLiteral("--home=") + m_root};
        if (file)
            args << QStringLiteral("--file");
        ASSERT_TRUE(Start(args + QStringList{name}));
        FinishOptions();
        ASSERT_TRUE(Start(args));
        EXPECT_EQ(ZIRKOptions->Account, name) << file;
        FinishOptions();
    }
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/ZIRK/accounts.ini")));
    EXPECT_EQ(ModeOf(m_root + QStringLiteral("/ZIRK/accounts.ini")), 0600);
}

TEST_F(StartupTest, FileModeKeepsAccountsOutOfTheRegistry)
{
    ASSERT_TRUE(Start({QStringLiteral("--home=") + m_root, QStringLiteral("--file"), QStringLiteral("work")}));
    ASSERT_TRUE(ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("example.org")));
    zirk::platform::Registry reg;
    EXPECT_FALSE(reg.KeyExists(QString::fromLatin1(AccountsKey)));
    QFile f(m_root + QStringLiteral("/ZIRK/accounts.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[work]"));
    EXPECT_TRUE(text.contains("server/host=example.org"));
}

TEST_F(StartupTest, SetAccountFiresOnceAndStoresTheDefault)
{
    ASSERT_TRUE(Start({QStringLiteral("--home=") + m_root, QStringLiteral("work")}));
    QStringList calls;
    ZIRKOptions->OnAccountChange = [&](TZIRKOptions* sender, const QString& oldName, const QString& newName) {
        EXPECT_EQ(sender, ZIRKOptions.get());
        calls << oldName + QLatin1String("->") + newName;
    };
    ASSERT_TRUE(ZIRKOptions->SetAccount(QStringLiteral("home")));
    ASSERT_TRUE(ZIRKOptions->SetAccount(QStringLiteral("home")));
    EXPECT_EQ(calls, QStringList{QStringLiteral("work->home")});
    EXPECT_EQ(ZIRKOptions->Options->Store->ReadString("default_account_name", "default", ""), QByteArray("home"));
}

TEST(FileHelpersTest, FilesRoundTripAndArePrivate)
{
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/data.bin");
    const QByteArray bytes("\x00\xFF\r\n binary", 11);
    WriteStringToFile(bytes, name);
    EXPECT_EQ(ReadFileToString(name), bytes);
    EXPECT_EQ(ModeOf(name), 0600);
    EXPECT_EQ(ReadFileToString(dir.path() + QStringLiteral("/missing")), QByteArray());
    WriteStringToFile("x", dir.path() + QStringLiteral("/no/such/folder/file"));  // swallowed

    const QString list = dir.path() + QStringLiteral("/list.txt");
    const QStringList lines{QString::fromUtf8("Жук"), QString(), QStringLiteral("  blanks  "),
                            QString::fromUtf8("\xF0\x9F\x98\x80")};
    SaveWideStringsToFile(list, lines);
    QStringList back{QStringLiteral("stale")};
    LoadWideStringsFromFile(list, back);
    EXPECT_EQ(back, lines);
    EXPECT_TRUE(ReadFileToString(list).startsWith("\xFF\xFE"));

    WriteStringToFile("a\r\nb\nc\rd", list);
    LoadWideStringsFromFile(list, back);
    EXPECT_EQ(back, (QStringList{"a", "b", "c", "d"}));
    WriteStringToFile("\xEF\xBB\xBF\xC3\xBC\r\n", list);
    LoadWideStringsFromFile(list, back);
    EXPECT_EQ(back, QStringList{QString::fromUtf8("ü")});
}

TEST(FileHelpersTest, GetEnvVarPrefersTheExactName)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("ZIRKDIR"), QStringLiteral("upper"));
    EXPECT_EQ(GetEnvVar(env, QStringLiteral("zirkdir")), QStringLiteral("upper"));
    env.insert(QStringLiteral("zirkdir"), QStringLiteral("exact"));
    EXPECT_EQ(GetEnvVar(env, QStringLiteral("zirkdir")), QStringLiteral("exact"));
    EXPECT_EQ(GetEnvVar(env, QStringLiteral("nothing")), QString());
}

}  // namespace

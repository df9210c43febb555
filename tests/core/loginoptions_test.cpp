// The log-in options of an account read and written through the model, on
// an account store in a temporary folder.
#include "core/loginoptions.h"

#include "core/settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs TLoginOptions on a real ini store in a temporary folder, so what Save writes can be seen
// both through Load and as raw text. The test framework builds a new fixture for each test, so
// each starts with an empty store, which m_options and the raw reads share. Store writes through
// the options with the scramble key of the path, while Raw goes past them and shows a scrambled
// value as it is kept.
class LoginOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set by a free function and not on the store, so it is put to the defaults here before
        // any value is written or read.
        SetScrambleSettings(DefaultScrambleSettings());
        m_store = std::make_shared<TMyIniFile>(m_dir.path() + QStringLiteral("/accounts.ini"));
        m_options = std::make_unique<TZIOptions>(m_store);
    }

    // The text as the store holds it.
    QByteArray Raw(const char* account, const char* path) { return m_store->ReadString(account, path, "<missing>"); }
    void Store(const QString& account, const QByteArray& path, const QString& value)
    {
        m_options->WriteValue(path, SettingScrambleKey(path), value, account);
    }

    // Declared before the store and the options, so it is destroyed after them and the folder
    // still exists while they are torn down.
    QTemporaryDir m_dir;
    std::shared_ptr<ISettingsFile> m_store;
    std::unique_ptr<TZIOptions> m_options;
};

TEST_F(LoginOptionsTest, AnAccountWithoutOptionsGivesTheDefaults)
{
    // No section exists for this account. The second argument is the resource to use when none is
    // stored, hence Desk below; the next test passes Desk too and gets its stored Balcony.
    const TLoginSettings s = TLoginOptions(*m_options).Load(QStringLiteral("home"), QStringLiteral("Desk"));
    EXPECT_EQ(s.ProxyType, 0);
    EXPECT_EQ(s.UserName, QString());
    EXPECT_EQ(s.Server, QString());
    EXPECT_EQ(s.Port, QStringLiteral("5222"));
    EXPECT_EQ(s.Resource, QStringLiteral("Desk"));
    EXPECT_EQ(s.Priority, QStringLiteral("0"));
    // The one flag here that is on by default; a missing key must not read as off.
    EXPECT_TRUE(s.AutoLogin);
    EXPECT_FALSE(s.ByIP || s.ByPolling || s.UseSSL || s.NewAccount || s.SavePassword || s.PlainText || s.Local);
    EXPECT_EQ(s.LastStatus, 0);
}

TEST_F(LoginOptionsTest, SavedSettingsLoadBackForTheirAccountOnly)
{
    // The values are picked away from the defaults, such as port 5223 against 5222 and AutoLogin
    // off against on, so a field that is not written or not read back shows up.
    TLoginSettings s;
    s.ProxyType = 3;
    s.ProxyHost = QStringLiteral("proxy.lan");
    s.ProxyPort = QStringLiteral("1080");
    s.ProxyUsername = QStringLiteral("pu");
    s.ProxyPassword = QStringLiteral("pp");
    s.UserName = QStringLiteral("juliet");
    s.Password = QStringLiteral("secret");
    // Needed for the password to come back at all: without it Save keeps none.
    s.SavePassword = true;
    s.Server = QStringLiteral("example.org");
    s.Port = QStringLiteral("5223");
    s.UseSSL = true;
    s.PlainText = true;
    s.AutoLogin = false;
    s.Local = true;
    s.Resource = QStringLiteral("Balcony");
    s.Priority = QStringLiteral("5");
    s.LastStatus = 84;
    TLoginOptions model(*m_options);
    model.Save(QStringLiteral("work"), s);

    const TLoginSettings back = model.Load(QStringLiteral("work"), QStringLiteral("Desk"));
    EXPECT_EQ(back.ProxyType, 3);
    EXPECT_EQ(back.ProxyHost, s.ProxyHost);
    EXPECT_EQ(back.ProxyPort, s.ProxyPort);
    EXPECT_EQ(back.ProxyUsername, s.ProxyUsername);
    EXPECT_EQ(back.ProxyPassword, s.ProxyPassword);
    EXPECT_EQ(back.UserName, s.UserName);
    EXPECT_EQ(back.Password, s.Password);
    EXPECT_TRUE(back.SavePassword);
    EXPECT_EQ(back.Server, s.Server);
    EXPECT_EQ(back.Port, s.Port);
    EXPECT_TRUE(back.UseSSL);
    EXPECT_TRUE(back.PlainText);
    EXPECT_FALSE(back.AutoLogin);
    EXPECT_TRUE(back.Local);
    EXPECT_EQ(back.Resource, s.Resource);
    EXPECT_EQ(back.Priority, s.Priority);
    EXPECT_EQ(back.LastStatus, 84);

    // Flags are kept as the texts 0 and 1 and the status as a decimal number, which the raw reads
    // pin down because a round trip alone would accept any format.
    EXPECT_EQ(Raw("work", "server/autologin"), QByteArray("0"));
    EXPECT_EQ(Raw("work", "server/usessl"), QByteArray("1"));
    EXPECT_EQ(Raw("work", "laststatus"), QByteArray("84"));
    EXPECT_NE(Raw("work", "user/password"), QByteArray("secret")) << "stored scrambled";
    EXPECT_EQ(model.Load(QStringLiteral("home"), QStringLiteral("Desk")).UserName, QString());
}

TEST_F(LoginOptionsTest, APasswordIsStoredOnlyWhenItIsToBeSaved)
{
    TLoginOptions model(*m_options);
    // An older password is in the store first, so the test also shows that Save removes it and
    // does not merely skip the typed one.
    Store(QStringLiteral("work"), "user/password", QStringLiteral("old"));
    TLoginSettings s;
    s.Password = QStringLiteral("typed");
    s.SavePassword = false;
    model.Save(QStringLiteral("work"), s);
    EXPECT_EQ(model.Read(QStringLiteral("work"), "user/password", QString()), QString()) << "neither the old nor the typed one";
}

TEST_F(LoginOptionsTest, TheAddressGoesToTheFieldOfTheCheckedKind)
{
    const struct
    {
        bool byIP;
        bool byPolling;
        const char* ip;
        // The text "<missing>" is what Raw gives for a key that is not there, so these rows demand
        // that no key is written, not that an empty one is.
        const char* polling;
    } cases[] = {
        {false, false, "<missing>", "<missing>"},
        {true, false, "10.0.0.1", "<missing>"},
        {false, true, "<missing>", "10.0.0.1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets an account of its own (a0, a1, a2), so an address written for one row
        // cannot be found by the next. The counter has already moved on when it is printed, so a
        // failure in the first row shows 1.
        const QString account = QStringLiteral("a%1").arg(n++);
        TLoginSettings s;
        s.ByIP = c.byIP;
        s.ByPolling = c.byPolling;
        s.ServerAddress = QStringLiteral("10.0.0.1");
        TLoginOptions(*m_options).Save(account, s);
        const QByteArray section = account.toUtf8();
        EXPECT_EQ(Raw(section.constData(), "server/ip"), QByteArray(c.ip)) << n;
        EXPECT_EQ(Raw(section.constData(), "server/polling"), QByteArray(c.polling)) << n;
        EXPECT_EQ(Raw(section.constData(), "server/byip"), QByteArray(c.byIP ? "1" : "0"));
        EXPECT_EQ(Raw(section.constData(), "server/bypolling"), QByteArray(c.byPolling ? "1" : "0"));
    }
}

// The two address flags get the same text and read differently, so the readers of these flags
// cannot be swapped for one another. Texts that are no number give 0 instead of an error.
TEST_F(LoginOptionsTest, StoredTextsAsTheLoaderReadsThem)
{
    const QString account = QStringLiteral("work");
    Store(account, "server/byip", QStringLiteral("true"));
    Store(account, "server/bypolling", QStringLiteral("true"));
    Store(account, "server/usessl", QStringLiteral("yes"));
    Store(account, "network/proxyserver/type", QStringLiteral("socks"));
    Store(account, "laststatus", QStringLiteral("away"));
    const TLoginSettings s = TLoginOptions(*m_options).Load(account, QString());
    EXPECT_TRUE(s.ByIP) << "a check box takes \"1\" or \"true\"";
    EXPECT_FALSE(s.ByPolling) << "polling takes \"1\" only";
    EXPECT_FALSE(s.UseSSL);
    EXPECT_EQ(s.ProxyType, 0) << "not a number";
    EXPECT_EQ(s.LastStatus, 0) << "not a number";
}

TEST_F(LoginOptionsTest, AccountsAreTheSectionsOfTheStore)
{
    TLoginOptions model(*m_options);
    // An empty store still offers one account, so the list is not empty here.
    EXPECT_EQ(model.AccountList(), QStringList{QStringLiteral("default")});
    m_store->WriteString(DefaultAccountSection, "name", "work");
    EXPECT_EQ(model.AccountList(), QStringList{QStringLiteral("default")}) << "the bookkeeping section is no account";
    // An added account is listed before any log-in value has been saved for it.
    model.AddAccount(QStringLiteral("work"));
    model.AddAccount(QStringLiteral("home"));
    QStringList accounts = model.AccountList();
    // Sorted, so the test does not depend on the order of the sections.
    accounts.sort();
    EXPECT_EQ(accounts, (QStringList{QStringLiteral("home"), QStringLiteral("work")}));
    Store(QStringLiteral("home"), "user/name", QStringLiteral("romeo"));
    // Removing takes the values along with the section: the user name stored just before must be
    // gone, or an account added later under this name would inherit it.
    model.RemoveAccount(QStringLiteral("home"));
    EXPECT_EQ(model.AccountList(), QStringList{QStringLiteral("work")});
    EXPECT_EQ(Raw("home", "user/name"), QByteArray("<missing>"));
}

} // namespace

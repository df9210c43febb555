// The notifier's account list, its passwords and its seen-message files.
#include "platform/registry.h"
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/mailcheck.h"
#include "plugins/larkbell/pop3client.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace larkbell;

namespace {

// A keyring in memory that can be switched off.
class TFakeKeyring final : public zirk::platform::SecretStore
{
public:
    // The switch is read on each call, so clearing On takes the keyring away; Read, Write and
    // Remove do not look at it themselves.
    bool Available() override { return On; }
    Status Read(const QString& key, QString& secret) override
    {
        // The status tells a missing key from an empty secret; the caller's string is left as it
        // was.
        if (!Values.contains(key))
            return Status::NotFound;
        secret = Values.value(key);
        return Status::Ok;
    }
    bool Write(const QString& key, const QString& secret) override
    {
        Values.insert(key, secret);
        return true;
    }
    bool Remove(const QString& key) override
    {
        Values.remove(key);
        return true;
    }
    bool On = true;
    QMap<QString, QString> Values;
};

// Each test gets settings of its own: the registry folder points into a temporary directory that
// goes away with the fixture, so nothing carries over to the next test.
class MailAccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // folder that could not be made.
        ASSERT_TRUE(m_dir.isValid());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
    }
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }
    QByteArray SettingsBytes() const
    {
        // The whole settings file is read raw, so a search finds a password whatever value name it
        // was written under.
        QFile file(zirk::platform::RegistryFile(zirk::platform::RegRoot::CurrentUser));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The fixture does not make the EMail folder, so the code that writes the passwords has to
    // create it together with the file.
    QString FallbackFile() const { return m_dir.path() + QStringLiteral("/EMail/passwords"); }
    void Store(const QString& name, const QString& value)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(MailSettingsKey) + QStringLiteral("\\romeo@example.org"), true));
        reg.WriteString(name, value);
    }
    QString Stored(const QString& name)
    {
        zirk::platform::Registry reg;
        // A key that cannot be opened gives a null string, so an isEmpty() check on the result
        // covers a missing key as well as an empty value.
        return reg.OpenKeyReadOnly(QLatin1String(MailSettingsKey) + QStringLiteral("\\romeo@example.org"))
                   ? reg.ReadString(name)
                   : QString();
    }

    QTemporaryDir m_dir;
};

// Permission bits of a file.
unsigned Mode(const QString& file)
{
    // The word "struct" is needed, because "stat" names both the type and the function called on
    // the next line.
    struct stat st {};
    // The mask drops the file type bits: a regular file of mode 0100600 gives 0600. A failed call
    // gives 0, which matches no mode the tests expect.
    return stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Type and AllowPlain keep the defaults of TMailAccount; a test that needs other values sets them
// on the result.
TMailAccount Account(const QString& server, const QString& user, const QString& password, int port = 110)
{
    TMailAccount a;
    a.Server = server;
    a.UserName = user;
    a.Password = password;
    a.Port = port;
    return a;
}

}  // namespace

TEST(MailAccountText, FieldsWithSeparatorsSurviveTheList)
{
    // The fields hold ";", "/" and "%", the characters the list itself uses to separate and to
    // escape. Both passwords are empty, so the comparison below does not depend on the list
    // carrying them.
    const QList<TMailAccount> accounts = {
        Account(QStringLiteral("mail.example.org"), QStringLiteral("a;b/c%d"), {}),
        Account(QStringLiteral("pop;x"), QStringLiteral("plain"), {}, 995),
    };
    const QString list = JoinAccounts(accounts);
    // Two accounts need one separator. A second ";" would mean that one from a field went in
    // unescaped, or that the list ends with one.
    EXPECT_EQ(list.count(u';'), 1) << qPrintable(list);
    const QList<TMailAccount> back = SplitAccounts(list);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], accounts[0]);
    EXPECT_EQ(back[1], accounts[1]);
    EXPECT_EQ(back[1].Port, 995);
}

TEST(MailAccountText, UserAtHostDropsSchemeAndResource)
{
    // The bare address names the settings key, which is how a list written for an address with a
    // resource is found again by the address alone.
    EXPECT_EQ(UserAtHost(QStringLiteral("jabber:romeo@example.org/Home")), "romeo@example.org");
    EXPECT_EQ(UserAtHost(QStringLiteral("example.org/x")), "example.org");
    EXPECT_EQ(UserAtHost(QString()), "");
}

TEST(MailAccountText, OnlyLoopbackCountsAsLoopback)
{
    struct Case
    {
        const char* Host;
        bool Loopback;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"::1", true}, {"localhost", true},
                 {"10.0.0.1", false}, {"mail.example.org", false}, {"localhost.example.org", false}};
    for (const Case& c : cases)
        EXPECT_EQ(TPop3Client::IsLoopback(c.Host), c.Loopback) << c.Host;
}

TEST_F(MailAccountsTest, PasswordsGoToTheKeyringNeverToTheSettings)
{
    auto keyring = std::make_shared<TFakeKeyring>();
    TMailSecrets secrets(keyring, FallbackFile());
    // The password holds both separators and something that looks like an escape: if it were
    // decoded on the way, "%41" would come back as "A".
    const QString password = QStringLiteral("se;cr/et%41");
    ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org/x"),
                              {Account(QStringLiteral("pop.example.org"), QStringLiteral("romeo"), password)}, 10,
                              secrets));
    EXPECT_FALSE(SettingsBytes().contains("se;cr")) << SettingsBytes().constData();
    EXPECT_FALSE(QFile::exists(FallbackFile()));
    // The keyring key is made of user@server:port, so one user on two servers or two ports has
    // separate passwords.
    EXPECT_EQ(keyring->Values.value(QStringLiteral("romeo@pop.example.org:110")), password);
    // Comparing the whole text also rules out an escaped password, since nothing may follow the
    // fourth "/".
    EXPECT_EQ(Stored(QStringLiteral("servers")), "pop.example.org/POP3/110/romeo/");

    const QList<TMailAccount> read = ReadAccounts(QStringLiteral("romeo@example.org"), secrets);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].Password, password);
    EXPECT_EQ(ReadPeriod(QStringLiteral("romeo@example.org")), 10);
    EXPECT_EQ(ReadPeriod(QStringLiteral("juliet@example.org")), 5) << "each own account apart";

    // A removed account takes its password along.
    ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"), {}, 10, secrets));
    EXPECT_TRUE(keyring->Values.isEmpty());
}

TEST_F(MailAccountsTest, WithoutAKeyringPasswordsGoToAPrivateFile)
{
    auto keyring = std::make_shared<TFakeKeyring>();
    // Switched off before the secrets object is made, so the answer is the same whenever it asks
    // for the keyring.
    keyring->On = false;
    TMailSecrets secrets(keyring, FallbackFile());
    const QString password = QStringLiteral("hidden-pass");
    ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"),
                              {Account(QStringLiteral("pop.example.org"), QStringLiteral("romeo"), password)}, 5,
                              secrets));
    EXPECT_FALSE(SettingsBytes().contains("hidden-pass"));
    ASSERT_TRUE(QFile::exists(FallbackFile()));
    EXPECT_EQ(Mode(FallbackFile()), 0600);
    // value(0) gives a default account when the list is empty, so a failed read shows as a wrong
    // password and not as an access out of range.
    EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets).value(0).Password, password);
}

TEST_F(MailAccountsTest, AnOldListWithPlainPasswordsMovesOver)
{
    {
        // The block ends the life of this registry object before ReadAccounts opens the same key.
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(MailSettingsKey) + QStringLiteral("\\romeo@example.org"), true));
        // Split at ";", this gives one account text, "nothing-here" and an empty end. In the
        // first, four "/" close server, type, port and user, and the rest, "old/pass", is the
        // password with its own "/".
        reg.WriteString(QStringLiteral("servers"),
                        QStringLiteral("pop.example.org/APOP/110/romeo/old/pass;nothing-here;"));
    }
    auto keyring = std::make_shared<TFakeKeyring>();
    TMailSecrets secrets(keyring, FallbackFile());
    const QList<TMailAccount> read = ReadAccounts(QStringLiteral("romeo@example.org"), secrets);
    ASSERT_EQ(read.size(), 1) << "a text without \"/\" is dropped";
    EXPECT_EQ(read[0].Type, "APOP");
    EXPECT_EQ(read[0].Password, "old/pass") << "the password is the rest of the old text";
    // Reading alone moves the password; no WriteAccounts call is needed for it to leave the
    // settings.
    EXPECT_FALSE(SettingsBytes().contains("old/pass"));
    EXPECT_EQ(Stored(QStringLiteral("servers")), "pop.example.org/APOP/110/romeo/") << "in its place, without it";
    EXPECT_EQ(keyring->Values.value(QStringLiteral("romeo@pop.example.org:110")), "old/pass");
    // The second read takes the rewritten list and the keyring, and has to give the same accounts
    // as the first read of the old text.
    EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets), read);
}

// The list an earlier version kept as "accounts" (escaped fields, the
// plain log-in agreed in the last one) is read once and moves to "servers";
// the passwords stay where they were.
TEST_F(MailAccountsTest, AnEarlierAccountsListMovesToServers)
{
    // In "accounts" the fifth field "plain" is the agreement to a plain log-in; the same ending in
    // "servers" would be a password. "%2F" and "%3B" stand for "/" and ";".
    Store(QStringLiteral("accounts"),
          QStringLiteral("pop.example.org/APOP/995/romeo/plain;mail%2Fx.example.org/POP3/110/a%3Bb/"));
    auto keyring = std::make_shared<TFakeKeyring>();
    keyring->Values.insert(QStringLiteral("romeo@pop.example.org:995"), QStringLiteral("first"));
    // Keyring keys use the decoded fields, so "a%3Bb" in the list is looked up as "a;b".
    keyring->Values.insert(QStringLiteral("a;b@mail/x.example.org:110"), QStringLiteral("second"));
    TMailSecrets secrets(keyring, FallbackFile());
    const QList<TMailAccount> read = ReadAccounts(QStringLiteral("romeo@example.org"), secrets);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].Server, "pop.example.org");
    EXPECT_EQ(read[0].Port, 995);
    EXPECT_EQ(read[0].Password, "first");
    EXPECT_TRUE(read[0].AllowPlain);
    EXPECT_EQ(read[1].Server, "mail/x.example.org");
    EXPECT_EQ(read[1].UserName, "a;b");
    EXPECT_EQ(read[1].Password, "second");
    EXPECT_FALSE(read[1].AllowPlain);

    EXPECT_TRUE(Stored(QStringLiteral("accounts")).isEmpty()) << "read once";
    // The escapes stay as they were, while the "plain" field is dropped: left in place, it would
    // be read as a password next time.
    EXPECT_EQ(Stored(QStringLiteral("servers")),
              "pop.example.org/APOP/995/romeo/;mail%2Fx.example.org/POP3/110/a%3Bb/");
    EXPECT_FALSE(SettingsBytes().contains("first"));
    EXPECT_FALSE(SettingsBytes().contains("second"));
    EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets), read);
}

// A text of "servers" holds a password when anything follows its fourth
// "/": that text is of the older, unescaped form; one without is read
// escaped, its password from the keyring.
TEST_F(MailAccountsTest, ServersTextsWithAndWithoutPasswords)
{
    auto keyring = std::make_shared<TFakeKeyring>();
    keyring->Values.insert(QStringLiteral("romeo@pop.example.org:110"), QStringLiteral("kept"));
    keyring->Values.insert(QStringLiteral("x%41@pop.example.org:110"), QStringLiteral("kept"));
    TMailSecrets secrets(keyring, FallbackFile());
    // "romeo//" has a "/" after the fourth one, so that is its password. "x%41/pw" has a password
    // and its user is taken literally; "x%2541/" has none, so "%25" is decoded to "%" and the user
    // is again "x%41".
    struct Case
    {
        const char* text;
        const char* user;
        const char* password;
    } cases[] = {
        {"pop.example.org/POP3/110/romeo/", "romeo", "kept"},
        {"pop.example.org/POP3/110/romeo", "romeo", "kept"},
        {"pop.example.org/POP3/110/romeo/plain", "romeo", "plain"},
        {"pop.example.org/POP3/110/romeo//", "romeo", "/"},
        {"pop.example.org/POP3/110/x%41/pw", "x%41", "pw"},
        {"pop.example.org/POP3/110/x%2541/", "x%41", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Store(QStringLiteral("servers"), QString::fromLatin1(c.text));
        const QList<TMailAccount> read = ReadAccounts(QStringLiteral("romeo@example.org"), secrets);
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].UserName, c.user);
        EXPECT_EQ(read[0].Password, c.password);
        // Holds for the text ending in "plain" too: here that word is a password and not an
        // agreement.
        EXPECT_FALSE(read[0].AllowPlain);
        EXPECT_FALSE(HoldsPassword(Stored(QStringLiteral("servers"))));
        EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets), read);
        // A text with a password has just replaced the keyring entry. Without this reset the last
        // case would find "pw" from the case before it, not "kept".
        keyring->Values.insert(read[0].SecretKey(), QStringLiteral("kept"));
    }
}

// Agreeing to a plain log-in is kept per account beside the list.
TEST_F(MailAccountsTest, APlainLogInAgreedIsKeptPerAccount)
{
    auto keyring = std::make_shared<TFakeKeyring>();
    TMailSecrets secrets(keyring, FallbackFile());
    // This account differs from the next one only in its server, and that has a ";", so the
    // agreement has to be matched to the exact account.
    TMailAccount plain = Account(QStringLiteral("pop;x.example.org"), QStringLiteral("romeo"), QStringLiteral("a"));
    plain.AllowPlain = true;
    const TMailAccount other = Account(QStringLiteral("pop.example.org"), QStringLiteral("romeo"), QStringLiteral("b"));
    ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"), {plain, other}, 5, secrets));
    EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets), QList<TMailAccount>({plain, other}));
    // Writing the list without the first account also has to drop its agreement, or adding that
    // account again later would bring it back.
    ASSERT_TRUE(WriteAccounts(QStringLiteral("romeo@example.org"), {other}, 5, secrets));
    EXPECT_TRUE(Stored(QStringLiteral("plainlogin")).isEmpty());
    EXPECT_EQ(ReadAccounts(QStringLiteral("romeo@example.org"), secrets), QList<TMailAccount>({other}));
}

TEST_F(MailAccountsTest, SeenListsRoundTripAndReadOldLineEnds)
{
    const QString file = m_dir.path() + QStringLiteral("/seen");
    ASSERT_TRUE(TMailCheck::SaveSeen(file, {QStringLiteral("U1"), QStringLiteral("Habc")}));
    EXPECT_EQ(TMailCheck::LoadSeen(file), QStringList({QStringLiteral("U1"), QStringLiteral("Habc")}));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The list is saved as UTF-16, little endian, which these two bytes mark.
    EXPECT_TRUE(raw.readAll().startsWith("\xFF\xFE"));
    raw.close();
    EXPECT_EQ(Mode(file), 0600);

    QFile eight(file);
    ASSERT_TRUE(eight.open(QIODevice::WriteOnly));
    // Opening for writing has cut the file to nothing, so this is eight-bit text without the mark.
    // CR LF and LF both end a line, and the control characters after "C3" are not part of its
    // entry.
    eight.write("A1\r\nB2\nC3\x0b\x0c");
    eight.close();
    EXPECT_EQ(TMailCheck::LoadSeen(file), QStringList({QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_TRUE(TMailCheck::LoadSeen(m_dir.path() + QStringLiteral("/missing")).isEmpty());
}

TEST(MailHeaderId, StatusLinesCaseAndOuterBlanksDoNotCount)
{
    // The second header differs in case, leading blanks, the missing Status line and the line end
    // at its close, and must give the same id; the third has another subject and must not.
    const QByteArray a = "From: a@example.org\r\nSubject: Hi\r\nStatus: RO";
    const QByteArray b = "  from: A@example.org\r\nsubject: hi\r\n";
    const QByteArray c = "From: a@example.org\r\nSubject: Other";
    EXPECT_EQ(TMailCheck::HeaderId(a), TMailCheck::HeaderId(b));
    EXPECT_NE(TMailCheck::HeaderId(a), TMailCheck::HeaderId(c));
    // The name is matched without regard to case, and the folded second line is joined with a
    // single blank.
    EXPECT_EQ(TMailCheck::HeaderField("X: y\r\nFrom: Alice\r\n <alice@example.org>\r\n", "from"),
              "Alice <alice@example.org>");
}

// The notifier's files on a disk that fills up: the account list (in the
// settings), the password file and a seen list keep what they held when a
// change does not fit, and take the change once there is room.
#include "platform/registry.h"
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/mailcheck.h"
#include "support/smalldisk.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace larkbell;

namespace {

TMailAccount Account(int n, const QString& password)
{
    // Port and Type are left at the values a new TMailAccount has. The accounts differ in their
    // server: n = 3 gives pop3.example.org.
    TMailAccount a;
    a.Server = QStringLiteral("pop%1.example.org").arg(n);
    a.UserName = QStringLiteral("romeo");
    a.Password = password;
    return a;
}

QByteArray ReadAll(const QString& file)
{
    // A file that cannot be opened reads the same as an empty one, so the test first asserts that
    // both files hold something before it compares their bytes.
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LarkbellOnAFullDisk, AccountsPasswordsAndSeenListsKeepTheirFiles)
{
    zirk::test::TSmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    // Puts the settings on the small disk too, so they run out of room together with the password
    // file and the seen list.
    zirk::platform::SetRegistryFolder(disk.FilePath(QStringLiteral("registry")));
    const QString jid = QStringLiteral("romeo@example.org");
    const QString passwords = disk.FilePath(QStringLiteral("EMail/passwords"));
    const QString seen = disk.FilePath(QStringLiteral("EMail/seen"));
    TMailSecrets secrets(nullptr, passwords);
    const QList<TMailAccount> before = {Account(1, QStringLiteral("one")), Account(2, QStringLiteral("two"))};
    ASSERT_TRUE(WriteAccounts(jid, before, 5, secrets));
    ASSERT_TRUE(TMailCheck::SaveSeen(seen, {QStringLiteral("U1"), QStringLiteral("U2")}));
    const QString settings = zirk::platform::RegistryFile(zirk::platform::RegRoot::CurrentUser);
    const QByteArray settingsBefore = ReadAll(settings);
    const QByteArray passwordsBefore = ReadAll(passwords);
    ASSERT_FALSE(settingsBefore.isEmpty());
    ASSERT_FALSE(passwordsBefore.isEmpty());

    ASSERT_TRUE(disk.Fill());
    QList<TMailAccount> after = before;
    // Adds accounts 3 to 39, so 39 in all, each new one with a password of 40 letters, which makes
    // both the settings and the password file grow.
    for (int i = 3; i < 40; ++i)
        after << Account(i, QString(40, u'p'));
    EXPECT_FALSE(WriteAccounts(jid, after, 5, secrets));
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("UID-%1").arg(i);
    EXPECT_FALSE(TMailCheck::SaveSeen(seen, many));

    EXPECT_EQ(ReadAll(settings), settingsBefore);
    EXPECT_EQ(ReadAll(passwords), passwordsBefore);
    // Reads through the same secrets object that has just failed to write, so passwords kept in
    // memory must not run ahead of the file either.
    EXPECT_EQ(ReadAccounts(jid, secrets), before);
    EXPECT_EQ(TMailCheck::LoadSeen(seen), (QStringList{QStringLiteral("U1"), QStringLiteral("U2")}));

    disk.Free();
    EXPECT_TRUE(WriteAccounts(jid, after, 5, secrets));
    EXPECT_EQ(ReadAccounts(jid, secrets), after);
    EXPECT_TRUE(TMailCheck::SaveSeen(seen, many));
    EXPECT_EQ(TMailCheck::LoadSeen(seen), many);
    // The registry folder is not tied to the disk object, so it is set back by hand.
    zirk::platform::SetRegistryFolder(QString());
}

}  // namespace

// The settings stores on a disk that fills up: a change that does not fit
// is refused, the file keeps every value it had (in the file and as the
// next reader sees it), and once there is room again changes are written.
#include "platform/inistore.h"
#include "platform/registry.h"
#include "platform/storefile.h"
#include "support/smalldisk.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace zirk::platform;

namespace {

// Lets one sequence of steps run on both kinds of store. The functions open a new store object on
// every call, so a value read back cannot come from the object that wrote it.
struct TStoreCase
{
    const char* name;
    // Writes one value; reads one back through a fresh reader.
    std::function<bool(const QString& folder, const QString& ident, const QByteArray& value)> write;
    std::function<QByteArray(const QString& folder, const QString& ident)> read;
    std::function<QString(const QString& folder)> file;
};

TEST(SettingsOnAFullDisk, AChangeThatDoesNotFitLeavesEveryValue)
{
    // A disk of its own is needed because the test fills it completely; where it cannot be
    // mounted, the test is skipped.
    zirk::test::TSmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const TStoreCase stores[] = {
        {"registry (settings and plug-in settings)",
         [](const QString& folder, const QString& ident, const QByteArray& value) {
             // The registry folder is one setting for the process, so each of the three functions
             // sets it before touching the registry.
             SetRegistryFolder(folder);
             Registry reg;
             return reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Larkbell\\Accounts"), true)
                    && reg.WriteString(ident, QString::fromLatin1(value));
         },
         [](const QString& folder, const QString& ident) {
             SetRegistryFolder(folder);
             Registry reg;
             return reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Larkbell\\Accounts"))
                        ? reg.ReadString(ident).toLatin1()
                        : QByteArray();
         },
         [](const QString& folder) {
             SetRegistryFolder(folder);
             return RegistryFile(RegRoot::CurrentUser);
         }},
        {"accounts.ini",
         [](const QString& folder, const QString& ident, const QByteArray& value) {
             IniStore ini(folder + QStringLiteral("/accounts.ini"));
             return ini.WriteString("work", ident.toLatin1(), value);
         },
         [](const QString& folder, const QString& ident) {
             IniStore ini(folder + QStringLiteral("/accounts.ini"));
             return ini.ReadString("work", ident.toLatin1(), QByteArray());
         },
         [](const QString& folder) { return folder + QStringLiteral("/accounts.ini"); }},
    };
    // Failures are remembered outside the store objects. Clearing them here and at the end keeps
    // this test and others from seeing each other's.
    ForgetStoreWriteFailures();
    for (const TStoreCase& store : stores) {
        // The pointer difference is the row's index, giving store-0 and store-1.
        const QString folder = disk.FilePath(QStringLiteral("store-%1").arg(&store - stores));
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(store.write(folder, QStringLiteral("v%1").arg(i), "value " + QByteArray::number(i)))
                << store.name;
        QFile file(store.file(folder));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << store.name;
        const QByteArray before = file.readAll();
        file.close();
        // Guards against comparing two nearly empty files later. The 50 values take 390 bytes and
        // their names 140, so a complete file is above 500 in any layout that spells them out.
        ASSERT_GT(before.size(), 500) << store.name;

        ASSERT_TRUE(disk.Fill()) << store.name;
        // The value is far larger than what was stored so far, and the disk has just been filled,
        // so the write has to report failure.
        EXPECT_FALSE(store.write(folder, QStringLiteral("big"), QByteArray(8192, 'b'))) << store.name;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << store.name;
        EXPECT_EQ(file.readAll(), before) << store.name;
        file.close();
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(store.read(folder, QStringLiteral("v%1").arg(i)), "value " + QByteArray::number(i))
                << store.name;
        // The failed write must also be on record for this file, not only in the return value.
        EXPECT_TRUE(StoreWriteFailing(store.file(folder))) << store.name;

        disk.Free();
        // The same write that was refused now succeeds, and v49 shows that the earlier values
        // survived both attempts.
        EXPECT_TRUE(store.write(folder, QStringLiteral("big"), QByteArray(8192, 'b'))) << store.name;
        EXPECT_EQ(store.read(folder, QStringLiteral("big")), QByteArray(8192, 'b')) << store.name;
        EXPECT_EQ(store.read(folder, QStringLiteral("v49")), "value 49") << store.name;
    }
    SetRegistryFolder(QString());
    ForgetStoreWriteFailures();
}

}  // namespace

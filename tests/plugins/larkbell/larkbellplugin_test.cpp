// The plug-in object: its notifier, the tick count towards a check, and the
// accounts window opened from the notifier and from the setup.
#include "gui/modaldriver.h"
#include "platform/registry.h"
#include "plugins/larkbell/larkbellplugin.h"
#include "plugins/larkbell/mailserversform.h"
#include "plugins/larkbell/recordinghost.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace larkbell;
using zirk::test::TWhenShown;

namespace {

class LarkbellObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
        m_savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        Host.Folder = m_dir.path() + QStringLiteral("/plugins");
        Plugin = new TLarkbell();
        // The fixture's own reference, given back by Release in TearDown. It keeps the object
        // alive while the tests take and drop interface pointers.
        Plugin->AddRef();
    }
    void TearDown() override
    {
        // Released while the temporary settings folder and the changed environment are still in
        // force.
        Plugin->Release();
        zirk::platform::SetRegistryFolder(QString());
        for (auto [name, value] : {std::pair{"DBUS_SESSION_BUS_ADDRESS", m_savedBus}, {"XDG_RUNTIME_DIR", m_savedRuntime}}) {
            // Unset and empty variables look alike to qgetenv, and both are restored as unset.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    void StorePeriod(const QString& subKey, const QString& value)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QLatin1String(MailSettingsKey) + (subKey.isEmpty() ? QString() : u'\\' + subKey), true));
        reg.WriteString(QStringLiteral("period"), value);
    }

    QTemporaryDir m_dir;
    QByteArray m_savedBus, m_savedRuntime;
    TRecordingMailHost Host;
    TLarkbell* Plugin = nullptr;
};

}  // namespace

TEST_F(LarkbellObjectTest, TheIntervalIsTheOwnAccountsAndTheFirstCheckComesSoon)
{
    // Both places get a value, so the 30 expected below shows that the account's own key wins over
    // the common one.
    StorePeriod(QString(), QStringLiteral("2"));
    StorePeriod(QStringLiteral("romeo@example.org"), QStringLiteral("30"));
    Plugin->Init(&Host);
    EXPECT_EQ(Host.NotifierCaption, "EMail notifier");
    EXPECT_EQ(Host.NotifierImage, 130);
    EXPECT_EQ(Plugin->NotifierIndex, 3);
    EXPECT_EQ(Plugin->Period, 30) << "where the accounts window keeps it";
    // The count starts 20 ticks short of a full period: 30 * 120 - 20 = 3580. Twenty ticks bring
    // it to 3600, and the one after finds the period full.
    EXPECT_EQ(Plugin->TickCount, 30 * 120 - 20);
    for (int i = 0; i < 20; ++i)
        Plugin->Tick();
    EXPECT_EQ(Plugin->TickCount, 30 * 120);
    Plugin->Tick();
    // The tick that starts a check also counts as the first of the next period, hence 1 and not 0.
    EXPECT_EQ(Plugin->TickCount, 1) << "a check started";
    // The check runs on after Tick has returned, so the test waits for its end before it looks for
    // news and the fixture is torn down.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return !Plugin->Checking(); }));
    EXPECT_TRUE(Host.Notifications.isEmpty()) << "no accounts, no news";
}

TEST_F(LarkbellObjectTest, OlderSettingsInTheKeyItselfAreStillRead)
{
    StorePeriod(QString(), QStringLiteral("2"));
    Host.OwnJid.clear();
    Plugin->Init(&Host);
    EXPECT_EQ(Plugin->Period, 2) << "no own JID while the host starts";
    // The JID carries a resource, while the interval below is stored under the name without /Test.
    // It is found only if the resource is cut off first.
    Host.OwnJid = QStringLiteral("romeo@example.org/Test");
    Plugin->AccountChanged();
    EXPECT_EQ(Plugin->Period, 2) << "the account has none of its own";
    StorePeriod(QStringLiteral("romeo@example.org"), QStringLiteral("10"));
    // The 2 minutes are still in force: the count goes from 220 to 240, and the 21st tick starts
    // the check. Had the stored 10 applied at once, 1200 ticks would be needed. It is read only as
    // the check starts.
    for (int i = 0; i < 21; ++i)
        Plugin->Tick();
    EXPECT_EQ(Plugin->TickCount, 1) << "a check started";
    EXPECT_EQ(Plugin->Period, 10) << "read again for the check";
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return !Plugin->Checking(); }));
}

TEST_F(LarkbellObjectTest, SetupAndNotifierOpenTheAccountsWindowAndRereadTheInterval)
{
    Plugin->Init(&Host);
    // Nothing is stored here, so this is the default interval.
    EXPECT_EQ(Plugin->Period, 5);
    const int ticks = Plugin->TickCount;
    auto choose = [](const char* period) {
        // Captures period by value, because the handler runs after choose has returned and its
        // parameter is gone.
        return [period](TMailServersForm* form) {
            form->PeriodBox->setCurrentIndex(form->PeriodBox->findText(QLatin1String(period)));
            form->OkButton->click();
        };
    };
    {
        TWhenShown<TMailServersForm> shown(choose("15"));
        // The cast picks the interface from which ZQuery looks for the setup one.
        ZQuery<IZIRKSetupPlugin>(static_cast<IZIRKPlugin*>(Plugin))->Setup();
        EXPECT_TRUE(shown.Seen());
    }
    EXPECT_EQ(Plugin->Period, 15) << "the own account's interval";
    // A new interval does not restart the waiting. Ticks already counted stay counted, now towards
    // 15 * 120 = 1800.
    EXPECT_EQ(Plugin->TickCount, ticks) << "the count goes on";
    {
        TWhenShown<TMailServersForm> shown(choose("45"));
        // Goes through the pointer the plug-in gave the host, the way a real click would arrive,
        // and has to open the same window as Setup.
        Host.Notifier->NotifierClick(99);
        EXPECT_TRUE(shown.Seen());
    }
    EXPECT_EQ(Plugin->Period, 45);
}

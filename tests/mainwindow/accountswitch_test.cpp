// What an account switch does to the other open windows, and to the main
// window's kept place.
#include "gui/xform.h"
#include "mainwindow/mainworld.h"
#include "platform/registry.h"

#include <QPointer>

// Readable failures.
[[maybe_unused]] static void PrintTo(const QPoint& p, std::ostream* os) { *os << p.x() << "," << p.y(); }

namespace {

// A window that takes its partner with it when it goes, as a room window
// takes its list windows.
class TPairedForm : public TXForm
{
public:
    TPairedForm* Partner = nullptr;
    ~TPairedForm() override
    {
        if (TPairedForm* other = std::exchange(Partner, nullptr)) {
            other->Partner = nullptr;
            delete other;
        }
    }
};

class AccountSwitchTest : public MainWorld
{
protected:
    static QString PlaceKey(const QString& account)
    {
        return QString::fromLatin1(FormsKey) + u'\\' + account + QStringLiteral("\\TZIRKMainForm");
    }
    // The main window's place kept for an account; (-1, -1) when none is.
    static QPoint KeptPlace(const QString& account)
    {
        zirk::platform::Registry reg;
        qint32 left = -1, top = -1;
        if (!reg.OpenKeyReadOnly(PlaceKey(account)) || !reg.ReadInteger(QStringLiteral("Left"), left)
            || !reg.ReadInteger(QStringLiteral("Top"), top))
            return {-1, -1};
        return {left, top};
    }
    static void KeepPlace(const QString& account, const QPoint& place)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(PlaceKey(account), true));
        reg.WriteInteger(QStringLiteral("Left"), place.x());
        reg.WriteInteger(QStringLiteral("Top"), place.y());
    }
};

}  // namespace

TEST_F(AccountSwitchTest, WindowsThatTakeOthersAlongAreFreedOnce)
{
    StartAccount();
    SetOption("showmainwin", QStringLiteral("0"));
    MakeMain();
    ASSERT_TRUE(Main);
    auto* first = new TPairedForm;
    auto* second = new TPairedForm;
    auto* alone = new TXForm;
    first->Partner = second;
    second->Partner = first;
    const QPointer<TXForm> a(first), b(second), c(alone);
    Main->HandleAccountChange(QStringLiteral("acc"), QStringLiteral("acc"));
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_FALSE(c);
    EXPECT_TRUE(TXForm::Forms().contains(Main));
}

// After a switch the main window keeps its place under the account in use:
// it takes that account's kept place when there is one (else it stays where
// it is), and the first account's record keeps the place the window had
// while that account was in use.
struct TPlaceCase
{
    const char* name;
    QPoint kept;  // for the second account, before the switch; (-1, -1): none
    QPoint after;  // where the window stands after the switch
};

[[maybe_unused]] static void PrintTo(const TPlaceCase& c, std::ostream* os) { *os << c.name; }

class AccountSwitchPlaceTest : public AccountSwitchTest, public ::testing::WithParamInterface<TPlaceCase>
{
};

TEST_P(AccountSwitchPlaceTest, TheMainWindowsPlaceFollowsTheAccountInUse)
{
    const TPlaceCase& c = GetParam();
    StartAccount();
    const QString first = ZIRKOptions->Account;
    const QString second = QStringLiteral("ghost");
    MakeMain();
    Main->show();
    Main->move(100, 120);
    ASSERT_EQ(Main->pos(), QPoint(100, 120));
    if (c.kept.x() >= 0)
        KeepPlace(second, c.kept);

    // The second account is written while the first is in use, then taken.
    auto changed = std::exchange(ZIRKOptions->OnAccountChange, nullptr);
    ZIRKOptions->Options->ClearCache();
    ASSERT_TRUE(ZIRKOptions->SetAccount(second));
    SetAccountOf(QStringLiteral("ghost"), QStringLiteral("nosuchhost.invalid"), QStringLiteral("pw"));
    SetOption("server/autologin", QStringLiteral("0"));
    ZIRKOptions->OnAccountChange = std::move(changed);
    Main->HandleAccountChange(first, second);
    EXPECT_EQ(Main->pos(), c.after);
    EXPECT_EQ(KeptPlace(first), QPoint(100, 120));

    // The user moves it; it is hidden, and so kept.
    Main->move(300, 200);
    Main->hide();
    EXPECT_EQ(KeptPlace(second), QPoint(300, 200));
    EXPECT_EQ(KeptPlace(first), QPoint(100, 120));
}

INSTANTIATE_TEST_SUITE_P(Places, AccountSwitchPlaceTest,
                         ::testing::Values(TPlaceCase{"KeptForTheSecondAccount", QPoint(240, 160), QPoint(240, 160)},
                                           TPlaceCase{"NoneKeptForTheSecondAccount", QPoint(-1, -1), QPoint(100, 120)}),
                         [](const auto& info) { return std::string(info.param.name); });

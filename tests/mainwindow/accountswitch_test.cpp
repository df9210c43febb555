// What an account switch does to the other open windows.
#include "gui/xform.h"
#include "mainwindow/mainworld.h"

#include <QPointer>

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

// A first start with no account: the user cancels the first window (the
// account settings), then chooses a status. The program says that no
// account is set up and opens the account settings again; with an account
// entered there it signs in, cancelled it stays offline.
#include "core/language.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/mainworld.h"
#include "services/cpform.h"
#include "services/loginform.h"
#include "services/reconnectform.h"
#include "support/scriptedpeer.h"

#include <QAction>
#include <QMenu>

#include <memory>

namespace {

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

class FirstWindowTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        LoadLanguageText(lng.readAll(), QStringLiteral("english"));
        StartAccount();
        // The first window comes by itself and is cancelled.
        TWhenShown<TLoginForm> first([](TLoginForm* f) { f->CancelBtn->Click(); });
        MakeMain();
        ASSERT_TRUE(WaitUntil([&] { return first.Seen(); }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting; }, 10000));
        ASSERT_TRUE(Main->OwnBareJid().isEmpty());
    }
    void TearDown() override
    {
        if (Main && Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        MainWorld::TearDown();
    }
};

}  // namespace

TEST_F(FirstWindowTest, AStatusWithoutAnAccountSaysSoAndOpensTheAccountSettings)
{
    const struct
    {
        const char* name;
        QAction* (*item)(TZIRKMainForm&);
        bool dialog;  // the item opens the custom presence dialog, answered OK
    } choices[] = {{"Online", [](TZIRKMainForm& m) { return m.Components().StatusOnlineItem; }, false},
                   {"Away", [](TZIRKMainForm& m) { return m.Components().StatusAwayItem; }, false},
                   {"a custom presence of the list",
                    [](TZIRKMainForm& m) {
                        m.Lists().CustomPresences = {QStringLiteral("Busy:2:in a meeting")};
                        m.PrepareStatusMenu(false);
                        QAction* entry = nullptr;
                        for (QAction* a : m.Components().StateMenu->actions()) {
                            if (a->property("customPresence").isValid())
                                entry = a;
                        }
                        EXPECT_TRUE(entry);
                        return entry;
                    },
                    false},
                   {"the custom presence dialog", [](TZIRKMainForm& m) { return m.Components().StatusCustomPresencesItem; },
                    true}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.name);
        std::unique_ptr<TWhenShown<TCPForm>> custom;
        if (choice.dialog) {
            custom = std::make_unique<TWhenShown<TCPForm>>([](TCPForm* f) {
                f->StatusEdit->setText(QStringLiteral("back soon"));
                f->OkButton->Click();
            });
        }
        QAction* item = choice.item(*Main);
        ASSERT_TRUE(item);
        TAnswerMessageBox told(QMessageBox::Ok, 10000);
        bool toldFirst = false;
        TWhenShown<TLoginForm> settings([&](TLoginForm* f) {
            toldFirst = told.Seen();
            f->CancelBtn->Click();
        });
        item->trigger();
        ASSERT_TRUE(WaitUntil([&] { return settings.Seen(); }, 10000)) << "the account settings open";
        if (custom) {
            EXPECT_TRUE(custom->Seen());
        }
        EXPECT_TRUE(told.Seen());
        EXPECT_EQ(told.Text(), Msg("main_No_account"));
        EXPECT_TRUE(toldFirst) << "the reason comes before the settings";
        // Cancelled again: offline, nothing under way.
        QCoreApplication::processEvents();
        EXPECT_FALSE(Main->Online);
        EXPECT_FALSE(Main->Connection().Connecting);
        EXPECT_FALSE(Main->Session->HasThread());
    }

    // An account entered there is signed in at once (here to a server that
    // is not there: the attempt ends in the reconnect question).
    const quint16 closed = [] {
        const zirk::test::TScriptedPeer gone;
        return quint16(gone.Port());
    }();
    TAnswerMessageBox told(QMessageBox::Ok, 10000);
    TWhenShown<TLoginForm> settings([&](TLoginForm* f) {
        f->UserNameEdit->setText(QStringLiteral("romeo"));
        f->ServerEdit->setText(QStringLiteral("localhost"));
        f->PasswordEdit->setText(QStringLiteral("pw"));
        f->OkBtn->Click();
    });
    // The port is not one of the window's fields: set with the account.
    SetOption("server/byip", QStringLiteral("1"));
    SetOption("server/ip", QStringLiteral("127.0.0.1"));
    SetOption("server/port", QString::number(closed));
    SetOption("server/savepassword", QStringLiteral("1"));
    bool attempted = false;
    TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        attempted = true;
        f->CancelBtn->Click();
    });
    Main->Components().StatusOnlineItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return settings.Seen(); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return attempted; }, 20000)) << "a log-in followed";
    EXPECT_EQ(Main->OwnBareJid(), QStringLiteral("romeo@localhost"));
}

// A server that cannot be reached, through a real session: its name does
// not resolve, the connection is refused, or it accepts and never answers.
// The reconnect question gives the reason, a line on what to check and the
// way to the account settings, and still counts down to its retry.
#include "core/language.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "mainwindow/mainworld.h"
#include "services/loginform.h"
#include "services/reconnectform.h"
#include "support/scriptedpeer.h"

#include <QLabel>
#include <QTimer>

namespace {

using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

class UnreachedTest : public MainWorld
{
protected:
    void TearDown() override
    {
        if (Main && Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        MainWorld::TearDown();
    }

    // A loopback port nobody listens on.
    static quint16 ClosedPort()
    {
        const zirk::test::TScriptedPeer gone;
        return quint16(gone.Port());
    }
};

TEST_F(UnreachedTest, TheQuestionSaysWhatToCheckLeadsToTheSettingsAndCountsDown)
{
    zirk::test::TScriptedPeer silent;
    const struct
    {
        const char* name;
        quint16 port;
        const char* host;
        const char* reason;
    } cases[] = {{"refused", ClosedPort(), nullptr, "Connection refused."},
                 {"unresolved", quint16(5222), "nosuch.invalid", "Cannot resolve host \"nosuch.invalid\""},
                 {"silent", quint16(silent.Port()), nullptr, "Connect timed out."}};
    MakeMainOnLoopback(0);
    SetOption("misc/silentstartup", QStringLiteral("0"));
    SetOption("misc/reconnect", QStringLiteral("1"));
    Main->Session->ConnectTimeoutMs = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetOption("server/port", QString::number(c.port));
        SetOption("server/ip", c.host ? QString::fromLatin1(c.host) : QStringLiteral("127.0.0.1"));
        QString shown;
        bool link = false;
        bool counting = false;
        bool whole = false;
        TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
            shown = f->MessageLabel->text();
            link = f->SettingsLink->isVisible();
            counting = f->AllowAutomatic && f->CountdownTimer->isActive() && f->SilentButton->isEnabled();
            // The reason and the line below it show whole.
            whole = f->MessageLabel->heightForWidth(f->MessageLabel->width()) <= f->MessageLabel->height();
            emit f->SettingsLink->linkActivated(QStringLiteral("settings"));
        });
        bool settings = false;
        TWhenShown<TLoginForm> options([&](TLoginForm* f) {
            settings = true;
            f->close();
        });
        Main->Login();
        ASSERT_TRUE(WaitUntil([&] { return question.Seen(); }, 20000));
        EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.reason))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(u'\n' + Msg("main_Check_connection"))) << shown.toStdString();
        EXPECT_TRUE(link);
        EXPECT_TRUE(counting) << "the retry still counts down";
        EXPECT_TRUE(whole);
        EXPECT_TRUE(WaitUntil([&] { return settings; }));
        EXPECT_TRUE(WaitUntil([&] { return !Main->Connection().Connecting && !Main->Session->HasThread(); }));
    }
}

}  // namespace

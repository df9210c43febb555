// The server ends the stream and says why: a second log-in with the same
// resource replaces the main window's on ejabberd. The question that
// follows gives the server's condition and text in words, not the broken
// connection that comes after them.
#include "app/signinworld.h"
#include "core/zirs.h"
#include "gui/te_controlsx.h"
#include "services/reconnectform.h"

#include <QFile>
#include <QLabel>

using zirk::test::TWhenShown;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

class StreamErrorTest : public SigninWorld
{
protected:
    void TearDown() override
    {
        LeaveServer(second);
        SigninWorld::TearDown();
    }
    TZIRS second;
};

}  // namespace

TEST_F(StreamErrorTest, ASecondLogInWithTheSameResourceIsNamedInTheQuestion)
{
    QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
    ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
    LoadLanguageText(lng.readAll(), QStringLiteral("english"));
    const QByteArray password = "pw-replaced";
    const QByteArray user = UniqueName("replaced");
    ASSERT_NO_FATAL_FAILURE(RegisterOnServer(user, password));
    StartAccount();
    UseServerAccount(user, password);
    SetOption("user/resource", QStringLiteral("desk"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());

    QString shown;
    TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        shown = f->MessageLabel->text();
        f->CancelBtn->Click();
    });
    AimAtServer(second, ejabberd, user, password, QStringLiteral("desk"));
    second.ConnectTimeoutMs = kWaitMs;
    bool online = false;
    second.OnLogin = [&](TZIRS*) { online = true; };
    second.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return question.Seen(); }, kWaitMs)) << Main->Connection().LastErrorText.toStdString();
    EXPECT_TRUE(online);
    EXPECT_EQ(shown.toStdString(), "The server closed the connection: Conflict.\nReplaced by new connection");
    EXPECT_FALSE(Main->Online);
}

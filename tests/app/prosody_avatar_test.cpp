// The own avatar on Prosody, which has no avatar storage: saved from the
// avatar window, the server's refusal reaches the user in words, in a box
// shown without a loop of its own (the stanza is not held up).
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/jid.h"
#include "core/language.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "services/avatarform.h"

#include <QFile>
#include <QMessageBox>

using zirk::test::WaitUntil;

namespace {

class AvatarOnProsody : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        if (HasFatalFailure())
            return;
        // Prosody stands in for the main server, with its own first account.
        ejabberd = zirk::test::ReadPeer(QStringLiteral("prosody"));
        ASSERT_TRUE(ejabberd.Available()) << ejabberd.Error.toStdString();
        LoadLanguageFrom(QStringLiteral(ZIRK_SOURCE_DIR "/data"), QStringLiteral("english"));
        StartAccount();
        UseServerAccount(ejabberd.User(1), ejabberd.Password(1));
        SetOption("server/newaccount", QStringLiteral("0"));
        SetOption("showmainwin", QStringLiteral("0"));
        // Without digest log-in the password goes over TLS only.
        if (!ejabberd.Digest())
            UseServerOverTls();
    }
    void TearDown() override
    {
        EndSession(true);
        SigninWorld::TearDown();
    }

    // The box that tells of the refusal, once shown.
    static QMessageBox* RefusalBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->text().contains(QStringLiteral("does not store avatars")))
                return box;
        return nullptr;
    }
};

TEST_F(AvatarOnProsody, SavingTheOwnAvatarToldRefusedInWords)
{
    SignInMain();
    ASSERT_FALSE(HasFatalFailure());

    const QByteArray picture = PngBytes(48, 40);
    const QString file = m_root + QStringLiteral("/face.png");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(picture);
    }
    Main->MainToolsAvatarItemClick();
    TAvatarForm* w = TXForm::FirstForm<TAvatarForm>();
    ASSERT_TRUE(w);
    w->LoadFile(file);
    w->OkButton->Click();

    // The server's answer arrives as a box.
    ASSERT_TRUE(WaitUntil([] { return RefusalBox() != nullptr; }, kWaitMs));
    QMessageBox* box = RefusalBox();
    EXPECT_TRUE(Main->Online);
    EXPECT_FALSE(box->text().contains(QStringLiteral("%s"))) << box->text().toStdString();
    // The picture stays the user's own.
    EXPECT_EQ(ZIRKOptions->Preferences->ReadValue("avatar/hash", 0, QString()), AvatarFileHash(picture));
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(WaitUntil([] { return RefusalBox() == nullptr; }, 2000));
}

// Clearing the picture is refused alike, and told alike: no error message
// from the user's own JID, no entry of the user outside the roster.
TEST_F(AvatarOnProsody, ClearingTheOwnAvatarToldRefusedInWords)
{
    SignInMain();
    ASSERT_FALSE(HasFatalFailure());

    Main->MainToolsAvatarItemClick();
    TAvatarForm* w = TXForm::FirstForm<TAvatarForm>();
    ASSERT_TRUE(w);
    w->ClearAvatarButtonClick();
    w->OkButton->Click();

    ASSERT_TRUE(WaitUntil([] { return RefusalBox() != nullptr; }, kWaitMs));
    const QString own = BareJid(Main->Session->GetMyJid());
    EXPECT_EQ(Main->UnreadQueue(own), nullptr) << "no error message, and so no entry outside the roster";
    RefusalBox()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(WaitUntil([] { return RefusalBox() == nullptr; }, 2000));
}

}  // namespace

// The own avatar on ejabberd: published from the avatar window, its hash
// seen in the presence of a second account, which fetches the picture from
// the client; then cleared, and the hash leaves the presence.
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/zipresence.h"
#include "core/zirs.h"
#include "gui/avatarpictures.h"
#include "gui/te_controlsx.h"
#include "integration/xmppclient.h"
#include "services/avatarform.h"

#include <QDir>
#include <QPointer>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

class AvatarOnServer : public SigninWorld
{
protected:
    void TearDown() override
    {
        EndSession(true);
        other.reset();
        SigninWorld::TearDown();
    }

    TAvatarForm* OpenWindow()
    {
        Main->MainToolsAvatarItemClick();
        for (TXForm* form : TXForm::Forms())
            if (auto* w = qobject_cast<TAvatarForm*>(form))
                return w;
        return nullptr;
    }

    // The avatar hash of the main window's resource as the other account
    // sees it; "none" while it has no presence of it.
    QString SeenHash() const
    {
        const TZIResource* r = other->presences.FindResource(Main->Session->GetMyJid());
        return r ? r->GetAvatarHash() : QStringLiteral("none");
    }

    std::unique_ptr<TXmppClient> other;
};

TEST_F(AvatarOnServer, PublishedSeenByAnotherAccountAndCleared)
{
    const QByteArray password = "pw&<face";
    const QByteArray userA = UniqueName("facea");
    const QString jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
    other = std::make_unique<TXmppClient>(ejabberd, UniqueName("faceb"), password, "other");
    ASSERT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
    other->Available();
    StartAccount();
    UseServerAccount(userA, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    SetOption("showmainwin", QStringLiteral("0"));
    SignInMain();
    ASSERT_FALSE(HasFatalFailure());
    SetOption("server/newaccount", QStringLiteral("0"));

    // The other account follows this one's presence.
    other->s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidA));
    ASSERT_TRUE(WaitUntil([&] { return !Main->Lists().WaitingList.isEmpty(); }, kWaitMs));
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(other->Bare()));
    ASSERT_TRUE(WaitUntil([&] { return SeenHash() == QString(); }, kWaitMs)) << SeenHash().toStdString();

    // Published.
    const QByteArray picture = PngBytes(48, 40);
    const QString file = m_root + QStringLiteral("/face.png");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(picture);
    }
    TAvatarForm* w = OpenWindow();
    ASSERT_TRUE(w);
    w->LoadFile(file);
    w->OkButton->Click();
    const QString hash = AvatarFileHash(picture);
    ASSERT_TRUE(WaitUntil([&] { return SeenHash() == hash; }, kWaitMs)) << SeenHash().toStdString();

    // The other side fetches the picture of that hash and gets it whole.
    QTemporaryDir home;
    TZIAvatars avatars(&other->s, home.path() + QStringLiteral("/Avatars"), &AvatarPictures());
    QDir().mkpath(avatars.Folder);
    avatars.RegisterCallbacks();
    avatars.ResolveJid = [this](const QString&) { return Main->Session->GetMyJid(); };
    QStringList arrived;
    avatars.OnAvatar = [&](TZIAvatars*, const QString&, const QString& h) { arrived << h; };
    avatars.FetchIfMissing(Main->Session->GetMyJid(), hash);
    ASSERT_TRUE(WaitUntil([&] { return !arrived.isEmpty(); }, kWaitMs));
    EXPECT_EQ(arrived.value(0), hash);
    QFile fetched(avatars.Folder + hash + QStringLiteral(".png"));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), picture);

    // Cleared: the presence carries no hash any more.
    w = OpenWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Bytes(), picture);
    w->ClearAvatarButton->Click();
    w->OkButton->Click();
    ASSERT_TRUE(WaitUntil([&] { return SeenHash().isEmpty(); }, kWaitMs)) << SeenHash().toStdString();
    EXPECT_TRUE(ZIRKOptions->Preferences->ReadValue("avatar/image", 0, QString()).isEmpty());
}

}  // namespace

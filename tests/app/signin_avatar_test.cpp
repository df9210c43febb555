// The own avatar on ejabberd: published from the avatar window, its hash
// seen in the presence of a second account, which fetches the picture from
// the client; then cleared, and the hash leaves the presence. The own
// picture is one: chosen as the vCard's photo or in the avatar window, both
// announcements carry its hash and both windows show it.
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/language.h"
#include "core/zipresence.h"
#include "core/zirs.h"
#include "gui/avatarpictures.h"
#include "gui/te_controlsx.h"
#include "integration/xmppclient.h"
#include "services/avatarform.h"
#include "services/vcardform.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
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

    // Signs in a new account that the other account follows; records the
    // vcard-temp:x:update photo hash of its presences in UpdateHash.
    void SignInFollowed(const QByteArray& password)
    {
        const QByteArray userA = UniqueName("facea");
        jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
        other = std::make_unique<TXmppClient>(ejabberd, UniqueName("faceb"), password, "other");
        ASSERT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
        other->Available();
        auto parse = other->s.OnPresence;
        other->s.OnPresence = [this, parse](TZIRS* s, TXMLTag& tag) {
            if (tag.GetAttribute("from").startsWith(jidA + u'/')) {
                UpdateHash.clear();
                for (const TXMLTag* x : tag.ChildrenNamed("x")) {
                    if (x->GetAttribute("xmlns") == u"vcard-temp:x:update")
                        UpdateHash = x->ChildText("photo");
                }
            }
            parse(s, tag);
        };
        StartAccount();
        UseServerAccount(userA, password);
        SetOption("server/newaccount", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        SignInMain();
        ASSERT_FALSE(HasFatalFailure());
        SetOption("server/newaccount", QStringLiteral("0"));
        other->s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidA));
        ASSERT_TRUE(WaitUntil([&] { return !Main->Lists().WaitingList.isEmpty(); }, kWaitMs));
        Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(other->Bare()));
        ASSERT_TRUE(WaitUntil([&] { return SeenHash() == QString(); }, kWaitMs)) << SeenHash().toStdString();
    }

    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString file = m_root + u'/' + name;
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return file;
    }

    // The own vCard window once its card arrived.
    TVCardForm* OpenOwnCard()
    {
        ShowVCard(jidA);
        TVCardForm* w = FindVCardForm(jidA, false);
        if (!w || !WaitUntil([&] { return w->isVisible() && !w->ReadOnly; }, kWaitMs))
            return nullptr;
        return w;
    }

    std::unique_ptr<TXmppClient> other;
    QString jidA;
    QString UpdateHash = QStringLiteral("none");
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
    // The server's answers to the avatar storage request; ejabberd keeps
    // no avatars and refuses it.
    QStringList answers;
    Main->Session->Callbacks.AddFirst(QStringLiteral("/iq[@id=\"zirk_avatar_action\"]"), false,
                                      [&](TXMLTag& tag, int) {
                                          answers << tag.GetAttribute("type");
                                          return false;
                                      });
    TAvatarForm* w = OpenWindow();
    ASSERT_TRUE(w);
    w->LoadFile(file);
    {
        TAnswerMessageBox told(QMessageBox::Ok);
        w->OkButton->Click();
        ASSERT_TRUE(WaitUntil([&] { return !answers.isEmpty(); }, kWaitMs));
        EXPECT_EQ(answers, QStringList{QStringLiteral("error")});
        // Said in words, once; the picture goes in the vCard all the same.
        EXPECT_TRUE(WaitUntil([&] { return told.Seen(); }, kWaitMs));
        EXPECT_TRUE(told.Text().startsWith(Msg("main_The_server_did_not_store_your_avatar___s").section(u'%', 0, 0)))
            << told.Text().toStdString();
    }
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

    // Saved again: refused again, not told again.
    w = OpenWindow();
    ASSERT_TRUE(w);
    w->LoadFile(file);
    w->OkButton->Click();
    ASSERT_TRUE(WaitUntil([&] { return answers.size() == 2; }, kWaitMs));
    EXPECT_EQ(answers.value(1), QStringLiteral("error"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(zirk::test::VisibleWindow<QMessageBox>());
    ASSERT_TRUE(WaitUntil([&] { return SeenHash() == hash; }, kWaitMs)) << SeenHash().toStdString();
}

TEST_F(AvatarOnServer, OnePictureWhereverItIsChosen)
{
    ASSERT_NO_FATAL_FAILURE(SignInFollowed("pw&<one"));

    // Chosen as the vCard's photo: both announcements carry its hash, and
    // the avatar window opens on it.
    const QByteArray photo = PngBytes(48, 40);
    const QString photoFile = WriteFile(QStringLiteral("photo.png"), photo);
    TVCardForm* card = OpenOwnCard();
    ASSERT_TRUE(card);
    TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(photoFile);
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    card->PageControl->setCurrentWidget(card->PhotoSheet);
    card->LoadPhotoButton->Click();
    ASSERT_TRUE(pick.Seen());
    card->OkBtn->Click();
    const QString photoHash = AvatarFileHash(photo);
    ASSERT_TRUE(WaitUntil([&] { return SeenHash() == photoHash && UpdateHash == photoHash; }, kWaitMs))
        << SeenHash().toStdString() << " / " << UpdateHash.toStdString();
    QPointer<TAvatarForm> w = OpenWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Bytes(), photo);
    EXPECT_FALSE(w->Picture().isNull());

    // Chosen in the avatar window, saved with one click: the announcements
    // and the published card follow, and the vCard window shows it.
    const QByteArray face = PngBytes(32, 30);
    w->LoadFile(WriteFile(QStringLiteral("face.png"), face));
    w->OkButton->Click();
    EXPECT_TRUE(WaitUntil([&] { return !w; }, 2000)) << "the window closes";
    const QString faceHash = AvatarFileHash(face);
    ASSERT_TRUE(WaitUntil([&] { return SeenHash() == faceHash && UpdateHash == faceHash; }, kWaitMs))
        << SeenHash().toStdString() << " / " << UpdateHash.toStdString();
    card = OpenOwnCard();
    ASSERT_TRUE(card);
    // The card shown may still be the one asked for before the set landed:
    // ask again until it holds the new photo.
    for (int attempt = 0; attempt < 10 && QByteArray::fromBase64(card->Card.Photo.BinVal.toLatin1()) != face;
         ++attempt) {
        card->RefreshButton->Click();
        WaitUntil([&] { return QByteArray::fromBase64(card->Card.Photo.BinVal.toLatin1()) == face; }, 2000);
    }
    EXPECT_EQ(QByteArray::fromBase64(card->Card.Photo.BinVal.toLatin1()), face);
    EXPECT_FALSE(card->Photo.isNull());
}

}  // namespace

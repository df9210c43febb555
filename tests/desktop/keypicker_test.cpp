// The key pickers open over the window that asks for a key, where the
// window manager puts them, and wide enough for their titles.
#include "conversations/chatform.h"
#include "conversations/chatpgp.h"
#include "conversations/chatutils.h"
#include "conversations/createmessage.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "desktop/desktopworld.h"
#include "gui/guiutils.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "support/gnupghome.h"

#include <QComboBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

class KeyPickerOnDesktop : public DesktopWorld
{
protected:
    void SetUp() override
    {
        DesktopWorld::SetUp();
        if (IsSkipped())
            return;
        QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        LoadLanguageText(lng.readAll(), QStringLiteral("english"));
    }
};

}  // namespace

// Opens the picker T modally as the program does, after a question when
// askedFirst, and gives the frame the window manager put it in.
template <class T> QRect PickerFrame(bool askedFirst, int& width, int& titleWidth)
{
    if (askedFirst) {
        zirk::test::TAnswerMessageBox no(QMessageBox::No, 5000);
        ThemedMessageBox(QStringLiteral("Encrypt with the kept key?"), TMsgDlgType::mtConfirmation, mbYes | mbNo);
        EXPECT_TRUE(no.Seen());
    }
    T picker;
    picker.SetCaption(Msg("createmessage_Select_key_s__for_encrypt"));
    QRect frame;
    zirk::test::TWhenShown<T> shown([&](T* w) {
        PumpUntil([&] { return w->frameGeometry().size() != w->size(); }, 10000);
        // The frame settles once the window manager has taken the window.
        PumpUntil([&] { return false; }, 200);
        frame = w->frameGeometry();
        width = w->width();
        titleWidth = TitleBarWidth(w);
        w->SetModalResult(mrCancel);
    });
    picker.ShowModal();
    EXPECT_TRUE(shown.Seen());
    return frame;
}

TEST_F(KeyPickerOnDesktop, EachPickerOpensOverTheAskingWindow)
{
    QPointer<TNewMessageForm> asking = OpenComposer(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(asking);
    asking->move(700, 380);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(asking));
    // The window manager may take a while to hand over the focus.
    const auto activate = [&] {
        return PumpUntil(
            [&] {
                if (QApplication::activeWindow() == asking)
                    return true;
                asking->raise();
                asking->activateWindow();
                return false;
            },
            10000);
    };
    const struct
    {
        const char* name;
        QRect (*open)(bool, int&, int&);
    } pickers[] = {{"single picker", &PickerFrame<TPGPKeyForm>}, {"multiple picker", &PickerFrame<TPGPKeysForm>}};
    // The program asks a question before the picker at times (whether to
    // use the key kept for the contact): the picker then comes while the
    // focus is still on its way back from the question.
    for (const bool askedFirst : {false, true}) {
        for (const auto& picker : pickers) {
            SCOPED_TRACE(std::string(picker.name) + (askedFirst ? " after a question" : ""));
            ASSERT_TRUE(activate());
            int width = 0;
            int titleWidth = 0;
            const QRect frame = picker.open(askedFirst, width, titleWidth);
            EXPECT_NE(frame.width(), width) << "the window manager framed it";
            EXPECT_TRUE(asking->frameGeometry().contains(frame.center()))
                << "picker's frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                << frame.height() << ", asking window at " << asking->frameGeometry().x() << ","
                << asking->frameGeometry().y() << " " << asking->frameGeometry().width() << "x"
                << asking->frameGeometry().height();
            // The title bar holds the whole title beside the icon and buttons.
            EXPECT_GE(width, titleWidth);
        }
    }
    delete asking;
}

// Signing a chat message without a signing key chosen in the preferences:
// the picker opens with the user's own key selected (the line holding the
// user's address), not the first key, whoever the message goes to.
TEST_F(KeyPickerOnDesktop, SigningPickerPreselectsTheUsersOwnKey)
{
    zirk::test::GnupgHome ring;
    // A second secret key sorts before the user's; the contact's key is
    // only a public one and cannot sign.
    const QByteArray abel = ring.MakeKey(QStringLiteral("Abel <abel@example.net>"));
    const QByteArray romeo = ring.MakeKey(QStringLiteral("Romeo <romeo@example.org>"));
    ASSERT_FALSE(abel.isEmpty());
    ASSERT_FALSE(romeo.isEmpty());
    {
        zirk::test::GnupgHome other;
        const QByteArray juliet = other.MakeKey(QStringLiteral("Juliet <juliet@example.org>"));
        ASSERT_FALSE(juliet.isEmpty());
        ASSERT_TRUE(ring.Import(other.ExportPublic(juliet)));
    }
    TPgpService& pgp = PgpService();
    const QString keptHome = pgp.Engine.HomeDir;
    const bool keptEnabled = pgp.Enabled;
    pgp.Engine.HomeDir = ring.Path();
    pgp.Enabled = true;

    for (const bool onlyKey : {false, true}) {
        SCOPED_TRACE(onlyKey ? "the user's only secret key" : "beside another secret key");
        if (onlyKey) {
            ASSERT_FALSE(ring.Gpg({QStringLiteral("--yes"), QStringLiteral("--delete-secret-and-public-keys"),
                                   QString::fromLatin1(abel)})
                             .isNull());
        }
        QPointer<TChatForm> chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
        ASSERT_TRUE(chat);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chat));
        chat->ChatSignMessages->trigger();
        ASSERT_EQ(chat->PgpMode, PgpSign);
        QTest::keyClicks(chat->MessageEditor, QStringLiteral("good night"));
        QString selected;
        bool okEnabled = false;
        zirk::test::TWhenShown<TPGPKeyForm> shown([&](TPGPKeyForm* w) {
            selected = w->KeyBox->currentText();
            okEnabled = w->OkButton->isEnabled();
            w->SetModalResult(mrCancel);
        });
        EXPECT_FALSE(chat->SendBtnClick()) << "cancelled";
        EXPECT_TRUE(shown.Seen());
        EXPECT_TRUE(selected.startsWith(QStringLiteral("Romeo <romeo@example.org>"))) << selected.toStdString();
        EXPECT_TRUE(okEnabled);
        chat->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PumpUntil([&] { return !chat; }, 5000);
    }
    pgp.Engine.HomeDir = keptHome;
    pgp.Enabled = keptEnabled;
}

// The own vCard on ejabberd: the main window fetches the empty own card,
// loads a JPEG photo, publishes, and a second account reads the card back
// with the photo byte for byte and no empty element. The question offering
// to fill an empty own card holds back no message that arrives while it is
// open.
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "integration/xmppclient.h"
#include "services/vcardform.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>

using zirk::test::TWhenShown;
using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Paths of the elements below element that hold nothing: no text, no
// children. The type marks of addresses, e-mails and numbers are meant so.
void EmptyElements(const TXMLTag& element, const QString& path, QStringList& out)
{
    for (int i = 0; i < element.ChildCount(); ++i) {
        const TXMLTag* child = element.Child(i);
        const QString at = path + u'/' + QString::fromUtf8(child->Name());
        const bool mark = element.Name() == "ADR" || element.Name() == "EMAIL" || element.Name() == "TEL";
        if (child->ChildCount() == 0 && child->GetText().trimmed().isEmpty() && !mark)
            out << at;
        EmptyElements(*child, at, out);
    }
}

class VCardOnServer : public SigninWorld
{
protected:
    void TearDown() override
    {
        EndSession(true);
        other.reset();
        SigninWorld::TearDown();
        SetHistoryRoot(QString());
    }

    std::unique_ptr<TXmppClient> other;
};

TEST_F(VCardOnServer, OwnCardWithJpegPhotoIsReadBackByAnotherAccount)
{
    const QByteArray password = "pw&<card";
    const QByteArray userA = UniqueName("carda");
    const QString jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
    other = std::make_unique<TXmppClient>(ejabberd, UniqueName("cardb"), password, "other");
    ASSERT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
    StartAccount();
    UseServerAccount(userA, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    SetOption("showmainwin", QStringLiteral("0"));
    SignInMain();
    ASSERT_FALSE(HasFatalFailure());
    SetOption("server/newaccount", QStringLiteral("0"));

    ShowVCard(jidA);
    TVCardForm* w = FindVCardForm(jidA, false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(WaitUntil([&] { return w->isVisible(); }, kWaitMs)) << "the own (empty) card arrives";
    ASSERT_FALSE(w->ReadOnly);

    const QByteArray jpeg = JpegBytes(64, 48, 200, 30, 60);
    const QString file = m_root + QStringLiteral("/me.jpg");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg);
    }
    TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
        // As typed into the name field.
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(file);
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    w->PageControl->setCurrentWidget(w->PhotoSheet);
    w->LoadPhotoButton->Click();
    ASSERT_TRUE(pick.Seen());
    EXPECT_EQ(w->Card.Photo.MimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(w->Photo.size(), QSize(64, 48));
    w->NicknameEdit->setText(QStringLiteral("Capulet & <Co>"));
    w->OkBtn->Click();

    // The other account asks for the card; the set may still be on its
    // way, so it asks again (a bounded number of times) until the photo is
    // there.
    QString binval;
    QString nick;
    QStringList empty;
    for (int attempt = 0; attempt < 20 && binval.isEmpty(); ++attempt) {
        const QString id = QStringLiteral("readback%1").arg(attempt);
        std::unique_ptr<TXMLTag> answer;
        other->s.Callbacks.Add(QStringLiteral("/iq[@id=\"%1\"]").arg(id), true,
                               [&answer](TXMLTag& tag, int) {
                                   answer = std::make_unique<TXMLTag>();
                                   answer->CopyFrom(tag);
                                   return true;
                               },
                               0);
        auto iq = std::make_unique<TXMLTag>("iq");
        iq->SetAttribute("type", QStringLiteral("get"));
        iq->SetAttribute("id", id);
        iq->SetAttribute("to", jidA);
        iq->AddChild("vCard")->SetAttribute("xmlns", QStringLiteral("vcard-temp"));
        other->s.SendTag(std::move(iq));
        ASSERT_TRUE(WaitUntil([&] { return answer != nullptr; }, kWaitMs));
        EXPECT_EQ(answer->GetAttribute("type"), QStringLiteral("result"));
        for (const TXMLTag* card : answer->ChildrenNamed("vCard")) {
            nick = card->ChildText("NICKNAME");
            empty.clear();
            EmptyElements(*card, QStringLiteral("vCard"), empty);
            for (const TXMLTag* photo : card->ChildrenNamed("PHOTO"))
                binval = photo->ChildText("BINVAL");
        }
    }
    EXPECT_EQ(nick, QStringLiteral("Capulet & <Co>"));
    // Only what was filled in was published.
    EXPECT_TRUE(empty.isEmpty()) << empty.join(u' ').toStdString();
    binval.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_EQ(QByteArray::fromBase64(binval.toLatin1()), jpeg);
}

TEST_F(VCardOnServer, MessagesArrivingWhileTheOwnCardQuestionIsOpenAreStored)
{
    const QByteArray password = "pw-offer";
    const QByteArray user = UniqueName("offera");
    const QByteArray sender = UniqueName("offerb");
    const QString senderJid = QString::fromUtf8(sender + "@" + ejabberd.Domain());
    other = std::make_unique<TXmppClient>(ejabberd, sender, password, "other");
    ASSERT_TRUE(other->LogIn(true)) << other->errorText.toStdString();
    StartAccount();
    UseServerAccount(user, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    SetOption("showmainwin", QStringLiteral("0"));
    constexpr int count = 200;
    const auto history = [&] {
        return int(ReadHistoryDay(HistoryDayFile(senderJid, QDate::currentDate())).size());
    };

    // Once the question is up, the other client sends its messages; they
    // are all to be stored while it stays open. Should the question hold
    // them back, it is closed after the wait, so that the test ends.
    int storedWhileOpen = -1;
    bool stillOpen = false;
    QString asked;
    TWhenShown<QMessageBox> question(
        [&](QMessageBox* box) {
            asked = box->text();
            // Chat messages stay unread, in the queue and the spool.
            SetPref("popup/chat", QStringLiteral("0"));
            for (int i = 0; i < count; ++i)
                other->s.SendText(QStringLiteral("<message to='%1' type='chat'><body>held #%2#</body></message>")
                                      .arg(Main->Session->GetMyJid())
                                      .arg(i));
            WaitUntil([&] { return history() >= count && SpoolCount() >= count; }, kWaitMs);
            storedWhileOpen = std::min(history(), SpoolCount());
            stillOpen = box->isVisible();
            if (storedWhileOpen < count)
                box->reject();
        },
        3 * kWaitMs);
    MakeQuietMain();
    Main->SetOfferVCard(true);
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn()) << Main->Connection().LastErrorText.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return storedWhileOpen >= 0; }, 2 * kWaitMs));
    EXPECT_EQ(asked, Msg("main_vCardUnfilled"));
    EXPECT_EQ(storedWhileOpen, count) << "stored while the question was open";
    EXPECT_TRUE(stillOpen);
    ASSERT_TRUE(Main->UnreadQueue(senderJid));
    EXPECT_EQ(Main->UnreadQueue(senderJid)->Count(), count);

    // The program ends with the question unanswered; nothing is lost.
    const QString spool = SpoolFolder();
    EndSession(true);
    delete Main;
    Main = nullptr;
    EXPECT_EQ(zirk::test::VisibleWindow<QMessageBox>(), nullptr) << "the question went with the window";
    EXPECT_EQ(history(), count);
    EXPECT_EQ(QDir(spool).entryList({QStringLiteral("*.msg")}, QDir::Files).size(), count);
    QString bodies;
    for (const std::unique_ptr<TXMLTag>& entry : ReadHistoryDay(HistoryDayFile(senderJid, QDate::currentDate())))
        bodies += entry->ChildText("body");
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(bodies.contains(QStringLiteral("held #%1#").arg(i))) << i;
}

}  // namespace

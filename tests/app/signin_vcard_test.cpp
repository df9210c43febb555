// The own vCard on ejabberd: the main window fetches the empty own card,
// loads a JPEG photo, publishes, and a second account reads the card back
// with the photo byte for byte and no empty element.
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "integration/xmppclient.h"
#include "mainwindow/te_controlsx.h"
#include "mainwindow/te_tntcontrols.h"
#include "services/vcardform.h"
#include "services/waitform.h"

#include <QFileDialog>
#include <QLineEdit>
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

}  // namespace

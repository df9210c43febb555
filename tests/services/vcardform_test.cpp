// The vCard window: fetching under the wait window, showing a contact's card
// read-only, editing and publishing the own card, the pictures, the entry
// dialogs and the links it opens.
#include "services/vcardform.h"

#include "accountworld.h"
#include "core/pgpservice.h"
#include "core/vcardcache.h"
#include "core/zirkoptions.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/modaldriver.h"
#include "support/gnupghome.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeWidget>

using zirk::test::TWhenShown;
using zirk::test::VisibleWindow;

namespace {

// Encodes one plain picture in memory. The caller gets the exact PNG bytes, so a test can later
// compare what a card, an avatar or a saved file holds byte for byte.
QByteArray PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    QByteArray bytes;
    // The buffer writes straight into bytes, which therefore has to be declared first and outlive
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Base64 in lines of 76 characters, as many clients send it.
QString Folded(const QByteArray& bytes, const QString& lineEnd = QStringLiteral("\n"))
{
    const QString text = QString::fromLatin1(bytes.toBase64());
    QStringList lines;
    // The last line may be shorter than 76 characters. Empty input gives no line at all and so an
    // empty string.
    for (int i = 0; i < text.size(); i += 76)
        lines << text.mid(i, 76);
    // The line end goes between lines, not after the last one, so text of 76 characters or less
    // comes back without any break.
    return lines.join(lineEnd);
}

// Gives the first child of that name, or null if there is none. A null tag is accepted, so calls
// can be nested as in Sub(Sub(vcard, "KEY"), "BINVAL") and a missing outer element simply passes
// null on.
const TXMLTag* Sub(const TXMLTag* tag, const char* name)
{
    if (!tag)
        return nullptr;
    const TXMLTags found = tag->ChildrenNamed(name);
    return found.IsEmpty() ? nullptr : *found.begin();
}

// Puts a small language text, an online account and a recorder for opened links on top of the
// account world. The link hook is global, so SetUp saves it and TearDown puts it back.
class VCardFormTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // The words the tests compare captions and list columns with: a phone flagged both Work
        // and Cell, for example, has to read "Work, Mobile".
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\n"
                         "vcard_Close=Shut\nvcard_Cancel=Drop\n"
                         "vcard_This_user_has_no_vCard=No card here\n"
                         "vcard_phone_Work=Work\nvcard_phone_Cell=Mobile\n"
                         "vcard_email_Work=Office\nvcard_email_Internet=Net\n");
        // Has to follow the language text, because the type names that the phone and e-mail lists
        // show are the ones loaded just above.
        LoadVCardTypeNames();
        m_savedOpen = VCardOpenUrl;
        // Links are recorded instead of reaching the desktop. The fully encoded form keeps percent
        // escapes visible, so a test can tell an escaped question mark from a real one.
        VCardOpenUrl = [this](const QUrl& url) { Opened << url.toString(QUrl::FullyEncoded); };
        Account.IsOnline = true;
    }
    void TearDown() override
    {
        // Card windows that a test left open are removed here, while the account world they were
        // opened in still stands.
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TVCardForm*>(f))
                delete f;
        }
        // The recorder holds a pointer to this fixture, so it must not stay installed once the
        // fixture is gone.
        VCardOpenUrl = m_savedOpen;
        AccountDialogWorld::TearDown();
    }

    // Opens the window and answers its request with inner as the iq's
    // content.
    TVCardForm* Fetched(const QString& jid, const QString& inner, const QString& from = QString())
    {
        // Counted from the present size because a test may call this more than once, as the key
        // ring test does.
        const int before = int(Out.Sent.size());
        ShowVCard(jid, &Out);
        TVCardForm* w = FindVCardForm(jid, false);
        EXPECT_TRUE(w);
        // Exactly one request must have gone out. This helper therefore needs an online account
        // and no cached card for jid, since in either other case ShowVCard sends nothing.
        EXPECT_EQ(int(Out.Sent.size()), before + 1);
        if (!w)
            return nullptr;
        // An empty from leaves the attribute out altogether instead of sending an empty one.
        const QString fromAttr = from.isEmpty() ? QString() : QStringLiteral(" from='%1'").arg(from);
        // The answer carries the window's own request id, which ties it to this window. All three
        // values go into one arg call, so a percent sign inside inner is not taken for another
        // placeholder.
        const QString answer = QStringLiteral("<iq type='result'%1 id='%2'>%3</iq>").arg(fromAttr, w->RequestId, inner);
        EXPECT_TRUE(Out.Dispatch(answer.toUtf8().constData()));
        return w;
    }
    // Names the pages in tab order. Hidden tabs stay in the control, so its count alone does not
    // tell what the user sees.
    static QStringList VisiblePages(const TVCardForm* w)
    {
        QStringList pages;
        for (int i = 0; i < w->PageControl->count(); ++i) {
            if (w->PageControl->isTabVisible(i))
                pages << w->PageControl->widget(i)->objectName();
        }
        return pages;
    }

    // The addresses passed to the link hook, in the order they were opened.
    QStringList Opened;

private:
    // The hook found in SetUp, kept until TearDown.
    std::function<void(const QUrl&)> m_savedOpen;
};

// Follows one contact's window from the request to the filled card. The answer comes from a full
// address with a resource although the request went to the bare one, and it still has to be
// accepted.
TEST_F(VCardFormTest, ContactCardIsFetchedOnceAndShownReadOnly)
{
    // Mixed case and a resource on purpose: the window is found under the lower-case bare address,
    // while the request drops the resource but keeps the letters as given.
    ShowVCard(QStringLiteral("Juliet@Example.org/balcony"), &Out);
    TVCardForm* w = FindVCardForm(QStringLiteral("juliet@example.org"), false);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible()) << "hidden until the answer";
    EXPECT_TRUE(VisibleWindow<TWaitForm>());
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Out.Sent[0], QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"Juliet@Example.org\">"
                                          "<vCard xmlns=\"vcard-temp\"/></iq>")
                               .arg(w->RequestId));
    // The same contact again: the waiting window comes forward, no request.
    ShowVCard(QStringLiteral("JULIET@example.org/desk"), &Out);
    // A changed case and another resource still mean the same contact, so the count stays at one.
    EXPECT_EQ(Out.Sent.size(), 1);
    EXPECT_TRUE(w->isVisible());

    // The card mixes the awkward forms: a gender in lower case, a role to be added to the list, a
    // phone with two types at once and a photo broken into lines.
    const QString card = QStringLiteral(
        "<vCard xmlns='vcard-temp'><FN>Juliet Capulet</FN><N><GIVEN>Juliet</GIVEN></N><GENDER>female</GENDER>"
        "<ROLE>Astronomer</ROLE><URL>http://</URL>"
        "<TEL><WORK/><CELL/><NUMBER>+39 555</NUMBER></TEL><EMAIL><INTERNET/><USERID>j@example.org</USERID></EMAIL>"
        "<PHOTO><TYPE>image/png</TYPE><BINVAL>%1</BINVAL></PHOTO></vCard>")
                             .arg(Folded(PngBytes(100, 50)));
    ASSERT_TRUE(Out.Dispatch(QStringLiteral("<iq type='result' from='juliet@example.org/balcony' id='%1'>%2</iq>")
                                 .arg(w->RequestId, card)
                                 .toUtf8()
                                 .constData()));
    EXPECT_FALSE(VisibleWindow<TWaitForm>());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->ReadOnly);
    EXPECT_TRUE(w->OkBtn->isHidden());
    EXPECT_EQ(w->CancelBtn->Caption(), QStringLiteral("Shut"));
    EXPECT_TRUE(w->RefreshButton->isEnabled());
    EXPECT_EQ(w->JidEdit->text(), QStringLiteral("juliet@example.org"));
    EXPECT_EQ(w->FNEdit->text(), QStringLiteral("Juliet Capulet"));
    EXPECT_TRUE(w->FirstEdit->isReadOnly());
    EXPECT_FALSE(w->GenderEdit->isEnabled());
    // Gender matched without regard to case; an unknown occupation added.
    EXPECT_EQ(w->GenderEdit->currentIndex(), 2);
    EXPECT_EQ(w->OccEdit->count(), 18);
    EXPECT_EQ(w->OccEdit->currentText(), QStringLiteral("Astronomer"));
    ASSERT_EQ(w->PhoneList->topLevelItemCount(), 1);
    EXPECT_EQ(w->PhoneList->topLevelItem(0)->text(1), QStringLiteral("Work, Mobile"));
    // Both type elements end up in one set of flags, and the column text above is made up from the
    // same two.
    EXPECT_EQ(w->Card.Phones[0]->Flags, quint16(PhoneWork | PhoneCell));
    EXPECT_EQ(w->EMailList->topLevelItem(0)->text(1), QStringLiteral("Net"));
    EXPECT_FALSE(w->AddAddrButton->isEnabled());
    // The folded photo is shown, previewed at 250 x 125.
    EXPECT_EQ(w->Photo.size(), QSize(100, 50));
    // The longer side is brought to 250, a factor of 2.5 here, so the height of 50 becomes 125.
    EXPECT_EQ(w->PhotoImage->pixmap().size(), QSize(250, 125));
    // A read-only window shows the pages that the card has something for. The home address and
    // comments pages, for instance, are missing because this card fills neither.
    EXPECT_EQ(VisiblePages(w), QStringList({"BasicSheet", "PersonalSheet", "EMailSheet", "PhoneSheet", "PhotoSheet"}));
    // Read-only without a key: nothing to export into, nothing to import.
    EXPECT_FALSE(w->ExportPGPKeyButton->isEnabled());
    EXPECT_FALSE(w->ImportPGPKeyButton->isEnabled());
}

TEST_F(VCardFormTest, OfflineWithoutCacheShowsAnEmptyBaseCard)
{
    // Has to be set before the window is opened, since ShowVCard decides then whether it can send
    // a request.
    Account.IsOnline = false;
    ShowVCard(QStringLiteral("nobody@example.org"), &Out);
    TVCardForm* w = FindVCardForm(QStringLiteral("nobody@example.org"), false);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_TRUE(w->ReadOnly);
    EXPECT_FALSE(w->RefreshButton->isEnabled());
    // The basic page stays even when the card is empty, so the window is never without a page
    // here.
    EXPECT_EQ(VisiblePages(w), QStringList({"BasicSheet"}));
}

// The account is online in this test, so it is the cached card, not a lack of connection, that
// keeps the request from going out.
TEST_F(VCardFormTest, CachedCardIsShownWithoutRequest)
{
    auto card = ParseXmlString("<vCard xmlns='vcard-temp'><NICKNAME>Jule</NICKNAME>"
                               "<ADR><HOME/><CTRY>Verona Republic</CTRY></ADR><DESC>hi</DESC></vCard>");
    ASSERT_TRUE(card);
    // Stored under the bare address. The lookup below is made with a resource and must still find
    // it.
    TVCardCache::WriteCacheFile(QStringLiteral("juliet@example.org"), *card);
    ShowVCard(QStringLiteral("juliet@example.org/balcony"), &Out);
    TVCardForm* w = FindVCardForm(QStringLiteral("juliet@example.org"), false);
    ASSERT_TRUE(w);
    EXPECT_TRUE(Out.Sent.isEmpty());
    EXPECT_EQ(w->NicknameEdit->text(), QStringLiteral("Jule"));
    EXPECT_EQ(w->HomeCountryEdit->currentText(), QStringLiteral("Verona Republic"));
    EXPECT_EQ(w->HomeCountryEdit->count(), 241);
    EXPECT_EQ(VisiblePages(w), QStringList({"BasicSheet", "HomeSheet", "CommentsSheet"}));
    // Refresh asks again and hides the window until the answer.
    w->RefreshButton->Click();
    // Refresh goes past the cache, which still holds the card written above.
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_FALSE(w->isVisible());
    // Cancelling the wait closes the window and drops the late answer.
    TWaitForm* wait = VisibleWindow<TWaitForm>();
    ASSERT_TRUE(wait);
    // Turns null by itself when the window is deleted, so the test can ask about it without
    // touching freed memory.
    QPointer<TVCardForm> guard(w);
    wait->CancelButton->Click();
    // Deferred deletion waits for an event loop, and none is running in the test body. Sending the
    // posted events by hand carries it out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    // The id of the dropped request is remembered, so an answer that arrives after the window has
    // gone is passed over.
    EXPECT_TRUE(Out.Ignored.contains(Sent(0)->GetAttribute("id")));
}

TEST_F(VCardFormTest, ContactWithoutCardIsToldAndTheWindowCloses)
{
    // Set up before the request is answered, because the box must find someone to accept it once
    // it appears.
    TWhenShown<QMessageBox> box([](QMessageBox* b) {
        EXPECT_EQ(b->text(), QStringLiteral("No card here"));
        b->accept();
    });
    // The answer is an iq with nothing inside. The window deletes itself afterwards, hence the
    // guarded pointer.
    QPointer<TVCardForm> w = Fetched(QStringLiteral("tybalt@example.org"), QString(), QStringLiteral("tybalt@example.org"));
    EXPECT_FALSE(box.Seen()) << "not inside the answer's dispatch";
    // The box comes up from the event loop after the dispatch has returned, so the test has to let
    // events run, for at most five seconds.
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return box.Seen(); }, 5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
}

// Changes fields, adds one e-mail, edits another and publishes. What is sent is then compared with
// both the changes and the parts of the old card that were left alone.
TEST_F(VCardFormTest, OwnCardIsEditedAndPublishedWithItsPhotoAndKey)
{
    const QByteArray photo = PngBytes(40, 80);
    const QString card = QStringLiteral(
        "<vCard xmlns='vcard-temp'><FN>Romeo</FN><N><GIVEN>Ro</GIVEN></N>"
        "<EMAIL><INTERNET/><USERID>r@example.org</USERID></EMAIL>"
        "<PHOTO><TYPE>image/png</TYPE><BINVAL>%1</BINVAL></PHOTO>"
        "<KEY><TYPE>application/pgp-keys</TYPE><BINVAL>a2V5</BINVAL></KEY></vCard>")
                             .arg(Folded(photo, QStringLiteral("\r\n")));
    // The own server answers without a sender.
    TVCardForm* w = Fetched(QStringLiteral("romeo@example.org"), card);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->ReadOnly);
    EXPECT_FALSE(w->OkBtn->isHidden());
    EXPECT_EQ(w->CancelBtn->Caption(), QStringLiteral("Drop"));
    // Pages without content are shown too, unlike in a read-only window, so that they can be
    // filled in.
    EXPECT_EQ(VisiblePages(w).size(), 10) << "every page in edit mode";
    EXPECT_FALSE(w->FirstEdit->isReadOnly());
    EXPECT_EQ(w->LogoImage->pixmap().isNull(), true);
    EXPECT_EQ(w->PhotoImage->pixmap().size(), QSize(125, 250));
    EXPECT_TRUE(w->PGPMemo->toPlainText().isEmpty()) << "a key that is not text is not shown";

    w->FirstEdit->setText(QStringLiteral("Romeo"));
    // Typed text that must not reach the card: the full name is checked further down and goes out
    // as Romeo.
    w->FNEdit->setText(QStringLiteral("never taken"));
    // Index 1 is published as Male, while the contact's female was found at index 2.
    w->GenderEdit->setCurrentIndex(1);

    // A new e-mail through its dialog; blanks are not accepted.
    TWhenShown<TEmailAddrForm> add([](TEmailAddrForm* d) {
        // The button is off before anything is typed and stays off for blanks. It comes on with
        // the first real address.
        EXPECT_FALSE(d->OkBtn->isEnabled());
        d->Edit->setText(QStringLiteral("   "));
        EXPECT_FALSE(d->OkBtn->isEnabled());
        d->Edit->setText(QStringLiteral("montague@example.org"));
        EXPECT_TRUE(d->OkBtn->isEnabled());
        // One row for each e-mail flag, so a row's place tells which flag it stands for. Row 1 is
        // the one listed as Office, and row 2 is the Internet type the fetched address carries.
        ASSERT_EQ(d->SettingsList->count(), EmailFlagCount);
        d->SettingsList->item(1)->setCheckState(Qt::Checked);
        d->OkBtn->Click();
    });
    // The click runs the dialog and returns when it is closed, so the handler that fills it in has
    // to exist beforehand.
    w->AddAddrButton->Click();
    EXPECT_TRUE(add.Seen());
    ASSERT_EQ(w->EMailList->topLevelItemCount(), 2);
    EXPECT_EQ(w->EMailList->topLevelItem(1)->text(1), QStringLiteral("Office"));
    // Editing the first keeps its place.
    w->EMailList->setCurrentItem(w->EMailList->topLevelItem(0));
    // Editing needs a current entry, which is why the first one is selected before the button is
    // tried.
    EXPECT_TRUE(w->EditAddrButton->isEnabled());
    TWhenShown<TEmailAddrForm> edit([](TEmailAddrForm* d) {
        EXPECT_EQ(d->Edit->text(), QStringLiteral("r@example.org"));
        // The dialog opens with the flags of the stored entry already ticked, not with an empty
        // set.
        EXPECT_EQ(d->SettingsList->item(2)->checkState(), Qt::Checked);
        d->Edit->setText(QStringLiteral("romeo@example.org"));
        d->OkBtn->Click();
    });
    w->EditAddrButton->Click();
    EXPECT_TRUE(edit.Seen());
    EXPECT_EQ(w->EMailList->topLevelItem(0)->text(0), QStringLiteral("romeo@example.org"));
    // The list and the card behind it must change together, since the list is what the user sees
    // and the card is what holds the entry.
    EXPECT_EQ(w->Card.Emails[0]->Address, QStringLiteral("romeo@example.org"));

    // The fetch request is forgotten here, so that index 0 below is the published card and index 1
    // the avatar.
    Out.Sent.clear();
    QPointer<TVCardForm> guard(w);
    w->OkBtn->Click();
    // The card, then the avatar: the photo is the one own picture.
    ASSERT_EQ(Out.Sent.size(), 2);
    auto avatar = Sent(1);
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->GetAttribute("id"), QStringLiteral("zirk_avatar_action"));
    // The photo arrived folded with CR LF, but the avatar carries its base64 as one unbroken text.
    EXPECT_EQ(Sub(Sub(avatar.get(), "query"), "data")->GetText(), QString::fromLatin1(photo.toBase64()));
    auto set = Sent(0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetAttribute("type"), QStringLiteral("set"));
    const TXMLTag* vcard = Sub(set.get(), "vCard");
    ASSERT_TRUE(vcard);
    EXPECT_EQ(vcard->GetAttribute("xmlns"), QStringLiteral("vcard-temp"));
    EXPECT_EQ(Sub(Sub(vcard, "N"), "GIVEN")->GetText(), QStringLiteral("Romeo"));
    EXPECT_EQ(Sub(vcard, "FN")->GetText(), QStringLiteral("Romeo"));
    EXPECT_EQ(Sub(vcard, "GENDER")->GetText(), QStringLiteral("Male"));
    // The edited address replaces the old one and the new one is added, which makes two and not
    // three.
    EXPECT_EQ(vcard->ChildrenNamed("EMAIL").Count(), 2);
    // The photo goes out again, unfolded, byte for byte.
    const TXMLTag* binval = Sub(Sub(vcard, "PHOTO"), "BINVAL");
    ASSERT_TRUE(binval);
    EXPECT_EQ(QByteArray::fromBase64(binval->GetText().toLatin1()), photo);
    // Decoding skips line breaks, so the check above would pass for folded text as well. Comparing
    // the text itself shows that the folds are gone.
    EXPECT_EQ(binval->GetText(), QString::fromLatin1(photo.toBase64()));
    // The key that is not shown goes out unchanged.
    EXPECT_EQ(Sub(Sub(vcard, "KEY"), "TYPE")->GetText(), QStringLiteral("application/pgp-keys"));
    EXPECT_EQ(Sub(Sub(vcard, "KEY"), "BINVAL")->GetText(), QStringLiteral("a2V5"));
    // The cache holds what was sent.
    QFile cached(TVCardCache::VCardCacheFile(QStringLiteral("romeo@example.org")));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    // The file is the XML declaration followed directly by the vCard element, without the iq
    // around it.
    EXPECT_EQ(cached.readAll(), QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>")
                                    + vcard->ToXml().toUtf8());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard) << "the window closes";
}

// Takes a key both ways: from the ring into the own card, and from a contact's read-only card into
// the ring.
TEST_F(VCardFormTest, TheKeyIsExportedFromAndImportedIntoTheKeyRing)
{
    // Two separate homes: mine plays the user's ring, and theirs makes a key that mine has not
    // seen.
    zirk::test::GnupgHome mine, theirs;
    ASSERT_FALSE(mine.MakeKey(QStringLiteral("Romeo <romeo@example.org>")).isEmpty());
    const QByteArray julietKey = theirs.MakeKey(QStringLiteral("Juliet <juliet@example.org>"));
    ASSERT_FALSE(julietKey.isEmpty());
    PgpService().Engine.HomeDir = mine.Path();
    PgpService().Enabled = true;
    // The key service is shared by all tests, and an ASSERT leaves the test early. A destructor
    // puts the settings back in either case, and since it is declared after the two homes it runs
    // before they go.
    struct Restore
    {
        ~Restore()
        {
            PgpService().Engine.HomeDir.clear();
            PgpService().Enabled = true;
        }
    } restore;
    ASSERT_TRUE(PgpAvailable());
    // The backslash and n written here are two characters of the language text. The message box
    // shows them as CR LF, as the expected text below has it.
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nvcard_Nothing_to_import=No key\n"
                     "vcard_UserId___s__HexId___s_n=%s / %s\\n\n"
                     "vcard_Key_s__n_simported_successfully_=Imported:\\n%s\n");

    // The own card: its key comes from the ring.
    TVCardForm* own = Fetched(QStringLiteral("romeo@example.org"), QStringLiteral("<vCard xmlns='vcard-temp'/>"));
    ASSERT_TRUE(own);
    // The ring holds a key for the own address, so there is something to export although the
    // fetched card is empty.
    EXPECT_TRUE(own->ExportPGPKeyButton->isEnabled());
    EXPECT_FALSE(own->ImportPGPKeyButton->isEnabled()) << "nothing to import";
    own->ExportPGPKeyButton->Click();
    EXPECT_TRUE(own->PGPMemo->toPlainText().startsWith(QStringLiteral("-----BEGIN PGP PUBLIC KEY BLOCK-----")));
    EXPECT_EQ(own->Card.Key.MimeType, QStringLiteral("text/plain"));
    // A text key is kept in the card as the armoured text itself, not in base64.
    EXPECT_EQ(own->Card.Key.BinVal, own->PGPMemo->toPlainText());
    EXPECT_TRUE(own->ImportPGPKeyButton->isEnabled());
    EXPECT_TRUE(own->SavePGPKeyButton->isEnabled());
    // Text that holds no key.
    own->PGPMemo->setPlainText(QStringLiteral("no key here"));
    {
        // The message box holds up the click that raises it, so the answering object has to be
        // there first.
        zirk::test::TAnswerMessageBox box(QMessageBox::Ok, 5000);
        own->ImportPGPKeyButton->Click();
        EXPECT_TRUE(box.Seen());
        EXPECT_EQ(box.Text(), QStringLiteral("No key"));
    }
    delete own;

    // A contact's card, read-only: its key goes into the ring.
    const QString armoured = QString::fromLatin1(theirs.ExportPublic(julietKey));
    TVCardForm* w = Fetched(QStringLiteral("juliet@example.org"),
                            QStringLiteral("<vCard xmlns='vcard-temp'><KEY><TYPE>text/plain</TYPE><BINVAL>%1</BINVAL>"
                                           "</KEY></vCard>")
                                .arg(armoured.toHtmlEscaped()),
                            QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(w);
    // Being read-only must not stop the import, since that changes the ring and not the card.
    ASSERT_TRUE(w->ReadOnly);
    EXPECT_FALSE(w->ExportPGPKeyButton->isEnabled()) << "not the own card";
    ASSERT_TRUE(w->ImportPGPKeyButton->isEnabled());
    // Shows that the key is not in the ring yet, so finding it after the click proves the import.
    EXPECT_TRUE(mine.Fingerprint(QStringLiteral("juliet@example.org")).isEmpty());
    {
        zirk::test::TAnswerMessageBox box(QMessageBox::Ok, 5000);
        w->ImportPGPKeyButton->Click();
        EXPECT_TRUE(box.Seen());
        // The id in the message is the last 16 hex digits of the fingerprint, which is the long
        // form of an OpenPGP key id.
        EXPECT_EQ(box.Text(), QStringLiteral("Imported:\r\nJuliet <juliet@example.org> / %1\r\n")
                                  .arg(QString::fromLatin1(julietKey.right(16))));
    }
    EXPECT_EQ(mine.Fingerprint(QStringLiteral("juliet@example.org")), julietKey);

    // Without GnuPG the buttons stay off.
    PgpService().Enabled = false;
    // Works out the button states again from the setting just changed. Import was on a moment ago,
    // so finding it off is a real change.
    w->KeyButtons();
    EXPECT_FALSE(w->ImportPGPKeyButton->isEnabled());
    EXPECT_FALSE(w->ExportPGPKeyButton->isEnabled());
}

// Loads a picture from a file, saves it again and clears it, checking after each step that the
// buttons and the card agree.
TEST_F(VCardFormTest, PicturesAreLoadedSavedAndCleared)
{
    TVCardForm* w = Fetched(QStringLiteral("romeo@example.org"), QStringLiteral("<vCard xmlns='vcard-temp'/>"),
                            QStringLiteral("romeo@example.org"));
    ASSERT_TRUE(w);
    w->PageControl->setCurrentWidget(w->PhotoSheet);
    EXPECT_TRUE(w->LoadPhotoButton->isEnabled());
    EXPECT_FALSE(w->SavePhotoButton->isEnabled());
    const QByteArray png = PngBytes(90, 30);
    // The name ends in no picture extension, so the type found below has to come from the content.
    const QString file = m_root + QStringLiteral("/me.picture");
    {
        // The inner block closes the file, so its bytes are on disk before the dialog's choice is
        // read.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
        // As typed into the name field.
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(file);
        // QFileDialog declares done as protected while QDialog has it public, so the call goes
        // through the base class. It ends the dialog at once, without the checks that accept would
        // make on the name.
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    w->LoadPhotoButton->Click();
    EXPECT_TRUE(pick.Seen());
    EXPECT_EQ(w->Card.Photo.MimeType, QStringLiteral("image/png"));
    // The file's own bytes are stored, not a picture encoded anew.
    EXPECT_EQ(w->Card.Photo.BinVal, QString::fromLatin1(png.toBase64()));
    // The width grows from 90 to 250, so the height of 30 becomes 83.3 and is cut to whole pixels.
    EXPECT_EQ(w->PhotoImage->pixmap().size(), QSize(250, 83));
    EXPECT_TRUE(w->SavePhotoButton->isEnabled());
    EXPECT_TRUE(w->ClearPhotoButton->isEnabled());

    // Saved under the picture's own extension, whatever was typed.
    TWhenShown<QFileDialog> save([&](QFileDialog* d) {
        // As typed into the name field.
        d->setDirectory(m_root);
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(QStringLiteral("copy.jpg"));
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    w->SavePhotoButton->Click();
    EXPECT_TRUE(save.Seen());
    QFile copy(m_root + QStringLiteral("/copy.png"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Saving writes the stored bytes back, so the copy equals the loaded file exactly.
    EXPECT_EQ(copy.readAll(), png);

    w->ClearPhotoButton->Click();
    EXPECT_TRUE(w->Photo.isNull());
    // Both parts of the stored object have to go together with the shown picture, or the card
    // would still hold a type without data.
    EXPECT_TRUE(w->Card.Photo.BinVal.isEmpty() && w->Card.Photo.MimeType.isEmpty());
    EXPECT_FALSE(w->SavePhotoButton->isEnabled());
    EXPECT_FALSE(w->ClearPhotoButton->isEnabled());
}

// Opens the own card without a connection and then lets the account come online under the open
// window.
TEST_F(VCardFormTest, OwnCardOfflineIsReadOnlyAndFollowsTheConnection)
{
    Account.IsOnline = false;
    ShowVCard(QStringLiteral("romeo@example.org/home"), &Out);
    TVCardForm* w = FindVCardForm(QStringLiteral("romeo@example.org"), false);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->ReadOnly);
    EXPECT_TRUE(w->OkBtn->isHidden());
    // The own card keeps the cancel caption even while it is read-only. The close caption is used
    // for a contact's card.
    EXPECT_EQ(w->CancelBtn->Caption(), QStringLiteral("Drop"));
    Account.IsOnline = true;
    // Called by hand after the flag changes. The same window gets its OK and refresh buttons back
    // without being opened again.
    w->OwnStatusChanged();
    EXPECT_FALSE(w->OkBtn->isHidden());
    EXPECT_TRUE(w->RefreshButton->isEnabled());
}

// A picture is accepted if its base64 is whole once white space is gone and its content is of the
// kind the type names. The same PNG is therefore refused when it is labelled as JPEG.
TEST_F(VCardFormTest, CardPicturesAreCheckedAfterWhiteSpaceIsRemoved)
{
    const QByteArray png = PngBytes(3, 2);
    const QString b64 = QString::fromLatin1(png.toBase64());
    struct Case
    {
        const char* name;
        QString type;
        QString binval;
        bool shown;
    } const cases[] = {
        {"plain", QStringLiteral("image/png"), b64, true},
        {"folded with LF", QStringLiteral("image/png"), Folded(png), true},
        {"folded with CR LF and blanks", QStringLiteral("image/png"), QStringLiteral(" ") + Folded(png, QStringLiteral("\r\n  ")) + u'\t', true},
        {"not whole quads", QStringLiteral("image/png"), b64.left(b64.size() - 1), false},
        {"not base64", QStringLiteral("image/png"), QStringLiteral("!!!!"), false},
        {"unknown type", QStringLiteral("image/tiff"), b64, false},
        {"type of another kind", QStringLiteral("image/jpeg"), b64, false},
        {"empty", QStringLiteral("image/png"), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVCardEmbeddedObject object;
        object.MimeType = c.type;
        object.BinVal = c.binval;
        // Changes the object it is given: an accepted picture keeps its type and gets unfolded
        // base64, a refused one loses both type and data.
        const QImage image = CardPicture(object);
        EXPECT_EQ(!image.isNull(), c.shown);
        EXPECT_EQ(object.BinVal, c.shown ? b64 : QString());
        EXPECT_EQ(object.MimeType, c.shown ? c.type : QString());
    }
}

// Small pictures are enlarged as well as large ones reduced: 1000 x 500 is divided by four, and 3
// x 3 grows to 250 x 250.
TEST_F(VCardFormTest, PreviewsHaveALongerSideOf250)
{
    struct Case
    {
        QSize picture;
        QSize preview;
    } const cases[] = {{{1000, 500}, {250, 125}}, {{40, 80}, {125, 250}}, {{3, 3}, {250, 250}}};
    QLabel label;
    for (const Case& c : cases) {
        QImage image(c.picture, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ShowPicture(image, &label);
        EXPECT_EQ(label.pixmap().size(), c.preview);
    }
    // The label still holds the last preview at this point, so an empty picture has to remove it
    // and not just leave it alone.
    ShowPicture(QImage(), &label);
    EXPECT_TRUE(label.pixmap().isNull());
}

TEST_F(VCardFormTest, OnlyWebLinksOpenAndMailtoIsEscaped)
{
    // What counts is how the text begins: a file or script address is refused even with http
    // further on. Text without a scheme gets http in front, and the colon in example.org:8080 is
    // read as a port and not as the end of a scheme.
    struct Case
    {
        const char* text;
        const char* opened;  // empty: nothing
    } const cases[] = {
        {"http://example.org/home", "http://example.org/home"},
        {"HTTPS://example.org", "https://example.org"},
        {"mailto:x@example.org", ""},
        {"example.org/page", "http://example.org/page"},
        {"example.org:8080/x", "http://example.org:8080/x"},
        {"file:///etc/passwd?http:", ""},
        {"javascript:alert(1)//http://x", ""},
        {"smb://host/share http://", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused text gives an empty URL, which compares equal to the empty string in the
        // table.
        EXPECT_EQ(HomePageUrl(QString::fromUtf8(c.text)).toString(QUrl::FullyEncoded), QString::fromUtf8(c.opened));
    }

    // Everything in the entry belongs to the address. Question marks, ampersands and line breaks
    // are escaped, so a contact's card cannot add recipients, a body or further headers to the
    // mail.
    struct Mail
    {
        const char* address;
        const char* url;
    } const mails[] = {
        {"juliet@example.org", "mailto:juliet@example.org"},
        {"juliet@example.org?bcc=all@example.org&body=x", "mailto:juliet@example.org%3Fbcc%3Dall@example.org%26body%3Dx"},
        {"a b@example.org\r\nCc: x", "mailto:a%20b@example.org%0D%0ACc%3A%20x"},
    };
    for (const Mail& m : mails) {
        SCOPED_TRACE(m.address);
        const QUrl url = MailtoUrl(QString::fromUtf8(m.address));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromUtf8(m.url));
        EXPECT_FALSE(url.hasQuery());
    }

    // The window opens them through the desktop, read-only too.
    TVCardForm* w = Fetched(QStringLiteral("juliet@example.org"),
                            QStringLiteral("<vCard xmlns='vcard-temp'><URL>file:///x?http:</URL>"
                                           "<EMAIL><USERID>j@example.org?subject=hi</USERID></EMAIL></vCard>"),
                            QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(w);
    // The card's address is a file address that merely contains http, so the click must leave the
    // record empty.
    w->PersonalURLLabelClick();
    EXPECT_TRUE(Opened.isEmpty());
    // The link is taken from the field's present text, so changing it here is enough to get
    // another address opened.
    w->WebEdit->setText(QStringLiteral("example.org"));
    w->PersonalURLLabelClick();
    // The double-click handler works on the current entry, which has to be chosen first.
    w->EMailList->setCurrentItem(w->EMailList->topLevelItem(0));
    w->EMailListDblClick();
    EXPECT_EQ(Opened, QStringList({"http://example.org", "mailto:j@example.org%3Fsubject%3Dhi"}));
}

}  // namespace

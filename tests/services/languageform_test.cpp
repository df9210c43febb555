// The language chooser and the about box over the installed language files
// of a program folder: what they list and show, what OK changes, where the
// links lead.
#include "services/aboutform.h"
#include "services/languageform.h"

#include "accountworld.h"
#include "core/languagefiles.h"
#include "core/xmltag.h"
#include "gui/builtinpictures.h"
#include "gui/te_controlsx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>

// Exercises the two dialogs against language files that the fixture writes to disk for each test.
// A test opens a dialog, picks an entry through Select, presses OK or Cancel by code, then
// compares the labels, the stored options and the language now in force. Opened addresses go into
// a list on the fixture. Two pieces of state live outside the dialogs: the handler that passes a
// new language on to open windows, which SetUp installs before any dialog appears, and the
// xml:lang setting, which TearDown puts back.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

class LanguageFormTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // Collects the addresses in Opened, so a test can compare exactly what a click asked to
        // open.
        LanguageOpenUrl = [this](const QUrl& url) { Opened << url; };
        // As the program does at start: a new language reaches every window.
        SetLanguageAppliedHandler(BroadcastApplyLanguage);
        // The shipped language beside a few hand-made ones.
        QFile english(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        ASSERT_TRUE(english.open(QIODevice::ReadOnly));
        WriteProgramFile(QStringLiteral("english.lng"), english.readAll());
        // The literal is broken after \x9f because a hex escape takes in every hex digit that
        // follows, and the e of "en" is one.
        WriteProgramFile(QStringLiteral("deutsch.lng"),
                         "[general]\ncodepage=-1\nname=Deutsch \xc3\xa4\nauthor=Hans\nemail=hans@example.org\n"
                         "[messages]\nabount_Version=Fassung\n"
                         "[TAboutForm]\nCloseButton.Caption=Schlie\xc3\x9f" "en\n"
                         "[TLanguageForm]\nOkBtn.Caption=Gut\n");
        // "Русский" in code page 1251.
        WriteProgramFile(QStringLiteral("russian.lng"),
                         "[general]\ncodepage=1251\nname=\xd0\xf3\xf1\xf1\xea\xe8\xe9\nauthor=Ivan\n");
        // The inner dot matters: the list shows just "second", so the name Dotted from inside this
        // file must not turn up in the labels.
        WriteProgramFile(QStringLiteral("second.dot.lng"), "[general]\nname=Dotted\nauthor=Dot\n");
        WriteProgramFile(QStringLiteral("readme.txt"), "not a language");
    }
    void TearDown() override
    {
        // These settings outlive the dialog that wrote them. Resetting them here also covers a
        // test that stops halfway at a failed ASSERT.
        SetXmlLangEnabled(false);
        SetXmlLangValue(QString());
        AccountDialogWorld::TearDown();
    }

    // Calls LanguageBoxChange itself, so the labels are refreshed whether or not setCurrentIndex
    // leads to that handler. An unknown name gives index -1, which clears the selection, and the
    // false result lets the caller's ASSERT_TRUE stop the test.
    static bool Select(TLanguageForm* form, const QString& name)
    {
        const int i = form->LanguageBox->findText(name);
        form->LanguageBox->setCurrentIndex(i);
        form->LanguageBoxChange();
        return i >= 0;
    }
    static QStringList Items(const TLanguageForm* form)
    {
        QStringList items;
        for (int i = 0; i < form->LanguageBox->count(); ++i)
            items << form->LanguageBox->itemText(i);
        // Sorted, so that the comparison does not depend on the order in which the folder was
        // read.
        items.sort();
        return items;
    }

    QList<QUrl> Opened;
};

TEST_F(LanguageFormTest, ListsTheInstalledFilesAndDescribesEach)
{
    // The stored choice and the loaded language differ on purpose: the box has to follow the
    // option, "deutsch", while the labels still describe "test".
    SetOption("DefaultLanguage", QStringLiteral("deutsch"));
    QPointer<TLanguageForm> form = ShowLanguageForm();
    ASSERT_TRUE(form);
    // Four of the names come from the files written in SetUp; "test" is not written there.
    // readme.txt is left out because of its extension.
    EXPECT_EQ(Items(form), (QStringList{"deutsch", "english", "russian", "second", "test"}));
    EXPECT_EQ(form->LanguageBox->currentText(), "deutsch");
    EXPECT_TRUE(form->OkBtn->isEnabled());
    // At opening the labels describe the language loaded now ("test").
    EXPECT_EQ(form->NameText->text(), "unknown");
    EXPECT_EQ(form->ByText->text(), "unknown");
    EXPECT_EQ(ShowLanguageForm(), form) << "one chooser at a time";

    struct Case
    {
        const char* Item;
        QString Name;
        const char* Author;
        const char* Email;
    } const cases[] = {
        {"english", QStringLiteral("English"), "Quorvel Software", ""},
        {"deutsch", QStringLiteral("Deutsch ä"), "Hans", "hans@example.org"},
        {"russian", QStringLiteral("Русский"), "Ivan", ""},
        // Listed under the part before the first dot; that file is missing.
        {"second", QStringLiteral("unknown"), "unknown", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Select(form, QString::fromUtf8(c.Item))) << c.Item;
        EXPECT_EQ(form->NameText->text(), c.Name) << c.Item;
        EXPECT_EQ(form->ByText->text(), QString::fromUtf8(c.Author)) << c.Item;
        EXPECT_EQ(form->Email(), QByteArray(c.Email)) << c.Item;
        // The translator is a link only with an address.
        Opened.clear();
        form->ByTextClick();
        // An empty Email begins with its terminating zero, so the condition is false and no
        // address may be opened. For "deutsch" the list holds one mailto address.
        const QList<QUrl> expected = *c.Email ? QList<QUrl>{QUrl(QStringLiteral("mailto:") + c.Email)} : QList<QUrl>{};
        EXPECT_EQ(Opened, expected) << c.Item;
    }
}

TEST_F(LanguageFormTest, WithoutLanguageFilesNothingCanBeChosen)
{
    // entryList returns a finished list, so deleting files inside the loop does not disturb the
    // iteration. The files must be gone before the chooser opens.
    for (const QString& f : QDir(ProgramFolder).entryList({QStringLiteral("*.lng")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(ProgramFolder + QLatin1Char('/') + f));
    // The option names a language whose file was just removed; the index of -1 below shows that it
    // is not added to the box on its own.
    SetOption("DefaultLanguage", QStringLiteral("english"));
    TLanguageForm* form = ShowLanguageForm();
    EXPECT_EQ(form->LanguageBox->count(), 0);
    EXPECT_EQ(form->LanguageBox->currentIndex(), -1);
    EXPECT_FALSE(form->OkBtn->isEnabled());
    EXPECT_EQ(form->NameText->text(), "unknown");
}

// The about box shows the program's logo above its texts.
TEST_F(LanguageFormTest, TheAboutBoxShowsTheProgramsLogo)
{
    QPointer<TAboutForm> about = ShowAboutForm(QStringLiteral("1.0 (27.01.2004)"));
    ASSERT_TRUE(about);
    ASSERT_TRUE(about->ProgramImage);
    EXPECT_TRUE(about->ProgramImage->isVisibleTo(about));
    // QImage comparison also looks at the pixel format, and the way through a pixmap may change
    // that. Both sides are therefore brought to the same format first.
    const QImage logo = ProgramLogo(200, 72).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(about->ProgramImage->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), logo);
    for (const QLabel* text : {about->TitleLabel, about->VersionLabel, about->AuthorLabel})
        EXPECT_GE(text->y(), about->ProgramImage->geometry().bottom()) << text->objectName().toStdString();
    about->close();
}

TEST_F(LanguageFormTest, OkSwitchesTheLanguageOfOpenWindows)
{
    // Opened before the switch, because the point is that a window already on screen gets its
    // captions replaced.
    QPointer<TAboutForm> about = ShowAboutForm(QStringLiteral("1.0 (27.01.2004)"));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->CloseButton->Caption(), "Close");
    QPointer<TLanguageForm> form = ShowLanguageForm();
    ASSERT_TRUE(Select(form, QStringLiteral("deutsch")));
    form->OkBtnClick();
    // A deleteLater request waits for an event loop, which this test does not run. Sending the
    // DeferredDelete events carries it out now, and the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "OK closes the chooser";
    EXPECT_EQ(CurrentLanguage(), "deutsch");
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("DefaultLanguage", 0, QString()), "deutsch");
    ASSERT_TRUE(about);
    EXPECT_EQ(about->CloseButton->Caption(), QStringLiteral("Schließen"));

    // A new chooser opens on the stored choice, in the new language; and
    // back to the shipped file.
    form = ShowLanguageForm();
    EXPECT_EQ(form->LanguageBox->currentText(), "deutsch");
    EXPECT_EQ(form->OkBtn->Caption(), "Gut");
    EXPECT_EQ(form->NameText->text(), QStringLiteral("Deutsch ä"));
    ASSERT_TRUE(Select(form, QStringLiteral("english")));
    form->OkBtnClick();
    EXPECT_EQ(CurrentLanguage(), "english");
    EXPECT_EQ(about->CloseButton->Caption(), "Close");
}

TEST_F(LanguageFormTest, XmlLangOfQueriesFollowsTheCheckBox)
{
    // Builds a new query tag on each call, so the answer reflects the setting in force at that
    // moment.
    const auto queryLang = [] {
        TXMLTag query("query");
        return query.GetAttribute("xml:lang");
    };
    TLanguageForm* form = ShowLanguageForm();
    EXPECT_FALSE(form->XmlLangBox->isChecked());
    EXPECT_FALSE(form->LanguageEdit->isEnabled());
    form->XmlLangBox->click();
    EXPECT_TRUE(form->LanguageEdit->isEnabled());
    form->LanguageEdit->setText(QStringLiteral("de"));
    ASSERT_TRUE(Select(form, QStringLiteral("english")));
    form->OkBtnClick();
    EXPECT_EQ(queryLang(), "de");
    // The fallback is the opposite of the expected value, so a missing key fails the check. The
    // last check of this test does the same with true.
    EXPECT_TRUE(ZIRKOptions->Options->ReadBool("xmllang/use", false));
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("xmllang", 0, QString()), "de");

    form = ShowLanguageForm();
    EXPECT_TRUE(form->XmlLangBox->isChecked());
    EXPECT_EQ(form->LanguageEdit->text(), "de");
    // The edit still holds "de" when OK is pressed, so the check box alone decides whether queries
    // carry the attribute.
    form->XmlLangBox->click();
    EXPECT_FALSE(form->LanguageEdit->isEnabled());
    form->OkBtnClick();
    EXPECT_EQ(queryLang(), QString()) << "unchecked: no query carries xml:lang";
    EXPECT_FALSE(ZIRKOptions->Options->ReadBool("xmllang/use", true));
}

TEST_F(LanguageFormTest, CancelKeepsEverything)
{
    TLanguageForm* form = ShowLanguageForm();
    // Selecting calls the change handler but must not load the language; that is left to OK.
    ASSERT_TRUE(Select(form, QStringLiteral("deutsch")));
    form->XmlLangBox->click();
    form->CancelBtn->Click();
    EXPECT_EQ(CurrentLanguage(), "test");
    EXPECT_FALSE(XmlLangEnabled());
}

}  // namespace

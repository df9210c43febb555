// The service windows and contact dialogs as the main window opens them:
// its menus, its commands and the subscription requests it is handed;
// windows that outlive it, and rows of the service windows dropped on its
// contact list.
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/historykey.h"
#include "core/jidfiles.h"
#include "core/language.h"
#include "core/loginoptions.h"
#include "core/stickynote.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "gui/dragobjects.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "gui/xform.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/dialogworld.h"
#include "services/aboutform.h"
#include "services/accimport.h"
#include "services/addcontact.h"
#include "services/authreq.h"
#include "services/avatarform.h"
#include "services/browsersupport.h"
#include "services/windowsupport.h"
#include "services/clbimport.h"
#include "services/discoform.h"
#include "services/fieldeditors.h"
#include "services/importlist.h"
#include "services/languageform.h"
#include "services/preferences.h"
#include "services/search.h"
#include "services/smssend.h"
#include "services/statform.h"
#include "services/stickyform.h"
#include "services/xmlinput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTreeWidget>
#include <QUrl>

// The lookup made by gtest's messages searches the namespace of the argument's type, and QString
// lives in the global one, so this stands outside the unnamed namespace. DropOnGroup relies on it
// when it streams a group name into its failure message.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

using zirk::test::TAnswerMessageBox;
using zirk::test::VisibleWindow;

namespace {

// ---- the subscription request dialog

class AuthReqMainTest : public ContactDialogWorld
{
protected:
    static int OpenDialogs() { return VisibleAuthReqDialogs(); }
};

TEST_F(AuthReqMainTest, OneDialogPerBareJidFilledFromTheWaitingList)
{
    // Waiting requests are kept as "jid=text". The dialog is opened with an address only, so the
    // text it shows must come from this entry.
    Wait(QStringLiteral("bob@example.org=let me see"));
    // Opened with the resource "/phone" but found by the bare address: dialogs are kept per bare
    // JID.
    Main->OpenSubscriptionDialog(QStringLiteral("bob@example.org/phone"));
    auto* dialog = TAuthReqForm::Find(QStringLiteral("bob@example.org"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Caption(), QStringLiteral("Request of bob@example.org"));
    EXPECT_EQ(dialog->StatusLabel->text(), QStringLiteral("let me see"));
    EXPECT_TRUE(dialog->AAButton->isEnabled());
    EXPECT_FALSE(dialog->OkBtn->isEnabled());

    // The contact menu's command on another resource finds the same one.
    Main->ContactView().MenuJid = QStringLiteral("BOB@example.org/desk");
    // The menu address differs in case and in resource from the one the dialog was opened with.
    // Neither may lead to a second dialog.
    Main->UserAuthorizationItemClick();
    EXPECT_EQ(OpenDialogs(), 1);

    // Any contact changing renames it.
    dialog->ContactChanged(QStringLiteral("someone@else.org"));
    EXPECT_EQ(dialog->Caption(), QStringLiteral("Still asking: bob@example.org"));
}

TEST_F(AuthReqMainTest, RequestsOpenTheDialogWithPopupAuthOnceAndBringItForward)
{
    // Written before the request comes in, because the handler consults it to decide between
    // opening a dialog and only keeping the request.
    ZIRKOptions->Preferences->WriteValue("popup/auth", 0, QStringLiteral("1"));
    // An empty stanza is enough here, since address, kind and text of the request are passed as
    // arguments of their own.
    TXMLTag tag("presence");
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("bob@example.org/a"), SubscriptionRequest,
                                    QStringLiteral("first"), tag);
    auto* d = TAuthReqForm::Find(QStringLiteral("bob@example.org"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->StatusLabel->text(), QStringLiteral("first"));
    // The handler leaves the bare address in MenuJid, the same field that the contact menu's
    // authorization command works from.
    EXPECT_EQ(Main->ContactView().MenuJid, QStringLiteral("bob@example.org"));
    // Asked again while it is open: brought forward, the text kept.
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("bob@example.org/b"), SubscriptionRequest,
                                    QStringLiteral("second"), tag);
    EXPECT_EQ(OpenDialogs(), 1);
    EXPECT_EQ(d->StatusLabel->text(), QStringLiteral("first"));
    // The second request came from another resource with another text, yet there is still one
    // entry and it keeps the first text.
    EXPECT_EQ(Main->Lists().WaitingList, QStringList{"bob@example.org=first"});

    // Asked by a contact that already sees the user: no dialog, no entry.
    Push(QStringLiteral("eve@example.org"), QStringLiteral("from"));
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("eve@example.org"), SubscriptionRequest,
                                    QString(), tag);
    EXPECT_FALSE(TAuthReqForm::Find(QStringLiteral("eve@example.org")));
    // WaitingIndex is negative for an address that is not waiting. Zero is a valid place, which is
    // why the last check of this test uses "at least 0".
    EXPECT_LT(Main->WaitingIndex(QStringLiteral("eve@example.org")), 0);

    // Without "popup/auth" the request only waits.
    ZIRKOptions->Preferences->WriteValue("popup/auth", 0, QStringLiteral("0"));
    Main->HandleSubscriptionRequest(Main->Session, QStringLiteral("kim@example.org"), SubscriptionRequest,
                                    QString(), tag);
    EXPECT_FALSE(TAuthReqForm::Find(QStringLiteral("kim@example.org")));
    EXPECT_GE(Main->WaitingIndex(QStringLiteral("kim@example.org")), 0);
}

// ---- the own avatar, the discovery and statistics windows

using AvatarMainTest = ContactDialogWorld;

TEST_F(AvatarMainTest, ToolsMenuOpensOneWindowOnlineWithAvatarSupport)
{
    Main->MainToolsAvatarItemClick();
    Main->MainToolsAvatarItemClick();
    // Counts all forms of the type and not just visible ones, so a hidden second window would show
    // up too.
    int open = 0;
    for (TXForm* form : TXForm::Forms())
        open += qobject_cast<TAvatarForm*>(form) ? 1 : 0;
    EXPECT_EQ(open, 1);
    QAction* item = Main->Components().MainToolsAvatarItem;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->objectName(), QStringLiteral("MainToolsAvatarItem"));
    struct Case
    {
        bool Online;
        const char* Support;
        bool Visible;
    };
    // The item needs both conditions: being online with support switched off hides it just as
    // being offline with support switched on does.
    const Case cases[] = {{false, "1", false}, {true, "1", true}, {true, "0", false}};
    for (const Case& c : cases) {
        Main->Online = c.Online;
        SetOption("misc/avatarsupport", QString::fromLatin1(c.Support));
        // Visibility is worked out when the menu is about to open, so each case has to call this
        // before it looks at the item.
        Main->MainMenuPopup();
        EXPECT_EQ(item->isVisible(), c.Visible) << c.Online << c.Support;
    }
    Main->Online = false;
}

using DiscoStatMainTest = ContactDialogWorld;

TEST_F(DiscoStatMainTest, WindowsOutlivingTheMainWindowLeaveItsSessionAlone)
{
    // Kept in QPointers, which turn null when the windows are deleted, however that happens.
    QPointer<TDiscoForm> disco = ShowDiscoInfo(QStringLiteral("example.org"), QString());
    QPointer<TStatForm> stats = ShowStatistics(QStringLiteral("example.org"), QString());
    ASSERT_TRUE(disco && stats);
    // The query must still be unanswered when the main window goes, because that is the state in
    // which the discovery window has something left to give up.
    EXPECT_TRUE(disco->Querying());
    delete Main;
    // Cleared so that nothing run later, TearDown included, works with the deleted window.
    Main = nullptr;
    // These destructors run with the main window already gone. If they reached for its session,
    // they would touch freed memory.
    delete disco.data();
    delete stats.data();
    FreeWaitForms();
    EXPECT_FALSE(disco);
}

// ---- sending an SMS without a gate

class SmsMainTest : public ContactDialogWorld
{
protected:
    static void SetText(TSmsSendForm* form, const QString& text)
    {
        form->MessageEditor->Clear();
        form->MessageEditor->insertPlainText(text);
    }
};

TEST_F(SmsMainTest, WithoutAGateTheErrorBoxShowsAndTheDialogCloses)
{
    // No plug-in is loaded here: the main window's gate routine answers.
    QPointer<TSmsSendForm> form = ShowSmsSend();
    form->NumberEdit->setText(QStringLiteral("0800"));
    SetText(form, QStringLiteral("hi"));
    // Has to exist before the click: the error box is modal, so Click does not return until
    // something has answered it.
    zirk::test::TAnswerMessageBox ok(QMessageBox::Ok, 2000);
    form->SendButton->Click();
    EXPECT_TRUE(ok.Seen());
    // No language text was loaded for this message, so its key is shown in place of a translation.
    EXPECT_EQ(ok.Text(), QStringLiteral("preferences_There_is_no_SMS_gates_matching_your_phone_number"));
    // The closed dialog is only marked for later deletion, and no event loop runs between these
    // lines, so the deletion is carried out by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

// ---- the import windows

class ImportsMainTest : public ContactDialogWorld
{
protected:
    void TearDown() override
    {
        // Import windows are deleted first, while the main window that opened them still exists.
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
        ContactDialogWorld::TearDown();
    }
};

TEST_F(ImportsMainTest, ImportMenuIsThereOnlineAndOpensTheWindows)
{
    const auto& c = Main->Components();
    // Offline comes first and online last, so the menu is available for the clicks below.
    for (const bool online : {false, true}) {
        Main->Online = online;
        Main->MainMenuPopup();
        EXPECT_EQ(c.MainImportMenu->menuAction()->isVisible(), online);
    }
    EXPECT_EQ(c.MainImportMenu->menuAction()->objectName(), QStringLiteral("MainImportItem"));
    EXPECT_TRUE(c.MainImportContactsFromCLBFileItem->isEnabled());
    EXPECT_TRUE(c.MainImportICQItem->isEnabled());
    EXPECT_TRUE(c.MainImportContactsFromRosterxmlFileItem->isEnabled());
    const auto saved = ImportOpenFileName;
    // Answers the question for a file with an empty name, as a cancelled dialog would, so that no
    // real dialog blocks the test. The import window is there all the same.
    ImportOpenFileName = [](const QString&, const QString&, const QString&) { return QString(); };
    c.MainImportContactsFromCLBFileItem->trigger();
    c.MainImportContactsFromCLBFileItem->trigger();
    int open = 0;
    for (TXForm* f : TXForm::Forms())
        open += qobject_cast<TCLBImportForm*>(f) ? 1 : 0;
    EXPECT_EQ(open, 1) << "the open window comes to the front";
    // The function is global and has to be put back for later tests. Only an EXPECT stands between
    // saving and restoring, so a failed check cannot skip this line.
    ImportOpenFileName = saved;
    Main->Online = false;
}

TEST_F(ImportsMainTest, AnotherAccountsCachedRosterOpensFromTheMenu)
{
    TLoginOptions accounts(*ZIRKOptions->Options);
    // Two more accounts on the same server. Only "other" gets a cached roster below, so "empty"
    // serves as the failing case.
    for (const char* name : {"other", "empty"}) {
        accounts.Write(QLatin1String(name), "user/name", QLatin1String(name));
        accounts.Write(QLatin1String(name), "server/host", QStringLiteral("example.net"));
    }
    const QString folder = AccountFolder(QStringLiteral("other@example.net"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner block ends the life of the file object, which closes it and flushes the roster
        // to disk before the program reads it.
        QFile f(folder + QStringLiteral("/roster.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<iq type='set'><query xmlns='jabber:iq:roster'>"
                "<item jid='tybalt@example.net' name='Tybalt'><group>Capulet</group></item></query></iq>");
    }
    Main->Online = true;
    Main->MainMenuPopup();
    QStringList names;
    QMap<QString, QAction*> items;
    // The account entries are read after MainMenuPopup, which brings the submenu up to date. They
    // are kept by caption so that each can be triggered later.
    for (QAction* a : Main->Components().MainImportAccountMenu->actions()) {
        names << a->text();
        items[a->text()] = a;
    }
    // Sorted because the test is about which accounts are listed, not about their order.
    names.sort();
    // Neither the current account nor the store's own section.
    EXPECT_EQ(names, (QStringList{QStringLiteral("empty"), QStringLiteral("other")}));
    items[QStringLiteral("other")]->trigger();
    TAccImportForm* form = TXForm::FirstForm<TAccImportForm>();
    ASSERT_TRUE(form);
    ASSERT_EQ(form->ContactsList->topLevelItemCount(), 1);
    // The row shows the address from the cached file, so the other account's roster was read
    // without signing in to it.
    EXPECT_EQ(form->ContactsList->topLevelItem(0)->text(0), QStringLiteral("tybalt@example.net"));
    // Gives the message a text of its own, so the check below compares with "No items" and not
    // with a message key.
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nmain_Invalid_account_or_no_roster_items=No items\n");
    // Set up before the trigger, because the message box holds up the call until it is answered.
    TAnswerMessageBox box(QMessageBox::Ok, 5000);
    items[QStringLiteral("empty")]->trigger();
    EXPECT_EQ(box.Text(), QStringLiteral("No items"));
    Main->Online = false;
}

// ---- the language chooser and the about box

class LanguageMainTest : public ContactDialogWorld
{
protected:
    void SetUp() override
    {
        ContactDialogWorld::SetUp();
        // Replaces the opening of links: addresses are collected in Opened, and no browser or mail
        // program starts.
        LanguageOpenUrl = [this](const QUrl& url) { Opened << url; };
        SetLanguageAppliedHandler(BroadcastApplyLanguage);
        // The literal is split after "\x9f" because a hex escape takes in all hex digits that
        // follow, and the "e" of "en" is one. The file translates one message and two captions,
        // enough to tell whether the language was applied.
        WriteProgramFile(QStringLiteral("deutsch.lng"),
                         "[general]\ncodepage=-1\nname=Deutsch \xc3\xa4\nauthor=Hans\nemail=hans@example.org\n"
                         "[messages]\nabount_Version=Fassung\n"
                         "[TAboutForm]\nCloseButton.Caption=Schlie\xc3\x9f" "en\n"
                         "[TLanguageForm]\nOkBtn.Caption=Gut\n");
    }

    QList<QUrl> Opened;
};

TEST_F(LanguageMainTest, AboutBoxShowsTheVersionAndOpensItsLinks)
{
    LoadLanguageFrom(ProgramFolder, QStringLiteral("deutsch"));
    Main->Components().MainAboutItem->trigger();
    QPointer<TAboutForm> about = TXForm::FirstForm<TAboutForm>();
    ASSERT_TRUE(about);
    // "Fassung" comes from the loaded language file and the rest from the main window's connection
    // data, so both sources are checked in one label.
    EXPECT_EQ(about->VersionLabel->text(), QStringLiteral("Fassung ") + Main->Connection().ClientVersionDated);
    EXPECT_TRUE(about->VersionLabel->text().endsWith(QStringLiteral(" (27.01.2004)")));
    Main->Components().MainAboutItem->trigger();
    EXPECT_EQ(TXForm::FirstForm<TAboutForm>(), about) << "brought to the front, not opened twice";

    for (QLabel* link : {about->TitleLabel, about->AuthorLabel, about->RichTextLabel, about->CryptoLabel,
                         about->TlsLabel, about->CodePagesLabel}) {
        // Emptied for each label, so a size of one means that this very click opened exactly one
        // address.
        Opened.clear();
        about->LinkClick(link);
        ASSERT_EQ(Opened.size(), 1) << link->objectName();
        EXPECT_TRUE(Opened[0].scheme() == "https" || Opened[0].scheme() == "mailto") << link->objectName();
    }
    // The author label is the one checked for a mail link; the loop above allows either scheme for
    // each label.
    EXPECT_EQ(about->LinkOf(about->AuthorLabel).scheme(), "mailto");
    Opened.clear();
    about->LinkClick(about->VersionLabel);
    EXPECT_TRUE(Opened.isEmpty()) << "the version is no link";
    // Closing only schedules the deletion. The next line carries it out, after which the QPointer
    // must be null.
    about->CloseButton->Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(about) << "the box frees itself when closed";
}

TEST_F(LanguageMainTest, ToolsLanguageOpensTheChooser)
{
    QAction* item = Main->Components().MainToolsLanguageItem;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Main->Components().MainToolsMenu->actions().contains(item));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    TLanguageForm* form = TXForm::FirstForm<TLanguageForm>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // Triggered a second time with the chooser open, which must bring up the same window and not
    // another.
    item->trigger();
    int open = 0;
    for (TXForm* f : TXForm::Forms())
        open += qobject_cast<TLanguageForm*>(f) != nullptr;
    EXPECT_EQ(open, 1);
}

// ---- the preferences

class PreferencesMainTest : public ContactDialogWorld
{
protected:
    void SetUp() override
    {
        ContactDialogWorld::SetUp();
        ZIRKOptions->Preferences->Tree->SetName("ZIRK");
        const QString history = m_root + QStringLiteral("/history");
        QDir().mkpath(history);
        // Puts the history below the test's own folder, so the key file made by the security test
        // is written there and not among the user's files.
        SetHistoryRoot(history);
        // Supplies the password for the history key, as no real sign-in takes place that could
        // provide one. TearDown takes the function away again because it is global.
        SetHistorySessionPassword([] { return QStringLiteral("secret"); });
    }
    void TearDown() override
    {
        // The form goes first, before the password function and the key it may use. Deleting a
        // null pointer is harmless, so this also works after the form has freed itself.
        delete Form.data();
        SetHistorySessionPassword(nullptr);
        ClearHistoryKey();
        ContactDialogWorld::TearDown();
    }
    // Both flags matter: with Connecting set, the preferences do not open at all.
    void GoOnline()
    {
        Main->Online = true;
        Main->Connection().Connecting = false;
    }
    TPreferencesForm* Open()
    {
        // Form follows the window as a QPointer and turns null once it is freed. The return value
        // is null if no window was opened, which the tests check.
        Form = ShowPreferences();
        return Form.data();
    }
    void PressOk() { PressPreferencesOk(Form); }
    // Options are spread over two stores: this one reads the account's options, Pref below reads
    // the preferences. A key looked up in the wrong store would not be found.
    static QString AccountValue(const QByteArray& key) { return StoredOption(key); }
    static QString Pref(const QByteArray& key) { return StoredPref(key); }

    QPointer<TPreferencesForm> Form;
};

TEST_F(PreferencesMainTest, SmileySetsListedClearedAndApplied)
{
    const QString folder = m_root + QStringLiteral("/smileys");
    QDir().mkpath(folder);
    const QString good = folder + QStringLiteral("/zirk.jisp");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZIRK_SOURCE_DIR "/data/zirk.jisp"), good));
    {
        // Has the right ending but is no archive. The count of one below shows that files are
        // opened and checked, not listed by name.
        QFile junk(folder + QStringLiteral("/junk.jisp"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not an archive");
    }
    SetOption("lookfeel/smiles", good);
    Main->LoadSmileySet(good);
    // Makes sure a set is loaded, as the empty list at the end would otherwise prove nothing.
    ASSERT_FALSE(Main->Lists().SmileyNames.isEmpty());
    ASSERT_TRUE(Open());
    EXPECT_EQ(Form->SmilesEdit->count(), 1);
    EXPECT_EQ(Form->SmilesEdit->currentText(), good);
    EXPECT_TRUE(Form->ClearSmilesButton->isEnabled());
    Form->ClearSmilesButton->Click();
    EXPECT_TRUE(Form->SmilesEdit->currentText().isEmpty());
    // Pressing OK has two effects to check: the stored option is emptied and the set in use is
    // unloaded from the main window.
    PressOk();
    EXPECT_EQ(AccountValue("lookfeel/smiles"), QString());
    EXPECT_TRUE(Main->Lists().SmileyNames.isEmpty());
}

TEST_F(PreferencesMainTest, OpenedOnceFromTheMenuAndTheHotKeyNotWhileSigningIn)
{
    Main->MainMenuPopup();
    EXPECT_TRUE(Main->Components().MainToolsPreferencesItem->isEnabled());
    Main->Components().MainToolsPreferencesItem->trigger();
    Form = TXForm::FirstForm<TPreferencesForm>();
    ASSERT_TRUE(Form);
    // Id 3 is the preferences key. With the window already open it must not create a second one.
    Main->WMHotKey(3);
    int open = 0;
    for (TXForm* f : TXForm::Forms())
        open += qobject_cast<TPreferencesForm*>(f) ? 1 : 0;
    EXPECT_EQ(open, 1);
    Form->CancelButton->Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Form);

    Main->Connection().Connecting = true;
    Main->MainMenuPopup();
    EXPECT_FALSE(Main->Components().MainToolsPreferencesItem->isEnabled());
    // The hot key does not pass through the menu item, so its being disabled is no protection
    // here: the handler has to check for a sign-in under way itself.
    Main->WMHotKey(3);
    EXPECT_FALSE(TXForm::FirstForm<TPreferencesForm>());
    Main->Connection().Connecting = false;
}

TEST_F(PreferencesMainTest, SecurityListsMasksAndHistoryKey)
{
    GoOnline();
    // Two blocked addresses, so that removing one and keeping the other can be told from clearing
    // the list.
    Main->Session->BlockList = {QStringLiteral("tybalt@example.org"), QStringLiteral("paris@example.org")};
    Main->Lists().VisibleList = {QStringLiteral("nurse@example.org")};
    ZIRKOptions->Preferences->WriteBool("misc/maskedautoauth", true);
    // The open bracket is not closed, so this is no valid regular expression.
    ZIRKOptions->Preferences->WriteValue("misc/acceptmask", 0, QStringLiteral("(unclosed"));
    ASSERT_TRUE(Open());
    ASSERT_EQ(Form->BlackList->count(), 2);
    // No row is selected yet, so there is nothing to remove, while clearing needs only a list with
    // entries.
    EXPECT_FALSE(Form->RemoveBLButton->isEnabled());
    EXPECT_TRUE(Form->ClearBLButton->isEnabled());
    // The mask does not compile: its error button says why.
    EXPECT_TRUE(Form->AcceptMaskEdit->isEnabled());
    EXPECT_TRUE(Form->AcceptMaskErrorButton->isEnabled());
    Form->AcceptMaskEdit->setText(QStringLiteral("^romeo@"));
    // The mask is checked again as the text changes: "^romeo@" compiles, so the error button goes
    // off at once.
    EXPECT_FALSE(Form->AcceptMaskErrorButton->isEnabled());
    EXPECT_FALSE(Form->RejectMaskEdit->isEnabled());
    // Checking plain acceptance unchecks the masked one.
    Form->AutoAuthBox->setChecked(true);
    // setChecked does not emit clicked, so the handler that unchecks the rival option is called by
    // hand. The same holds for EncryptBoxClick further down.
    Form->AutoAuthBoxClick();
    EXPECT_FALSE(Form->MaskedAutoAuthBox->isChecked());
    EXPECT_FALSE(Form->AcceptMaskEdit->isEnabled());
    // Row 0 is tybalt, as the box lists the addresses in the order of the block list. After the
    // removal only paris is left.
    Form->BlackList->setCurrentRow(0);
    Form->RemoveBLButton->Click();
    Form->ClearVLButton->Click();
    // Signed in without a key file: checking encryption makes the key now.
    EXPECT_EQ(Form->HistoryKeyState(), -1);
    ASSERT_TRUE(Form->EncryptBox->isEnabled());
    Form->EncryptBox->setChecked(true);
    Form->EncryptBoxClick();
    // Checked before OK is pressed: the key file is made at the tick and not when the settings are
    // saved.
    EXPECT_TRUE(QFile::exists(HistoryKeyFile()));
    PressOk();
    // The change has to reach both the running session and the stored list read below, or it would
    // be lost at one of the two places.
    EXPECT_EQ(Main->Session->BlockList, QStringList{QStringLiteral("paris@example.org")});
    EXPECT_TRUE(Main->Lists().VisibleList.isEmpty());
    QStringList stored;
    ZIRKOptions->Preferences->ReadStrings("blacklist", stored);
    EXPECT_EQ(stored, QStringList{QStringLiteral("paris@example.org")});
    // The corrected mask is stored although masked acceptance was switched off, so it is still
    // there when the user turns it on again.
    EXPECT_EQ(Pref("misc/acceptmask"), QStringLiteral("^romeo@"));
    EXPECT_EQ(Pref("misc/autoauth"), QStringLiteral("1"));
    EXPECT_EQ(Pref("misc/maskedautoauth"), QStringLiteral("0"));
    EXPECT_EQ(AccountValue("security/msgenc"), QStringLiteral("1"));
}

// ---- the notes menu

class StickyMainTest : public ContactDialogWorld
{
protected:
    void SetUp() override
    {
        ContactDialogWorld::SetUp();
        // Gives the four messages used here short texts of their own, so captions can be compared
        // exactly. The "%s" in the last one is filled with the note's number.
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\nsticky_Are_you_sure_=Sure?\nmain_Add_note=Add note\n"
                         "main_Note_=Untitled:\nsticky_Note__s=Note %s\n");
    }
    void TearDown() override
    {
        // Only note windows are deleted here; other forms are left to the base class.
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TStickyForm*>(f))
                delete f;
        }
        ContactDialogWorld::TearDown();
    }
    // A window of note number whose stored note is element.
    TStickyForm* Open(int number, const QString& element) { return OpenStoredNote(Out, number, element); }
};

TEST_F(StickyMainTest, NotesMenuAddsRemovesAndListsNotes)
{
    // A reference to the main window's own list, so the removal made by the note window further
    // down can be seen through it.
    QStringList& notes = Main->Lists().NotesList;
    // An untitled note is told by the untitled mark and its number.
    notes = QStringList{QStringLiteral("0=Shopping"), QStringLiteral("2=Work"), QStringLiteral("3=")};
    Main->NotesMenuPopup();
    QStringList captions;
    for (QAction* a : Main->Components().NotesMenu->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Titled notes show their title. The entry "3=" has none and becomes "Untitled:" followed by
    // "Note 3". A separator and the command for a new note close the menu.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Shopping"), QStringLiteral("Work"), QStringLiteral("Untitled:Note 3"),
                                     QStringLiteral("-"), QStringLiteral("Add note")}));
    // Leaves the numbers 0 and 2, so the lowest free one is 1, a gap in the middle and not the
    // next after the last.
    notes.removeLast();

    // A new note takes the lowest free number.
    EXPECT_EQ(FreeNoteNumber(notes), 1);
    EXPECT_EQ(NoteName(notes, 2), QStringLiteral("Work"));

    // The window finds its title in the list by number, while the element stands for the note's
    // text as stored on the server.
    TStickyForm* form = Open(2, QStringLiteral("<ZIRK xmlns='sticky:notes2'>w</ZIRK>"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Work"));
    // Says Yes to the question that the Remove button asks. It must exist before the click, which
    // waits for the answer.
    TAnswerMessageBox box(QMessageBox::Yes, 5000);
    form->RemoveButton->Click();
    EXPECT_EQ(box.Text(), QStringLiteral("Sure?"));
    // A note is removed on the server by storing an empty element in its place, since private
    // storage replaces what is kept under the same name and namespace.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"set\" id=\"j2\"><query xmlns=\"jabber:iq:private\"><ZIRK "
                                         "xmlns=\"sticky:notes2\"/></query></iq>"));
    // The other note keeps its number 0: removing one does not renumber the rest.
    EXPECT_EQ(notes, QStringList{QStringLiteral("0=Shopping")});
}

// ---- rooms joined in the background

class HiddenRoomMainTest : public ContactDialogWorld
{
protected:
    void TearDown() override
    {
        FreeRoomWindows();
        ContactDialogWorld::TearDown();
    }
};

// A room joined without its window (at log-in, again after a reconnect)
// is listed in the main menu, and its entry shows the window.
TEST_F(HiddenRoomMainTest, TheMainMenuListsItAndShowsIt)
{
    // The closing "true" joins without showing a window; the room in the drag test further down
    // passes "false".
    TGroupChatForm* room = JoinRoomWindow(QStringLiteral("lobby@conf.example.org"), QStringLiteral("romeo"),
                                          QString(), true);
    ASSERT_TRUE(room);
    // The presence comes from the user's own nick "romeo", and that is how a room tells a client
    // that it has been let in.
    room->HandleRoomPresence(*ParseXmlString(
        "<presence from='lobby@conf.example.org/romeo'><x xmlns='http://jabber.org/protocol/muc#user'>"
        "<item affiliation='none' role='participant'/></x></presence>"));
    ASSERT_TRUE(room->Room.Joined());
    EXPECT_FALSE(room->isVisible());
    // The room entries are brought up to date when the menu opens, so the search below would find
    // nothing without this call.
    Main->MainMenuPopup();
    QAction* entry = nullptr;
    for (QAction* a : Main->Components().MainMenu->actions()) {
        // Matches by part of the caption, as only the room's name is known for certain, and skips
        // hidden entries that a user could not click.
        if (a->isVisible() && a->text().contains(QStringLiteral("lobby")))
            entry = a;
    }
    ASSERT_TRUE(entry);
    entry->trigger();
    EXPECT_TRUE(room->isVisible());
}

// ---- the XML console

class XmlInputMainTest : public ContactDialogWorld
{
protected:
    void SetUp() override
    {
        ContactDialogWorld::SetUp();
        // The console is opened before the test body runs, so the menu item has to find this one.
        // A second console would raise the count at the end.
        Console = ShowXmlConsole(&Out);
    }
    void TearDown() override
    {
        delete Console.data();
        ContactDialogWorld::TearDown();
    }

    QPointer<TXMLInputForm> Console;
};

// Tools > Direct XML stands only with "--debug"; Change password only
// online. The console item brings up the one console.
TEST_F(XmlInputMainTest, ToolsMenuHasTheConsoleWithDebugAndPasswordOnline)
{
    QAction* console = Main->Components().MainToolsDirectXMLinputItem;
    QAction* password = Main->Components().MainToolsPasswordItem;
    ASSERT_TRUE(console && password);
    // A reference to the program's own switches, so assigning to it changes what the menu sees. A
    // copy is kept and put back after the loop.
    QStringList& switches = ZIRKOptions->Switches;
    const QStringList saved = switches;
    struct Case
    {
        bool Online;
        bool Debug;
    };
    // All four combinations are tried, to show that each item follows its own condition and is not
    // affected by the other.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        Main->Online = c.Online;
        switches = c.Debug ? QStringList{QStringLiteral("--debug")} : QStringList{};
        Main->MainMenuPopup();
        EXPECT_EQ(console->isVisible(), c.Debug) << c.Online << c.Debug;
        EXPECT_EQ(password->isVisible(), c.Online) << c.Online << c.Debug;
    }
    switches = saved;
    Main->Online = false;

    console->trigger();
    int consoles = 0;
    for (TXForm* form : TXForm::Forms())
        consoles += qobject_cast<TXMLInputForm*>(form) ? 1 : 0;
    EXPECT_EQ(consoles, 1);
}

// ---- rows of the browser and of the result windows dropped on the contact list

class BrowserMainTest : public ContactDialogWorld
{
protected:
    void TearDown() override
    {
        // The runner is a global hook, so it is cleared here to keep it from reaching into later
        // tests.
        ObjectDragRunner = nullptr;
        ContactDialogWorld::TearDown();
    }

    TBrowserForm* DiscoPage() { return OpenDiscoPage(Out); }
    static QTreeWidgetItem* Row(TBrowserForm* browser, const QString& jid) { return BrowserRow(browser, jid); }
    // Gives back the data the drag carried, or null if the row did not start a drag. The caller
    // owns the result.
    static std::unique_ptr<QMimeData> DragRow(QTreeWidget* list, QTreeWidgetItem* row)
    {
        return DragListRow(list, row);
    }

    // Drops data on a group of the contact list as the tree receives it;
    // whether the drop was taken.
    bool DropOnGroup(const QMimeData* data, const QString& group)
    {
        // The flags describe a finished sign-in, so the drop is not turned down for being offline.
        Main->Online = true;
        Main->Connection().Connecting = false;
        // The tree is built and its pending changes carried out now, because the group's node is
        // looked up a few lines below and must exist by then.
        Main->BuildRosterTree();
        Main->Contacts().FlushChanges();
        TContactTreeView* tree = Main->Components().Roster;
        // The node needs a place on the screen for the drop position to mean anything, so the tree
        // gets a fixed size and all groups are opened.
        tree->resize(300, 600);
        tree->expandAll();
        TRosterNode* node = Main->Contacts().GroupNode(group);
        // An ASSERT would return without a value and so cannot be used in a function returning
        // bool. The check is therefore an EXPECT followed by an early return.
        EXPECT_TRUE(node) << group;
        if (!node)
            return false;
        // The rectangle is in viewport coordinates, which is why all three events go to the
        // viewport and not to the tree.
        const QPoint at = tree->visualItemRect(node).center();
        // Enter and move come before the drop, in the order Qt sends them, since a view settles on
        // these whether and where it takes the data.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &drop);
        return drop.isAccepted();
    }

    static TAddContactForm* AddWizard() { return VisibleWindow<TAddContactForm>(); }
    bool Dispatch(const QString& xml) { return Out.Dispatch(xml.toUtf8().constData()); }
    QString LastId() const { return LastRequestId(Out); }
};

TEST_F(BrowserMainTest, BrowserRowsDragAsJidsOntoTheContactList)
{
    Push(QStringLiteral("known@example.org"));
    TBrowserForm* browser = DiscoPage();
    // Without a selected row there is no address to carry, so no drag object is made.
    EXPECT_EQ(browser->ObjectsViewOleDragStart(), nullptr) << "nothing selected";
    QTreeWidgetItem* dir = Row(browser, QStringLiteral("dir.example.org"));
    std::unique_ptr<QMimeData> carried = DragRow(browser->ObjectsView, dir);
    // Points into the data that "carried" owns, so "carried" has to live until the drop is over.
    const TJidDragObject* object = JidDragObject(carried.get());
    ASSERT_TRUE(object) << "a drag of the row started";
    EXPECT_EQ(object->GetJid(), u"dir.example.org");
    // The address is offered as plain text too, which lets targets that know nothing of contacts
    // accept the row.
    EXPECT_EQ(object->text(), u"dir.example.org");
    EXPECT_TRUE(DropOnGroup(object, QStringLiteral("Verona")));
    TAddContactForm* wizard = AddWizard();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->JidEdit->text(), u"dir.example.org");
    // The group the row was dropped on is passed to the wizard, so the user need not choose it
    // again.
    EXPECT_EQ(wizard->GroupBox->currentText(), u"Verona");
    wizard->close();

    // On a browse page the name is the row's type, else its name.
    browser->JidBox->setEditText(QStringLiteral("old.example.org"));
    browser->GoButtonClick();
    // The answer must carry the id of the request just sent, so LastId fills in "%1". With another
    // id it would not be matched to the browser's question.
    ASSERT_TRUE(Dispatch(QStringLiteral("<iq type='result' id='%1' from='old.example.org'>"
                                        "<service jid='old.example.org'><service jid='icq.old.example.org' "
                                        "type='icq' name='ICQ'/><user jid='ann@old.example.org' name='Ann'/>"
                                        "</service></iq>").arg(LastId())));
    ASSERT_FALSE(browser->NodeMode);
    browser->ObjectsView->setCurrentItem(Row(browser, QStringLiteral("icq.old.example.org")));
    // The returned object belongs to the caller, hence the unique_ptr.
    std::unique_ptr<TJidDragObject> typed(browser->ObjectsViewOleDragStart());
    // This row has the type "icq" and the name "ICQ", and the type wins. The next row, ann, has no
    // type and falls back to the name "Ann".
    EXPECT_EQ(typed->GetName(), u"icq");
    browser->ObjectsView->setCurrentItem(Row(browser, QStringLiteral("ann@old.example.org")));
    std::unique_ptr<TJidDragObject> named(browser->ObjectsViewOleDragStart());
    EXPECT_EQ(named->GetName(), u"Ann");
    browser->close();
}

TEST_F(BrowserMainTest, SearchResultsDragOntoTheContactListUnlessKnown)
{
    Push(QStringLiteral("known@example.org"));
    QPointer<TSearchForm> form = StartSearch(QStringLiteral("dir.example.org"), QString(), &Out);
    // The first answer describes the form, here a single field for the nick. The second, with id
    // "j2", brings the results.
    ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='dir.example.org'><query xmlns='jabber:iq:search'>"
                             "<nick/></query></iq>"));
    // Row 0 is the only field the server asked for; its value goes out when Next is pressed.
    form->Fields().Rows()[0].Edit->setText(QStringLiteral("z"));
    form->NextButtonClick();
    ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='dir.example.org'><query xmlns='jabber:iq:search'>"
                             "<item jid='zed@example.org'><nick>Zed</nick></item>"
                             "<item jid='known@example.org'><nick>K</nick></item>"
                             "<item jid='romeo@example.org'><nick>me</nick></item></query></iq>"));
    QTreeWidget* list = form->ResultsList;
    // The list is sorted by address, not by arrival: zed came first but stands last, in row 2.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // known, romeo (the own account), zed
    EXPECT_FALSE(DragRow(list, list->topLevelItem(0))) << "in the roster";
    EXPECT_FALSE(DragRow(list, list->topLevelItem(1))) << "the own account";
    std::unique_ptr<QMimeData> carried = DragRow(list, list->topLevelItem(2));
    const TJidDragObject* object = JidDragObject(carried.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetJid(), u"zed@example.org");
    // The name comes from the nick field of the result and is carried along, so the wizard below
    // can fill in its nick box.
    EXPECT_EQ(object->GetName(), u"Zed");
    EXPECT_TRUE(DropOnGroup(object, QStringLiteral("Verona")));
    TAddContactForm* wizard = AddWizard();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->JidEdit->text(), u"zed@example.org");
    EXPECT_EQ(wizard->NickEdit->text(), u"Zed");
    wizard->close();

    // Into a room: its message editor takes the JID as text.
    TGroupChatForm* room = JoinRoomWindow(QStringLiteral("lobby@conf.example.org"), QStringLiteral("romeo"),
                                          QString(), false);
    ASSERT_TRUE(room);
    // The editor is a scrolling widget and receives drag events on its viewport. The same object
    // is used as for the contact list, but here only its text counts.
    QWidget* editor = room->MessageEditor->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, object, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, object, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &move);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, object, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(room->MessageEditor->toPlainText(), QStringLiteral("zed@example.org"));
    // This fixture's TearDown does not free room windows, so the room is freed here, after the
    // last use of its editor.
    FreeRoomWindows();
    form->close();
}

}  // namespace

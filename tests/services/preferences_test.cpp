// The preferences window over a small account: each page
// opened, each kind of setting changed, OK pressed, and the values read back
// from the store and under the key they belong to; what the window refuses
// to touch while the preferences are not there; the acts that take effect
// at once (room removal, un-hiding, a new history key).
#include "services/preferences.h"

#include "accountworld.h"
#include "windowsupport.h"
#include "core/historykey.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "platform/sound.h"
#include "services/hotkeyedit.h"
#include "services/wavdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

// Drives the preferences window from stored values to stored values: a test writes options or
// account state, opens the window, works its controls and presses OK or Cancel, then reads the
// keys back. Values go to one of two stores, the account options or the preferences, and the
// latter can be changed only when they are local or the account is online. State has to be
// prepared before Open, since the controls are filled from it. The fixture holds the window in a
// QPointer, which turns null once OK has closed and deleted it.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

using zirk::test::TWhenShown;

namespace {

// Every check box of the window with its key and store (P preferences,
// A account options).
struct TBox
{
    // The object name of the control, by which findChild looks it up.
    const char* name;
    const char* key;
    bool pref;
};
// Each row is run through the same toggle and read-back. The stored value is the state of the box
// itself, not its meaning: a checked DisableXHTMLBox is expected as "1" under messages/xhtml.
const TBox Boxes[] = {
    {"ProcessSmilesBox", "messages/processsmiles", false}, {"StrictSmilesBox", "messages/strictsmiles", false},
    {"ChatAsNormalBox", "messages/chatasnormal", true}, {"NormalAsChatBox", "messages/normalaschat", true},
    {"ShowErrorsBox", "popup/showerror", true}, {"WordWrapBox", "messages/wordwrap", false},
    {"TimeInChatBox", "messages/timeinchat", false}, {"StatusInChatBox", "messages/statusinchat", true},
    {"DisableXHTMLBox", "messages/xhtml", false}, {"StoreLastFontInfoBox", "messages/fontinfo", false},
    {"PlainTextFormatBox", "messages/plain", false}, {"DisableReadingConfirmationsBox", "events/dc", true},
    {"AllowCarriageReturnBox", "messages/carrret", false}, {"PopupNormalBox", "popup/normal", true},
    {"PopupChatBox", "popup/chat", true}, {"PopupHeadlineBox", "popup/headline", true},
    {"PopupSysMsgBox", "popup/sysmsg", true}, {"PopupErrorBox", "popup/error", true},
    {"PopupAuthBox", "popup/auth", true}, {"ShowRiserWindowBox", "roster/showriser", true},
    {"SelectiveNotificationsBox", "roster/showrisersel", true},
    {"AdvancedNotificationBox", "misc/advancednotification", true},
    {"MessagesNotificationsBox", "misc/messagesriser", true}, {"DNDPopupBox", "misc/disabledndpopup", true},
    {"ShowEventsBox", "events/show", true}, {"RequestOfflineBox", "events/offline", true},
    {"RequestDeliveredBox", "events/delivered", true}, {"RequestDisplayedBox", "events/displayed", true},
    {"RequestComposingBox", "events/composing", true}, {"IMsIconsBox", "roster/imsicons", false},
    {"ExpandUnreadedBox", "roster/expandunreaded", true}, {"IncrementalSearchBox", "roster/incsearch", false},
    {"StatusInRosterBox", "roster/status", true}, {"SortByStatusBox", "roster/sbs", true},
    {"WindowsStartBox", "misc/windowsstart", false}, {"SilentStartupBox", "misc/silentstartup", false},
    {"InvisibleBox", "misc/invisible", false}, {"ShowMainWindowBox", "showmainwin", false},
    {"MultipleStartBox", "multipleinstances", false}, {"AATransportsBox", "away/transports", true},
    {"StayOnTopBox", "misc/stayontop", false}, {"AutoUpdateBox", "misc/autoupdate", false},
    {"VersionMasqBox", "misc/versionmasq", true}, {"ReconnectBox", "misc/reconnect", false},
    {"TrayClickBox", "misc/trayicon", false}, {"ASpellBox", "messages/aspell", false},
    {"ExitInStateMenuBox", "misc/exitinstate", false}, {"KeepInScreenBox", "lookfeel/inscreen", false},
    {"ForcevCardNicksBox", "misc/forcevcnicks", false}, {"AutoAcceptInvitesBox", "groupchat/autoinvite", true},
    {"GroupchatCTTBox", "groupchat/ctt", true}, {"DisableCloseButtonBox", "groupchat/noclose", true},
    {"StatusInGroupChatBox", "messages/statusingroupchat", true}, {"ServerBlinkingBox", "groupchat/sblinking", true},
    {"GroupchatNotificationsBox", "misc/groupchatriser", true},
    {"OnlyRosterMessagesBox", "messages/rosteronly", true}, {"AutoAuthBox", "misc/autoauth", true},
    {"MaskedAutoAuthBox", "misc/maskedautoauth", true}, {"MaskedAutoRejectBox", "misc/maskedautoreject", true},
    {"EncryptBox", "security/msgenc", false}, {"DNDSoundsBox", "sounds/disableindnd", false},
    {"AvatarsBox", "misc/avatarsupport", false}, {"InsideAvatarsBox", "misc/insideavatars", false},
    {"AvatarPerMessageBox", "misc/chatavatars", false}, {"PerUserWindowPosBox", "lookfeel/peruserwin", false},
    {"ScrollLockLedBox", "misc/sl", false},
};

// Records what is played instead of playing it.
class RecordingOutput : public zirk::platform::SoundOutput
{
public:
    // The pointer is borrowed: the test owns the list and reads it straight after the playback.
    explicit RecordingOutput(QStringList* log) : m_log(log) {}
    // Claims a device, so that the result does not depend on the sound hardware of the machine.
    bool HasDevice() override { return true; }
    void Start(const QString& file) override { m_log->append(file); }
    void Stop() override {}

private:
    QStringList* m_log;
};

class PreferencesTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        // Tests rely on both texts: "Marks" is the bookmarks name shown when none is stored, and
        // "Typing" is the label by which the sound test finds its row.
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\npreferences_Bookmarks=Marks\n"
                         "preferences_Typing_sound=Typing\n");
        // With local preferences the check box test looks for the values under "ZIRK/" plus the
        // key, which matches this root name.
        ZIRKOptions->Preferences->Tree->SetName("ZIRK");
        HistoryFolder = m_root + QStringLiteral("/history");
        QDir().mkpath(HistoryFolder);
        SetHistoryRoot(HistoryFolder);
        SetHistorySessionPassword([] { return QStringLiteral("secret"); });
    }
    void TearDown() override
    {
        // Deletes a window that a test left open, as after Cancel or a failed ASSERT; after OK the
        // pointer is null and the delete does nothing. It comes first, while the account and the
        // other things the window uses still exist.
        delete Form.data();
        zirk::platform::SetSoundOutput(nullptr);
        // The password function and the key are set outside the fixture, so they are cleared here
        // to keep them from the next test.
        SetHistorySessionPassword(nullptr);
        ClearHistoryKey();
        AccountDialogWorld::TearDown();
    }
    void GoOnline()
    {
        // Sets the state flags alone; no connection is made. Call it before Open, because the
        // window decides at opening which controls and pages can be used.
        Account.IsOnline = true;
        Account.IsConnecting = false;
    }
    TPreferencesForm* Open()
    {
        // Can be called again in the same test once OK has closed the earlier window; the new one
        // then shows what was just stored.
        Form = ShowPreferences();
        return Form.data();
    }
    // Needs an open window. The result is null when no child has both this name and this type, so
    // callers assert it before use.
    template <class T> T* Find(const char* name) { return Form->findChild<T*>(QLatin1String(name)); }
    // Hidden pages stay in the tab widget, so indexOf still finds them and visibility has to be
    // asked for separately.
    bool PageShown(QWidget* page) { return Form->Controls->isTabVisible(Form->Controls->indexOf(page)); }
    void PressOk() { PressPreferencesOk(Form); }
    // The tests expect "-" for a key that was not written, as distinct from a key stored with an
    // empty value, such as sc/2 in the hot key test.
    static QString AccountValue(const QByteArray& key) { return StoredOption(key); }
    static QString Pref(const QByteArray& key) { return StoredPref(key); }

    QPointer<TPreferencesForm> Form;
    QString HistoryFolder;
};

TEST_F(PreferencesTest, EveryCheckBoxIsStoredUnderItsKeyAndStore)
{
    // The order matters. The server pass expects "-" under the "ZIRK/" keys of the account
    // options, and the local pass fills those very keys, so running it first would make the other
    // fail.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local preferences" : "server preferences, signed in");
        SetOption("server/local", local ? QStringLiteral("1") : QStringLiteral("0"));
        if (!local)
            GoOnline();
        ASSERT_TRUE(Open());
        std::map<std::string, bool> expected;
        for (const TBox& b : Boxes) {
            auto* box = Find<QCheckBox>(b.name);
            ASSERT_TRUE(box) << b.name;
            // Inverts the box instead of setting a fixed state, so a window that merely writes
            // back the old value fails. The new state is noted at once; if toggling a later box
            // changed this one, the stored value would no longer match.
            box->setChecked(!box->isChecked());
            expected[b.name] = box->isChecked();
        }
        PressOk();
        EXPECT_FALSE(Form);
        for (const TBox& b : Boxes) {
            const QString want = expected[b.name] ? QStringLiteral("1") : QStringLiteral("0");
            if (b.pref) {
                // Read through the preferences in both passes; the next check tells where the
                // value physically lies.
                EXPECT_EQ(Pref(b.key), want) << b.name;
                // Local preferences live among the account options.
                EXPECT_EQ(AccountValue(QByteArray("ZIRK/") + b.key), local ? want : QStringLiteral("-")) << b.name;
            } else {
                EXPECT_EQ(AccountValue(b.key), want) << b.name;
            }
        }
        // Signs out before the second pass, so local preferences have to be editable without a
        // connection.
        Account.IsOnline = false;
    }
}

TEST_F(PreferencesTest, OfflineWithServerPreferencesTheyStayUntouched)
{
    // No OpenPGP toolkit reaches this window.
    TPreferencesForm::Pgp = {};
    ZIRKOptions->Preferences->WriteBool("popup/chat", false);
    // Cleared after the write above, so that a true value at the end could come only from the
    // window.
    ZIRKOptions->Preferences->Modified = false;
    ASSERT_TRUE(Open());
    // Offline with server preferences is the one combination tested here in which the preferences
    // are out of reach; the check box test covers the two in which they can be changed.
    EXPECT_FALSE(Form->PreferencesAvailable());
    // Preference controls are disabled in their design state.
    EXPECT_FALSE(Form->PopupChatBox->isEnabled());
    EXPECT_FALSE(Form->PopupChatBox->isChecked());
    EXPECT_FALSE(Form->BlackList->isEnabled());
    EXPECT_FALSE(Form->IntervalBox->isEnabled());
    // A page with nothing to work is hidden; PGP always shows; no hidden
    // users offline.
    EXPECT_FALSE(PageShown(Form->PopupsSheet));
    EXPECT_TRUE(PageShown(Form->PGP));
    EXPECT_FALSE(PageShown(Form->HiddenTab));
    EXPECT_TRUE(PageShown(Form->MessagesSheet));
    EXPECT_FALSE(Form->DefaultSignKeyButton->isEnabled());
    EXPECT_EQ(Form->PGPVersionLabel->text(), QStringLiteral("PGP Client Library not found"));
    PressOk();
    EXPECT_EQ(Pref("popup/chat"), QStringLiteral("0"));
    EXPECT_FALSE(ZIRKOptions->Preferences->Modified);
    // OK also derives this key from the interval when the preferences are available, as the list
    // test shows. Its absence proves that the whole preference part was skipped.
    EXPECT_EQ(Pref("away/enable"), QStringLiteral("-"));
}

TEST_F(PreferencesTest, CtrlTabStepsOnlyThroughShownPages)
{
    ASSERT_TRUE(Open());
    // Without a hidden page the walk below would prove nothing about skipping.
    ASSERT_FALSE(PageShown(Form->HiddenTab));
    Form->activateWindow();
    Form->Controls->setCurrentWidget(Form->MessagesSheet);
    QStringList visited;
    // Each round goes forward, back and forward again, a net step of one page that uses both
    // directions. With three shown pages, starting on the first, the rounds end on the second,
    // third, first and so on. Twice the page count is enough to come round to the start.
    for (int i = 0; i < 2 * Form->Controls->count(); ++i) {
        // Switching pages can move the focus into the new page, so the key goes to whatever has
        // the focus now, and to the tab widget when nothing has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Form->Controls;
        QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the backward step is
        // sent in that form.
        QTest::keyClick(target, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(target, Qt::Key_Tab, Qt::ControlModifier);
        visited << Form->Controls->currentWidget()->objectName();
        EXPECT_TRUE(PageShown(Form->Controls->currentWidget())) << visited.join(u' ');
    }
    // It went round all the shown pages.
    visited.removeDuplicates();
    // Counts the visible tabs, to compare with the distinct pages visited. The start page gets
    // into that list only if the walk wraps around.
    int shown = 0;
    for (int i = 0; i < Form->Controls->count(); ++i)
        shown += Form->Controls->isTabVisible(i) ? 1 : 0;
    EXPECT_EQ(visited.size(), shown) << visited.join(u' ');
}

TEST_F(PreferencesTest, ListsShowStoredIndexesAndWriteTheirEntries)
{
    GoOnline();
    // Two mappings are covered. Some boxes store the entry index itself: rotation 3 shows entry 3,
    // and choosing 7 writes "7". For misc/autohide and away/interval the stored value is the index
    // minus one: "0" shows entry 1, and choosing entry 0 writes "-1".
    const struct
    {
        const char* key;
        bool pref;
        // A stored value need not survive. "12" shows entry 0 and is written back as "0" although
        // the box was not touched; "99" for the interval shows entry 3 and comes back as "2".
        const char* stored;
        const char* box;
        int shown;
        int chosen;  // -1: leave
        const char* written;
    } cases[] = {
        {"messages/msgcount", false, "12", "MsgCountBox", 0, -1, "0"},
        {"messages/rotation", false, "3", "RotationPeriodBox", 3, 7, "7"},
        {"roster/dblclick", true, "1", "DblClickBox", 1, -1, "1"},
        {"misc/rightclick", false, "5", "MenuBox", 0, 1, "1"},
        {"misc/autohide", false, "0", "AutoHideBox", 1, 0, "-1"},
        {"away/interval", true, "99", "IntervalBox", 3, -1, "2"},
    };
    // Both arms of the conditional must share one type for WriteValue to be called on the result,
    // hence the cast of the options to the settings base class.
    for (const auto& c : cases)
        (c.pref ? *ZIRKOptions->Preferences : static_cast<TZISettings&>(*ZIRKOptions->Options))
            .WriteValue(c.key, 0, QLatin1String(c.stored));
    ASSERT_TRUE(Open());
    for (const auto& c : cases) {
        auto* box = Find<QComboBox>(c.box);
        ASSERT_TRUE(box) << c.box;
        EXPECT_EQ(box->currentIndex(), c.shown) << c.box;
        if (c.chosen >= 0)
            box->setCurrentIndex(c.chosen);
    }
    PressOk();
    for (const auto& c : cases)
        EXPECT_EQ(c.pref ? Pref(c.key) : AccountValue(c.key), QLatin1String(c.written)) << c.key;
    // This key has no box of its own in the table. It follows from the interval: 2 turns auto-away
    // on, while -1 below turns it off.
    EXPECT_EQ(Pref("away/enable"), QStringLiteral("1"));

    // "Disabled": the interval index -1, auto-away off.
    ZIRKOptions->Preferences->WriteInt("away/interval", -1);
    ASSERT_TRUE(Open());
    EXPECT_EQ(Form->IntervalBox->currentIndex(), 0);
    PressOk();
    EXPECT_EQ(Pref("away/interval"), QStringLiteral("-1"));
    EXPECT_EQ(Pref("away/enable"), QStringLiteral("0"));
}

TEST_F(PreferencesTest, TextsAndTheAutoAwayStatus)
{
    // The semicolon in the second name is written as %3B in the presence list, while the option
    // below holds it plainly. The window has to decode the name to find the stored choice.
    Account.CustomPresences() = {QStringLiteral("Lunch:2:eating:"), QStringLiteral("Work%3Bday:4:busy:")};
    SetOption("away/status", QStringLiteral("Work;day"));
    ASSERT_TRUE(Open());
    // Nothing is stored for the bookmarks yet, so the edit offers the text from the language file
    // loaded in SetUp.
    EXPECT_EQ(Form->BookmarksEdit->text(), QStringLiteral("Marks"));
    // Two custom presences give three entries, so the box holds one that is not in the list above.
    // Index 1, chosen below, is "Lunch".
    EXPECT_EQ(Form->AutoawayStatusBox->count(), 3);
    EXPECT_EQ(Form->AutoawayStatusBox->currentText(), QStringLiteral("Work;day"));
    Form->BookmarksEdit->setText(QStringLiteral("Saved"));
    Form->AutoawayStatusBox->setCurrentIndex(1);
    PressOk();
    EXPECT_EQ(AccountValue("roster/bookmarks"), QStringLiteral("Saved"));
    EXPECT_EQ(AccountValue("away/status"), QStringLiteral("Lunch"));
}

TEST_F(PreferencesTest, RoomRemovalAndUnhidingActAtOnce)
{
    GoOnline();
    Account.AutoJoinRooms() = {QStringLiteral("a@conf.example.org"), QStringLiteral("b@conf.example.org")};
    // The hidden contact is brought in as a roster push through the normal handler, so the contact
    // list builds its own record with the hidden mark.
    auto push = ParseXmlString(QByteArrayLiteral(
        "<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
        "<item jid='rosaline@example.org' subscription='both'><x xmlns='zirk:x:adv'><hidden>1</hidden></x></item>"
        "</query></iq>"));
    ASSERT_TRUE(push);
    Account.Contacts.HandleRosterIq(*push);
    ASSERT_EQ(Account.Contacts.HiddenCount(), 1);
    // The request to un-hide is sent through the session of the contact. Pointing it at Out lets
    // the test read the stanza.
    Account.Contacts.GetHidden(0)->Session = &Out;
    ASSERT_TRUE(Open());
    EXPECT_TRUE(PageShown(Form->HiddenTab));
    ASSERT_EQ(Form->HiddenBox->count(), 1);
    Form->HiddenBox->setCurrentRow(0);
    Form->UnhideButton->Click();
    EXPECT_EQ(Form->HiddenBox->count(), 0);
    // One stanza goes out on the click, without OK. It names the contact, and the word "hidden"
    // appears nowhere in its text, so the mark is dropped and not sent as 0.
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_TRUE(Out.Sent.at(0).contains(QStringLiteral("rosaline@example.org")));
    EXPECT_FALSE(Out.Sent.at(0).contains(QStringLiteral("hidden")));

    Form->AutoJoinRoomsBox->setCurrentRow(0);
    ASSERT_TRUE(Form->GCRemoveButton->isEnabled());
    Form->GCRemoveButton->Click();
    EXPECT_EQ(Account.AutoJoinRooms(), QStringList{QStringLiteral("b@conf.example.org")});
    // Cancel must not bring the removed room back, since the removal was done at the click and is
    // not among the changes that wait for OK.
    Form->CancelButton->Click();
    EXPECT_EQ(Account.AutoJoinRooms(), QStringList{QStringLiteral("b@conf.example.org")});
}

TEST_F(PreferencesTest, SoundsPickPlayAndStoreWaveFiles)
{
    QStringList played;
    // Installed before the window opens; TearDown takes it out again.
    zirk::platform::SetSoundOutput(std::make_unique<RecordingOutput>(&played));
    const QString wave = m_root + QStringLiteral("/ding.wav");
    {
        QFile f(wave);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length 44 is passed because the header holds zero bytes, at which a plain C string
        // would end. The literal is broken before "data" because d and a are hex digits and would
        // be drawn into the escape before them.
        QByteArray h("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00"
                     "\x01\x00\x08\x00" "data\x08\x00\x00\x00", 44);
        f.write(h + QByteArray(8, '\x80'));
    }
    ASSERT_TRUE(Open());
    QTreeWidgetItem* typing = nullptr;
    // Looks the row up by its label, so the test does not depend on the order of the sounds in the
    // list.
    for (int i = 0; i < Form->SoundList->topLevelItemCount(); ++i) {
        if (Form->SoundList->topLevelItem(i)->text(0) == u"Typing")
            typing = Form->SoundList->topLevelItem(i);
    }
    ASSERT_TRUE(typing);
    // Checking a row without a file asks for one; cancelling unchecks it.
    {
        // Must exist before the row is checked, because the dialog opens inside setCheckState and
        // that call returns only after the dialog is closed. The braces end this helper before the
        // next one waits for the same kind of dialog.
        TWhenShown<TOpenWavDialog> cancel([](TOpenWavDialog* d) { d->reject(); });
        typing->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(cancel.Seen());
        EXPECT_EQ(typing->checkState(0), Qt::Unchecked);
    }
    {
        TWhenShown<TOpenWavDialog> choose([&](TOpenWavDialog* d) {
            // What OK does once the file is picked.
            d->selectFile(wave);
            emit d->fileSelected(wave);
            d->done(QDialog::Accepted);
        });
        typing->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(choose.Seen());
    }
    EXPECT_EQ(typing->checkState(0), Qt::Checked);
    EXPECT_EQ(typing->text(1), wave);
    // Checking the row also makes it the current one, and the play button works on the current
    // row.
    EXPECT_EQ(Form->SoundList->currentItem(), typing);
    ASSERT_TRUE(Form->SndPlayButton->isEnabled());
    Form->SndPlayButton->Click();
    EXPECT_EQ(played, QStringList{wave});
    PressOk();
    EXPECT_EQ(AccountValue("sounds/typing"), wave);
    EXPECT_EQ(AccountValue("sounds/typing/enabled"), QStringLiteral("1"));
    // Rows that were not touched are written too, here as switched off.
    EXPECT_EQ(AccountValue("sounds/message/enabled"), QStringLiteral("0"));
}

TEST_F(PreferencesTest, HotKeysAreTakenFromOtherRowsAndStored)
{
    // The number in the key is the row in the list: sc/2 belongs to row 2 and sc/4 to row 4. The
    // lower-case text also shows that the combination is normalised when read, since the row
    // displays "Ctrl+Alt+D".
    SetOption("sc/2", QStringLiteral("ctrl+alt+d"));
    SetOption("sc/2/enabled", QStringLiteral("1"));
    ASSERT_TRUE(Open());
    QTreeWidgetItem* disconnect = Form->HotKeysList->topLevelItem(2);
    QTreeWidgetItem* invisible = Form->HotKeysList->topLevelItem(4);
    EXPECT_EQ(disconnect->text(1), QStringLiteral("Ctrl+Alt+D"));
    // Checking a row opens the editor; the combination of "Disconnect"
    // moves over.
    TWhenShown<THotKeyEditForm> edit([](THotKeyEditForm* f) {
        // Enters the very combination that row 2 holds, to bring about the conflict.
        f->HotKey->SetHotKey(QKeySequence(QStringLiteral("Ctrl+Alt+D")));
        f->OkBtn->Click();
    });
    invisible->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(edit.Seen());
    EXPECT_EQ(invisible->text(1), QStringLiteral("Ctrl+Alt+D"));
    // The row that loses its combination keeps its check mark. After OK it is therefore stored
    // with an empty combination and still enabled, as the last two checks expect.
    EXPECT_TRUE(disconnect->text(1).isEmpty());
    EXPECT_EQ(disconnect->checkState(0), Qt::Checked);
    PressOk();
    EXPECT_EQ(AccountValue("sc/4"), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(AccountValue("sc/4/enabled"), QStringLiteral("1"));
    EXPECT_EQ(AccountValue("sc/2"), QString());
    EXPECT_EQ(AccountValue("sc/2/enabled"), QStringLiteral("1"));
}

}  // namespace

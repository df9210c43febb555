// The preferences pages Security (block and visible lists, subscription
// answers by regular expression, the stored history's encryption), Hidden
// users and PGP.
#include "services/preferences.h"

#include "account/account.h"
#include "core/historykey.h"
#include "core/historysearch.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "services/preferences_tables.h"
#include "services/vcardform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

using namespace zirk::preferences;

namespace {

// Builds the Security, Hidden users and PGP pages and moves their values between widgets and the
// account options. BuildSecurityPages creates the widgets and wires the handlers; the Read methods
// then fill in values and call those handlers by hand, because setChecked does not emit clicked.
// The handlers work out from the current widget states which buttons and edits are enabled.
// m_historyKeyState carries the key load of ReadSecurityOptions on to EncryptBoxClick, and
// m_pgpLoaded makes WritePgpPage skip a page that was not filled. Unhiding a user and making a
// history key take effect at once, while the switches wait for a Write method.
constexpr int MaskErrorImage = 108;
constexpr int ResetPasswordImage = 57;

// History-key states as the page keeps them.
constexpr int KeyLoaded = 0;
// The one state in which EncryptBoxClick makes a new key; the other failures mean that a key file
// may exist and must not be replaced.
constexpr int NoKeyFile = -1;
constexpr int KeyUnreadable = -2;
// Also the catch-all: KeyState returns it for any load result other than 0, 255 and 254.
constexpr int WrongPassword = -3;

// The page's state of a LoadHistoryKey result.
int KeyState(int loadResult)
{
    // The load reports failures as byte-sized codes, so 255 becomes -1 and 254 becomes -2. A
    // result of 1, for instance, falls through to WrongPassword.
    switch (loadResult) {
    case 0:
        return KeyLoaded;
    case 255:
        return NoKeyFile;
    case 254:
        return KeyUnreadable;
    default:
        return WrongPassword;
    }
}

// LoadHistoryKey that leaves the key held before in place when it fails.
int TryHistoryKey(const QString& password)
{
    // The key is copied before the load, since the load may replace it. A failed attempt with a
    // wrong password must not cost the session a key that it already uses for the history.
    const QByteArray held = HistoryKey();
    const int result = LoadHistoryKey(password);
    // With no key held before there is nothing to put back, so whatever the failed load left stays
    // as it is.
    if (result != 0 && !held.isEmpty())
        SetHistoryKey(held);
    // The state describes this attempt, not the key in use: WrongPassword can be returned while
    // the earlier key has been restored and is still held.
    return KeyState(result);
}

// A list with its label and a column of buttons beside it.
QListWidget* AddListWithButtons(QWidget* page, const char* labelName, const QString& label, const char* name,
                                QVBoxLayout*& buttons)
{
    // The label goes into the page's column first and the row with list and buttons below it, so
    // the order of calls in BuildSecurityPages is the order on the page.
    auto* l = new QLabel(label, page);
    l->setObjectName(QLatin1String(labelName));
    PageLayout(page)->addWidget(l);
    auto* row = new QHBoxLayout;
    auto* list = new QListWidget(page);
    list->setObjectName(QLatin1String(name));
    list->setMaximumHeight(90);
    row->addWidget(list, 1);
    // Handed back through the reference parameter, so the caller can add its own buttons and close
    // the column with a stretch that keeps them at the top.
    buttons = new QVBoxLayout;
    row->addLayout(buttons);
    PageLayout(page)->addLayout(row);
    return list;
}

// An edit with its error button on a row of its own.
QLineEdit* AddMaskRow(QWidget* page, const char* name, const char* buttonName, TTeSpeedButtonX*& button)
{
    // The spacing of 20 indents the edit under the check box that switches it on. The button goes
    // back through the reference parameter, as the caller keeps it in a member for
    // AcceptMaskEditChange.
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QLatin1String(name));
    row->addSpacing(20);
    row->addWidget(edit, 1);
    button = AddButton(page, row, buttonName, QString(), MaskErrorImage);
    PageLayout(page)->addLayout(row);
    return edit;
}

QString PgpStateText(int state, const QString& version)
{
    // State 0 means loaded and is not listed here, because ReadPgpPage asks for a text only when
    // the state is something else. It would otherwise come out as "Unknown error".
    switch (state) {
    case 1:
        return QStringLiteral("PGP Software Development Kit Core Library not found");
    case 2:
        return QStringLiteral("PGP Software Development Kit Networking Library not found");
    case 3:
        return QStringLiteral("PGP Software Development Kit User Interface Library not found");
    case 4:
        // ReadPgpPage also passes 4 when no LoadState function is set, so a program without PGP
        // support shows this text.
        return QStringLiteral("PGP Client Library not found");
    case 5:
        return QStringLiteral("PGP Cryptographic Support Library not found");
    case 6:
        return version.isEmpty() ? QStringLiteral("Secure UTF8 Conversion Library not found")
                                 : QStringLiteral("Secure UTF8 Conversion Library not found: version ") + version;
    case 7:
        return QStringLiteral("Wrong PGP version: 6.5.x, 7.x or 8.x required");
    default:
        return QStringLiteral("Unknown error");
    }
}

// The entry of a key: user ID, algorithm, size.
QString KeyEntryText(const TPgpKeyEntry& key)
{
    QString algorithm;
    // Each known algorithm adds its name and an open bracket that the return line closes. A key
    // with algorithm 17, user ID "Ann" and size text "1024" becomes "Ann (DSS - 1024)".
    switch (key.Algorithm) {
    case 1:
        algorithm = QStringLiteral(" (RSA  - ");
        break;
    case 2:
        algorithm = QStringLiteral(" (RSA encrypt only - ");
        break;
    case 3:
        algorithm = QStringLiteral(" (RSA sign only - ");
        break;
    case 16:
        algorithm = QStringLiteral(" (DH - ");
        break;
    case 17:
        algorithm = QStringLiteral(" (DSS - ");
        break;
    case 18:
        algorithm = QStringLiteral(" (DH/DSS - ");
        break;
    default:
        // An algorithm number without a name shows the key ID in its place, which still lets the
        // user tell such keys apart.
        algorithm = QStringLiteral(" (") + key.KeyId + QStringLiteral(" - ");
        break;
    }
    return key.UserId + algorithm + key.SizeText + u')';
}

}  // namespace

// Creates and wires the widgets but reads no settings. It has to run before the Read methods,
// which use the members set here without checking them for null.
void TPreferencesForm::BuildSecurityPages()
{
    // Security
    QVBoxLayout* buttons = nullptr;
    // The same local pointer is used for both button columns; the second AddListWithButtons call
    // points it at a new layout, so the buttons of the first list must all be added before that.
    BlackList = AddListWithButtons(SecuritySheet, "BlackListLabel", QStringLiteral("Black list"), "BlackList", buttons);
    RemoveBLButton = AddButton(SecuritySheet, buttons, "RemoveBLButton", QStringLiteral("Remove"), -1);
    vCardBLButton = AddButton(SecuritySheet, buttons, "vCardBLButton", QStringLiteral("vCard"), -1);
    ClearBLButton = AddButton(SecuritySheet, buttons, "ClearBLButton", QStringLiteral("Clear"), -1);
    buttons->addStretch(1);
    VisibleList =
        AddListWithButtons(SecuritySheet, "VisibleListLabel", QStringLiteral("Visible list"), "VisibleList", buttons);
    RemoveVLButton = AddButton(SecuritySheet, buttons, "RemoveVLButton", QStringLiteral("Remove"), -1);
    ClearVLButton = AddButton(SecuritySheet, buttons, "ClearVLButton", QStringLiteral("Clear"), -1);
    buttons->addStretch(1);
    AddBox(this, SecuritySheet, "OnlyRosterMessagesBox");
    AddBox(this, SecuritySheet, "AutoAuthBox");
    AddBox(this, SecuritySheet, "MaskedAutoAuthBox");
    AcceptMaskEdit = AddMaskRow(SecuritySheet, "AcceptMaskEdit", "AcceptMaskErrorButton", AcceptMaskErrorButton);
    AddBox(this, SecuritySheet, "MaskedAutoRejectBox");
    RejectMaskEdit = AddMaskRow(SecuritySheet, "RejectMaskEdit", "RejectMaskErrorButton", RejectMaskErrorButton);
    auto* encrypt = new QHBoxLayout;
    PageLayout(SecuritySheet)->addLayout(encrypt);
    AddBox(this, SecuritySheet, "EncryptBox");
    // AddBox has put the box into the page's own column. It is taken out again so that it can
    // share a row with the reset button; the row itself was added to the page beforehand.
    PageLayout(SecuritySheet)->removeWidget(EncryptBox);
    encrypt->addWidget(EncryptBox, 1);
    ResetPasswordButton = AddButton(SecuritySheet, encrypt, "ResetPasswordButton", QString(), ResetPasswordImage);

    connect(BlackList, &QListWidget::currentRowChanged, this, [this] { BlackListClick(); });
    connect(VisibleList, &QListWidget::currentRowChanged, this, [this] { VisibleListClick(); });
    RemoveBLButton->OnClick = [this] { RemoveBLButtonClick(); };
    vCardBLButton->OnClick = [this] { vCardBLButtonClick(); };
    ClearBLButton->OnClick = [this] { ClearBLButtonClick(); };
    RemoveVLButton->OnClick = [this] { RemoveVLButtonClick(); };
    ClearVLButton->OnClick = [this] { ClearVLButtonClick(); };
    // The clicked signal comes from the user's action and not from setChecked. The handlers can
    // therefore untick each other's boxes without calling one another in a loop.
    connect(AutoAuthBox, &QCheckBox::clicked, this, [this] { AutoAuthBoxClick(); });
    connect(MaskedAutoAuthBox, &QCheckBox::clicked, this, [this] { MaskedAutoAuthBoxClick(); });
    connect(MaskedAutoRejectBox, &QCheckBox::clicked, this, [this] { MaskedAutoRejectBoxClick(); });
    // Unlike clicked, textChanged also fires when the program sets the text, so the error button
    // follows a mask that is filled in by code. Both edits share one handler and are told apart by
    // the pointer passed.
    connect(AcceptMaskEdit, &QLineEdit::textChanged, this, [this] { AcceptMaskEditChange(AcceptMaskEdit); });
    connect(RejectMaskEdit, &QLineEdit::textChanged, this, [this] { AcceptMaskEditChange(RejectMaskEdit); });
    AcceptMaskErrorButton->OnClick = [this] { AcceptMaskErrorButtonClick(AcceptMaskErrorButton); };
    RejectMaskErrorButton->OnClick = [this] { AcceptMaskErrorButtonClick(RejectMaskErrorButton); };
    connect(EncryptBox, &QCheckBox::clicked, this, [this] { EncryptBoxClick(); });
    ResetPasswordButton->OnClick = [this] { ResetPasswordButtonClick(); };

    // Hidden users
    auto* hidden = new QHBoxLayout;
    HiddenBox = new QListWidget(HiddenTab);
    HiddenBox->setObjectName(QStringLiteral("HiddenBox"));
    hidden->addWidget(HiddenBox, 1);
    auto* hiddenButtons = new QVBoxLayout;
    hidden->addLayout(hiddenButtons);
    UnhideButton = AddButton(HiddenTab, hiddenButtons, "UnhideButton", QStringLiteral("Unhide"), -1);
    hiddenButtons->addStretch(1);
    PageLayout(HiddenTab)->addLayout(hidden);
    // The handler depends on the current row alone, so a move by keyboard updates the button just
    // as a mouse click does.
    connect(HiddenBox, &QListWidget::currentRowChanged, this, [this] { HiddenBoxClick(); });
    UnhideButton->OnClick = [this] { UnhideButtonClick(); };

    // PGP
    PGPVersionLabel = new QLabel(PGP);
    PGPVersionLabel->setObjectName(QStringLiteral("PGPVersionLabel"));
    PGPVersionLabel->setWordWrap(true);
    PageLayout(PGP)->addWidget(PGPVersionLabel);
    DefaultSignKeyButton = new QCheckBox(QStringLiteral("Use this key for sign without asking"), PGP);
    DefaultSignKeyButton->setObjectName(QStringLiteral("DefaultSignKeyButton"));
    PageLayout(PGP)->addWidget(DefaultSignKeyButton);
    DefaultSignKeyBox = new QComboBox(PGP);
    DefaultSignKeyBox->setObjectName(QStringLiteral("DefaultSignKeyBox"));
    PageLayout(PGP)->addWidget(DefaultSignKeyBox);
    AssociationBox = new QCheckBox(QStringLiteral("Show \"existing association\" confirmations"), PGP);
    AssociationBox->setObjectName(QStringLiteral("AssociationBox"));
    PageLayout(PGP)->addWidget(AssociationBox);
    EncryptOutBox = new QCheckBox(QStringLiteral("Encrypt outgoing messages with following  additional key"), PGP);
    EncryptOutBox->setObjectName(QStringLiteral("EncryptOutBox"));
    PageLayout(PGP)->addWidget(EncryptOutBox);
    DefaultEncryptBox = new QComboBox(PGP);
    DefaultEncryptBox->setObjectName(QStringLiteral("DefaultEncryptBox"));
    PageLayout(PGP)->addWidget(DefaultEncryptBox);
    connect(DefaultSignKeyButton, &QCheckBox::clicked, this, [this] { DefaultSignKeyButtonClick(); });
    connect(EncryptOutBox, &QCheckBox::clicked, this, [this] { EncryptOutBoxClick(); });
}

// ---------------------------------------------------------------- Security

void TPreferencesForm::ReadSecurityOptions()
{
    // The handlers read the check boxes and masks as they stand, so those must have been filled
    // before this method runs. If both automatic boxes were stored as ticked, this first call
    // unticks MaskedAutoAuthBox and plain AutoAuthBox wins.
    AutoAuthBoxClick();
    MaskedAutoAuthBoxClick();
    MaskedAutoRejectBoxClick();
    AcceptMaskEditChange(AcceptMaskEdit);
    AcceptMaskEditChange(RejectMaskEdit);
    EncryptBox->setChecked(AccountOptions()->ReadBool("security/msgenc", false));
    // Tries the key with an empty password. A key already held survives a failure, as
    // TryHistoryKey puts it back.
    m_historyKeyState = TryHistoryKey(QString());
    // Without a loaded key the box is usable only when signed in, because making and saving a new
    // key needs the session's password.
    EncryptBox->setEnabled(m_historyKeyState == KeyLoaded || SignedIn());
    // Resetting makes sense only if encryption is on and a key exists that did not open. Being
    // signed in is needed as well, since the key is saved again under the session's password.
    ResetPasswordButton->setEnabled(EncryptBox->isChecked() && m_historyKeyState == WrongPassword && SignedIn());
}

void TPreferencesForm::WriteSecurityOptions()
{
    // Stores just the switch. A key made by EncryptBoxClick has been saved by then and does not
    // wait for this call.
    AccountOptions()->WriteBool("security/msgenc", EncryptBox->isChecked());
}

void TPreferencesForm::BlackListClick()
{
    // A disabled list keeps its buttons off whatever row is current. Remove and vCard need a
    // chosen row, whereas Clear needs just one entry in the list.
    RemoveBLButton->setEnabled(BlackList->isEnabled() && BlackList->currentRow() >= 0);
    vCardBLButton->setEnabled(BlackList->isEnabled() && BlackList->currentRow() >= 0);
    ClearBLButton->setEnabled(BlackList->isEnabled() && BlackList->count() > 0);
}

void TPreferencesForm::RemoveBLButtonClick()
{
    // Deleting the item also takes it out of the list, and with no current item the delete of a
    // null pointer does nothing.
    delete BlackList->currentItem();
    // Qt makes a neighbouring row current after a removal. Dropping that choice keeps a second
    // click on Remove from deleting an entry the user did not pick.
    BlackList->setCurrentRow(-1);
    // Called by hand because the row signal may come before the count has changed, or not at all
    // if the row was already -1. Now the Clear button sees the final count.
    BlackListClick();
}

void TPreferencesForm::ClearBLButtonClick()
{
    BlackList->clear();
    // Needed even if no row was current: the current row then does not change, yet the Clear
    // button must go off with the list empty.
    BlackListClick();
}

void TPreferencesForm::vCardBLButtonClick()
{
    if (QListWidgetItem* row = BlackList->currentItem())
        ShowVCard(row->text());
}

void TPreferencesForm::VisibleListClick()
{
    RemoveVLButton->setEnabled(VisibleList->isEnabled() && VisibleList->currentRow() >= 0);
    ClearVLButton->setEnabled(VisibleList->isEnabled() && VisibleList->count() > 0);
}

void TPreferencesForm::RemoveVLButtonClick()
{
    // Follows the same steps as RemoveBLButtonClick: remove the item, drop the choice Qt makes,
    // then update the buttons from the final count.
    delete VisibleList->currentItem();
    VisibleList->setCurrentRow(-1);
    VisibleListClick();
}

void TPreferencesForm::ClearVLButtonClick()
{
    VisibleList->clear();
    VisibleListClick();
}

void TPreferencesForm::AutoAuthBoxClick()
{
    // Accepting everyone and accepting by mask exclude each other, though both may be off. This
    // half unticks the mask box; MaskedAutoAuthBoxClick does the reverse, so the box clicked last
    // wins.
    if (AutoAuthBox->isChecked())
        MaskedAutoAuthBox->setChecked(false);
    // Runs in either case, as the mask edit and its error button depend on the box that may just
    // have been unticked.
    MaskedAutoAuthBoxClick();
}

void TPreferencesForm::MaskedAutoAuthBoxClick()
{
    AcceptMaskEdit->setEnabled(MaskedAutoAuthBox->isEnabled() && MaskedAutoAuthBox->isChecked());
    if (MaskedAutoAuthBox->isChecked())
        AutoAuthBox->setChecked(false);
    // Enabling or disabling the edit does not emit textChanged, so the error button has to be
    // brought up to date here.
    AcceptMaskEditChange(AcceptMaskEdit);
}

void TPreferencesForm::MaskedAutoRejectBoxClick()
{
    // Rejecting by mask is independent of the two accepting boxes, so no other box is touched.
    RejectMaskEdit->setEnabled(MaskedAutoRejectBox->isEnabled() && MaskedAutoRejectBox->isChecked());
    AcceptMaskEditChange(RejectMaskEdit);
}

void TPreferencesForm::AcceptMaskEditChange(QLineEdit* sender)
{
    // Any sender other than AcceptMaskEdit is taken for the reject edit, so a third mask edit
    // would need its own case here and in AcceptMaskErrorButtonClick.
    TTeSpeedButtonX* button = sender == AcceptMaskEdit ? AcceptMaskErrorButton : RejectMaskErrorButton;
    if (!button)
        return;
    // A mask that is switched off is not compiled and shows no error, even if its text is
    // malformed.
    if (!sender->isEnabled()) {
        button->setEnabled(false);
        return;
    }
    TZIRegExpr expression;
    // The button doubles as the error sign: enabled means that the mask does not compile, and
    // clicking it shows why.
    button->setEnabled(!expression.Compile(sender->text()));
}

void TPreferencesForm::AcceptMaskErrorButtonClick(TTeSpeedButtonX* sender)
{
    if (!sender->isEnabled())
        return;
    QLineEdit* edit = sender == AcceptMaskErrorButton ? AcceptMaskEdit : RejectMaskEdit;
    // The mask is compiled once more because AcceptMaskEditChange keeps no error code; the code
    // has to be read from the expression that failed.
    TZIRegExpr expression;
    if (!expression.Compile(edit->text()))
        ThemedMessageBox(TZIRegExpr::ErrorMsg(expression.ErrorCode()), TMsgDlgType::mtError, mbOK);
}

void TPreferencesForm::EncryptBoxClick()
{
    // A new key is made only when the box has just been ticked, no key file was found and a
    // session exists. For an unreadable file or a wrong password nothing is made, since a new key
    // could not open history written under the old one.
    if (!EncryptBox->isChecked() || m_historyKeyState != NoKeyFile || !SignedIn())
        return;
    // A new key, saved at once under the session's password.
    const QByteArray key = NewHistoryKey();
    if (key.isEmpty())
        return;
    // The key is set before the save because SaveHistoryKeyForSession is given no key of its own.
    SetHistoryKey(key);
    // The state changes only after a save that returns 0. It otherwise stays NoKeyFile, and
    // ticking the box again makes another attempt.
    if (SaveHistoryKeyForSession() == 0)
        m_historyKeyState = KeyLoaded;
}

void TPreferencesForm::ResetPasswordButtonClick()
{
    QString password;
    if (!QueryText(QStringLiteral("Change password"), QStringLiteral("Old password"), password, true, false))
        return;
    // The old password opens the key and puts it in use; the save below then writes it under the
    // session's present password. The key itself stays the same, so history already stored remains
    // readable.
    switch (TryHistoryKey(password)) {
    case KeyLoaded:
        if (TZIRS* session = Account().Session())
            SaveHistoryKey(session->Password);
        // The other outcomes leave the button enabled, so that the user can try a different
        // password.
        ResetPasswordButton->setEnabled(false);
        break;
    case NoKeyFile:
        ThemedMessageBox(QStringLiteral("Keyring not found"), TMsgDlgType::mtError, mbOK);
        break;
    case KeyUnreadable:
        ThemedMessageBox(QStringLiteral("Error reading keyring file"), TMsgDlgType::mtError, mbOK);
        break;
    default:
        ThemedMessageBox(QStringLiteral("Wrong password"), TMsgDlgType::mtError, mbOK);
        break;
    }
}

// ---------------------------------------------------------------- Hidden users

void TPreferencesForm::ReadHiddenUsers()
{
    HiddenBox->clear();
    // Offline or without a roster the list stays empty, and the call at the end then disables the
    // button.
    if (Account().Online() && Account().Roster()) {
        const TZIRoster& roster = *Account().Roster();
        for (int i = 0; i < roster.HiddenCount(); ++i)
            HiddenBox->addItem(roster.GetHidden(i)->Jid);
    }
    HiddenBoxClick();
}

void TPreferencesForm::HiddenBoxClick()
{
    UnhideButton->setEnabled(HiddenBox->currentRow() >= 0);
}

void TPreferencesForm::UnhideButtonClick()
{
    // The row number serves as the index into the roster's hidden users. ReadHiddenUsers fills the
    // box in that order without sorting, and the two must stay in step for the right user to be
    // unhidden.
    const int row = HiddenBox->currentRow();
    TAccount& account = Account();
    if (row < 0 || !account.Roster())
        return;
    if (TZIRosterItem* item = account.Roster()->GetHidden(row)) {
        item->SetProperty(QStringLiteral("hidden"), QString());
        // The item gets the account's session if it has none, and this must come before
        // SendUpdate, which sends the change right away.
        if (!item->Session)
            item->Session = account.ProtocolSession();
        item->SendUpdate();
    }
    delete HiddenBox->takeItem(row);
    HiddenBox->setCurrentRow(-1);
    HiddenBoxClick();
}

// ---------------------------------------------------------------- PGP

void TPreferencesForm::ReadPgpPage()
{
    // The functions in Pgp may be unset, so each is tested before use. A missing LoadState counts
    // as state 4, the client library not found.
    const int state = Pgp.LoadState ? Pgp.LoadState() : 4;
    const QString version = Pgp.Version ? Pgp.Version() : QString();
    m_pgpLoaded = state == 0;
    if (!m_pgpLoaded) {
        for (QWidget* w : std::initializer_list<QWidget*>{DefaultSignKeyButton, DefaultSignKeyBox, AssociationBox,
                                                          EncryptOutBox, DefaultEncryptBox})
            w->setEnabled(false);
        PGPVersionLabel->setText(PgpStateText(state, version));
        return;
    }
    PGPVersionLabel->setText(QStringLiteral("PGP ") + version);
    // The option and the box have opposite senses: asksign true, the default, means asking for a
    // key and leaves the box unticked.
    DefaultSignKeyButton->setChecked(!AccountOptions()->ReadBool("pgp/asksign", true));
    AssociationBox->setChecked(AccountOptions()->ReadBool("pgp/association", false));
    // Fills the key list and selects the stored key. It must follow setChecked, because
    // RefreshKeyBox looks at the box's state.
    DefaultSignKeyButtonClick();
    EncryptOutBox->setChecked(AccountOptions()->ReadBool("pgp/encout", false));
    EncryptOutBoxClick();
}

void TPreferencesForm::FillKeyBox(bool signing, QComboBox* box)
{
    QList<TPgpKeyEntry> keys;
    // Returns before the clear, so a listing that fails leaves the entries from an earlier fill in
    // place.
    if (!Pgp.ListKeys || !Pgp.ListKeys(signing, keys))
        return;
    box->clear();
    // The key ID goes in as item data, and RefreshKeyBox and WritePgpPage use that instead of the
    // visible text to identify a key.
    for (const TPgpKeyEntry& key : keys)
        box->addItem(KeyEntryText(key), key.KeyId);
}

void TPreferencesForm::RefreshKeyBox(QCheckBox* button, QComboBox* box, bool signing, const QByteArray& key)
{
    // The selection comes from the stored option, not from what the box showed. Switching the
    // check box off and on again therefore drops a choice that was not yet written.
    const QString stored = AccountOptions()->ReadValue(key, 0, QString());
    box->setCurrentIndex(-1);
    box->setEnabled(button->isEnabled() && button->isChecked());
    if (!box->isEnabled())
        return;
    FillKeyBox(signing, box);
    // A combo box that was empty selects its first entry when filled. Without this reset, a stored
    // key missing from the list would leave an unrelated key selected.
    box->setCurrentIndex(-1);
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toString() == stored) {
            box->setCurrentIndex(i);
            break;
        }
    }
}

void TPreferencesForm::DefaultSignKeyButtonClick()
{
    RefreshKeyBox(DefaultSignKeyButton, DefaultSignKeyBox, true, "pgp/signkey");
}

void TPreferencesForm::EncryptOutBoxClick()
{
    RefreshKeyBox(EncryptOutBox, DefaultEncryptBox, false, "pgp/defkey");
}

void TPreferencesForm::WritePgpPage()
{
    // When PGP did not load, the widgets hold no stored values, and writing them would overwrite
    // the user's settings with blanks.
    if (!m_pgpLoaded)
        return;
    // No selection is written as an empty string. RefreshKeyBox deselects when its check box is
    // off, so saving in that state also empties the stored key.
    const auto keyOf = [](QComboBox* box) {
        return box->currentIndex() >= 0 ? box->currentData().toString() : QString();
    };
    AccountOptions()->WriteBool("pgp/asksign", !DefaultSignKeyButton->isChecked());
    AccountOptions()->WriteValue("pgp/signkey", 0, keyOf(DefaultSignKeyBox));
    AccountOptions()->WriteBool("pgp/association", AssociationBox->isChecked());
    AccountOptions()->WriteBool("pgp/encout", EncryptOutBox->isChecked());
    AccountOptions()->WriteValue("pgp/defkey", 0, keyOf(DefaultEncryptBox));
}

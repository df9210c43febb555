/*
 * Composes a text message and passes it to the SMS gate. For a window opened on a contact,
 * FormShow fills in the stored number and Unicode flag, and SendButtonClick writes them back to
 * the roster if they were changed. Edits to the number, the text and the box all lead to
 * UpdateSendButton, and Ctrl+Enter obeys the state it gives the button. Jid must be set before the
 * window is first shown, because FormShow reads it only then.
 */
#include "services/smssend.h"

#include "account/account.h"
#include "core/language.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 48;
constexpr int CancelIcon = 61;

// Only the exact value "yes" counts as set; SendButtonClick stores an empty string for off.
bool UnicodeFlag(const TZIRosterItem& item) { return item.GetProperty(QStringLiteral("sms_unicode")) == u"yes"; }

}  // namespace

TSmsSendForm::TSmsSendForm(TZIRoster* roster, QWidget* parent) : TXForm(parent), m_roster(roster)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    resize(320, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    NumberLabel = new QLabel(QStringLiteral("Phone number"), this);
    NumberLabel->setObjectName(QStringLiteral("NumberLabel"));
    layout->addWidget(NumberLabel);
    NumberEdit = new TTeTNTEdit(this);
    NumberEdit->setObjectName(QStringLiteral("NumberEdit"));
    connect(NumberEdit, &QLineEdit::textChanged, this, [this] { NumberEditChange(); });
    layout->addWidget(NumberEdit);
    UnicodeBox = new QCheckBox(QStringLiteral("Phone supports unicode"), this);
    UnicodeBox->setObjectName(QStringLiteral("UnicodeBox"));
    // clicked fires for the user's clicks but not for setChecked, so FormShow has to refresh the
    // button itself after filling in the box.
    connect(UnicodeBox, &QCheckBox::clicked, this, [this] { MessageEditorChange(); });
    layout->addWidget(UnicodeBox);
    MessageEditor = new RichEdit(nullptr, this);
    MessageEditor->setObjectName(QStringLiteral("MessageEditor"));
    MessageEditor->installEventFilter(this);
    connect(MessageEditor, &QTextEdit::textChanged, this, [this] { MessageEditorChange(); });
    layout->addWidget(MessageEditor, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    SendButton = MakeButton(this, "SendButton", QStringLiteral("Send"), FormIcon);
    SendButton->SetDefault(true);
    SendButton->OnClick = [this] { SendButtonClick(); };
    row->addWidget(SendButton);
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"), CancelIcon);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    row->addWidget(CancelButton);
    layout->addLayout(row);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setFixedWidth(150);
    StatusBar->addWidget(StatusPanel);
    layout->addWidget(StatusBar);
    SetCaption(QStringLiteral("Send SMS"));
    DoCreate();
    SetIconIndex(FormIcon);
    FirstShow = true;
    MessageEditor->Clear();
    MessageEditorChange();
}

TZIRoster* TSmsSendForm::Roster() const
{
    // Looked up on each call, so a roster the account gets later is still found. The result can be
    // null, which callers check.
    if (m_roster)
        return m_roster;
    return Account().Roster();
}

void TSmsSendForm::FormShow()
{
    // Later shows keep what the user has typed instead of loading the contact's data again.
    if (!FirstShow)
        return;
    FirstShow = false;
    TZIRoster* roster = Roster();
    if (const TZIRosterItem* item = roster && !Jid.isEmpty() ? roster->Find(Jid) : nullptr) {
        NumberEdit->setText(item->GetSms());
        UnicodeBox->setChecked(UnicodeFlag(*item));
    }
    MessageEditorChange();
    // The cursor goes to whatever is still to be filled in: the number if none is known, otherwise
    // the message.
    if (NumberEdit->text().isEmpty())
        NumberEdit->setFocus();
    else
        MessageEditor->setFocus();
}

void TSmsSendForm::UpdateSendButton()
{
    // Counts UTF-16 units, so an emoji outside the basic plane takes two of the limit, as it does
    // in the status text.
    const int n = MessageEditor->PlainText().size();
    const int limit = UnicodeBox->isChecked() ? SmsUnicodeLimit : SmsTextLimit;
    SendButton->setEnabled(n >= 1 && n <= limit && !NumberEdit->text().isEmpty());
}

void TSmsSendForm::MessageEditorChange()
{
    UpdateSendButton();
    StatusPanel->setText(QString::number(MessageEditor->PlainText().size()) + u' ' + Msg("smssend_chars"));
}

void TSmsSendForm::NumberEditChange() { UpdateSendButton(); }

bool TSmsSendForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MessageEditor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the numeric pad carries the keypad modifier; masking it lets Ctrl with either
        // Enter key send. Ctrl+Shift+Enter still does not match.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::ControlModifier && SendButton->isEnabled()) {
            SendButtonClick();
            // The key is consumed, so the editor does not get it as well.
            return true;
        }
    }
    return TXForm::eventFilter(watched, event);
}

void TSmsSendForm::SendButtonClick()
{
    const QString text = MessageEditor->PlainText();
    if (text.size() > SmsTextLimit)
        return;
    const QString number = NumberEdit->text();
    const bool unicode = UnicodeBox->isChecked();
    TZIRoster* roster = Roster();
    if (TZIRosterItem* item = roster && !Jid.isEmpty() ? roster->Find(Jid) : nullptr) {
        // The roster is updated only when the number or the flag differs, so sending with
        // unchanged details causes no update.
        if (item->GetSms() != number || UnicodeFlag(*item) != unicode) {
            item->SetSms(number);
            item->SetProperty(QStringLiteral("sms_unicode"), unicode ? QStringLiteral("yes") : QString());
            item->SendUpdate();
        }
    }
    // If set, this function takes the place of the account's gate and gets the same arguments.
    if (SendThroughGate)
        SendThroughGate(number, text, unicode, true);
    else
        Account().SendSmsThroughGate(number, text, unicode, true);
    close();
}

TSmsSendForm* ShowSmsSend(const QString& jid, TZIRoster* roster)
{
    auto* form = new TSmsSendForm(roster);
    // Set before show(), since the first show reads it to find the contact.
    form->Jid = jid;
    form->show();
    return form;
}

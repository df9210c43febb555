/*
 * Asks the user to answer a contact's request to see their presence, and carries out the answer.
 * OpenAuthReqForm brings forward an open dialog for the same bare JID, grants the request silently
 * for a roster contact with automatic authorisation, or fills a new dialog from the account's
 * waiting list. The four boxes decide what OkBtnClick does: it sends a presence through Out() or
 * starts the add-contact wizard. Both kinds of rejection also go through ForgetRejectedContact,
 * while Cancel just closes the window.
 */
#include "services/authreq.h"

#include "account/account.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/windowcap.h"
#include "services/addcontact.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

// Empty until another unit assigns it; calling an empty std::function throws, so
// MessageButtonClick tests it first.
std::function<void(const QString& jid)> AuthReqOpenComposer;

namespace {

constexpr int FormIcon = 87;
constexpr int MessagePicture = 31;
constexpr int VCardPicture = 68;
// PresenceTypeNames
constexpr int TypeSubscribed = 1;
constexpr int TypeUnsubscribed = 3;

}  // namespace

TAuthReqForm::TAuthReqForm(QWidget* parent) : TJidForm(parent)
{
    // Qt deletes the dialog once it is closed, so a pointer to it must not be kept past close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Subscription request"));

    StatusLabel = MakeLabel(this, "StatusLabel", QString(), QRect());
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setMinimumSize(314, 56);

    // Ties the address of each member pointer to its object name and caption, so one loop can
    // build a box and store it. The order here is the order on screen.
    const struct
    {
        QCheckBox** box;
        const char* name;
        const char* caption;
    } boxes[] = {{&AAButton, "AAButton", "Accept and add to roster"},
                 {&AcceptButton, "AcceptButton", "Accept"},
                 {&RejectButton, "RejectButton", "Reject"},
                 {&RBButton, "RBButton", "Reject and add to blacklist"}};
    auto* choices = new QVBoxLayout;
    choices->setContentsMargins(8, 0, 0, 0);
    choices->setSpacing(4);
    for (const auto& b : boxes) {
        auto* box = new QCheckBox(QLatin1String(b.caption), this);
        box->setObjectName(QLatin1String(b.name));
        box->setMinimumHeight(22);
        // Uses clicked, not toggled: setChecked() does not emit clicked, so unticking the other
        // boxes does not call the handler again.
        connect(box, &QCheckBox::clicked, this, [this, box] { AAButtonClick(box); });
        choices->addWidget(box);
        *b.box = box;
    }

    MessageButton = MakeButton(this, "MessageButton", QString(), MessagePicture);
    MessageButton->setFixedSize(28, 28);
    MessageButton->OnClick = [this] { MessageButtonClick(); };
    vCardButton = MakeButton(this, "vCardButton", QString(), VCardPicture);
    vCardButton->setFixedSize(28, 28);
    vCardButton->OnClick = [this] { vCardButtonClick(); };
    OkBtn = MakeButton(this, "OkBtn", QStringLiteral("OK"), 93);
    OkBtn->SetDefault(true);
    OkBtn->setMinimumSize(85, 28);
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("Cancel"), Pic::Error);
    CloseButton->SetCancel(true);
    CloseButton->setMinimumSize(85, 28);
    CloseButton->OnClick = [this] { CloseButtonClick(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(StatusLabel, 1);
    column->addLayout(choices);
    column->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(MessageButton);
    row->addWidget(vCardButton);
    row->addStretch(1);
    row->addSpacing(6);
    row->addWidget(OkBtn);
    row->addWidget(CloseButton);
    column->addLayout(row);
    // Comes after the components and the layout, because FormCreate works on OkBtn and the four
    // boxes.
    DoCreate();
    resize(sizeHint());
    CenterOnScreen(this);
}

void TAuthReqForm::FormCreate()
{
    SetIconIndex(FormIcon);
    OkBtn->setEnabled(false);
    for (QCheckBox* box : {AAButton, AcceptButton, RejectButton, RBButton})
        box->setChecked(false);
    m_inClick = false;
}

// Looked up at each call, so a dialog without a Target follows the account's current session. The
// result can be null and has to be tested.
IZISession* TAuthReqForm::Out() const
{
    if (Target)
        return Target;
    return Account().ProtocolSession();
}

// Qt has already switched the clicked box when this runs. With Accept ticked, a click on Reject
// clears Accept, finds Reject ticked and enables OK; a second click on Reject leaves all four
// empty and disables OK again.
void TAuthReqForm::AAButtonClick(QCheckBox* sender)
{
    if (m_inClick)
        return;
    m_inClick = true;
    bool any = false;
    for (QCheckBox* box : {AAButton, AcceptButton, RejectButton, RBButton}) {
        if (box != sender)
            box->setChecked(false);
        any = any || box->isChecked();
    }
    OkBtn->setEnabled(any);
    m_inClick = false;
}

void TAuthReqForm::OkBtnClick()
{
    const QString jid = Jid();
    const QString bare = BareJid(jid);
    TAccount& account = Account();
    // Negative when the request no longer waits. The answer is still sent then, but the waiting
    // list, the roster and the unread messages are left alone.
    const int index = account.WaitingIndex(jid);
    IZISession* out = Out();
    // Answers the JID as the dialog holds it, not the bare one; without a session nothing is sent.
    const auto answer = [out, &jid](int type) {
        if (out)
            SendPresence(*out, jid, type, 0, QString(), 0, QString(), QString());
    };
    const auto forget = [&] {
        if (index < 0)
            return;
        // The question of the roster item may outlive the account.
        Account().BeginUpdate();
        ForgetRejectedContact(jid, out);
        Account().RemoveWaitingRequest(jid);
        Account().EndUpdate();
    };
    if (AAButton->isChecked()) {
        // This branch sends no presence and does not touch the waiting list. The wizard gets
        // Target itself, null included, and not the session that Out() resolved.
        TAddContactForm* wizard = NewAddContactForm();
        wizard->Target = Target;
        wizard->StartAddContact(bare, QString(), QString(), true);
    } else if (AcceptButton->isChecked()) {
        answer(TypeSubscribed);
        if (index >= 0)
            account.RemoveWaitingRequest(jid);
    } else if (RejectButton->isChecked()) {
        answer(TypeUnsubscribed);
        forget();
    } else if (RBButton->isChecked()) {
        answer(TypeUnsubscribed);
        // Blocked before forget(), whose roster question waits for the user, so the block does not
        // depend on that reply.
        if (TZIRS* session = account.Session())
            session->BlockList.append(bare);
        forget();
    }
    close();
}

void TAuthReqForm::CloseButtonClick() { close(); }

void TAuthReqForm::vCardButtonClick()
{
    if (JidQueryShowVCard)
        JidQueryShowVCard(Jid());
}

void TAuthReqForm::MessageButtonClick()
{
    if (AuthReqOpenComposer)
        AuthReqOpenComposer(Jid());
}

void TAuthReqForm::ContactChanged(const QString&)
{
    SetCaption(WideFormat(Msg("authreq_Subscribe_request_from___s"), {BareJid(Jid())}));
}

// Compares bare JIDs, so a request from a@x/work finds the dialog opened for a@x/home.
TAuthReqForm* TAuthReqForm::Find(const QString& jid)
{
    for (TXForm* form : TXForm::Forms()) {
        // A closed dialog waits for its deletion: it no longer counts.
        auto* dialog = qobject_cast<TAuthReqForm*>(form);
        if (dialog && dialog->isVisible() && SameBareJid(dialog->Jid(), jid))
            return dialog;
    }
    return nullptr;
}

void ForgetRejectedContact(const QString& jid, IZISession* session)
{
    TAccount& account = Account();
    // 1. The roster item, when the user agrees.
    const TZIRosterItem* item = account.Roster() ? account.Roster()->Find(jid) : nullptr;
    if (item && !account.IsRoomOccupant(jid)) {
        const QString question =
            WideFormat(Msg("main_Are_you_sure_want_to_delete___s__from_your_roster_"), {BareJid(item->Jid)});
        if (ThemedMessageBox(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes && session) {
            // The removal is sent from a copy, so the roster's own item keeps its subscription
            // value here.
            TZIRosterItem removal;
            removal.Assign(*item);
            removal.Session = session;
            removal.Subscription = SubscriptionRemove;
            removal.SendUpdate();
        }
    }
    // 2. Its unread messages in every case.
    Account().DropUnread(jid);
}

// Only decides and notifies; it opens nothing. Forms that are not request dialogs report an empty
// JID to the cap.
bool MayOpenAuthReqFor(const QString& jid)
{
    static const TWindowCap cap{1, MaxAuthReqsPerDomain, MaxAuthReqs};
    const bool allowed = WindowCapAllows(cap, jid, [](TXForm* form) {
        const auto* dialog = qobject_cast<const TAuthReqForm*>(form);
        return dialog ? dialog->Jid() : QString();
    });
    if (!allowed)
        NoteWindowsHeldBack(QStringLiteral("authreq"), Msg("authreq_Many_requests_wait"));
    return allowed;
}

TAuthReqForm* OpenAuthReqForm(const QString& jid, IZISession* target)
{
    // Searched before the session test, so an open dialog can be brought forward even while there
    // is no session.
    if (TAuthReqForm* open = TAuthReqForm::Find(jid)) {
        open->show();
        open->PostActivateForm();
        return open;
    }
    // Requests wait in the account: none without one.
    TAccount& account = Account();
    if (!account.Session())
        return nullptr;
    const QString bare = BareJid(jid);
    auto* dialog = new TAuthReqForm();
    dialog->Target = target;
    dialog->SetJid(jid);
    dialog->SetCaption(WideFormat(Msg("main_Subscribe_request_from__s"), {bare}));
    const QString line = account.WaitingRequest(jid);
    // Shows what follows the first equals sign: for "a@x=Hi=you" indexOf gives 3 and mid(4) gives
    // "Hi=you". Without a sign, -1 + 1 is 0 and the whole line is shown.
    dialog->StatusLabel->setText(line.mid(line.indexOf(u'=') + 1));
    const TZIRosterItem* item = account.Roster() ? account.Roster()->Find(jid) : nullptr;
    if (item) {
        // The contact is already in the roster, so adding it is not offered; the other three
        // answers stay.
        dialog->AAButton->setEnabled(false);
        if (item->IsAutoAuth()) {
            if (IZISession* out = target ? target : account.ProtocolSession())
                SendPresence(*out, jid, TypeSubscribed, 0, QString(), 0, QString(), QString());
            account.RemoveWaitingRequest(jid);
            // The dialog was never shown, so no close will delete it. Callers must take the null
            // result as "nothing to show", not as an error.
            delete dialog;
            return nullptr;
        }
    }
    dialog->show();
    return dialog;
}

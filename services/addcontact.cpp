/*
 * Runs the add-contact wizard as four named pages in a stacked widget. The direct way fills the
 * "Jid" page and sends the contact on Next. The gateway way waits on "Step1", builds editors on
 * "Step2" from the gateway's answer, sends them back, waits on "Step1" again and ends on "Jid" or
 * "Err". RequestId and CallbackId describe the one answer being waited for, so a new request
 * replaces the old one. Switching pages changes button states too, so code that wants other states
 * sets them after SetPage.
 */
#include "services/addcontact.h"

#include "account/account.h"
#include "core/gatewayprompt.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/newcontact.h"
#include "core/xmltag.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "services/fieldeditors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 87;
constexpr int VCardPicture = 68;
// Dynamic property that keeps a gateway field's name as the original bytes, from AddField until
// NextButtonClick sends the field back.
const char* const FieldNameProperty = "FieldName";

TZIRoster* MainRoster()
{
    return Account().Roster();
}

}  // namespace

TAddContactForm::TAddContactForm(QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Add contact"));

    RxGIFAnimator1 = Named(new QLabel(this), "RxGIFAnimator1");
    RxGIFAnimator1->setPixmap(QPixmap::fromImage(ProgramLogo(150, 246)));
    RxGIFAnimator1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    RxGIFAnimator1->setFixedWidth(150);
    RxGIFAnimator1->setMinimumHeight(246);

    Notebook = Named(new QStackedWidget(this), "Notebook");
    Notebook->setMinimumSize(296, 246);

    QWidget* step1 = MakePage(Notebook, "Step1");
    WaitLabel = MakeLabel(step1, "WaitLabel",
                          QStringLiteral("Please wait while fetching instructions from server...."), QRect());
    WaitLabel->setWordWrap(true);
    auto* step1Column = new QVBoxLayout(step1);
    step1Column->setContentsMargins(0, 8, 0, 0);
    step1Column->addWidget(WaitLabel);
    step1Column->addStretch(1);

    QWidget* step2 = MakePage(Notebook, "Step2");
    PromptLabel = MakeLabel(step2, "PromptLabel", QString(), QRect());
    PromptLabel->setWordWrap(true);
    PromptLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PromptLabel->setMinimumHeight(70);
    ScrollBox = Named(new QScrollArea(step2), "ScrollBox");
    ScrollBox->setWidgetResizable(true);
    auto* step2Column = new QVBoxLayout(step2);
    step2Column->setContentsMargins(0, 0, 0, 0);
    step2Column->addWidget(PromptLabel);
    step2Column->addWidget(ScrollBox, 1);

    QWidget* jid = MakePage(Notebook, "Jid");
    QLabel* jidLabel = MakeLabel(jid, "JidLabel", QStringLiteral("Jid"), QRect());
    JidEdit = Named(new TTeTNTEdit(jid), "JidEdit");
    vCardButton = MakeButton(jid, "vCardButton", QString(), VCardPicture);
    vCardButton->setFixedSize(26, 26);
    vCardButton->setToolTip(QStringLiteral("vCard"));
    vCardButton->OnClick = [this] { vCardButtonClick(); };
    AllowTransportBox = Named(new QCheckBox(QStringLiteral("Allow empty node"), jid), "AllowTransportBox");
    QLabel* nickLabel = MakeLabel(jid, "NickLabel", QStringLiteral("Nick"), QRect());
    NickEdit = Named(new TTeTNTEdit(jid), "NickEdit");
    QLabel* groupLabel = MakeLabel(jid, "GroupLabel", QStringLiteral("Group"), QRect());
    GroupBox = Named(new QComboBox(jid), "GroupBox");
    GroupBox->setEditable(true);
    // Pressing Enter in the box must not add the typed group to the list; the text is simply read
    // when needed.
    GroupBox->setInsertPolicy(QComboBox::NoInsert);
    SubscribeBox = Named(new QCheckBox(QStringLiteral("Subscribe for presence info"), jid), "SubscribeBox");
    QLabel* requestLabel = MakeLabel(jid, "RequestLabel", QStringLiteral("Request"), QRect());
    RequestEdit = Named(new TTeTNTEdit(jid), "RequestEdit");
    AutoAuthBox = Named(new QCheckBox(QStringLiteral("Automatically authorize"), jid), "AutoAuthBox");
    auto* jidGrid = new QGridLayout(jid);
    jidGrid->setContentsMargins(0, 2, 4, 0);
    jidGrid->setHorizontalSpacing(4);
    jidGrid->setVerticalSpacing(6);
    jidGrid->setColumnMinimumWidth(0, 60);
    jidGrid->setColumnStretch(1, 1);
    auto* jidRow = new QHBoxLayout;
    jidRow->setSpacing(6);
    jidRow->addWidget(JidEdit, 1);
    jidRow->addWidget(vCardButton);
    jidGrid->addWidget(jidLabel, 0, 0);
    jidGrid->addLayout(jidRow, 0, 1);
    jidGrid->addWidget(AllowTransportBox, 1, 1);
    jidGrid->addWidget(nickLabel, 2, 0);
    jidGrid->addWidget(NickEdit, 2, 1);
    jidGrid->addWidget(groupLabel, 3, 0);
    jidGrid->addWidget(GroupBox, 3, 1);
    jidGrid->addWidget(SubscribeBox, 4, 0, 1, 2);
    jidGrid->addWidget(requestLabel, 5, 0);
    jidGrid->addWidget(RequestEdit, 5, 1);
    jidGrid->addWidget(AutoAuthBox, 6, 0, 1, 2);
    jidGrid->setRowStretch(7, 1);

    QWidget* err = MakePage(Notebook, "Err");
    ErrorLabel = MakeLabel(err, "ErrorLabel", QString(), QRect());
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* errColumn = new QVBoxLayout(err);
    errColumn->setContentsMargins(0, 8, 0, 0);
    errColumn->addWidget(ErrorLabel, 1);

    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"), Pic::Error);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    BackButton = MakeButton(this, "BackButton", QStringLiteral("Back"), -1);
    BackButton->OnClick = [this] { BackButtonClick(); };
    NextButton = MakeButton(this, "NextButton", QStringLiteral("Next"), -1);
    NextButton->SetDefault(true);
    NextButton->OnClick = [this] { NextButtonClick(); };
    for (TTeSpeedButtonX* button : {CancelButton, BackButton, NextButton})
        button->setMinimumSize(85, 28);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(RxGIFAnimator1);
    top->addWidget(Notebook, 1);
    column->addLayout(top, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(BackButton);
    buttons->addWidget(NextButton);
    column->addLayout(buttons);

    // textChanged is also emitted by setText, so filling the page from code runs the check as
    // well. The check boxes below use clicked, which reports only user clicks; setChecked does not
    // emit it.
    for (TTeTNTEdit* edit : {JidEdit, NickEdit, RequestEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { JidEditChange(); });
    connect(GroupBox, &QComboBox::editTextChanged, this, [this] { JidEditChange(); });
    connect(AllowTransportBox, &QCheckBox::clicked, this, [this] { JidEditChange(); });
    connect(SubscribeBox, &QCheckBox::clicked, this, [this] { SubscribeBoxClick(); });
    // Connected only now because a QStackedWidget emits currentChanged as soon as its first page
    // is added, and the handler uses buttons that did not exist then.
    connect(Notebook, &QStackedWidget::currentChanged, this, [this] { NotebookPageChanged(); });
    DoCreate();
    // The size hint counts only once all layouts are filled; 470 by 300 is the lower bound.
    resize(sizeHint().expandedTo(QSize(470, 300)));
    CenterOnScreen(this);
}

// Closing the window while a gateway answer is still due would leave the callback registered with
// the session, so it is taken back here.
TAddContactForm::~TAddContactForm() { DropCallback(); }

void TAddContactForm::FormCreate()
{
    SetIconIndex(FormIcon);
    CameThroughGateway = false;
    Granting = false;
    // -1 stands for no callback pending; DropCallback relies on it.
    CallbackId = -1;
    SubscribeBox->setChecked(true);
    // setChecked does not emit clicked, so the request field is brought into line by hand.
    SubscribeBoxClick();
    AutoAuthBox->setChecked(true);
}

// An explicit Target wins over the account's session. The result can be null, and the callers here
// test for that before they use it.
IZISession* TAddContactForm::Out() const
{
    if (Target)
        return Target;
    return Account().ProtocolSession();
}

QString TAddContactForm::PageName() const
{
    const QWidget* page = Notebook->currentWidget();
    return page ? page->objectName() : QString();
}

// Finds the page by object name; an unknown name leaves the current page as it is. setCurrentIndex
// emits nothing when the index stays the same, so in that case the page handler is called
// directly. The first switch to "Step1" is such a case, as it is the page added first.
void TAddContactForm::SetPage(const QString& name)
{
    for (int i = 0; i < Notebook->count(); ++i) {
        if (Notebook->widget(i)->objectName() == name) {
            if (Notebook->currentIndex() == i)
                NotebookPageChanged();
            else
                Notebook->setCurrentIndex(i);
            return;
        }
    }
}

// Walks the direct children of the field container, which Qt keeps in order of creation, so the
// editors come in the order AddField made them. Labels and the layout fail the cast and are left
// out. Before the first ClearFields there is no container and the list is empty.
QList<TTeTNTEdit*> TAddContactForm::FieldEdits() const
{
    QList<TTeTNTEdit*> edits;
    if (!m_fields)
        return edits;
    for (QObject* child : m_fields->children()) {
        if (auto* edit = qobject_cast<TTeTNTEdit*>(child))
            edits << edit;
    }
    return edits;
}

// ---- the contact page ----------------------------------------------------------

void TAddContactForm::StartAddContact(const QString& jid, const QString& nick, const QString& group, bool granting)
{
    // 1.-2.
    JidEdit->setText(jid);
    // A JID handed in is fixed; it can be typed only when none was given.
    JidEdit->setEnabled(jid.isEmpty());
    QString name = nick;
    // Without an account there is no name to offer (not even the JID).
    if (name.isEmpty() && Account().Session() && !jid.isEmpty())
        name = Account().DisplayName(jid, false);
    NickEdit->setText(name);
    // 3.
    QStringList groups;
    // Collects each group name once, without internal ones. The comparison is case-sensitive, so
    // "Work" and "work" both stay and merely sort next to each other.
    if (const TZIRoster* roster = MainRoster()) {
        for (int i = 0; i < roster->Count(); ++i) {
            const QString g = roster->GetItem(i)->GetGroup();
            if (!g.isEmpty() && !IsInternalGroupName(g) && !groups.contains(g))
                groups << g;
        }
    }
    groups.sort(Qt::CaseInsensitive);
    GroupBox->clear();
    // Adding items to an empty combo box selects the first one and puts it into the edit field, so
    // the wanted group has to be set afterwards.
    GroupBox->addItems(groups);
    // A contact needs a group: without one given, the default group (where
    // the contact list puts contacts without a group); emptied, the box
    // says why Next waits.
    GroupBox->setEditText(group.isEmpty() ? SpecialGroupName(SpecialGroupDefault, true) : group);
    GroupBox->lineEdit()->setPlaceholderText(Msg("addcontact_Group_needed"));
    // 4.
    RequestEdit->setText(Msg("addcontact_Standard_subscription_request"));
    // 5.-6.
    BackButton->setEnabled(CameThroughGateway);
    // Back was set just before according to CameThroughGateway, since only the gateway way has a
    // "Step2" with fields to return to.
    CancelButton->setEnabled(true);
    SetPage(QStringLiteral("Jid"));
    // Needed even though the edits report changes: setting a text equal to the old one emits
    // nothing, and Next could stay off as "Step1" left it.
    JidEditChange();
    if (JidEdit->isEnabled())
        JidEdit->setFocus();
    else
        NickEdit->setFocus();
    // 7.
    Granting = granting;
    // When the contact is being granted its own request, automatic authorisation is switched off
    // and locked. With false the box keeps its present state.
    if (granting) {
        AutoAuthBox->setChecked(false);
        AutoAuthBox->setEnabled(false);
    }
    // 8.
    show();
}

// Collects the page into a TNewContact and lets CanAddContact decide about Next. The roster and
// the own JID take part in that decision; without a session the own JID is passed as an empty
// string.
void TAddContactForm::JidEditChange()
{
    TNewContact contact;
    contact.Jid = JidEdit->text();
    contact.Nick = NickEdit->text();
    contact.Group = GroupBox->currentText();
    contact.RequestText = RequestEdit->text();
    contact.AllowTransport = AllowTransportBox->isChecked();
    IZISession* out = Out();
    NextButton->setEnabled(CanAddContact(contact, MainRoster(), out ? out->OwnJid() : QString()));
    vCardButton->setEnabled(!contact.Jid.isEmpty());
    // The "Allow empty node" choice matters only for a JID without a user part, so it is closed as
    // soon as one is typed. Closing it does not clear its check mark.
    AllowTransportBox->setEnabled(JidUser(contact.Jid).isEmpty());
}

// The text stays in the field while it is disabled, so checking the box again brings it back
// unchanged.
void TAddContactForm::SubscribeBoxClick() { RequestEdit->setEnabled(SubscribeBox->isChecked()); }

// Nothing can be sent or gone back to while an answer is due, so "Step1" turns both buttons off.
// The other pages leave them to the code that switched.
void TAddContactForm::NotebookPageChanged()
{
    if (PageName() == u"Step1") {
        NextButton->setEnabled(false);
        BackButton->setEnabled(false);
    }
    SubscribeBoxClick();
}

// The check depends on the roster, so a newly loaded one can change whether Next is allowed.
void TAddContactForm::RosterLoaded() { JidEditChange(); }

void TAddContactForm::vCardButtonClick()
{
    // JidQueryShowVCard is a hook that may be unset; then the button does nothing.
    if (JidQueryShowVCard && !JidEdit->text().isEmpty())
        JidQueryShowVCard(JidEdit->text());
}

void TAddContactForm::CancelButtonClick() { close(); }

// Acts by page: "Jid" sends the contact and closes the wizard, "Step2" sends the filled fields to
// the gateway, and elsewhere nothing happens.
void TAddContactForm::NextButtonClick()
{
    const QString page = PageName();
    if (page == u"Jid") {
        TNewContact contact;
        contact.Jid = JidEdit->text();
        contact.Nick = NickEdit->text();
        contact.Group = GroupBox->currentText();
        contact.RequestText = RequestEdit->text();
        contact.AutoAuth = AutoAuthBox->isChecked();
        contact.Subscribe = SubscribeBox->isChecked();
        contact.Granting = Granting;
        if (IZISession* out = Out())
            SendNewContact(*out, contact, MainRoster());
        // A negative index means that nobody with this JID is waiting for an answer.
        if (Account().WaitingIndex(contact.Jid) >= 0)
            Account().RemoveWaitingRequest(contact.Jid);
        close();
        return;
    }
    if (page != u"Step2")
        return;
    IZISession* out = Out();
    if (!out)
        return;
    // The order counts: WatchRequest builds its pattern from RequestId, so the new id must be set
    // first, and the callback must be in place before the tag goes out, or a quick answer could
    // find nobody listening.
    RequestId = out->NewRequestId();
    CancelButton->setEnabled(true);
    NextButton->setEnabled(false);
    BackButton->setEnabled(false);
    WatchRequest(&TAddContactForm::GatewayIdReceived);
    std::vector<TGatewayField> fields;
    // Keeps the text of the "prompt" field for GatewayIdReceived, which needs it if the gateway
    // cannot translate. It is cleared first so that a value from an earlier try cannot remain.
    PromptValue.clear();
    for (TTeTNTEdit* edit : FieldEdits()) {
        const QByteArray name = edit->property(FieldNameProperty).toByteArray();
        fields.push_back({name, edit->text()});
        if (name == "prompt")
            PromptValue = edit->text();
    }
    out->SendTag(GatewayIdRequest(GatewayJid, RequestId, fields));
    SetPage(QStringLiteral("Step1"));
}

// Returns from "Jid" or "Err" to the gateway's fields. They were not cleared in the meantime, so
// the typed text is still there, and FieldEditChange turns Next on again if any of it is
// non-empty. Pressing Next then starts a fresh request with a new id.
void TAddContactForm::BackButtonClick()
{
    const QString page = PageName();
    if (page != u"Jid" && page != u"Err")
        return;
    SetPage(QStringLiteral("Step2"));
    BackButton->setEnabled(false);
    CancelButton->setEnabled(true);
    FieldEditChange();
}

// ---- through a gateway -------------------------------------------------------------

void TAddContactForm::StartAddThroughGateway(const QString& gatewayJid, const QString& caption)
{
    IZISession* out = Out();
    // 1.
    RequestId = out ? out->NewRequestId() : QString();
    GatewayJid = gatewayJid;
    // Without a caption the gateway is named by its JID without the resource.
    GatewayName = caption.isEmpty() ? BareJid(gatewayJid) : caption;
    // 2.
    SetPage(QStringLiteral("Step1"));
    CancelButton->setEnabled(true);
    NextButton->setEnabled(false);
    BackButton->setEnabled(false);
    // Removes fields of an earlier run and makes sure a container exists.
    ClearFields();
    // 3.-4.
    if (out) {
        WatchRequest(&TAddContactForm::GatewayPromptReceived);
        out->SendTag(GatewayPromptRequest(GatewayJid, RequestId));
    }
    // 5.
    CameThroughGateway = true;
    show();
}

// Replaces any callback still pending, then listens for the iq with the current id: RequestId "q7"
// gives the path /iq[@id="q7"]. The handler is passed as a member pointer, so both gateway steps
// share this code. The QPointer turns null when the form is destroyed, and a late answer is then
// reported as not handled.
void TAddContactForm::WatchRequest(bool (TAddContactForm::*handler)(TXMLTag&))
{
    DropCallback();
    IZISession* out = Out();
    if (!out)
        return;
    QPointer<TAddContactForm> self(this);
    CallbackId = out->AddCallback(
        QStringLiteral("/iq[@id=\"") + RequestId + QStringLiteral("\"]"), true,
        [self, handler](TXMLTag& tag, int) { return self ? (self.data()->*handler)(tag) : false; }, -1);
}

// Does nothing without a pending callback. The id is removed from whatever session Out() gives
// now, so Target must not change between WatchRequest and this call.
void TAddContactForm::DropCallback()
{
    if (CallbackId < 0)
        return;
    if (IZISession* out = Out())
        out->RemoveCallback(CallbackId);
    CallbackId = -1;
}

void TAddContactForm::ClearFields()
{
    // takeWidget passes ownership to the caller, so the delete is needed and takes the old editors
    // and labels with it. On the first call it returns null, which is harmless to delete. m_fields
    // points to the deleted widget until the next line replaces it.
    delete ScrollBox->takeWidget();
    m_fields = new QWidget();
    auto* form = new QFormLayout(m_fields);
    form->setContentsMargins(0, 5, 5, 5);
    form->setHorizontalSpacing(5);
    form->setVerticalSpacing(5);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The layout has to be on the widget before it is handed over, or the scroll area cannot size
    // it from its contents.
    ScrollBox->setWidget(m_fields);
}

void TAddContactForm::AddField(const QByteArray& name, const QString& text)
{
    // Being a child of m_fields is what lets FieldEdits find the editor and ClearFields remove it.
    auto* edit = new TTeTNTEdit(m_fields);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setProperty(FieldNameProperty, name);
    edit->setMinimumWidth(180);
    // Set before the signal is connected, so a preset text does not trigger the check; the caller
    // runs it once after the last field.
    edit->setText(text);
    auto* label = new QLabel(QString::fromUtf8(name), m_fields);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(90);
    static_cast<QFormLayout*>(m_fields->layout())->addRow(label, edit);
    // The "prompt" field has no visible label of its own; PromptLabel above the fields already
    // says what to enter.
    label->setVisible(name != "prompt");
    edit->show();
    connect(edit, &QLineEdit::textChanged, this, [this] { FieldEditChange(); });
}

// One filled field is enough for Next: "ann" and an empty field turn it on, two empty fields or
// none at all turn it off.
void TAddContactForm::FieldEditChange()
{
    bool any = false;
    for (const TTeTNTEdit* edit : FieldEdits())
        any = any || !edit->text().isEmpty();
    NextButton->setEnabled(any);
}

// Only fills the label with code and text. Switching to "Err" is left to the callers, because an
// error 501 does not always lead there.
void TAddContactForm::ShowGatewayError(const TXMLTag& tag)
{
    const TZIJabberError error = ParseJabberError(tag);
    ErrorLabel->setText(WideFormatLines(Msg("addcontact_Error_code___s_nError___s"), {error.Code, error.Text}));
}

// First answer of the gateway. A tag with another id is refused with false. Otherwise the page
// gets one editor per described field, or a single plain one when the gateway answers 501.
bool TAddContactForm::GatewayPromptReceived(TXMLTag& tag)
{
    if (tag.GetAttribute("id") != RequestId)
        return false;
    // The one-shot callback is used up, so the id is forgotten; otherwise DropCallback would later
    // try to remove it again.
    CallbackId = -1;
    if (tag.GetAttribute("type") != u"error") {
        SetPage(QStringLiteral("Step2"));
        ClearFields();
        const TGatewayPrompt prompt = ParseGatewayPrompt(tag);
        PromptLabel->setText(prompt.Description);
        for (const TGatewayField& field : prompt.Fields)
            AddField(field.Name, field.Text);
    } else {
        ShowGatewayError(tag);
        // With an error other than 501 no fields were ever built, so there is nothing to go back
        // to and Cancel is the button left on.
        if (ParseJabberError(tag).Code != u"501") {
            SetPage(QStringLiteral("Err"));
            CancelButton->setEnabled(true);
            NextButton->setEnabled(false);
            BackButton->setEnabled(false);
            return true;
        }
        // The gateway does not describe itself: one plain field.
        SetPage(QStringLiteral("Step2"));
        ClearFields();
        PromptLabel->setText(Msg("addcontact_Enter_Contact_ID"));
        AddField("prompt", QString());
    }
    if (const QList<TTeTNTEdit*> edits = FieldEdits(); !edits.isEmpty())
        edits.first()->setFocus();
    // Fields can arrive with text already in them, so Next is worked out here instead of waiting
    // for the first key press.
    FieldEditChange();
    return true;
}

// Second answer, holding the JID made from the typed identifier. It opens the contact page through
// StartAddContact, with nick and group left for that method to fill in.
bool TAddContactForm::GatewayIdReceived(TXMLTag& tag)
{
    if (tag.GetAttribute("id") != RequestId)
        return false;
    CallbackId = -1;
    if (tag.GetAttribute("type") != u"error") {
        const QStringList jids = GatewayAnswerJids(tag);
        for (const QString& jid : jids)
            StartAddContact(jid, QString(), QString(), false);
        // An answer without a JID leads to the error page. Here Back is on, unlike after the first
        // request, because the fields on "Step2" still exist and can be corrected.
        if (jids.isEmpty()) {
            ErrorLabel->setText(Msg("addcontact_Invalid_data_received"));
            SetPage(QStringLiteral("Err"));
            CancelButton->setEnabled(false);
            NextButton->setEnabled(false);
            BackButton->setEnabled(true);
        }
        return true;
    }
    // Code 501, not implemented, is no failure here: the JID is then built locally below from the
    // kept prompt text and the gateway's JID. Other codes show the error and let the user go back
    // to the fields.
    if (ParseJabberError(tag).Code != u"501") {
        ShowGatewayError(tag);
        SetPage(QStringLiteral("Err"));
        CancelButton->setEnabled(false);
        NextButton->setEnabled(false);
        BackButton->setEnabled(true);
        return true;
    }
    StartAddContact(LocalGatewayJid(PromptValue, GatewayJid), QString(), QString(), false);
    return true;
}

// ---- opening -------------------------------------------------------------------------

TAddContactForm* NewAddContactForm() { return new TAddContactForm(); }

// The returned pointer is good only until the window closes, as the wizard deletes itself then; a
// caller that keeps it longer needs a QPointer.
TAddContactForm* ShowAddContact(const QString& jid, const QString& nick, const QString& group, bool granting)
{
    TAddContactForm* wizard = NewAddContactForm();
    wizard->StartAddContact(jid, nick, group, granting);
    return wizard;
}

// Returns while the wizard is still on its wait page; the gateway's answer arrives later through
// the callback.
TAddContactForm* ShowAddThroughGateway(const QString& gatewayJid, const QString& caption)
{
    TAddContactForm* wizard = NewAddContactForm();
    wizard->StartAddThroughGateway(gatewayJid, caption);
    return wizard;
}

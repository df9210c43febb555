/*
 * Leads the user through registering with a service or removing a registration, as a notebook of
 * named pages. StartRegistration asks for the fields behind a wait window, and FieldsReceived
 * shows them on Step1, hands over to a form window or shows the error. Next and Unregister go
 * through Send, whose callback passes the reply to SubmitAnswered for the Ok or Err page.
 * RequestId ties a reply to the latest request, while Unregistering remembers which kind of
 * request is under way. The window is deleted when it closes, so the handlers given to the session
 * hold a guarded pointer to it.
 */
#include "services/registersevice.h"

#include "account/account.h"
#include "core/entityquery.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/legacyfields.h"
#include "core/xmltag.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/waitform.h"
#include "services/dataform.h"
#include "services/fieldeditors.h"
#include "services/icqimport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Serves both as the label's first text and as the fallback for its translation in SubmitAnswered,
// so the two stay the same.
QString RegisteredCaption() { return QStringLiteral("Registration successful!"); }

constexpr int RegisterIcon = 39;

}  // namespace

TRegisterServiceForm::TRegisterServiceForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(480, 320);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout();
    RxGIFAnimator1 = MakeLogoStrip(this);
    middle->addWidget(RxGIFAnimator1);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    middle->addWidget(Notebook, 1);
    column->addLayout(middle, 1);

    // The object names given to the pages are their identity: SetPage, Page and the button
    // handlers compare them, so a renamed page has to be renamed there too. Step0 is made first
    // because the next statement reaches it as widget 0.
    auto* step0 = new QVBoxLayout(MakePage(Notebook, "Step0"));
    WaitLabel = MakeWrapLabel(Notebook->widget(0), "WaitLabel",
                              QStringLiteral("Please wait while fetching instructions from server...."));
    step0->addWidget(WaitLabel);
    step0->addStretch(1);

    QWidget* page1 = MakePage(Notebook, "Step1");
    auto* step1 = new QVBoxLayout(page1);
    PromptLabel = MakeWrapLabel(page1, "PromptLabel", QString());
    step1->addWidget(PromptLabel);
    ScrollBox = new QScrollArea(page1);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setWidgetResizable(true);
    step1->addWidget(ScrollBox, 1);
    UnregisterButton = MakePush(page1, "UnregisterButton", QStringLiteral("Unregister"));
    step1->addWidget(UnregisterButton, 0, Qt::AlignLeft);

    QWidget* ok = MakePage(Notebook, "Ok");
    auto* okColumn = new QVBoxLayout(ok);
    SuccessLabel = MakeWrapLabel(ok, "SuccessLabel", RegisteredCaption());
    okColumn->addWidget(SuccessLabel);
    okColumn->addStretch(1);

    QWidget* err = MakePage(Notebook, "Err");
    auto* errColumn = new QVBoxLayout(err);
    FailLabel = MakeWrapLabel(err, "FailLabel", QStringLiteral("Registration failed!"));
    ErrorLabel = MakeWrapLabel(err, "ErrorLabel", QString());
    errColumn->addWidget(FailLabel);
    errColumn->addWidget(ErrorLabel);
    errColumn->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    BackButton = MakePush(this, "BackButton", QStringLiteral("Back"));
    NextButton = MakePush(this, "NextButton", QStringLiteral("Next"));
    NextButton->setDefault(true);
    CancelButton = MakePush(this, "CancelButton", QStringLiteral("Cancel"));
    SetCancelButton(CancelButton);
    for (QPushButton* b : {BackButton, NextButton, CancelButton})
        buttons->addWidget(b);
    column->addLayout(buttons);
    connect(BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(UnregisterButton, &QPushButton::clicked, this, [this] { UnregisterButtonClick(); });
    // The editors live inside the scroll box, which therefore has to exist by now.
    m_fields = std::make_unique<TFieldEditors>(ScrollBox);

    DoCreate();
    SetIconIndex(RegisterIcon);
    // A caller that gives no session gets the account's own. It can still be null, which is why
    // StartRegistration and Send test m_session.
    if (!session)
        session = Account().ProtocolSession();
    m_session = session;
}

// The submit callback is taken back only if one is registered (CallbackId of 0 or more) and the
// account still has a session.
TRegisterServiceForm::~TRegisterServiceForm()
{
    DropWait();
    if (m_session && CallbackId >= 0 && Account().Session())
        m_session->RemoveCallback(CallbackId);
}

void TRegisterServiceForm::DropWait()
{
    // The wait window's handlers point here: they go with this window.
    ReleaseWizardWait(m_wait, m_session);
}

QString TRegisterServiceForm::Page() const
{
    return Notebook->currentWidget() ? Notebook->currentWidget()->objectName() : QString();
}

// An unknown name leaves the current page in place. Only Step0 sets buttons here, turning off Next
// and Back while a reply is awaited; for the other pages the caller sets them after this call.
void TRegisterServiceForm::SetPage(const QString& name)
{
    for (int i = 0; i < Notebook->count(); ++i) {
        if (Notebook->widget(i)->objectName() == name)
            Notebook->setCurrentIndex(i);
    }
    if (name == u"Step0") {
        NextButton->setEnabled(false);
        BackButton->setEnabled(false);
    }
}

// Also serves as the restart for Back, so it drops an earlier wait and clears the key, the removal
// flag and the old editors. The window is not shown here: FieldsReceived shows it once there are
// fields or an error to display.
void TRegisterServiceForm::StartRegistration(const QString& jid, const QString& name)
{
    if (!m_session)
        return;
    DropWait();
    RequestId = m_session->NewRequestId();
    ServiceJid = jid;
    RegistrationKey.clear();
    Unregistering = false;
    // Without a name the JID stands in, cut before the resource: "icq.host/home" gives "icq.host".
    // The caption and the removal question use it.
    ServiceName = name.isEmpty() ? BareJid(jid) : name;
    SetPage(QStringLiteral("Step0"));
    CancelButton->setEnabled(true);
    m_fields->Clear();
    // Both handlers below test this guard, as the window may be deleted before they run.
    QPointer<TRegisterServiceForm> self(this);
    m_wait = WaitForAnswer(
        *m_session, QStringLiteral("/iq[@id=\"%1\"]").arg(RequestId), RequestId,
        [self](TXMLTag& answer, int) { return self ? self->FieldsReceived(answer) : false; },
        [self](TWaitForm*) {
            if (!self)
                return;
            // The wait window drops the late answer itself.
            self->m_wait = nullptr;
            self->CancelButtonClick();
        },
        -1, this);
    // Filled in before the request goes out, so it is in place when the answer comes.
    m_wait->AskedJid = ServiceJid;
    auto request = LegacyFieldsRequest(RegisterNamespace, ServiceJid);
    request->SetAttribute("id", RequestId);
    m_session->SendTag(std::move(request));
    SetCaption(WideFormatLines(Msg("registersevice_Registration___s"), {ServiceName}));
}

bool TRegisterServiceForm::FieldsReceived(TXMLTag& answer)
{
    // Forgotten first, so that DropWait in the destructor does not release a wait that has already
    // been answered.
    m_wait = nullptr;
    // The field request itself failed, so there is nothing to go back to: only Next stays enabled,
    // and on the Err page it closes the window.
    if (answer.GetAttribute("type") == u"error") {
        ShowError(answer);
        CancelButton->setEnabled(false);
        BackButton->setEnabled(false);
        NextButton->setEnabled(true);
        show();
        return true;
    }
    const TLegacyFields fields = ParseLegacyFields(answer, RegisterNamespace);
    if (fields.HasDataForm) {
        // The service asks with a form: the form window takes over.
        OpenAnsweredForm(answer, true, m_session);
        close();
        return true;
    }
    SetPage(QStringLiteral("Step1"));
    // Kept for the submit and the removal, which both send it back to the service.
    RegistrationKey = fields.Key;
    PromptLabel->setText(fields.Instructions);
    // Next is enabled below whatever the fields hold; from the first reported edit on,
    // FieldEditChange ties it to at least one filled field.
    m_fields->Build(fields.Fields, true, true, [this] { FieldEditChange(); });
    UnregisterButton->setVisible(fields.Registered);
    CancelButton->setEnabled(true);
    BackButton->setEnabled(false);
    NextButton->setEnabled(true);
    show();
    return true;
}

void TRegisterServiceForm::FieldEditChange() { NextButton->setEnabled(m_fields->AnyFilled()); }

void TRegisterServiceForm::ShowError(const TXMLTag& answer)
{
    SetPage(QStringLiteral("Err"));
    const TZIJabberError error = ParseJabberError(answer);
    ErrorLabel->setText(WideFormatLines(Msg("registersevice_Error_code___s_nError___s"), {error.Code, error.Text}));
}

// Common path of submit and removal. It gives the request a fresh id, replaces a callback still
// registered and adds the new one before sending, so that no reply can come in unobserved. Cancel
// stays enabled while Step0 is shown.
void TRegisterServiceForm::Send(std::unique_ptr<TXMLTag> request)
{
    if (!m_session)
        return;
    RequestId = m_session->NewRequestId();
    request->SetAttribute("id", RequestId);
    CancelButton->setEnabled(true);
    NextButton->setEnabled(false);
    BackButton->setEnabled(false);
    if (CallbackId >= 0)
        m_session->RemoveCallback(CallbackId);
    // The callback keeps its own copy of the JID, so a later change of ServiceJid does not alter
    // whose reply it accepts.
    const QString asked = ServiceJid;
    QPointer<TRegisterServiceForm> self(this);
    CallbackId = m_session->AddCallback(
        QStringLiteral("/iq[@id=\"%1\"]").arg(RequestId), true,
        [self, asked](TXMLTag& answer, int) {
            // A reply that fails the sender test is declined and changes nothing in the window.
            if (!self || !AnsweredBy(answer, asked, self->m_session->OwnJid()))
                return false;
            return self->SubmitAnswered(answer);
        },
        -1);
    m_session->SendTag(std::move(request));
    SetPage(QStringLiteral("Step0"));
}

void TRegisterServiceForm::NextButtonClick()
{
    const QString page = Page();
    if (page == u"Step1") {
        Unregistering = false;
        IcqNumber.clear();
        const std::vector<TLegacyField> values = m_fields->Values();
        // For a JID beginning with "icq" the first numeric value above 1024 is remembered for the
        // import offered on the Ok page. "1024" is passed over and "1025" is taken; text such as
        // "home" converts to 0 and fails the test.
        if (ServiceJid.toLower().startsWith(u"icq")) {
            for (const TLegacyField& f : values) {
                bool number = false;
                if (f.Value.toLongLong(&number) > 1024 && number) {
                    IcqNumber = f.Value;
                    break;
                }
            }
        }
        Send(LegacyFieldsSubmit(RegisterNamespace, ServiceJid, RegistrationKey, values));
    } else if (page == u"Ok") {
        // The import question comes only after a successful registration, not after a removal,
        // since m_registered is false then. The tests before the message box keep it from
        // appearing in the other cases.
        if (m_registered && ServiceJid.toLower().startsWith(u"icq")
            && ThemedMessageBox(Msg("registersevice_Whould_You_like_to_import_ICQ_contact_database_"),
                                TMsgDlgType::mtConfirmation, mbYes | mbNo)
                   == mrYes) {
            auto* import = new TIcqImportForm(m_session);
            import->IcqNumber = IcqNumber;
            import->TransportBox->setEditText(ServiceJid);
            import->TransportBox->setEnabled(false);
            import->show();
        }
        close();
    } else if (page == u"Err") {
        close();
    }
}

void TRegisterServiceForm::UnregisterButtonClick()
{
    if (Page() != u"Step1")
        return;
    const QString question = WideFormatLines(Msg("registersevice_Remove_registration_with__s_"), {ServiceName});
    if (ThemedMessageBox(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Set only after the user has agreed, and before Send, because SubmitAnswered chooses the
    // success text by it.
    Unregistering = true;
    Send(RegistrationRemove(ServiceJid, RegistrationKey));
}

// Takes only the reply to the latest request; with another id it returns false and leaves page,
// buttons and callback number alone.
bool TRegisterServiceForm::SubmitAnswered(TXMLTag& answer)
{
    if (answer.GetAttribute("id") != RequestId)
        return false;
    // The one-shot entry goes with this dispatch.
    CallbackId = -1;
    m_registered = false;
    if (answer.GetAttribute("type") != u"error") {
        m_registered = !Unregistering;
        SetPage(QStringLiteral("Ok"));
        // The label's own (translated) caption tells a registration.
        SuccessLabel->setText(Unregistering ? Msg("registersevice_Unregistration_successful_")
                                            : Translate(SectionName(), QStringLiteral("SuccessLabel.Caption"),
                                                        RegisteredCaption()));
        CancelButton->setEnabled(false);
        BackButton->setEnabled(false);
    } else {
        ShowError(answer);
        // After a failed submit Back is enabled, unlike after a failed field request, so the user
        // can fetch the fields again and retry.
        CancelButton->setEnabled(false);
        BackButton->setEnabled(true);
    }
    // The request is over, whatever it was.
    Unregistering = false;
    NextButton->setEnabled(true);
    return true;
}

// Fetches the fields anew instead of returning to the filled page. The arguments are references to
// the very members StartRegistration assigns, so it must not clear those members before it has
// read them.
void TRegisterServiceForm::BackButtonClick() { StartRegistration(ServiceJid, ServiceName); }

void TRegisterServiceForm::CancelButtonClick() { close(); }

// The caller does not own the returned window: it deletes itself on close, so a pointer kept
// longer needs a guard such as QPointer.
TRegisterServiceForm* StartRegistration(const QString& jid, const QString& name, IZISession* session)
{
    auto* form = new TRegisterServiceForm(session);
    form->StartRegistration(jid, name);
    return form;
}

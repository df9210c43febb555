/*
 * Turns the data form in a received stanza into a window of input controls and sends the filled-in
 * answers, or a refusal, back through a session. A load method parses the stanza, then Build makes
 * the controls with one m_controls entry per field of the first form; CheckRequired and Answers
 * later walk fields and controls by the same index. Submitting an iq form leaves a wait window
 * noted in PendingForms, which CreatePendingFormList must have made. Unasked forms go through
 * OpenOrHoldDataForm, which checks the sender and the window cap and may queue an iq form until a
 * form window is destroyed.
 */
#include "services/dataform.h"

#include "account/account.h"
#include "conversations/roomrouting.h"

#include "core/entityquery.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmltag.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "gui/windowcap.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <deque>

namespace {

void OpenWaitingForms();
void DropWaitingForms();

}  // namespace

// Null before CreatePendingFormList and after FreePendingFormList; the functions below test for
// that. The list holds plain pointers to the wait windows and does not delete them.
QList<TPendingForm>* PendingForms = nullptr;

void CreatePendingFormList()
{
    if (!PendingForms)
        PendingForms = new QList<TPendingForm>();
    // Set on every call, even when the list already exists. The hook takes a vanished wait
    // window's entries off the list, so that no Window pointer outlives its window.
    WaitFormGone = RemovePendingForm;
}

void FreePendingFormList()
{
    // Held forms go first, so a form window destroyed later finds nothing to open. The hook is
    // cleared before the list is deleted, and the pointer is nulled so that later lookups find no
    // list.
    DropWaitingForms();
    WaitFormGone = nullptr;
    delete PendingForms;
    PendingForms = nullptr;
}

TWaitForm* FindPendingForm(const QString& requestId)
{
    if (!PendingForms)
        return nullptr;
    // The first entry with this id wins. Who answered is not looked at here; the overload with a
    // sender does that.
    for (const TPendingForm& entry : *PendingForms) {
        if (entry.RequestId == requestId)
            return entry.Window;
    }
    return nullptr;
}

TWaitForm* FindPendingForm(const QString& requestId, const QString& from, const QString& ownJid)
{
    if (!PendingForms)
        return nullptr;
    // AnsweredBy judges a stanza, so a bare iq holding nothing but the sender is built for it and
    // used for every entry.
    TXMLTag answer("iq");
    answer.SetAttribute("from", from);
    for (const TPendingForm& entry : *PendingForms) {
        // The id must match first. An entry without a recipient then accepts any sender, otherwise
        // AnsweredBy decides whether this sender speaks for entry.To.
        if (entry.RequestId == requestId && (entry.To.isEmpty() || AnsweredBy(answer, entry.To, ownJid)))
            return entry.Window;
    }
    return nullptr;
}

void RemovePendingForm(const TWaitForm* window)
{
    if (!PendingForms)
        return;
    // Takes out every entry of the window, not just the first. The window itself is left alone.
    PendingForms->removeIf([window](const TPendingForm& entry) { return entry.Window == window; });
}

namespace {

constexpr int FormIcon = 106;
constexpr int SubmitPicture = 93;

bool IsOneOf(const QString& type, std::initializer_list<const char*> names)
{
    // The match is exact and case-sensitive; an empty type matches none of the names used here.
    for (const char* name : names) {
        if (type == QLatin1String(name))
            return true;
    }
    return false;
}

}  // namespace

TDataForm::TDataForm(QWidget* parent) : TXForm(parent)
{
    // Closing the window also deletes it, so code that keeps a pointer beyond a close needs a
    // QPointer, as OpenRoomConfigurationForm has.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Data Gathering"));
    // A form that waited takes the place this one leaves.
    connect(this, &QObject::destroyed, qApp, [] {
        // The signal comes from inside the destructor. Queuing the call lets the destruction
        // finish first, so new windows are opened from the event loop and not in the middle of it.
        // The context is qApp because this object is already going.
        QMetaObject::invokeMethod(qApp, [] { OpenWaitingForms(); }, Qt::QueuedConnection);
    });
    resize(532, 371);
    CenterOnScreen(this);

    auto* outer = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout();
    RxGIFAnimator1 = MakeLogoStrip(this);
    middle->addWidget(RxGIFAnimator1);
    ControlPanel = new QScrollArea(this);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    // The panel takes the width of the viewport, which makes the word-wrapped labels break their
    // lines there. With the horizontal bar off, anything wider would be cut, hence the width
    // calculation at the end of Build.
    ControlPanel->setWidgetResizable(true);
    ControlPanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    middle->addWidget(ControlPanel, 1);
    outer->addLayout(middle, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    SubmitButton = MakeButton(this, "SubmitButton", QStringLiteral("Submit"), SubmitPicture);
    SubmitButton->SetDefault(true);
    QFont bold = SubmitButton->font();
    bold.setBold(true);
    SubmitButton->setFont(bold);
    // Measured after the bold font is set, since bold text needs more room. 95 is the least width:
    // a hint of 80 gives 95, a hint of 120 gives 120.
    SubmitButton->setFixedSize(qMax(95, SubmitButton->sizeHint().width()), 28);
    SubmitButton->OnClick = [this] { SubmitButtonClick(); };
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"), Pic::Error);
    CancelButton->SetCancel(true);
    CancelButton->setFixedSize(qMax(95, CancelButton->sizeHint().width()), 28);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    buttons->addWidget(SubmitButton);
    buttons->addWidget(CancelButton);
    outer->addLayout(buttons);
    DoCreate();
    SetIconIndex(FormIcon);
    // Kept without a form title, so that Build can append one to the plain caption instead of to a
    // caption that already carries one.
    m_baseCaption = Caption();
}

// Target, when set, takes precedence. Otherwise the account's session is asked for at each call
// and not stored, so the callers test the result for null.
IZISession* TDataForm::Out() const
{
    if (Target)
        return Target;
    return Account().ProtocolSession();
}

bool TDataForm::LoadForm(const TXMLTag& stanza)
{
    // On failure nothing else is touched: sender, id and controls stay as they were, and
    // OpenDataForm deletes the window.
    if (!m_reply.LoadForm(stanza))
        return false;
    m_sender = stanza.GetAttribute("from");
    m_sourceId = stanza.GetAttribute("id");
    // MayOpenFormFrom reads this property to count the open windows of a sender. It works on any
    // TXForm, so the results windows are counted the same way.
    setProperty(FormSenderProperty, m_sender);
    return Build();
}

bool TDataForm::LoadNestedForm(const TXMLTag& stanza)
{
    // Differs from LoadForm only in where the parser looks for the form. Sender and id still come
    // from the outer stanza, because the duplicate checks compare those.
    if (!m_reply.LoadNestedForm(stanza))
        return false;
    m_sender = stanza.GetAttribute("from");
    m_sourceId = stanza.GetAttribute("id");
    setProperty(FormSenderProperty, m_sender);
    return Build();
}

bool TDataForm::Build()
{
    // Needs at least one parsed form, so it runs only after a successful load. Further forms in
    // the reply get no controls.
    const TJDForm& form = m_reply.Forms.front();
    SetCaption(m_baseCaption + QStringLiteral(" - ") + form.Title);
    auto* panel = new QWidget();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);
    auto* instructions = new QLabel(form.Instructions, panel);
    instructions->setObjectName(QStringLiteral("Instructions"));
    // Text from the service is shown as plain text here and in the labels below. Otherwise QLabel
    // could take it for rich text and interpret its markup.
    instructions->setTextFormat(Qt::PlainText);
    instructions->setWordWrap(true);
    column->addWidget(instructions);

    QWidget* first = nullptr;
    m_controls.clear();
    // Connects only required fields, as the others cannot change the state of Submit. Each branch
    // fills in the initial value before calling it, so CheckRequired does not run while m_controls
    // is still incomplete.
    const auto hook = [this](bool required, auto* control, auto signal) {
        if (required)
            connect(control, signal, this, &TDataForm::CheckRequired);
    };
    for (size_t i = 0; i < form.Fields.size(); ++i) {
        const TFormControl& field = form.Fields[i];
        const QString& type = field.FieldType;
        const QString name = QStringLiteral("Field%1").arg(i);
        QWidget* made = nullptr;
        // A boolean field is left out because its check box carries the label text itself.
        if (!field.Label.isEmpty() && type != QLatin1String("boolean")) {
            auto* label = new QLabel(field.Label, panel);
            label->setObjectName(name + QStringLiteral("Label"));
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            column->addWidget(label);
            // Stands as the field's entry if no control follows, as with an unknown type. Answers
            // then finds a label and sends the field's received values back.
            made = label;
            if (!first)
                first = label;
        }
        QWidget* control = nullptr;
        if (IsOneOf(type, {"text-single", "jid-single", "text-private"})) {
            auto* edit = new QLineEdit(field.Default(), panel);
            if (type == QLatin1String("text-private"))
                edit->setEchoMode(QLineEdit::Password);
            hook(field.Required, edit, &QLineEdit::textChanged);
            control = edit;
        } else if (IsOneOf(type, {"text-multi", "jid-multi"})) {
            auto* edit = new QPlainTextEdit(field.Values.join(u'\n'), panel);
            edit->setTabChangesFocus(true);
            hook(field.Required, edit, &QPlainTextEdit::textChanged);
            control = edit;
        } else if (type == QLatin1String("list-single")) {
            auto* box = new QComboBox(panel);
            for (const auto& option : field.Options)
                box->addItem(option.second, option.first);
            // A combo box selects its first item by itself once one is added, so the index is set
            // after filling. A negative index leaves nothing chosen, which CheckRequired counts as
            // unfilled.
            box->setCurrentIndex(field.OptionIndex(field.Default()));
            hook(field.Required, box, &QComboBox::currentIndexChanged);
            control = box;
        } else if (type == QLatin1String("list-multi")) {
            auto* list = new QListWidget(panel);
            for (const auto& option : field.Options) {
                auto* item = new QListWidgetItem(option.second, list);
                // The visible text is the option's label; the value to send travels in UserRole,
                // where Answers picks it up.
                item->setData(Qt::UserRole, option.first);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                item->setCheckState(field.Values.contains(option.first) ? Qt::Checked : Qt::Unchecked);
            }
            // Room for up to six rows of 20 pixels plus 6: three options give 66, ten options give
            // 126 and the list scrolls.
            list->setMinimumHeight(std::min(int(field.Options.size()), 6) * 20 + 6);
            hook(field.Required, list, &QListWidget::itemChanged);
            control = list;
        } else if (type == QLatin1String("boolean")) {
            auto* box = new QCheckBox(field.Label, panel);
            box->setChecked(field.DefaultChecked());
            control = box;
        } else if (type == QLatin1String("fixed")) {
            auto* label = new QLabel(field.Default(), panel);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            column->addWidget(label);
            label->setObjectName(name);
            made = label;
            if (!first)
                first = label;
        }
        if (control) {
            control->setObjectName(name);
            column->addWidget(control);
            made = control;
            if (!first)
                first = control;
        }
        // One entry is pushed for every field, even a null one. Skipping a field here would shift
        // all later answers to the wrong fields.
        m_controls.push_back(type == QLatin1String("hidden") ? nullptr : made);
    }
    column->addStretch(1);
    // The scroll area takes ownership of the panel and deletes the one it had, along with the
    // controls on it.
    ControlPanel->setWidget(panel);
    // Check boxes do not wrap their texts: the panel is as wide as the
    // widest of them needs, as far as the screen allows.
    int widest = 0;
    for (const QCheckBox* box : panel->findChildren<QCheckBox*>())
        widest = std::max(widest, box->sizeHint().width());
    if (widest > 0) {
        const QMargins margins = column->contentsMargins();
        // Adds up what surrounds the box. For example, a widest box of 500, margins of 5 and 5, a
        // scroll bar of 16 and a frame of 1 give 500 + 10 + 16 + 2 = 528.
        int need = widest + margins.left() + margins.right() + ControlPanel->verticalScrollBar()->sizeHint().width()
                   + 2 * ControlPanel->frameWidth();
        if (const QScreen* shown = screen())
            need = std::min(need, shown->availableGeometry().width() - RxGIFAnimator1->width() - 60);
        // The minimum width only grows. A window not yet shown is laid out at once, so that
        // centring uses its new size; a visible one is not moved.
        if (need > ControlPanel->minimumWidth()) {
            ControlPanel->setMinimumWidth(need);
            if (!isVisible()) {
                layout()->activate();
                CenterOnScreen(this);
            }
        }
    }
    // Labels have no focus policy, so focus is set here only when the topmost field widget is
    // itself an input control.
    if (first && first->focusPolicy() != Qt::NoFocus)
        first->setFocus();
    // Sets the first state of Submit, since the signals report only later changes.
    CheckRequired();
    return true;
}

void TDataForm::CheckRequired()
{
    bool filled = true;
    const TJDForm& form = m_reply.Forms.front();
    // Stops at the first required field found empty. Fields with a check box, a label or no
    // control count as filled, and so does text made of blanks alone.
    for (size_t i = 0; i < form.Fields.size() && filled; ++i) {
        if (!form.Fields[i].Required)
            continue;
        QWidget* control = m_controls[i];
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            filled = !edit->text().isEmpty();
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            filled = !memo->toPlainText().isEmpty();
        else if (auto* box = qobject_cast<QComboBox*>(control))
            filled = box->currentIndex() >= 0;
        else if (auto* list = qobject_cast<QListWidget*>(control)) {
            // At least one item must be ticked; an empty list therefore keeps Submit disabled.
            filled = false;
            for (int k = 0; k < list->count() && !filled; ++k)
                filled = list->item(k)->checkState() == Qt::Checked;
        }
    }
    SubmitButton->setEnabled(filled);
}

// Returns one list per field, in field order and including fields the user cannot edit, because
// Submit of the reply gets no field names with them.
std::vector<QStringList> TDataForm::Answers() const
{
    std::vector<QStringList> answers;
    const TJDForm& form = m_reply.Forms.front();
    for (size_t i = 0; i < form.Fields.size(); ++i) {
        QWidget* control = m_controls[i];
        QStringList answer;
        if (form.Fields[i].FieldType == QLatin1String("fixed") || !control) {
            // Fixed and hidden fields return the values they came with, unchanged.
            answer = form.Fields[i].Values;
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            answer << edit->text();
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
            answer << memo->toPlainText();
        } else if (auto* box = qobject_cast<QComboBox*>(control)) {
            // With nothing chosen the answer is one empty string, not an empty list.
            answer << (box->currentIndex() >= 0 ? box->currentData().toString() : QString());
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            // Collects the ticked values in display order. With options a, b, c and ticks on a and
            // c, the answer is "a", "c"; with no ticks the list is empty.
            for (int k = 0; k < list->count(); ++k) {
                if (list->item(k)->checkState() == Qt::Checked)
                    answer << list->item(k)->data(Qt::UserRole).toString();
            }
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            answer << (check->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        } else {
            answer = form.Fields[i].Values;
        }
        answers.push_back(answer);
    }
    return answers;
}

void TDataForm::SubmitButtonClick()
{
    IZISession* out = Out();
    // The button's state is tested too, because this method is public and can be called without a
    // click while a required field is empty.
    if (!out || m_reply.Forms.empty() || !SubmitButton->isEnabled())
        return;
    const bool iq = m_reply.IsIq();
    const std::vector<QStringList> answers = Answers();
    auto reply = m_reply.Submit(answers, *out);
    // Without a reply nothing is sent and the window stays open with the user's input.
    if (!reply)
        return;
    // A room's password form: the room window keeps the password.
    const TJDForm& form = m_reply.Forms.front();
    // The reply's recipient names the room. This has to happen before SendTag, as the reply is
    // moved away there. An empty answer list would give an empty password through value(0).
    for (size_t i = 0; i < form.Fields.size() && i < answers.size(); ++i) {
        const QString& var = form.Fields[i].Var;
        if (form.Fields[i].FieldType == QLatin1String("text-private")
            && (var == u"secret" || var == u"password" || var == u"muc#roomconfig_roomsecret"))
            SetRoomWindowPassword(reply->GetAttribute("to"), answers[i].value(0));
    }
    if (iq) {
        // Stays until the service replies (released by the main window).
        auto* wait = new TWaitForm();
        wait->show();
        // Paints the window at once instead of waiting for the next turn of the event loop.
        wait->repaint();
        if (PendingForms)
            PendingForms->append({reply->GetAttribute("id"), wait, reply->GetAttribute("to")});
    }
    // Sent last: the pending entry is already in place when an answer arrives, and the id and
    // recipient have been read from the reply before it is given away.
    out->SendTag(std::move(reply));
    close();
}

void TDataForm::CancelButtonClick()
{
    // The window closes whether or not a refusal could be sent, so a missing session does not keep
    // it open.
    if (IZISession* out = Out()) {
        if (auto reply = m_reply.Cancel(*out))
            out->SendTag(std::move(reply));
    }
    close();
}

void OpenRoomConfigurationForm(const TXMLTag& form, const QString& from, const QString& id)
{
    QPointer<TDataForm> kept = OpenDataForm(form, true);
    if (!kept)
        return;
    // Looks for other windows on the same answer, by sender and stanza id. They are hidden at
    // once, but deleteLater keeps their destruction out of this loop over the forms.
    const auto tidy = [kept, from, id] {
        for (TXForm* f : TXForm::Forms()) {
            auto* other = qobject_cast<TDataForm*>(f);
            if (other && other != kept && other->Sender() == from && other->SourceId() == id) {
                other->hide();
                other->deleteLater();
            }
        }
    };
    tidy();
    // The first run catches a window opened before this one, the queued run one that another
    // handler opens later in the same dispatch.
    QMetaObject::invokeMethod(qApp, tidy, Qt::QueuedConnection);
}

bool FormSenderKnown(const QString& from)
{
    TAccount& account = Account();
    if (!account.Session())
        return false;
    const QString own = account.OwnJid();
    const QString server = JidHost(own);
    const QString host = JidHost(from);
    // The own server, the entities of its services (rooms among them), and
    // roster contacts.
    return from.isEmpty() || SameBareJid(from, own) ||
           (JidUser(from).isEmpty() && host.compare(server, Qt::CaseInsensitive) == 0) ||
           host.endsWith(u'.' + server, Qt::CaseInsensitive) ||
           (account.Roster() && account.Roster()->Find(BareJid(from)));
}

bool MayOpenFormFrom(const QString& from)
{
    // An unknown sender is refused before any counting, however few windows are open.
    if (!FormSenderKnown(from))
        return false;
    // Counted by the sender's bare JID, so that new resources get no more.
    static const TWindowCap cap{MaxOpenFormsPerSender, MaxOpenFormsPerDomain, MaxOpenForms};
    // The callback tells the cap whose window each one is. Windows without the property yield an
    // empty name.
    return WindowCapAllows(cap, from, [](TXForm* form) {
        const QVariant sender = form->property(FormSenderProperty);
        return sender.isValid() ? sender.toString() : QString();
    });
}

namespace {

// Forms over the cap that came in an iq (a message waits in the unread
// queue): they open as windows close, oldest first.
struct TWaitingForm
{
    // An owned copy, since the stanza received belongs to its caller and may be gone when the
    // form's turn comes.
    std::unique_ptr<TXMLTag> Stanza;
    bool Nested = false;
};
std::deque<TWaitingForm>& WaitingForms()
{
    static std::deque<TWaitingForm> list;
    return list;
}

void DropWaitingForms()
{
    WaitingForms().clear();
}

void OpenWaitingForms()
{
    auto& list = WaitingForms();
    // Only the front is tested, so a form that may not open yet also holds back those behind it.
    // That keeps the order of arrival.
    while (!list.empty() && MayOpenFormFrom(list.front().Stanza->GetAttribute("from"))) {
        const TWaitingForm next = std::move(list.front());
        // Taken off the queue before opening. A stanza that yields no form is thus dropped and the
        // loop goes on with the next.
        list.pop_front();
        OpenDataForm(*next.Stanza, next.Nested);
    }
}

}  // namespace

void OpenOrHoldDataForm(const TXMLTag& stanza, bool nested)
{
    const QString from = stanza.GetAttribute("from");
    if (MayOpenFormFrom(from)) {
        OpenDataForm(stanza, nested);
        return;
    }
    // MayOpenFormFrom refuses for two reasons. An unknown sender ends here without a notice; only
    // a known one over the cap gets further.
    if (!FormSenderKnown(from))
        return;
    NoteWindowsHeldBack(QStringLiteral("dataform"), Msg("dataform_Many_forms_wait"));
    // The notice comes before this test, so it also covers messages and a full queue. With 100
    // forms waiting, another iq form is not kept.
    if (stanza.Name() != "iq" || WaitingForms().size() >= MaxWaitingForms)
        return;
    TWaitingForm held;
    held.Stanza = std::make_unique<TXMLTag>(stanza.Name());
    held.Stanza->CopyFrom(stanza);
    held.Nested = nested;
    WaitingForms().push_back(std::move(held));
}

int WaitingDataForms()
{
    return int(WaitingForms().size());
}

// Does not check the sender or the cap. Callers handling unasked forms ask MayOpenFormFrom first,
// while requested ones come straight here.
TDataForm* OpenDataForm(const TXMLTag& stanza, bool nested, IZISession* target)
{
    auto* form = new TDataForm();
    // Set before loading, so that the replies go through the session the form came from once the
    // window is in use.
    form->Target = target;
    const bool loaded = nested ? form->LoadNestedForm(stanza) : form->LoadForm(stanza);
    if (!loaded) {
        delete form;
        return nullptr;
    }
    form->show();
    return form;
}

TDataForm* OpenAnsweredForm(const TXMLTag& answer, bool nested, IZISession* target)
{
    const QString from = answer.GetAttribute("from");
    const QString id = answer.GetAttribute("id");
    // Sender and id together identify the answer. Hidden windows are passed over, as they may
    // already be waiting for deletion.
    for (TXForm* f : TXForm::Forms()) {
        auto* open = qobject_cast<TDataForm*>(f);
        if (open && open->isVisible() && open->Sender() == from && open->SourceId() == id)
            return open;
    }
    return OpenDataForm(answer, nested, target);
}

void RequestDataForm(const QString& jid, const QString& node, IZISession* session)
{
    if (!session)
        session = Account().ProtocolSession();
    // Only a TZIRS session gets a wait window; for other session types the cast gives null and the
    // request runs without one.
    auto* zirs = dynamic_cast<TZIRS*>(session);
    if (!session)
        return;
    const QString id = session->NewRequestId();
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", jid);
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", id);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", IqDataNamespace);
    if (!node.isEmpty())
        query->SetAttribute("node", node);
    // Only the service asked answers; a wait window stands meanwhile.
    QPointer<TWaitForm> wait = zirs ? new TWaitForm() : nullptr;
    const auto open = [jid, session, wait](TXMLTag& answer, int) {
        // An answer with the right id but from someone else is declined, and the wait window stays
        // up.
        if (!AnsweredBy(answer, jid, session->OwnJid()))
            return false;
        // The QPointer is null if the wait window has been closed meanwhile or was never made. The
        // form opens all the same.
        if (wait) {
            // The entry goes with this dispatch.
            wait->CallbackId = -1;
            wait->Release();
        }
        OpenDataForm(answer, false, session);
        return true;
    };
    // Matches the answer by its id: for the id a7 the path is /iq[@id="a7"].
    const QString path = QStringLiteral("/iq[@id=\"%1\"]").arg(id);
    if (zirs) {
        // The window is told its session, request id and callback entry, so these belong together
        // and are set before it is shown.
        wait->Session = zirs;
        wait->RequestId = id;
        wait->CallbackId = zirs->Callbacks.AddFirst(path, true, open, -1);
        wait->show();
    } else {
        session->AddCallback(path, true, open, -1);
    }
    // The callback is registered before sending, so that even an immediate answer finds it.
    session->SendTag(std::move(iq));
}

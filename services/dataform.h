#pragma once
// The data form window: one control per field of a service's form, checked
// for required fields, answered with the filled-in form or a refusal. A
// submitted iq leaves a wait window that the main window releases when the
// service replies (the pending-form list).
#include "core/xdata.h"
#include "gui/xform.h"

#include <QList>
#include <QString>

#include <vector>

class IZISession;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TTeSpeedButtonX;
class TWaitForm;
class TXMLTag;

// A submitted data form whose answer is awaited: the request id of its iq
// and the wait window shown meanwhile (not owned).
struct TPendingForm
{
    QString RequestId;
    TWaitForm* Window = nullptr;
    // Whom the form went to: only its answer releases the window.
    QString To;
};

// Made at program start, freed at its end.
extern QList<TPendingForm>* PendingForms;

void CreatePendingFormList();
void FreePendingFormList();
// The wait window of a request id; null when none.
TWaitForm* FindPendingForm(const QString& requestId);
// The same for an answer from "from" (the entity the form went to).
TWaitForm* FindPendingForm(const QString& requestId, const QString& from, const QString& ownJid);
// Drops the entries of a wait window.
void RemovePendingForm(const TWaitForm* window);

class TDataForm : public TXForm
{
    Q_OBJECT
public:
    explicit TDataForm(QWidget* parent = nullptr);

    // ---- components
    QLabel* RxGIFAnimator1 = nullptr;
    QScrollArea* ControlPanel = nullptr;
    TTeSpeedButtonX* SubmitButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;

    // Where the reply goes; null: the main window's session.
    IZISession* Target = nullptr;

    // A form standing in the stanza / one level down; false (and nothing
    // built) when there is none.
    bool LoadForm(const TXMLTag& stanza);
    bool LoadNestedForm(const TXMLTag& stanza);

    const std::vector<TJDForm>& Forms() const { return m_reply.Forms; }
    // The form's sender, and the id of the stanza that carried it.
    QString Sender() const { return m_sender; }
    QString SourceId() const { return m_sourceId; }
    // The input control of each field of the first form (a label for a
    // fixed field; null for a hidden one).
    const std::vector<QWidget*>& Controls() const { return m_controls; }

    void SubmitButtonClick();
    void CancelButtonClick();
    // Submit is enabled only when every required field is filled.
    void CheckRequired();

private:
    bool Build();
    IZISession* Out() const;
    std::vector<QStringList> Answers() const;

    TDataFormReply m_reply;
    std::vector<QWidget*> m_controls;
    QString m_sender;
    QString m_sourceId;
    QString m_baseCaption;
};

// The main window's openers: a new window on a stanza carrying a form
// (nested: one level down); shown and returned, null when the stanza holds
// none or its sender may not open one.
TDataForm* OpenDataForm(const TXMLTag& stanza, bool nested, IZISession* target = nullptr);
// A form in the answer to the user's own request: the window already open
// on that answer (the standing callback may have opened it), or a new one.
TDataForm* OpenAnsweredForm(const TXMLTag& answer, bool nested, IZISession* target = nullptr);
// A room's configuration form (the answer from the room, id of the
// request): the standing data-form handler may show the same form too; the
// window opened here stays, the other goes unanswered, so the room is not
// told to drop its form.
void OpenRoomConfigurationForm(const TXMLTag& form, const QString& from, const QString& id);
// Forms and results open unasked only from the own server and its
// services and roster contacts, and only a few windows at a time per
// sender's bare JID, per domain and in all.
bool MayOpenFormFrom(const QString& from);
bool FormSenderKnown(const QString& from);
constexpr int MaxOpenFormsPerSender = 3;
constexpr int MaxOpenFormsPerDomain = 6;
constexpr int MaxOpenForms = 10;
// An unasked form: a window within the cap; over it a notice says once that
// more wait, and a form that came in an iq waits (at most MaxWaitingForms)
// and opens when a form window closes.
void OpenOrHoldDataForm(const TXMLTag& stanza, bool nested);
constexpr size_t MaxWaitingForms = 100;
int WaitingDataForms();
// The property naming the sender of a form or results window.
inline constexpr char FormSenderProperty[] = "formSender";

// A service's data form ("jabber:iq:data" get) behind a wait window; the
// answer from that service opens a data form window.
void RequestDataForm(const QString& jid, const QString& node, IZISession* session = nullptr);

#include "mainwindow/accountcontext.h"

#include "core/zirs.h"
#include "core/ziroster.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/mainform.h"

namespace {

class TMainFormAccount final : public TAccount
{
public:
    explicit TMainFormAccount(TZIRKMainForm& form) : m_form(form) {}

    // ---- IAccountSession -----------------------------------------------------------
    TZIRS* Session() override { return m_form.Session; }
    IZISession* ProtocolSession() override { return m_form.ProtocolSession(); }
    TZIRoster* Roster() override { return m_form.Session ? m_form.Session->Roster.get() : nullptr; }
    TZIPresences* Presences() override { return m_form.Connection().Presences.get(); }
    TZIAvatars* Avatars() override { return m_form.Avatars; }
    TZIObjects* Agents() override { return m_form.Connection().Agents.get(); }
    QString OwnJid() override { return m_form.Session ? m_form.Session->GetMyJid() : QString(); }
    QString OwnBareJid() override { return m_form.OwnBareJid(); }
    bool Online() override { return m_form.Online; }
    bool Connecting() override { return m_form.Connection().Connecting; }
    int OwnStatus() override { return m_form.Status().OwnStatus; }
    void SendMessage(TZIMessage& message) override { m_form.SendMessage(message); }
    void SendMessageEvent(const QString& to, const QString& id, const QString& event) override
    {
        m_form.SendMessageEvent(to, id, event);
    }
    void ResendPresence() override { m_form.ResendPresence(); }

    // ---- IContactDirectory ---------------------------------------------------------
    QString DisplayName(const QString& jid, bool withResource) override
    {
        return Model().DisplayName(jid, withResource);
    }
    int ContactKind(const QString& jid) const override { return Model().ContactKind(jid); }
    bool IsRoom(const QString& jid) const override { return Model().IsRoom(jid); }
    bool IsRoomOccupant(const QString& jid) const override { return Model().IsRoomOccupant(jid); }
    int JidImageIndex(const QString& jid) const override { return Model().JidImageIndex(jid); }
    QImage AvatarBitmap(const QString& jid) override { return Model().AvatarBitmap(jid); }
    QList<TPickerGroup> PickerGroups() override { return TContactList::PickerGroups(m_form.Contacts().Tree); }

private:
    TContactModel& Model() const { return m_form.Contacts().Model(); }

    TZIRKMainForm& m_form;
};

}  // namespace

std::unique_ptr<TAccount> MainFormAccount(TZIRKMainForm& form)
{
    return std::make_unique<TMainFormAccount>(form);
}

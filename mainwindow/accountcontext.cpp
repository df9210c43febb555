#include "mainwindow/accountcontext.h"

#include "mainwindow/contactlist.h"
#include "mainwindow/mainform.h"

namespace {

class TMainFormAccount final : public TAccount
{
public:
    explicit TMainFormAccount(TZIRKMainForm& form) : m_form(form) {}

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

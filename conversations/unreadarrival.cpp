#include "conversations/unreadarrival.h"

#include "account/messagedesk.h"
#include "conversations/rmsgutils.h"
#include "core/presencepublisher.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"

TUnreadArrival::TUnreadArrival(IMessageDesk& desk, int msgType, int ownStatus, bool popupsSuppressed)
    : m_desk(desk), m_type(msgType)
{
    const bool popup = (Pref("popup/error", true) && msgType == MessageError)
                       || (Pref("popup/sysmsg", true) && msgType == MessageSysmsg)
                       || (Pref("popup/normal", true) && msgType == MessageNormal);
    m_popupAllowed =
        popup && !popupsSuppressed && !(Pref("misc/disabledndpopup", false) && ownStatus == StatusDnd);
}

bool TUnreadArrival::Kept() const
{
    return Pref("popup/showerror", true) || m_type != MessageError;
}

void TUnreadArrival::Announce(TZIMessages* queue)
{
    UpdateMessageReader(queue, !m_popupAllowed);
    m_desk.PlayEventSound(m_type == MessageSysmsg ? QStringLiteral("sysmsg") : QStringLiteral("message"));
}

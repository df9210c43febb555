/*
 * Decides which messages enter a contact's stored history, and writes them. SaveToHistory filters
 * by message type and room, then AppendToHistory picks contact and day, saves the entry and passes
 * it to the contact's history window.
 */
#include "conversations/historysaver.h"

#include "account/contactdirectory.h"
#include "conversations/spool.h"
#include "core/historykey.h"
#include "core/historywriter.h"
#include "core/jid.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"

// One filled field is enough; the message type plays no part.
bool MessageHasContent(const TZIMessage& message)
{
    return !message.Body.isEmpty() || !message.Subject.isEmpty() || !message.Html.isEmpty() || !message.Url.isEmpty()
           || !message.RosterItems.isEmpty() || !message.Encrypted.isEmpty() || !message.ConferenceJid.isEmpty()
           || !message.ErrorText.isEmpty();
}

bool EncryptHistory()
{
    // The options are tested first; until they exist the answer is false.
    return ZIRKOptions && ZIRKOptions->Options && AccountOptions()->ReadBool("security/msgenc", false);
}

void THistorySaver::SaveToHistory(const TZIMessage& message, bool incoming)
{
    // 1. Normal and chat messages outside rooms only.
    if (message.MsgType != MessageNormal && message.MsgType != MessageChat)
        return;
    // Both ends are checked, since the room is the sender of incoming messages and the recipient
    // of outgoing ones.
    for (const QString& jid : {message.From, message.To}) {
        if (m_contacts.IsRoomOccupant(jid) || m_contacts.IsRoom(jid))
            return;
    }
    AppendToHistory(message, incoming);
}

void THistorySaver::AppendToHistory(const TZIMessage& message, bool incoming)
{
    // A notice that arrives with nothing to show (a chat state alone) is
    // no entry; what the user sent (an empty message, when allowed) is.
    if (incoming && !MessageHasContent(message))
        return;
    // 2.
    const QString contact = BareJid(incoming ? message.From : message.To);
    if (contact.isEmpty() || HistoryRoot().isEmpty())
        return;
    // 4.-7.
    const QDate day = (message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime()).date();
    // A message stamped yesterday is filed under yesterday, one without a valid time under today.
    // The window gets it only if the save succeeded.
    if (m_writer.Save(contact, day, message.StorageXml(), EncryptHistory()))
        AddHistoryMessage(FindHistoryWindow(contact), message, day);
}

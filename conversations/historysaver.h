#pragma once
// The account's message history as it is written: normal and chat messages
// outside rooms go to the contact's day file through the history writer,
// encrypted while "security/msgenc" is on, and show at once in the
// contact's open history window.
class IContactDirectory;
class THistoryWriter;
class TZIMessage;

// Whether a message holds anything a reader shows: a body, a subject, rich
// text, a link, contacts, an encrypted text, an invitation or an error's
// text. A chat state or an event notice alone holds none.
bool MessageHasContent(const TZIMessage& message);

// Entries are written only in their encrypted form ("security/msgenc").
bool EncryptHistory();

class THistorySaver
{
public:
    THistorySaver(THistoryWriter& writer, const IContactDirectory& contacts) : m_writer(writer), m_contacts(contacts)
    {
    }

    // Normal and chat messages outside rooms only.
    void SaveToHistory(const TZIMessage& message, bool incoming);
    // Any message, to the day file of the sender (incoming: only one with
    // content, MessageHasContent) or recipient.
    void AppendToHistory(const TZIMessage& message, bool incoming);

private:
    THistoryWriter& m_writer;
    const IContactDirectory& m_contacts;
};

#pragma once
// The quarantine protocol talom:iq:antispam: the requests the plug-in sends
// to its own server (an iq without "to", one query) and the replies it
// reads. Requests are written by TXMLObject: single quotes, attributes in
// the order added, empty elements as "<name/>", values escaped and cut to
// 255 characters. Replies are read with the scanner. Text is 8-bit (UTF-8).

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace antispam {

inline constexpr char AntiSpamXmlns[] = "talom:iq:antispam";
// Longest kept text of an id, mailbox, folder, filter line or header value.
inline constexpr int ShortTextMax = 255;

// At most `limit` bytes, never half a UTF-8 sequence.
QByteArray CutShortText(const QByteArray& text, int limit = ShortTextMax);

// One message of a listing.
struct TMessageItem
{
    QByteArray Id;
    QByteArray From;
    QByteArray Subject;
    QByteArray To;
    std::int32_t Date = 0; // packed DOS date-time
    std::int32_t Size = 0;
};

// A mailbox an administrator may browse.
struct TMailboxItem
{
    QByteArray Id;
    QByteArray Display;
    std::int32_t AllowInbox = 0;
    bool HasInbox() const { return (AllowInbox & 0xFF) != 0; }
};

enum class TFolderAction { Create, Rename, Delete };

// Request builders. `id` is the stanza id (every request carries one).
QByteArray BuildReload(const QByteArray& id, const QByteArray& mailbox, const QByteArray& folder, bool full);
QByteArray BuildPeek(const QByteArray& id, const QByteArray& mailbox, const QByteArray& messageId, int maxSize,
                     bool wholeBody, bool spam, const QByteArray& folder);
QByteArray BuildSaveAttachment(const QByteArray& id, const QByteArray& mailbox, const QByteArray& messageId,
                               int index, bool spam, const QByteArray& folder);
QByteArray BuildIndex(const QByteArray& id, const QByteArray& mailbox);
// The flag element follows from spamView and which of source and
// destination are given.
QByteArray BuildMoveOrDelete(const QByteArray& id, bool move, const QByteArray& mailbox, const QByteArray& messageId,
                             const QByteArray& source, const QByteArray& destination, bool spamView);
QByteArray BuildAddFilter(const QByteArray& id, const QByteArray& line);
QByteArray BuildDeleteFilter(const QByteArray& id, const QByteArray& line);
QByteArray BuildFolderAction(const QByteArray& id, TFolderAction action, const QByteArray& source,
                             const QByteArray& destination);

// The envelope of a received stanza (attributes of its first tag).
struct TStanzaHead
{
    QByteArray Type;
    QByteArray Id;
    QByteArray From;
};
TStanzaHead ReadStanzaHead(const QByteArray& stanza);
// The text of an error answer: the server's <text/>, else the condition's
// name, else "unknown error".
QByteArray ReadErrorText(const QByteArray& stanza);
// The error answer says that nothing on the server serves the request
// (service-unavailable or feature-not-implemented, or the old codes 503
// and 501): the server has no quarantine.
bool IsNoServiceError(const QByteArray& stanza);

// Replies.
QList<TMessageItem> ParseMessageItems(const QByteArray& content);
QList<TMailboxItem> ParseMailboxes(const QByteArray& content);
struct TReloadReply
{
    QList<TMessageItem> Inbox;
    QList<TMessageItem> Spam;
    QList<TMessageItem> Folder;
    bool Admin = false;
    bool FiltersEnabled = false;
    QByteArray UserName;
    QByteArray Folders; // names joined by ";"
    QList<TMailboxItem> Mailboxes;
    QByteArray Filters;
};
// folderCurrent: a user folder is shown, so only <folder> is read.
TReloadReply ParseReloadReply(const QByteArray& stanza, bool folderCurrent);
// The user folders: split at ";", empty names and names holding "\" dropped,
// sorted without regard to case.
QList<QByteArray> SplitFolders(const QByteArray& folders);

struct TPeekReply
{
    QList<QByteArray> Attachments;
    QByteArray Source;
};
TPeekReply ParsePeekReply(const QByteArray& stanza);
QByteArray ParseSaveAttachmentReply(const QByteArray& stanza);

// Presence of an element, as "<name/>" or with start and end tag.
bool HasElement(const QByteArray& text, const QByteArray& name);

} // namespace antispam

#pragma once
// The one representation of a message: what arrives, what the user writes,
// what the history keeps and what waits unread. It is read from a stanza
// (live or stored) and written in two forms, for sending and for storage;
// the storage form with an "index" element is its unread spool file.

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TXMLTag;

inline const std::array<QString, 6> MessageTypeNames = {
    QString(),          QStringLiteral("chat"),     QStringLiteral("groupchat"),
    QStringLiteral("error"), QStringLiteral("headline"), QStringLiteral("sysmsg")};

inline constexpr int MessageNormal = 0;
inline constexpr int MessageChat = 1;
inline constexpr int MessageGroupchat = 2;
inline constexpr int MessageError = 3;
inline constexpr int MessageHeadline = 4;
inline constexpr int MessageSysmsg = 5;

// The program's message counter: each new message takes its value as Index.
void ResetMessageCounter();
qint64 NextMessageIndex();
// Makes the counter give only values above index.
void RaiseMessageCounter(qint64 index);

// The folder of the unread spool files of the current account:
// <home>/Spool/<account>/Unreaded.
QString UnreadSpoolFolder();

// A message's storage form in two parts: the text before its body (up to
// "<body>") and the body as it stands. The body, the bulk of a long
// message, is escaped only where the text is made, which may be another
// thread (the store writer's).
struct TMessageXml
{
    QString Head;
    QString Body;

    // Head, the escaped body, then tail.
    QString Text(QStringView tail = u"</body></message>") const;
    // The same as UTF-8, made a stretch of the body at a time.
    QByteArray Utf8(QStringView tail = u"</body></message>") const;
};

class TZIMessage
{
public:
    TZIMessage();
    ~TZIMessage();
    TZIMessage(const TZIMessage&) = delete;
    TZIMessage& operator=(const TZIMessage&) = delete;

    static std::unique_ptr<TZIMessage> CreateWith(const QString& from, const QString& to,
                                                  int msgType, const QString& body,
                                                  const QString& subject, const QString& url,
                                                  const QString& urlDesc,
                                                  const QString& encrypted,
                                                  const QString& rosterItems);
    // Live: a stanza from the server; otherwise a stored message (history,
    // spool), whose "datetime" and "index" are read.
    static std::unique_ptr<TZIMessage> CreateFromTag(const TXMLTag& tag, bool live);
    static std::unique_ptr<TZIMessage> CreateCopy(const TZIMessage& other);

    // Copies every field, Index and Spooled included.
    void Assign(const TZIMessage& other);

    // The message element; the sending form has no "datetime", neither has
    // an id.
    QString ToXml(bool forSending) const;
    // The storage form (ToXml(false)) in its two parts.
    TMessageXml StorageXml() const;
    // Writes the unread spool file (a normal or chat message not yet shown).
    // A write the disk refuses leaves nothing behind; the message says so
    // (SpoolWriteFailed) until a later call writes it. Within a store batch
    // the file reaches the disk when the batch ends (core/storebatch.h); a
    // new file is then made on the store writer's thread
    // (core/storewriter.h), and the number it took is known at the first
    // look at the copy.
    void SaveToSpool();
    bool SpoolWriteFailed() const;
    // The spool file of this message.
    QString SpoolFileName() const;
    // The spool file that holds this message as it stands, empty when
    // none does (not spooled, or its writing failed).
    QString SpoolCopy() const;

    QString From;
    QString To;
    int MsgType = MessageNormal;
    QString Body;
    QString Subject;
    QString Url;
    QString UrlDesc;
    QDateTime DateTime;
    // Invalid when the message had no delay stamp.
    QDateTime DelayStamp;
    // Lines of name, TAB, JID, TAB, group.
    QString RosterItems;
    QString Encrypted;
    // The text of one's own encrypted message, kept beside the armour in
    // the stored form only (the user may hold no key that opens it).
    QString ClearText;
    QString Signed;
    QString ConferenceJid;
    QString InvitePassword;
    // A room's invitation (muc#user invite) came with it.
    bool Invited = false;
    // A room's note that its configuration changed (status 104).
    bool RoomConfigChanged = false;
    QString Html;
    QString ErrorText;
    QString ErrorCode;
    QString Thread;
    int NotifierId = -1;
    bool WantsDisplayed = false;
    bool WantsComposing = false;
    QString EventId;
    qint64 Index = 0;
    bool Spooled = false;

private:
    struct TSpoolWrite;
    // The element up to its body, with room for room more characters.
    QString XmlHead(bool forSending, qsizetype room) const;
    // Takes up what the writer thread did with the spool copy handed to it
    // (waiting for it when it has not yet run).
    void TakeUpSpoolWrite();

    std::shared_ptr<TSpoolWrite> FSpoolWrite;
    // Index was read from a stored message, so its spool file is its own.
    bool FStoredIndex = false;
    // Where SaveToSpool wrote it.
    QString FSpoolFile;
    bool FSpoolFailed = false;
};

// A per-contact queue of messages.
class TZIMessages
{
public:
    std::function<void(TZIMessages* sender)> OnChange;
    std::function<void(TZIMessages* sender)> OnEmpty;

    int Count() const { return int(FItems.size()); }
    TZIMessage* GetItem(int index) const;
    void Add(std::unique_ptr<TZIMessage> message);
    void Delete(int index);

private:
    std::vector<std::unique_ptr<TZIMessage>> FItems;
};

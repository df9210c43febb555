#pragma once
// What the contact list asks of the program around it: the session's
// answers, the account's models and lists, room windows, plug-in notifiers,
// unread pictures, sounds and pop-ups. The main window answers it; tests
// give a small host of their own.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <map>
#include <memory>

class TRosterNode;
class TJidForm;
class TXMLTag;
class TZIAvatars;
class TZIMessages;
class TZIPresences;
class TZIRoster;

// Unread queues: JID of the message that made the entry -> its queue. They
// are ordered by bare JID (in any case) first, so that the queues of one
// bare JID are found by one search, however many others wait.
struct TUnreadOrder
{
    using is_transparent = void;
    // A bare JID as a search key: before every JID of it.
    struct TBare
    {
        QStringView Jid;
    };
    static QStringView BareOf(QStringView jid)
    {
        const qsizetype slash = jid.indexOf(u'/');
        return slash < 0 ? jid : jid.left(slash);
    }
    bool operator()(const QString& a, const QString& b) const
    {
        const int bare = BareOf(a).compare(BareOf(b), Qt::CaseInsensitive);
        return bare != 0 ? bare < 0 : a < b;
    }
    bool operator()(const QString& a, TBare b) const { return BareOf(a).compare(b.Jid, Qt::CaseInsensitive) < 0; }
    bool operator()(TBare a, const QString& b) const { return a.Jid.compare(BareOf(b), Qt::CaseInsensitive) <= 0; }
};
using TUnreadQueues = std::map<QString, std::unique_ptr<TZIMessages>, TUnreadOrder>;

class IContactListHost
{
public:
    virtual ~IContactListHost() = default;

    // ---- the session -----------------------------------------------------------
    // Own full JID, server host, the server's name from its discovery answer.
    virtual QString OwnJid() const = 0;
    virtual QString ServerHost() const = 0;
    virtual QString ServerName() const = 0;
    virtual bool IsOnline() const = 0;
    virtual bool IsConnecting() const = 0;
    virtual bool IsBlocked(const QString& bareJid) const = 0;

    // ---- what the list shows; null when there is none -------------------------
    virtual TZIRoster* ContactRoster() const = 0;
    virtual TZIPresences* ContactPresences() const = 0;
    virtual TZIAvatars* ContactAvatars() const = 0;
    virtual const TUnreadQueues& ContactUnreadQueues() const = 0;
    // "JID=status text" of subscription requests waiting for an answer.
    virtual const QStringList& ContactWaitingList() const = 0;
    // Index of the entry of jid's bare JID there; -1 when none.
    virtual int ContactWaitingIndex(const QString& jid) const;
    // Bare JIDs whose presence changes pop up when only those do.
    virtual const QStringList& ContactNotifyList() const = 0;

    // ---- room windows -----------------------------------------------------------
    // The open room window of a JID's bare JID; null when none.
    virtual TJidForm* FindRoomWindow(const QString& jid) const = 0;
    // The picture of an occupant of a room window.
    virtual int OccupantImageIndex(TJidForm* room, const QString& nick) const = 0;
    // Hands a presence to a room window.
    virtual void RoomPresence(TJidForm* room, TXMLTag& tag) = 0;

    // ---- plug-in notifiers ("#n#") ------------------------------------------------
    virtual int NotifierCount() const = 0;
    virtual QString NotifierCaption(int index) const = 0;
    virtual int NotifierImageIndex(int index) const = 0;

    // ---- messages, sounds, pop-ups --------------------------------------------------
    // The unread picture of a node while the tree is built.
    virtual void SetNodeUnreadImage(TRosterNode* node, const QString& jid) = 0;
    // The status sound ("online", "chat", "away", "xa", "dnd", "offline").
    virtual void PlayEventSound(const QString& event) = 0;
    // The notification pop-up for a JID.
    virtual void ShowRiser(const QString& jid, const QString& text) = 0;
    // Milliseconds of a steady clock (pop-ups are quiet for 15 s after the
    // log-in).
    virtual qint64 Milliseconds() const = 0;
};

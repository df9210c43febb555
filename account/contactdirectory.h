#pragma once
// What windows know of the account's contacts: names, kinds, rooms,
// pictures and the entries that pickers offer. The main window's contact
// list answers it; the offline account (account.h) answers with nothing.
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

// The contact kinds ContactKind answers: those of the contact list.
namespace ContactKinds {
inline constexpr int None = 0;         // room occupant, waiting, no or error presence
inline constexpr int OneResource = 1;  // signed in with exactly one resource
inline constexpr int FullJid = 2;      // a full JID of a contact with other than one
inline constexpr int BareJid = 3;      // the bare JID of such a contact
inline constexpr int OwnAccount = 4;
inline constexpr int Service = 5;   // a roster item with a type
inline constexpr int Group = 6;     // empty JID
inline constexpr int Notifier = 7;  // "#n#"
}  // namespace ContactKinds
class TZIObject;

// One contact of a picker: the caption shown (the name only), its JID and
// its picture in the shared image list (-1 none).
struct TPickerContact
{
    QString Caption;
    QString Jid;
    int ImageIndex = -1;
};

// An ordinary group of the contact list as shown, with its contacts.
struct TPickerGroup
{
    QString Name;
    QList<TPickerContact> Contacts;
};

// A row of the contact list as shown: its text, the text of the row above
// it (its own at the top), JID, kind and icon.
struct TListedContact
{
    QString Text;
    QString OwnerText;
    QString Jid;
    int Kind = 0;
    QIcon Icon;
};

class IContactDirectory
{
public:
    virtual QString DisplayName(const QString& jid, bool withResource) = 0;
    // One of ContactKinds.
    virtual int ContactKind(const QString& jid) const = 0;
    virtual bool IsRoom(const QString& jid) const = 0;
    virtual bool IsRoomOccupant(const QString& jid) const = 0;
    // The picture of a JID in the shared image list.
    virtual int JidImageIndex(const QString& jid) const = 0;
    // A null image when there is none.
    virtual QImage AvatarBitmap(const QString& jid) = 0;
    // The groups a picker offers, in the order the list shows them (no
    // special groups, no resources).
    virtual QList<TPickerGroup> PickerGroups() = 0;

    // ---- conversation windows
    // A bare JID with one resource on line becomes that full JID.
    virtual QString ResolveJid(const QString& jid) const = 0;
    // Every row of the list with a JID, in the order shown (resources too).
    virtual QList<TListedContact> ListedContacts() = 0;
    // The ordinary groups by key with their contacts by JID, shown or not
    // (no resources); the caption is the first line of the row.
    virtual QList<TPickerGroup> ContactsByGroup() = 0;
    // The roster changed outside the session: the list is built again.
    virtual void RebuildContactList() = 0;
    // ---- service windows
    // The picture of a discovered service, of a service's JID; -1 without
    // an account.
    virtual int DiscoImageIndex(const TZIObject* object) const = 0;
    virtual int ServiceImageIndex(const QString& jid) const = 0;
    // The hash of the own avatar as published for jid.
    virtual void RememberAvatarHash(const QString& jid, const QString& hash) = 0;
    // Names taken from vCards are read again.
    virtual void ForgetVCardNicks() = 0;
    // Changes between the two redraw the list once.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;

protected:
    ~IContactDirectory() = default;
};

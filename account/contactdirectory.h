#pragma once
// What windows know of the account's contacts: names, kinds, rooms,
// pictures and the entries that pickers offer. The main window's contact
// list answers it; the offline account (account.h) answers with nothing.
#include <QImage>
#include <QList>
#include <QString>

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

class IContactDirectory
{
public:
    virtual QString DisplayName(const QString& jid, bool withResource) = 0;
    // One of the contact kinds (KindNone ... KindNotifier of the contact list).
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

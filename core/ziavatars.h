#pragma once
// The avatar store: pictures announced by hash in contacts' presences, kept
// in the home folder one file per picture named by the SHA-1 of its bytes,
// fetched when missing (first the contact's stored avatar on the server,
// "storage:client:avatar", then the contact's client, "jabber:iq:avatar").
// Core holds no picture code: decoding is the window library's
// (gui/avatarpictures.h), which the store reaches through
// IAvatarPictures.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <map>

class IZISession;
class TXMLTag;

// Largest picture accepted, in bytes, and largest decoded size.
inline constexpr qsizetype MaxAvatarBytes = 1024 * 1024;
inline constexpr int MaxAvatarSide = 2048;

enum class TAvatarKind { None, Jpeg, Gif, Png };

// Kind of a picture by the signature of its first bytes.
TAvatarKind AvatarKind(const QByteArray& bytes);
// ".jpg", ".gif", ".png"; empty for None.
QString AvatarExtension(TAvatarKind kind);
// The name of a picture's file: lower-case hexadecimal SHA-1 of all its
// bytes. Every reader and writer of the folder uses it.
QString AvatarFileHash(const QByteArray& bytes);

// What the store asks of picture code.
class IAvatarPictures
{
public:
    // Size of a picture from its header; invalid when unreadable.
    virtual QSize PictureSize(const QByteArray& bytes, TAvatarKind kind) const = 0;
    // Whether the bytes decode to a picture within MaxAvatarSide.
    virtual bool Decodes(const QByteArray& bytes, TAvatarKind kind) const = 0;

protected:
    ~IAvatarPictures() = default;
};

// Whether avatars are on for the account ("misc/avatarsupport"; on without
// settings).
bool AvatarSupport();
// Whether a picture of this size is within maxSide on both sides.
bool AvatarSizeAllowed(const QSize& size, int maxSide = MaxAvatarSide);

class TZIAvatars
{
public:
    // folder: the avatar folder; it is scanned at once. pictures: the picture
    // code (AvatarPictures() of the window library); without it no answer is
    // stored and no stored file decodes.
    TZIAvatars(IZISession* session, const QString& folder, const IAvatarPictures* pictures);
    ~TZIAvatars();
    TZIAvatars(const TZIAvatars&) = delete;
    TZIAvatars& operator=(const TZIAvatars&) = delete;

    // Registers the four answer paths with the session (at every log-in).
    void RegisterCallbacks();

    // The stored file of hash and its kind, for GetAvatarBitmap
    // (gui/avatarpictures.h). False when there is nothing to hand
    // out: without fetch and with "misc/avatarsupport" off, or when no file
    // of hash is known (with fetch it is then asked for once). bytes stay
    // empty when the file cannot be read.
    bool ReadAvatarFile(const QString& jid, const QString& hash, bool fetch, QByteArray& bytes,
                        TAvatarKind& kind);
    // A stored picture that does not decode is forgotten; with fetch it is
    // asked for again.
    void DropUnreadable(const QString& jid, const QString& hash, bool fetch);
    // Whether a picture of hash (in either case) is in the folder.
    bool Holds(const QString& hash) const;
    // Asks for the picture of hash unless a file of it decodes.
    void FetchIfMissing(const QString& jid, const QString& hash);
    // Ask the server for the contact's stored avatar (to the bare JID).
    void RequestStoredAvatar(const QString& jid, const QString& hash);
    // Ask the contact's client (jid must have a resource).
    void RequestAvatar(const QString& jid, const QString& hash);

    // The callback of the four paths; always consumes the stanza.
    bool HandleReply(TXMLTag& tag);
    // Stores the picture of an answer to a pending request of ours; true
    // when its hash had been asked for.
    bool StoreAvatarData(const TXMLTag& tag);
    // Rebuilds Known from the folder.
    void ScanFolder();

    // A requested picture was stored.
    std::function<void(TZIAvatars* sender, const QString& jid, const QString& hash)> OnAvatar;
    // A bare JID with exactly one online resource becomes that full JID
    // (the main window's lookup); without it the JID stays as it is.
    std::function<QString(const QString& jid)> ResolveJid;

    IZISession* Session = nullptr;
    const IAvatarPictures* Pictures = nullptr;
    // Ends with "/" when not empty.
    QString Folder;
    // Hashes asked for because no file existed, since the last scan.
    QSet<QString> Requested;
    // Outstanding requests: hash -> the JID it was made for.
    std::map<QString, QString> Pending;
    // Lower-case hash -> file extension of every picture in the folder.
    QHash<QString, QString> Known;

private:
    bool IsPendingFrom(const QString& from) const;
    // The first pending entry of from's bare JID, removed; false when none.
    bool TakePendingOf(const QString& from, QString& hash, QString& jid);
    void SendRequest(const QString& to, const QString& ns);

    std::array<int, 4> FCallbacks = {-1, -1, -1, -1};
};

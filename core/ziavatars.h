#pragma once
// The avatar store: pictures announced by hash in contacts' presences, kept
// in the home folder one file per picture named by the SHA-1 of its bytes,
// fetched when missing (first the contact's stored avatar on the server,
// "storage:client:avatar", then the contact's client, "jabber:iq:avatar").

#include <QByteArray>
#include <QHash>
#include <QImage>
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

// Decodes a picture of the given kind; a null image when the bytes do not
// decode or the picture is larger than maxSide on a side.
QImage DecodeAvatarPicture(const QByteArray& bytes, TAvatarKind kind,
                           int maxSide = MaxAvatarSide);
// JPEG through libjpeg.
QImage DecodeJpeg(const QByteArray& bytes, int maxSide = MaxAvatarSide);
// Size of a picture from its header; invalid when unreadable.
QSize AvatarPictureSize(const QByteArray& bytes, TAvatarKind kind);

class TZIAvatars
{
public:
    // folder: the avatar folder; it is scanned at once.
    TZIAvatars(IZISession* session, const QString& folder);
    ~TZIAvatars();
    TZIAvatars(const TZIAvatars&) = delete;
    TZIAvatars& operator=(const TZIAvatars&) = delete;

    // Registers the four answer paths with the session (at every log-in).
    void RegisterCallbacks();

    // The picture of hash, or a null image. Without fetch and with
    // "misc/avatarsupport" off nothing is handed out; with fetch a missing
    // picture is asked for once.
    QImage GetAvatarBitmap(const QString& jid, const QString& hash, bool fetch);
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
    // Ends with "/" when not empty.
    QString Folder;
    // Hashes asked for because no file existed, since the last scan.
    QSet<QString> Requested;
    // Outstanding requests: hash -> the JID it was made for.
    std::map<QString, QString> Pending;
    // Hash -> file extension of every picture in the folder.
    QHash<QString, QString> Known;

private:
    bool IsPendingFrom(const QString& from) const;
    // The first pending entry of from's bare JID, removed; false when none.
    bool TakePendingOf(const QString& from, QString& hash, QString& jid);
    void SendRequest(const QString& to, const QString& ns);

    std::array<int, 4> FCallbacks = {-1, -1, -1, -1};
};

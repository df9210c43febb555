#pragma once
// The own avatar: the picture kept in the preferences "avatar/image",
// "avatar/mimetype" and "avatar/hash", stored in the avatar folder under its
// hash, sent to the server's "storage:client:avatar" and announced by the
// hash of the own presence. Holds no picture code.

#include <QByteArray>
#include <QString>

#include <functional>

class IZISession;
class TZIAvatars;
class TZIPreferences;

// Fixed id of the publishing request; its answer is not awaited. A
// clearing request's id is this one, '_' and a fresh request id.
inline constexpr auto AvatarActionRequestId = "zirk_avatar_action";

// Whether id is that of a request publishing or clearing the own avatar.
bool IsOwnAvatarRequestId(const QString& id);

// The MIME type of a picture file by its extension (".jpg", ".jpeg", ".gif",
// ".png", any case); empty for any other. extension, when given, gets the
// lower-cased extension with its dot.
QString AvatarMimeTypeOfFile(const QString& fileName, QString* extension = nullptr);
// The extension of a stored picture of a MIME type; empty for any other.
QString AvatarExtensionOfMimeType(const QString& mimeType);
// The MIME type of picture bytes by their signature (JPEG, GIF, PNG);
// empty for any other.
QString AvatarMimeTypeOfBytes(const QByteArray& bytes);

class TOwnAvatar
{
public:
    // store: the avatar store whose folder gets the file; null: no file.
    TOwnAvatar(IZISession* session, TZIPreferences* prefs, TZIAvatars* store);

    // The stored picture's bytes and MIME type. When either is empty the three
    // preferences are emptied, the own hash forgotten, and false returned.
    bool Load(QByteArray& bytes, QString& mimeType);
    // Publishes a picture: its file, the preferences, the own hash and the
    // request to the server. Returns the hash.
    QString Publish(const QByteArray& bytes, const QString& mimeType, const QString& extension);
    // Empties the preferences, forgets the own hash and clears the server's
    // copy with a request of a fresh id.
    void Clear();

    // The one own picture is also the photo of the own vCard, whose hash
    // contacts see as well. The photo of the cached own card, when it is a
    // picture an avatar can be; false otherwise.
    bool CardPhoto(QByteArray& bytes, QString& mimeType) const;
    // Publishes the own card (as cached) with this photo, or without one for
    // empty bytes, and caches it; nothing when the card has it already.
    void PublishCardPhoto(const QByteArray& bytes, const QString& mimeType);
    // After the own card was published with this photo (empty: none): the
    // avatar becomes the same picture (a photo no avatar can be leaves it).
    // True when it changed.
    bool FollowCardPhoto(const QByteArray& bytes);

    // The own bare JID's hash changed (empty: forgotten).
    std::function<void(const QString& ownBareJid, const QString& hash)> OnOwnHash;

private:
    QString OwnBareJid() const;
    void Forget();

    IZISession* m_session;
    TZIPreferences* m_prefs;
    TZIAvatars* m_store;
};

#pragma once
// The own-avatar window: chooses a picture file (shrunk when it is large),
// clears it, and on Save publishes or clears the own avatar
// (core/ownavatar.h) and the own vCard's photo with it, saves the
// preferences and announces the new hash. It opens on the avatar, or on
// the vCard's photo when there is no avatar.
#include "core/ownavatar.h"
#include "gui/xform.h"

#include <QByteArray>
#include <QImage>
#include <QString>

class IZISession;
class QFileDialog;
class QLabel;
class TTeSpeedButtonX;

// Largest side of a picture used as it is, and largest file of it; a
// picture beyond either is fitted into a square of FittedAvatarSide.
inline constexpr int MaxOwnAvatarSide = 64;
inline constexpr qsizetype MaxOwnAvatarFile = 8192;
inline constexpr int FittedAvatarSide = 52;

class TAvatarForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the requests go; null: the main window's session.
    explicit TAvatarForm(IZISession* session = nullptr, QWidget* parent = nullptr);

    // ---- components
    QLabel* AvatarImage = nullptr;
    TTeSpeedButtonX* LoadAvatarButton = nullptr;
    TTeSpeedButtonX* ClearAvatarButton = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    QFileDialog* OpenAvatarDialog = nullptr;

    void LoadAvatarButtonClick();
    void ClearAvatarButtonClick();
    void OkButtonClick();
    void CancelButtonClick() { close(); }
    // The second half of Load: the chosen file.
    void LoadFile(const QString& fileName);

    // The picture shown, its bytes as they will be published, its MIME type
    // and file extension.
    const QImage& Picture() const { return m_picture; }
    const QByteArray& Bytes() const { return m_bytes; }
    const QString& MimeType() const { return m_mimeType; }
    const QString& Extension() const { return m_extension; }

protected:
    void FormCreate() override;

private:
    void ShowPicture(const QImage& picture);

    TOwnAvatar m_avatar;
    QImage m_picture;
    QByteArray m_bytes;
    QString m_mimeType;
    QString m_extension;
};

// Brings the open window to the front, or opens a new one.
TAvatarForm* ShowAvatarForm(IZISession* session = nullptr);

#pragma once
// Avatar pictures: decoding JPEG through libjpeg (the module libzirkjpeg.so,
// loaded at the first JPEG picture), GIF and PNG through Qt's image readers,
// within the bounds of core/ziavatars.h, and the pictures of the avatar
// store.

#include "core/ziavatars.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Decodes a picture of the given kind; a null image when the bytes do not
// decode or the picture is larger than maxSide on a side.
QImage DecodeAvatarPicture(const QByteArray& bytes, TAvatarKind kind,
                           int maxSide = MaxAvatarSide);
// JPEG through libjpeg; a null image without the JPEG module.
QImage DecodeJpeg(const QByteArray& bytes, int maxSide = MaxAvatarSide);
// Size of a picture from its header; invalid when unreadable.
QSize AvatarPictureSize(const QByteArray& bytes, TAvatarKind kind);

// The picture code every avatar store is given (TZIAvatars::Pictures).
const IAvatarPictures& AvatarPictures();

// The picture of hash in the store, or a null image. Without fetch and with
// "misc/avatarsupport" off nothing is handed out; with fetch a missing
// picture is asked for once. A file that does not decode is forgotten.
QImage GetAvatarBitmap(TZIAvatars& store, const QString& jid, const QString& hash, bool fetch);

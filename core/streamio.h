#pragma once
// Block-wise writing and reading of 8-bit strings on streams.

#include <QByteArray>

class QIODevice;

// Writes count bytes of data (all of it for a negative count) in blocks of
// 4096 bytes. False when the device fails.
bool WriteAnsiToStream(QIODevice& stream, const QByteArray& data, qint64 count = -1);
// Reads count bytes from the current position in blocks of 65536 bytes.
// On a short read or a device error *ok is false and the bytes read so far
// are returned.
QByteArray ReadAnsiFromStream(QIODevice& stream, qint64 count, bool* ok = nullptr);

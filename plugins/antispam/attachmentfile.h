#pragma once
// Writing an attachment the sender named into a folder the user chose:
// only the name's last part is used, never hidden, and the file is
// created new, without following a link that stands in its place.

#include <QByteArray>

#include <climits>

namespace antispam {

// The name an attachment is saved and listed under: the sender's name
// (UTF-8) cleaned as any offered file name, "attachment" when nothing is
// left, fitted to maxBytes (zirk::platform::StoredFileName).
QByteArray SafeAttachmentName(const QByteArray& name, int maxBytes = NAME_MAX);

enum class TWriteResult { Written, Exists, Failed };

// Copies the file `source` into a new file `target` (mode 0600, created
// exclusively, never through a symbolic link). With replace, an entry of
// that name (a file or a link, never what a link points to) is removed
// first.
TWriteResult WriteAttachmentFile(const QByteArray& source, const QByteArray& target, bool replace);

} // namespace antispam

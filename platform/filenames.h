#pragma once
// File names that came from someone else (a peer's offer, a mail's
// attachment), made fit to create in a folder the user chose.
#include <QString>

namespace zirk::platform {

// The name's last part ("/" and "\" both separate) without control
// characters (C0, DEL, C1), marks that turn the text around ("txt.exe"
// shown as "exe.txt") and leading dots and blanks (no hidden file, never
// "." or ".."). Empty when nothing is left.
QString CleanFileName(const QString& name);

// name cut to at most maxBytes bytes of UTF-8 (a file system's limit),
// keeping its extension and whole characters.
QString FitFileName(const QString& name, int maxBytes);

// The name a file someone else named is stored (and shown) under: cleaned
// (CleanFileName), `fallback` when nothing is left, fitted to maxBytes
// (FitFileName).
QString StoredFileName(const QString& offered, const QString& fallback, int maxBytes);

// The longest name, in bytes of UTF-8, a file in `folder` may have
// (NAME_MAX when the folder does not tell).
int FileNameLimit(const QString& folder);

} // namespace zirk::platform

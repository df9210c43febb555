/*
 * Turns a name from outside into one that can be created: StoredFileName cleans it, takes the
 * fallback when nothing is left, then cuts the result to the limit. Limits count UTF-8 bytes while
 * QString counts UTF-16 units, so the cut measures each character in its encoded form.
 */
#include "platform/filenames.h"

#include <QFile>

#include <climits>
#include <unistd.h>

namespace zirk::platform {

QString CleanFileName(const QString& name)
{
    QString last = name;
    last.replace(u'\\', u'/');
    last = last.section(u'/', -1);
    QString clean;
    clean.reserve(last.size());
    for (const QChar c : last) {
        const char16_t u = c.unicode();
        const bool direction = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
                               || (u >= 0x2066 && u <= 0x2069);
        const bool control = u < 32 || (u >= 0x7F && u <= 0x9F);
        if (!control && !direction)
            clean += c;
    }
    // Done after the filter, so that a dot behind a removed control character is found too.
    qsizetype lead = 0;
    while (lead < clean.size() && (clean[lead] == u'.' || clean[lead].isSpace()))
        ++lead;
    return clean.mid(lead).trimmed();
}

QString FitFileName(const QString& name, int maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    // Whole characters (surrogate pairs kept together) while they fit.
    const auto cut = [](const QString& text, int bytes) {
        QString kept;
        int used = 0;
        for (int i = 0; i < text.size(); ++i) {
            const int n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const int size = int(text.mid(i, n).toUtf8().size());
            if (used + size > bytes)
                break;
            kept += text.mid(i, n);
            used += size;
            i += n - 1;
        }
        return kept;
    };
    const int dot = name.lastIndexOf(u'.');
    // A dot at position 0 begins the name, not an extension.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const int extensionBytes = int(extension.toUtf8().size());
    // An extension that leaves no room for a name is no extension.
    if (extension.isEmpty() || extensionBytes > maxBytes / 2)
        return cut(name, maxBytes);
    // With maxBytes 10, "abcdefghij.txt" has a 4-byte extension, which leaves 6 bytes:
    // "abcdef.txt".
    return cut(name.left(dot), maxBytes - extensionBytes) + extension;
}

QString StoredFileName(const QString& offered, const QString& fallback, int maxBytes)
{
    const QString clean = CleanFileName(offered);
    return FitFileName(clean.isEmpty() ? fallback : clean, maxBytes);
}

int FileNameLimit(const QString& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf gives -1 on an error or when there is no limit; that and values above 4096 become
    // NAME_MAX.
    return limit > 0 && limit <= 4096 ? int(limit) : NAME_MAX;
}

} // namespace zirk::platform

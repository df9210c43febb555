#include "core/stanzabuffer.h"

bool IsBalancedEmptyTag(const QByteArray& buffer)
{
    bool inDouble = false;
    bool inSingle = false;
    const qsizetype length = buffer.size();
    for (qsizetype i = length - 1; i >= 0; --i) {
        const char c = buffer.at(i);
        if (c == '"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
        } else if (c == '<' && !inDouble && !inSingle) {
            // With p the 1-based position of "<": L - p = length - 1 - i.
            const qsizetype after = length - 1 - i;
            const QByteArrayView from = QByteArrayView(buffer).sliced(i);
            return (after > 3 && from.startsWith("<iq")) || (after > 8 && from.startsWith("<message"))
                   || (after > 9 && from.startsWith("<presence"));
        }
    }
    return false;
}

bool IsBufferComplete(const QByteArray& buffer)
{
    const qsizetype length = buffer.size();
    if (length >= 5 && buffer.endsWith("</iq>"))
        return true;
    if (length >= 10 && buffer.endsWith("</message>"))
        return true;
    if (length >= 11 && buffer.endsWith("</presence>"))
        return true;
    if (length >= 2 && buffer.endsWith('>')
        && (buffer.startsWith("<?xml") || buffer.startsWith("<stream:stream")
            || buffer.startsWith("<stream:error")))
        return true;
    return length >= 2 && buffer.endsWith("/>") && IsBalancedEmptyTag(buffer);
}

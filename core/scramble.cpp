/*
 * Scrambles the UTF-8 bytes of a text by XOR with the high byte of a running key. Both directions
 * advance the key by the scrambled byte, so they pass through the same keys.
 */
#include "core/scramble.h"

#include "core/xmltag.h"

QByteArray ScrambleText(const QString& text, quint16 key, quint16 m, quint16 a)
{
    QByteArray data = text.toUtf8();
    quint16 running = key;
    for (char& ch : data) {
        const quint8 out = quint8(ch) ^ quint8(running >> 8);
        ch = char(out);
        // quint32 keeps the product unsigned, so a large one wraps instead of overflowing an int;
        // the low 16 bits are kept.
        running = quint16((quint32(running) + out) * m + a);
    }
    return data;
}

QString UnscrambleText(const QByteArray& data, quint16 key, quint16 m, quint16 a)
{
    QByteArray plain = data;
    quint16 running = key;
    for (char& ch : plain) {
        // Saved before ch is overwritten, since the key advances by the scrambled byte, not the
        // plain one.
        const quint8 stored = quint8(ch);
        ch = char(stored ^ quint8(running >> 8));
        running = quint16((quint32(running) + stored) * m + a);
    }
    // A U+FEFF at the front is part of the value.
    return XmlTextFromUtf8(plain);
}

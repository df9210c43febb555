#include "core/custompresence.h"

namespace {

// The character of a code at text[i] ("%3A" ...), or a null character.
QChar CodeAt(const QString& text, qsizetype i)
{
    if (i + 2 >= text.size() || text.at(i) != u'%')
        return QChar();
    const QString code = text.mid(i + 1, 2).toUpper();
    if (code == u"3A")
        return u':';
    if (code == u"3B")
        return u';';
    if (code == u"25")
        return u'%';
    return QChar();
}

}  // namespace

QString EscapeCustomPresenceField(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u':')
            out += QStringLiteral("%3A");
        else if (c == u';')
            out += QStringLiteral("%3B");
        else
            out += c;
    }
    return out;
}

QString UnescapeCustomPresenceField(const QString& text)
{
    if (!text.contains(u'%'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar decoded = CodeAt(text, i);
        if (decoded.isNull()) {
            out += text.at(i);
        } else {
            out += decoded;
            i += 2;
        }
    }
    return out;
}

TCustomPresence ParseCustomPresence(const QString& entry)
{
    TCustomPresence p;
    // 1. The ID.
    const qsizetype first = entry.indexOf(u':');
    if (first < 0)
        return p;
    p.Id = UnescapeCustomPresenceField(entry.left(first));
    QString rest = entry.mid(first + 1);
    // 2. The show.
    const qsizetype second = rest.indexOf(u':');
    p.Show = (second < 0 ? rest : rest.left(second)).toInt(&p.ShowValid);
    if (!p.ShowValid)
        p.Show = 0;
    if (second < 0)
        return p;
    rest = rest.mid(second + 1);
    // 3. Status text and hot key.
    const qsizetype third = rest.indexOf(u':');
    if (third < 0) {
        p.Status = UnescapeCustomPresenceField(rest);
        return p;
    }
    p.Status = UnescapeCustomPresenceField(rest.left(third));
    p.HotKey = UnescapeCustomPresenceField(rest.mid(third + 1));
    return p;
}

QString FormatCustomPresence(const TCustomPresence& presence)
{
    return EscapeCustomPresenceField(presence.Id) + u':' + QString::number(presence.Show) + u':' +
           EscapeCustomPresenceField(presence.Status) + u':' + EscapeCustomPresenceField(presence.HotKey);
}

#include "core/stamps.h"

#include <algorithm>
#include <cstdio>

QByteArray FormatStamp(const QDateTime& stamp)
{
    const QDate d = stamp.date();
    const QTime t = stamp.time();
    // Written twice for every message stored: the digits by hand where
    // they fit, the library's formatting for the rest.
    if (d.isValid() && t.isValid() && d.year() >= 0 && d.year() <= 9999) {
        QByteArray out(17, Qt::Uninitialized);
        char* p = out.data();
        const auto two = [&p](int v) {
            *p++ = char('0' + v / 10);
            *p++ = char('0' + v % 10);
        };
        two(d.year() / 100);
        two(d.year() % 100);
        two(d.month());
        two(d.day());
        *p++ = 'T';
        two(t.hour());
        *p++ = ':';
        two(t.minute());
        *p++ = ':';
        two(t.second());
        return out;
    }
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", d.year(),
                                  d.month(), d.day(), t.hour(), t.minute(), t.second());
    return QByteArray(buf, std::clamp(len, 0, int(sizeof buf) - 1));
}

namespace {

bool ReadDigits(const QString& s, qsizetype from, qsizetype count, int& value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

bool ReadStamp(QAnyStringView text, QDateTime& result)
{
    const QString s = text.toString();
    if (s.size() < 17 || s[11] != u':' || s[14] != u':')
        return false;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(s, 0, 4, year) || !ReadDigits(s, 4, 2, month) || !ReadDigits(s, 6, 2, day)
        || !ReadDigits(s, 9, 2, hour) || !ReadDigits(s, 12, 2, minute)
        || !ReadDigits(s, 15, 2, second))
        return false;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return false;
    result = QDateTime(date, time);
    return result.isValid();
}

} // namespace

QDateTime ParseStamp(QAnyStringView text)
{
    QDateTime result;
    return ReadStamp(text, result) ? result : QDateTime::currentDateTime();
}

QDateTime ParseStamp(QAnyStringView text, const QDateTime& fallback)
{
    QDateTime result;
    return ReadStamp(text, result) ? result : fallback;
}

QByteArray FormatDuration(qint64 seconds)
{
    if (seconds <= 0)
        return QByteArrayLiteral("less than a second");
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    const qint64 secs = seconds % 60;
    QByteArray out;
    if (days > 0)
        out += QByteArray::number(days) + " day(s), ";
    if (hours > 0)
        out += QByteArray::number(hours) + " h ";
    if (minutes > 0)
        out += QByteArray::number(minutes).rightJustified(2, '0') + " m ";
    out += QByteArray::number(secs).rightJustified(2, '0') + " s";
    return out;
}

// Fuzz entry of the text helpers that take outside text: XmlUnescape on
// received and stored values, and WideFormat with a format from a language
// file and a few fixed arguments. Neither may fail; unescaping never makes a
// text longer, and what XmlEscape writes XmlUnescape reads back.
//
// Input: byte 0 chooses how the rest is read (bit 0: UTF-16 code units,
// otherwise UTF-8) and the arguments (bits 1-3); the rest is the text.

#include "core/xmlescape.h"
#include "core/ziutil.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

QVariantList Arguments(int choice)
{
    switch (choice) {
    case 0:
        return {};
    case 1:
        return {QStringLiteral("user@example.org"), 42, 2.5};
    case 2:
        return {-7, 4000000000u, std::numeric_limits<qlonglong>::min(), QByteArray(" 12 "), QChar(u'x')};
    case 3:
        return {1e308, -0.0, std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
    case 4:
        return {QVariant(), QStringList{QStringLiteral("a")}, QStringLiteral("not a number"), 0};
    case 5:
        return {QString(2000, u'w'), std::numeric_limits<qulonglong>::max(), -1.5e-300};
    default:
        return {QStringLiteral("a"), 1, QStringLiteral("b"), 2, QStringLiteral("c"), 3.0,
                QStringLiteral("d"), 4, QStringLiteral("e"), 5};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool utf16 = data[0] & 1;
    const int choice = (data[0] >> 1) & 7;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype restSize = qsizetype(size - 1);
    QString text;
    if (utf16) {
        text.resize(restSize / 2);
        std::memcpy(text.data(), rest, size_t(text.size()) * sizeof(QChar));
    } else {
        text = QString::fromUtf8(rest, restSize);
    }

    const QString plain = XmlUnescape(text);
    Require(plain.size() <= text.size());
    const QString escaped = XmlEscape(text, true);
    Require(XmlEscape(XmlUnescape(escaped), true) == escaped);

    const QVariantList args = Arguments(choice);
    const QString formatted = WideFormat(text, args);
    if (!text.contains(u'%'))
        Require(formatted == text);
    const QString lines = WideFormatLines(text, args);
    return formatted.size() + lines.size() + plain.size() < 0 ? 1 : 0;
}

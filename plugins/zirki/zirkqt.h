#pragma once
// Wide strings of the contract as Qt strings and back, for the sides that
// are built on Qt.

#include "plugins/zirki/zirkwide.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

inline QString FromWide(const ZWideString& text)
{
    return QString::fromUtf16(text.Data(), text.Length());
}

inline ZWideString ToWide(const QString& text)
{
    return ZWideString(reinterpret_cast<const char16_t*>(text.utf16()), std::int32_t(text.size()));
}

// Wide text as 8-bit text of the system (UTF-8 here) and back.
inline QByteArray SystemBytes(const ZWideString& text)
{
    return FromWide(text).toUtf8();
}

inline ZWideString SystemWide(const QByteArray& text)
{
    return ToWide(QString::fromUtf8(text));
}

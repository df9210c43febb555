#pragma once
// Shared pieces of the fuzz entries: the abort on a broken expectation and
// the stanzas of an input, read by the stream parser as the session reads
// received text.

#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zirk::fuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Every complete top-level element of the text, in order.
inline std::vector<std::unique_ptr<TXMLTag>> Stanzas(const QByteArray& utf8)
{
    std::vector<std::unique_ptr<TXMLTag>> tags;
    TXMLStream stream;
    stream.OnTag = [&tags](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { tags.push_back(std::move(tag)); };
    stream.Parse(QString::fromUtf8(utf8));
    return tags;
}

inline QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Require(f.write(bytes) == bytes.size());
}

}  // namespace zirk::fuzz

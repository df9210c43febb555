#pragma once
// Shared pieces of the fuzz entries: the abort on a broken expectation and
// the stanzas of an input, read by the stream parser as the session reads
// received text.

#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// An input cut into reads: the first byte's bits under cutMask count the
// cuts, each following byte places one at that share (of 255) of the rest;
// the points are sorted and end with the rest's size.
struct TCutInput
{
    QByteArray Payload;
    std::vector<qsizetype> Points;
};

inline TCutInput CutInput(const uint8_t* data, size_t size, int cutMask)
{
    TCutInput input;
    if (size == 0)
        return input;
    const int cuts = data[0] & cutMask;
    size_t at = 1;
    std::vector<unsigned> fractions;
    for (int i = 0; i < cuts && at < size; ++i)
        fractions.push_back(data[at++]);
    input.Payload = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(size - at));
    for (unsigned f : fractions)
        input.Points.push_back(input.Payload.size() * qsizetype(f) / 255);
    input.Points.push_back(input.Payload.size());
    std::sort(input.Points.begin(), input.Points.end());
    return input;
}

// Files are read and written unbuffered: a buffered file allocates a
// buffer of 16 KiB, which the sanitizer fills on every input.
inline QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    Require(f.write(bytes) == bytes.size());
}

// Replaces the file by a new one (a new inode) holding bytes, as an
// atomic save does: a store that knows a file by its stamp sees the
// change even when size and time stay the same.
inline void ReplaceFile(const QString& file, const QByteArray& bytes)
{
    const QString temp = file + QStringLiteral(".new");
    WriteAll(temp, bytes);
    Require(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) == 0);
}

// A scratch folder for the whole run, in memory when the system has one
// (/dev/shm): a write that syncs then costs nothing, where on a disk it
// would cost more than the rest of an input.
inline QString ScratchFolder()
{
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                           && QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                       ? QStringLiteral("/dev/shm/zirk-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/zirk-fuzz-XXXXXX"));
    Require(dir.isValid());
    return dir.path();
}

}  // namespace zirk::fuzz

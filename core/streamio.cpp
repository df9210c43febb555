/*
 * Moves 8-bit strings to and from a device in blocks, going on after a partial transfer until the
 * count is reached or the device gives nothing more.
 */
#include "core/streamio.h"

#include <QIODevice>

#include <algorithm>
#include <limits>

bool WriteAnsiToStream(QIODevice& stream, const QByteArray& data, qint64 count)
{
    if (count < 0 || count > data.size())
        count = data.size();
    constexpr qint64 Block = 4096;
    for (qint64 done = 0; done < count;) {
        const qint64 chunk = std::min(Block, count - done);
        const qint64 written = stream.write(data.constData() + done, chunk);
        // Zero counts as failure too; otherwise the loop could go round without progress.
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QByteArray ReadAnsiFromStream(QIODevice& stream, qint64 count, bool* ok)
{
    QByteArray data;
    if (ok)
        *ok = true;
    // Unlike in WriteAnsiToStream, a negative count means nothing to read, and *ok stays true.
    if (count <= 0)
        return data;
    // Reserve no more than the device can still hold, so a wrong count
    // cannot claim memory the data never fills.
    qint64 expected = count;
    if (!stream.isSequential())
        expected = std::min(count, std::max<qint64>(stream.size() - stream.pos(), 0));
    data.reserve(qsizetype(std::min<qint64>(expected, std::numeric_limits<qsizetype>::max())));
    constexpr qint64 Block = 65536;
    while (data.size() < count) {
        const qint64 want = std::min(Block, count - data.size());
        const qsizetype old = data.size();
        data.resize(old + want);
        const qint64 got = stream.read(data.data() + old, want);
        if (got <= 0) {
            // Drops the block's unfilled tail, so data holds only bytes really read. For 100000
            // bytes the blocks asked for are at most 65536, then 34464.
            data.resize(old);
            if (ok)
                *ok = false;
            break;
        }
        data.resize(old + got);
    }
    return data;
}

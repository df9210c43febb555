// Fuzz entry of the antispam plug-in's mail reader: arbitrary bytes are read
// as a stored message (its body text with and without a length limit and a
// type, its header fields in every mode) and their first line goes through
// the line and header-word decoders. Taking the text in two steps must give
// what one step gives.

#include "plugins/antispam/mimeutil.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray Body(QByteArray& bytes, int maxLength, const QByteArray& type, int& skip, bool& stopped)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray text;
    stopped = antispam::ExtractBodyText(buffer, text, maxLength, type, skip);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    int sink = 0;

    int all = 0;
    bool stopped = false;
    const QByteArray whole = Body(bytes, 0, {}, all, stopped);
    Require(!stopped);

    const int half = int(whole.size() / 2);
    int taken = 0;
    QByteArray twoSteps = Body(bytes, half, {}, taken, stopped);
    if (stopped)
        twoSteps += Body(bytes, 0, {}, taken, stopped);
    Require(twoSteps == whole);
    Require(taken == all);

    int skip = 0;
    sink += int(Body(bytes, 0, "text/html", skip, stopped).size());

    for (int mode = 0; mode < 4; ++mode) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        bool found = false;
        QByteArray value;
        antispam::ScanHeaderField(buffer, mode < 2 ? "subject:" : "received:", found, value, mode);
        sink += int(value.size()) + found;
        sink += int(antispam::DecodeHeaderWords(value, mode & 1).size());
        sink += int(antispam::NormalizeAddress(value, mode & 1, true).size());
    }

    const QByteArray line = bytes.left(bytes.indexOf('\n'));
    for (int mode = 0; mode <= 4; ++mode)
        Require(antispam::DecodeLine(mode, line).size() <= 255);
    sink += int(antispam::Utf8ToLatin1(line).size());
    Require(antispam::Utf8ToLatin1(antispam::Latin1ToUtf8(line)) == line);
    return sink < 0 ? 1 : 0;
}

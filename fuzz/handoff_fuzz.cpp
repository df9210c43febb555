// Fuzz entry of the hand-off records: arbitrary bytes are read as the
// records a sender writes, in 8-byte steps as the listener does. Every
// record must encode back to its bytes; no text may exceed the bound or
// hold a NUL; and the records of each text received must carry it again.

#include "platform/handoff.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace zirk::platform;

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HandOffDecoder decoder;
    for (size_t at = 0; at + HandOffRecordSize <= size; at += HandOffRecordSize) {
        const HandOffRecord record = DecodeHandOffRecord(data + at);
        unsigned char again[HandOffRecordSize];
        EncodeHandOffRecord(record, again);
        Require(std::memcmp(again, data + at, HandOffRecordSize) == 0);

        const std::optional<QString> text = decoder.Feed(record);
        Require(decoder.Text().size() <= HandOffMaxText);
        Require(!decoder.Overflowed() || decoder.Text().isEmpty());
        if (!text)
            continue;
        Require(text->size() <= HandOffMaxText);
        Require(!text->contains(QChar(0)));
        HandOffDecoder check;
        std::optional<QString> carried;
        for (const HandOffRecord& r : HandOffRecords(*text))
            carried = check.Feed(r);
        Require(carried && *carried == *text);
    }
    return 0;
}

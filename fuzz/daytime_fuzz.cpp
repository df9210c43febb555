// Fuzz entry of the antispam plug-in's daytime reply reader: any line gives
// an invalid time or a valid UTC one.

#include "plugins/antispam/daytime.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const QDateTime t = antispam::ParseDaytimeReply(line);
    if (t.isValid() && t.offsetFromUtc() != 0)
        std::abort();
    return 0;
}

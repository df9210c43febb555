// Fuzz entry of the antispam plug-in's HTTP response head reader. A head
// that is taken must hold its status line and end before the body.

#include "plugins/antispam/imhttpthread.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    antispam::THttpHead head;
    if (antispam::ParseHttpHead(input, head)) {
        if (head.Status < 0 || head.Status > 999 || !head.Head.startsWith("HTTP/1.") ||
            head.Head.size() + 2 + head.Body.size() != input.size() || head.ContentLength < -1)
            std::abort();
    }
    return 0;
}

// Fuzz entry of the roster cache file: arbitrary bytes stand as the file
// and are loaded as at start-up. What was loaded is saved again; the saved
// file, loaded into another roster, must give as many items, and saving
// and loading once more changes nothing.

#include "core/ziroster.h"
#include "fuzz/fuzzsupport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace zirk::fuzz;

namespace {

// The input file goes through the system's calls with its name encoded
// once: Qt's file classes cost a good part of an input.
void WriteBytes(const QByteArray& name, const uint8_t* data, size_t size)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    Require(::write(fd, data, size) == ssize_t(size));
    Require(::close(fd) == 0);
}

bool HoldsBytes(const QByteArray& name, const uint8_t* data, size_t size)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0);
    QByteArray held(qsizetype(size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, held.data() + have, size_t(held.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        Require(n >= 0);
        if (n == 0 || (have += n) == held.size())
            break;
    }
    ::close(fd);
    return have == qsizetype(size) && memcmp(held.constData(), data, size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    static const QString file = scratch + QStringLiteral("/roster.xml");
    static const QByteArray encodedFile = QFile::encodeName(file);
    static const QString saved = scratch + QStringLiteral("/saved.xml");
    WriteBytes(encodedFile, data, size);
    TZIRoster roster;
    roster.LoadFromFile(file);
    Require(HoldsBytes(encodedFile, data, size));
    roster.SaveToFile(saved);
    TZIRoster again;
    again.LoadFromFile(saved);
    Require(again.Count() == roster.Count());
    Require(again.HiddenCount() == roster.HiddenCount());
    again.SaveToFile(saved);
    TZIRoster third;
    third.LoadFromFile(saved);
    Require(third.CacheText() == again.CacheText());
    return 0;
}

// Fuzz entry of the registry store: arbitrary bytes stand as a hive file.
// The whole tree is read; a write then makes the store save it, and the
// saved file, read in another folder, must hold the same tree. A file that
// is not understood must be kept aside, byte for byte.

#include "fuzz/fuzzsupport.h"
#include "platform/registry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <unistd.h>

using namespace zirk::platform;

namespace {

using zirk::fuzz::Require;

// The harness's own files go through the system's calls with names
// encoded once: Qt's file classes cost as much as the store under test.
QByteArray ReadBytes(const QByteArray& name)
{
    QByteArray data;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        Require(n >= 0);
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// A new file (a new inode) in the name's place, as an atomic save makes:
// a store that knows a file by its stamp sees the change even when size
// and time stay the same.
void ReplaceBytes(const QByteArray& name, const QByteArray& bytes)
{
    const QByteArray temp = name + ".new";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    Require(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    Require(::close(fd) == 0);
    Require(std::rename(temp.constData(), name.constData()) == 0);
}

bool Exists(const QByteArray& name)
{
    return ::access(name.constData(), F_OK) == 0;
}

// Path and value name (lower case) to type and content.
using Tree = std::map<QString, QByteArray>;

void Walk(Registry& reg, const QString& path, Tree& tree, int depth)
{
    Require(depth <= 600);
    if (!reg.OpenKeyReadOnly(path))
        std::abort();
    const QStringList keys = reg.GetKeyNames();
    const QStringList values = reg.GetValueNames();
    Require(reg.HasSubKeys() == !keys.isEmpty());
    for (const QString& name : values) {
        QByteArray content;
        switch (reg.GetDataType(name)) {
        case RegDataType::String: {
            QString text;
            Require(reg.ReadString(name, text));
            content = "s" + text.toUtf8();
            break;
        }
        case RegDataType::Integer: {
            qint32 number = 0;
            Require(reg.ReadInteger(name, number));
            content = "i" + QByteArray::number(number);
            break;
        }
        case RegDataType::Binary: {
            QByteArray binary;
            Require(reg.ReadBinary(name, binary));
            content = "b" + binary;
            break;
        }
        case RegDataType::None:
            std::abort();
        }
        tree[(path + QLatin1Char('|') + name).toLower()] = content;
    }
    for (const QString& key : keys) {
        Require(!key.isEmpty() && !key.contains(QLatin1Char('\\')));
        const QString child = path + QLatin1Char('\\') + key;
        tree[child.toLower()] = "key";
        Walk(reg, child, tree, depth + 1);
    }
}

Tree ReadTree()
{
    Registry reg;
    Tree tree;
    Walk(reg, QString(), tree, 0);
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString first = zirk::fuzz::ScratchFolder() + QStringLiteral("/first");
    static const QString second = zirk::fuzz::ScratchFolder() + QStringLiteral("/second");
    static const bool made = QDir().mkpath(first) && QDir().mkpath(second);
    Require(made);
    static const QByteArray file = [] {
        SetRegistryFolder(first);
        return QFile::encodeName(RegistryFile(RegRoot::CurrentUser));
    }();
    static const QByteArray copy = [] {
        SetRegistryFolder(second);
        return QFile::encodeName(RegistryFile(RegRoot::CurrentUser));
    }();
    static const QByteArray damaged = file + ".damaged";
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    SetRegistryFolder(first);
    ::unlink(damaged.constData());
    ReplaceBytes(file, bytes);

    Tree before = ReadTree();
    {
        Registry reg;
        Require(reg.OpenKey(QStringLiteral("\\zz fuzz"), true));
        Require(reg.WriteString(QStringLiteral("written"), QStringLiteral("value")));
    }
    if (Exists(damaged)) {
        Require(ReadBytes(damaged) == bytes);
        Require(before.empty());
    }

    SetRegistryFolder(second);
    ReplaceBytes(copy, ReadBytes(file));
    Tree after = ReadTree();
    // Both hives let go of their trees: what an input leaves in memory
    // would have libFuzzer run the next one twice to look for a leak.
    ::unlink(copy.constData());
    Require(!Registry().KeyExists(QStringLiteral("\\zz fuzz")));
    SetRegistryFolder(first);
    ::unlink(file.constData());
    Require(!Registry().KeyExists(QStringLiteral("\\zz fuzz")));
    const auto ours = [](const QString& path) { return path.startsWith(QStringLiteral("\\zz fuzz")); };
    std::erase_if(before, [&](const auto& item) { return ours(item.first); });
    std::erase_if(after, [&](const auto& item) { return ours(item.first); });
    Require(before == after);
    return 0;
}

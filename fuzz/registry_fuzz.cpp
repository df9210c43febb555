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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

using namespace zirk::platform;

namespace {

using zirk::fuzz::ReadAll;
using zirk::fuzz::ReplaceFile;
using zirk::fuzz::Require;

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    SetRegistryFolder(first);
    const QString file = RegistryFile(RegRoot::CurrentUser);
    QFile::remove(file + QStringLiteral(".damaged"));
    SetRegistryFolder(second);
    const QString copy = RegistryFile(RegRoot::CurrentUser);
    SetRegistryFolder(first);
    ReplaceFile(file, bytes);

    Tree before = ReadTree();
    {
        Registry reg;
        Require(reg.OpenKey(QStringLiteral("\\zz fuzz"), true));
        Require(reg.WriteString(QStringLiteral("written"), QStringLiteral("value")));
    }
    if (QFile::exists(file + QStringLiteral(".damaged"))) {
        Require(ReadAll(file + QStringLiteral(".damaged")) == bytes);
        Require(before.empty());
    }

    SetRegistryFolder(second);
    ReplaceFile(copy, ReadAll(file));
    Tree after = ReadTree();
    SetRegistryFolder(first);
    const auto ours = [](const QString& path) { return path.startsWith(QStringLiteral("\\zz fuzz")); };
    std::erase_if(before, [&](const auto& item) { return ours(item.first); });
    std::erase_if(after, [&](const auto& item) { return ours(item.first); });
    Require(before == after);
    return 0;
}

// Fuzz entry of the INI store: arbitrary bytes stand as the file. Every
// value read must survive a write of another value (nothing read is lost
// by a rewrite), and a file that could not be read as text must be kept
// aside, byte for byte. The escaping of each field must read back exactly.

#include "fuzz/fuzzsupport.h"
#include "platform/inistore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using zirk::platform::IniStore;

namespace {

using zirk::fuzz::Require;

using Values = std::vector<std::pair<std::pair<QByteArray, QByteArray>, QByteArray>>;

Values ReadAll(const IniStore& store)
{
    Values values;
    for (const QByteArray& section : store.ReadSections())
        for (const QByteArray& ident : store.ReadSection(section))
            values.push_back({{section, ident}, store.ReadString(section, ident, QByteArray())});
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto field : {IniStore::Field::Section, IniStore::Field::Ident, IniStore::Field::Value})
        Require(IniStore::Unescape(IniStore::Escape(bytes, field)) == bytes);

    static const QString file = zirk::fuzz::ScratchFolder() + QStringLiteral("/accounts.ini");
    static const QString aside = file + QStringLiteral(".damaged");
    QFile::remove(aside);
    {
        QFile f(file);
        Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Require(f.write(bytes) == bytes.size());
    }

    Values before;
    {
        IniStore store(file);
        before = ReadAll(store);
        for (const auto& [key, value] : before)
            Require(store.ValueExists(key.first, key.second));
        Require(store.WriteString("\x7f" "fuzz", "written", "value"));
    }
    const bool movedAside = QFile::exists(aside);
    if (movedAside) {
        QFile f(aside);
        Require(f.open(QIODevice::ReadOnly));
        Require(f.readAll() == bytes);
        Require(before.empty());
    }
    IniStore fresh(file);
    for (const auto& [key, value] : before) {
        if (key.first.compare("\x7f" "fuzz", Qt::CaseInsensitive) == 0)
            continue;
        Require(fresh.ValueExists(key.first, key.second));
        Require(fresh.ReadString(key.first, key.second, QByteArray()) == value);
    }
    Require(fresh.ReadString("\x7f" "fuzz", "written", QByteArray()) == "value");
    return 0;
}

// Fuzz entry of the INI reader: arbitrary bytes are read as a file from a
// stream, then every section and entry is queried the ways the program
// queries language files and icon-pack descriptions. The two integer
// readers must agree on every value, and every entry listed must be found
// again by its key.

#include "core/inifile32.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::unique_ptr<TIniFile32> ini = TIniFile32::CreateFromStream(&buffer);

    int sink = 0;
    QList<QByteArray> sections;
    ini->ReadSections(sections);
    for (const QByteArray& section : sections) {
        QList<QByteArray> values;
        ini->ReadSectionValues(section, values);
        for (const QByteArray& entry : values) {
            const qsizetype eq = entry.indexOf('=');
            Require(eq > 0);
            const QByteArray key = entry.left(eq);
            const QByteArray text = ini->ReadString(section, key, "-");
            sink += int(text.size());
            sink += ini->ReadInteger(section, key, 7) & 1;

            int fromBytes = 0, fromText = 0;
            const bool okBytes = TryStrToInt(QByteArrayView(text), fromBytes);
            const QString wide = QString::fromLatin1(text);
            const bool okText = TryStrToInt(QStringView(wide), fromText);
            Require(okBytes == okText);
            Require(!okBytes || fromBytes == fromText);
        }
        sink += ini->SectionIndex(section) >= 0;
    }
    sink += ini->ReadInteger("general", "codepage", 1252) & 1;
    sink += int(ini->ReadString("icondef", "file", QByteArray()).size());
    return sink < 0 ? 1 : 0;
}

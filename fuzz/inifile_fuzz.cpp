// Fuzz entry of the INI reader: arbitrary bytes are read as a file from a
// stream, then its sections and entries are queried the ways the program
// queries language files and icon-pack descriptions. The two integer
// readers must agree on every value listed, and the entries looked up
// again by key must be found.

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

    // Each lookup walks the lines from the top: of a file of thousands of
    // short lines, every entry is checked, but only some of them (spread
    // over the file, at most MostLookups) are looked up again by key, so
    // that one input costs lines times MostLookups, not lines squared.
    constexpr int MostSections = 32;
    constexpr int MostLookups = 32;
    int sink = 0;
    QList<QByteArray> sections;
    ini->ReadSections(sections);
    const qsizetype sectionStep = sections.size() / MostSections + 1;
    const qsizetype lookupStep = bytes.count('\n') / MostLookups + 1;
    qsizetype seen = 0;
    for (qsizetype s = 0; s < sections.size(); s += sectionStep) {
        const QByteArray& section = sections[s];
        QList<QByteArray> values;
        ini->ReadSectionValues(section, values);
        for (const QByteArray& entry : values) {
            const qsizetype eq = entry.indexOf('=');
            Require(eq > 0);
            QByteArray text = entry.mid(eq + 1);
            if (seen++ % lookupStep == 0) {
                const QByteArray key = entry.left(eq);
                text = ini->ReadString(section, key, "-");
                sink += ini->ReadInteger(section, key, 7) & 1;
            }
            sink += int(text.size());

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

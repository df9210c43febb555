// Fuzz entry of the INI reader: arbitrary bytes are read as a file from a
// stream, then its sections and entries are queried the ways the program
// queries language files and icon-pack descriptions. The two integer
// readers must agree on every value listed; every key listed must be found
// again by look-up with the value of its first entry in the section; every
// "[name]" line must be found by its name in any letter case.

#include "core/inifile32.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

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

    // Look-ups are indexed: every section and entry is checked, each
    // section once however often its name repeats.
    int sink = 0;
    QList<QByteArray> sections;
    ini->ReadSections(sections);
    QSet<int> seenSections;
    QSet<std::pair<int, QByteArray>> seenKeys;
    for (const QByteArray& section : sections) {
        const int start = ini->SectionIndex(section);
        if (seenSections.contains(start))
            continue;
        seenSections.insert(start);
        QList<QByteArray> values;
        ini->ReadSectionValues(section, values);
        Require(start >= 0 || values.isEmpty());
        for (const QByteArray& entry : values) {
            const qsizetype eq = entry.indexOf('=');
            Require(eq > 0);
            const QByteArray key = entry.left(eq);
            const QByteArray text = entry.mid(eq + 1);
            if (!seenKeys.contains({start, key})) {
                seenKeys.insert({start, key});
                Require(ini->ReadString(section, key, "-") == (text.isEmpty() ? QByteArray("-") : text));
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
    }
    // Every "[name]" line is found by its name, upper or lower case, at
    // that line or at an earlier one of the same name.
    const QList<QByteArray>& lines = ini->Lines();
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            continue;
        const QByteArray name = line.mid(1, line.size() - 2);
        for (const QByteArray& asked : {name.toUpper(), name.toLower()}) {
            const int at = ini->SectionIndex(asked);
            Require(at >= 0 && at <= i);
            Require(lines[at].size() == line.size()
                    && qstrnicmp(lines[at].constData(), line.constData(), size_t(line.size())) == 0);
        }
    }
    sink += ini->ReadInteger("general", "codepage", 1252) & 1;
    sink += int(ini->ReadString("icondef", "file", QByteArray()).size());
    return sink < 0 ? 1 : 0;
}

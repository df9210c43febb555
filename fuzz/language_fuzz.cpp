// Fuzz entry of the language loader: arbitrary bytes are written as a
// language file to the scratch folder (in memory where the system has one)
// and loaded as the program loads one
// (its code page, sections, entries and line-break escapes). Every entry
// the file names is then looked up and, as the program does with message
// texts, formatted with a few arguments.

#include "core/inifile32.h"
#include "core/language.h"
#include "core/ziutil.h"
#include "fuzz/fuzzsupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = zirk::fuzz::Bytes(data, size);
    static const QString folder = zirk::fuzz::ScratchFolder();
    zirk::fuzz::WriteAll(folder + QStringLiteral("/fuzz.lng"), bytes);
    LoadLanguageFrom(folder, QStringLiteral("fuzz"));

    // The names as the file has them; they match the table when the file
    // is in UTF-8.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::unique_ptr<TIniFile32> ini = TIniFile32::CreateFromStream(&buffer);
    QList<QByteArray> sections;
    ini->ReadSections(sections);

    const QVariantList args = {QStringLiteral("user@example.org"), 42, 2.5};
    qsizetype sink = CurrentLanguage().size();
    for (const QByteArray& section : sections) {
        QList<QByteArray> values;
        ini->ReadSectionValues(section, values);
        for (const QByteArray& entry : values) {
            const QByteArray key = entry.left(entry.indexOf('='));
            const QString text = section.compare("messages", Qt::CaseInsensitive) == 0
                                     ? Msg(key)
                                     : Translate(section, QString::fromUtf8(key), QString());
            sink += WideFormatLines(text, args).size();
        }
    }
    sink += Msg("main_Online").size();
    FinishLanguage();
    return sink < 0 ? 1 : 0;
}

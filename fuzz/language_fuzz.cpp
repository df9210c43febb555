// Fuzz entry of the language loader: arbitrary bytes are written as a
// language file to a scratch folder and loaded as the program loads one
// (its code page, sections, entries and line-break escapes). Every entry
// the file names is then looked up and, as the program does with message
// texts, formatted with a few arguments.

#include "core/inifile32.h"
#include "core/language.h"
#include "core/ziutil.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// One scratch folder for the whole run, removed at exit.
const QTemporaryDir& Scratch()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString folder = Scratch().path();
    {
        QFile file(folder + QStringLiteral("/fuzz.lng"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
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

#include "core/language.h"

#include "core/inifile32.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "platform/codepages.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Sections and keys by their case-folded names.
using Section = QHash<QString, QString>;
QHash<QString, Section> g_table;
QString g_current;
std::function<void()> g_applied;

QString Fold(const QString& s)
{
    return s.toCaseFolded();
}

QString LanguageFile(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".lng");
}

}  // namespace

bool IsLanguageName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

void LoadLanguageFrom(const QString& folder, const QString& name)
{
    TIniFile32 ini;
    if (IsLanguageName(name))
        ini = TIniFile32(LanguageFile(folder, name));
    int codePage = ini.ReadInteger("general", "codepage", zirk::platform::CodePageWestern);
    // -1 means UTF-8; a page this system does not know reads as 1252.
    if (codePage == -1)
        codePage = zirk::platform::CodePageUtf8;
    else if (!zirk::platform::CodePageAvailable(codePage))
        codePage = zirk::platform::CodePageWestern;

    g_table.clear();
    QList<QByteArray> sections;
    ini.ReadSections(sections);
    for (const auto& rawSection : sections) {
        const QString sectionName = Fold(zirk::platform::CodePageToUnicode(rawSection, codePage));
        if (g_table.contains(sectionName))
            continue;  // only the first occurrence of a section counts
        Section entries;
        QList<QByteArray> values;
        ini.ReadSectionValues(rawSection, values);
        for (const auto& line : values) {
            const int eq = line.indexOf('=');
            const QString key = Fold(zirk::platform::CodePageToUnicode(line.left(eq), codePage));
            const QString value =
                ExpandNewlineEscapes(zirk::platform::CodePageToUnicode(line.mid(eq + 1), codePage));
            if (value.isEmpty())
                entries.remove(key);
            else
                entries.insert(key, value);
        }
        g_table.insert(sectionName, entries);
    }
    g_current = name;
    if (g_applied)
        g_applied();
}

void LoadLanguage(const QString& name)
{
    LoadLanguageFrom(ProgramDir(), name);
}

void InitLanguage()
{
    g_table.clear();
    const QString english = QStringLiteral("english");
    QString name = english;
    if (ZIRKOptions && ZIRKOptions->Options)
        name = ZIRKOptions->Options->ReadValue("DefaultLanguage", 0, english);
    if (!IsLanguageName(name) || !QFileInfo(LanguageFile(ProgramDir(), name)).isFile()) {
        name = english;
        if (ZIRKOptions && ZIRKOptions->Options)
            ZIRKOptions->Options->WriteValue("DefaultLanguage", 0, english);
    }
    LoadLanguage(name);
}

QString CurrentLanguage()
{
    return g_current;
}

void FinishLanguage()
{
    g_table.clear();
    g_current.clear();
}

QString Msg(const QByteArray& key)
{
    const QString k = QString::fromUtf8(key);
    const auto section = g_table.constFind(QStringLiteral("messages"));
    if (section != g_table.constEnd()) {
        const QString v = section->value(Fold(k));
        if (!v.isEmpty())
            return v;
    }
    return k;
}

QString Translate(const QByteArray& section, const QString& key, const QString& def)
{
    const auto s = g_table.constFind(Fold(QString::fromUtf8(section)));
    if (s == g_table.constEnd())
        return def;
    const QString v = s->value(Fold(key));
    return v.isEmpty() ? def : v;
}

void SetLanguageAppliedHandler(std::function<void()> handler)
{
    g_applied = std::move(handler);
}

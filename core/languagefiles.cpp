#include "core/languagefiles.h"

#include "core/inifile32.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/vcard.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "platform/codepages.h"

#include <QDir>

QStringList ListLanguageFiles(const QString& folder)
{
    QStringList names;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.lng")}, QDir::Files | QDir::Readable, QDir::Unsorted);
    for (const QString& file : files) {
        const QString name = file.section(QLatin1Char('.'), 0, 0);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

QString LanguageFileText(const QByteArray& text, int codePage)
{
    using namespace zirk::platform;
    bool ok = false;
    QString result;
    if (codePage == -1) {
        result = CodePageToUnicode(text, CodePageUtf8, &ok);
        ok = ok && !result.contains(QChar::ReplacementCharacter);
    } else if (CodePageAvailable(codePage)) {
        result = CodePageToUnicode(text, codePage, &ok);
    }
    if (!ok || result.isEmpty())
        result = CodePageToUnicode(text, CodePageWestern);
    return result;
}

TLanguageInfo ReadLanguageInfo(const QString& folder, const QString& name)
{
    TLanguageInfo info;
    if (!IsLanguageName(name))
        return info;
    const TIniFile32 ini(folder + QLatin1Char('/') + name + QStringLiteral(".lng"));
    info.CodePage = ini.ReadInteger("general", "codepage", 1252);
    info.Name = LanguageFileText(ini.ReadString("general", "name", "unknown"), info.CodePage);
    info.Author = LanguageFileText(ini.ReadString("general", "author", "unknown"), info.CodePage);
    info.Email = ini.ReadString("general", "email", QByteArray());
    return info;
}

TLanguageChoice ReadLanguageChoice()
{
    TLanguageChoice choice;
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return choice;
    TZIOptions& options = *ZIRKOptions->Options;
    choice.Language = options.ReadValue("DefaultLanguage", 0, QStringLiteral("english"));
    choice.XmlLangUse = options.ReadBool("xmllang/use", false);
    choice.XmlLang = options.ReadValue("xmllang", 0, QString());
    return choice;
}

void ApplyLanguageChoice(const TLanguageChoice& choice)
{
    if (ZIRKOptions && ZIRKOptions->Options)
        ZIRKOptions->Options->WriteValue("DefaultLanguage", 0, choice.Language);
    LoadLanguage(choice.Language);
    LoadVCardTypeNames();
    if (ZIRKOptions && ZIRKOptions->Options) {
        ZIRKOptions->Options->WriteBool("xmllang/use", choice.XmlLangUse);
        ZIRKOptions->Options->WriteValue("xmllang", 0, choice.XmlLang);
    }
    SetXmlLangEnabled(choice.XmlLangUse);
    SetXmlLangValue(choice.XmlLang);
}

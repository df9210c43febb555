#pragma once
// The installed language files and the choice among them: the names found
// in a folder, the description a file gives of itself, and applying a
// choice (account options, the loaded texts, xml:lang of queries).

#include <QByteArray>
#include <QString>
#include <QStringList>

// One entry per "*.lng" file of folder, in the order the file system lists
// them; the entry is the file name up to its first ".".
QStringList ListLanguageFiles(const QString& folder);

// What a language file says of itself in its section "general". A missing
// or unreadable file, or missing keys, give the defaults.
struct TLanguageInfo
{
    int CodePage = 1252;                      // -1: UTF-8
    QString Name = QStringLiteral("unknown");  // the language's own name
    QString Author = QStringLiteral("unknown");
    QByteArray Email;                         // 8-bit, as stored
};
TLanguageInfo ReadLanguageInfo(const QString& folder, const QString& name);

// The 8-bit text in the file's code page (-1: UTF-8); a page that cannot
// convert it, or an empty result, falls back to the system page (1252).
QString LanguageFileText(const QByteArray& text, int codePage);

// The account options of the chooser: "DefaultLanguage" (default
// "english"), "xmllang/use", "xmllang".
struct TLanguageChoice
{
    QString Language = QStringLiteral("english");
    bool XmlLangUse = false;
    QString XmlLang;
};
TLanguageChoice ReadLanguageChoice();
// Stores the choice, loads its language file (every open window takes the
// new texts), reloads the vCard type names and sets the xml:lang switch
// and value of queries.
void ApplyLanguageChoice(const TLanguageChoice& choice);

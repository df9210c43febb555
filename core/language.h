#pragma once
// Language texts: one language file ("<name>.lng" in the program folder)
// held in memory. Msg gives message texts, Translate window texts. Texts
// that carry format specifiers go through WideFormat / WideFormatLines
// (core/ziutil.h), which check every specifier against the arguments, so
// a damaged or hostile language file cannot break the program.

#include <QByteArray>
#include <QString>

#include <functional>

// Creates the table and loads the language of the account option
// "DefaultLanguage" (default "english"); a language whose file is missing
// is replaced by "english", also in the option.
void InitLanguage();
// Loads the language file name + ".lng" from the program folder (an empty
// table when it cannot be read), makes it the current language and lets
// every open window apply its texts again.
void LoadLanguage(const QString& name);
// Loads from the folder given (tests; the program uses its own folder).
void LoadLanguageFrom(const QString& folder, const QString& name);
// The name of the loaded language.
QString CurrentLanguage();
// Frees the table at the end of the program.
void FinishLanguage();

// The text of key in section "messages"; the key itself when it is missing
// or empty.
QString Msg(const QByteArray& key);
// The text of key in section; def when it is missing or empty. Sections
// and keys ignore case.
QString Translate(const QByteArray& section, const QString& key, const QString& def);

// Called after every LoadLanguage, so that the windows (which core cannot
// see) apply the new texts.
void SetLanguageAppliedHandler(std::function<void()> handler);

// Whether a language name can stand for a file in the program folder: not
// empty, no folder separator, not "." or "..".
bool IsLanguageName(const QString& name);

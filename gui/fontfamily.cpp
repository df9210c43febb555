#include "gui/fontfamily.h"


#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

namespace {

// The family the font configuration shows a plain (upright, regular) font
// of that name in, asked the way the toolkit asks when a family is missing:
// the user's language goes into the pattern before the configuration's
// substitutions. Empty when nothing matches.
QString MatchedFamily(const QString& name)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return {};
    const QByteArray utf8 = name.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    if (FcPattern* defaults = FcPatternCreate()) {
        FcDefaultSubstitute(defaults);
        FcChar8* language = nullptr;
        if (FcPatternGetString(defaults, FC_LANG, 0, &language) == FcResultMatch)
            FcPatternAddString(pattern, FC_LANG, language);
        FcPatternDestroy(defaults);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    QString family;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* value = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
            family = QString::fromUtf8(reinterpret_cast<const char*>(value));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

QString ShownFamily(const QString& fontName)
{
    if (fontName.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fontName;
    const QFont application = QGuiApplication::font();
    const QString applicationFamily = application.family();
    if (fontName.compare(applicationFamily, Qt::CaseInsensitive) == 0)
        return fontName;
    // The last answer, while the name and the application's font are the
    // same.
    static QString lastName, lastApplication, lastShown;
    if (fontName == lastName && applicationFamily == lastApplication)
        return lastShown;
    QString shown = fontName;
    // An installed family is shown as it is named; only a missing one is
    // looked up.
    if (!QFontDatabase::families().contains(fontName, Qt::CaseInsensitive)) {
        const QString matched = MatchedFamily(fontName);
        if (!matched.isEmpty() && matched.compare(QFontInfo(application).family(), Qt::CaseInsensitive) == 0)
            shown = applicationFamily;
    }
    lastName = fontName;
    lastApplication = applicationFamily;
    lastShown = shown;
    return shown;
}

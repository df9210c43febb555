#include "platform/theme.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QStringDecoder>

namespace zirk::platform {

namespace {

constexpr qint64 MaxSkinFileSize = 256 * 1024;
constexpr qint64 MaxStyleSheetSize = 1024 * 1024;

const char* const SysColorNames[SysColorCount] = {
    "scrollbar",       "background",     "activecaption", "inactivecaption",
    "menu",            "window",         "windowframe",   "menutext",
    "windowtext",      "captiontext",    "activeborder",  "inactiveborder",
    "appworkspace",    "highlight",      "highlighttext", "buttonface",
    "buttonshadow",    "graytext",       "buttontext",    "inactivecaptiontext",
    "buttonhighlight", "3ddarkshadow",   "3dlight",       "infotext",
    "infobackground",
};

const unsigned ClassicColors[SysColorCount] = {
    0xD4D0C8, 0x3A6EA5, 0x0A246A, 0x808080, 0xD4D0C8, 0xFFFFFF, 0x000000,
    0x000000, 0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x0A246A,
    0xFFFFFF, 0xD4D0C8, 0x808080, 0x808080, 0x000000, 0xD4D0C8, 0xFFFFFF,
    0x404040, 0xD4D0C8, 0x000000, 0xFFFFE1,
};

QString ReadBounded(const QString& path, qint64 limit, bool* ok)
{
    *ok = false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    if (f.size() > limit)
        return {};
    const QByteArray data = f.read(limit + 1);
    if (data.size() > limit)
        return {};
    *ok = true;
    QStringDecoder dec(QStringDecoder::Utf8);
    return dec(data);
}

void Set(ThemeData& t, SysColor c, unsigned rgb) { t.Colors[int(c)] = rgb; }

// A flat theme from a handful of base colours.
ThemeData Flat(const QString& name, unsigned face, unsigned shadow, unsigned light,
               unsigned highlight, unsigned window, unsigned text)
{
    ThemeData t;
    t.Name = name;
    t.Objects = {QStringLiteral("default")};
    Set(t, SysColor::ButtonFace, face);
    Set(t, SysColor::Menu, face);
    Set(t, SysColor::ScrollBar, face);
    Set(t, SysColor::ActiveBorder, face);
    Set(t, SysColor::InactiveBorder, face);
    Set(t, SysColor::Light3D, face);
    Set(t, SysColor::ButtonShadow, shadow);
    Set(t, SysColor::AppWorkspace, shadow);
    Set(t, SysColor::GrayText, shadow);
    Set(t, SysColor::InactiveCaption, shadow);
    Set(t, SysColor::DarkShadow3D, 0x404040);
    Set(t, SysColor::ButtonHighlight, light);
    Set(t, SysColor::Highlight, highlight);
    Set(t, SysColor::ActiveCaption, highlight);
    Set(t, SysColor::HighlightText, 0xFFFFFF);
    Set(t, SysColor::CaptionText, 0xFFFFFF);
    Set(t, SysColor::InactiveCaptionText, light);
    Set(t, SysColor::Window, window);
    Set(t, SysColor::WindowText, text);
    Set(t, SysColor::ButtonText, text);
    Set(t, SysColor::MenuText, text);
    Set(t, SysColor::WindowFrame, text);
    Set(t, SysColor::InfoText, text);
    Set(t, SysColor::InfoBackground, light);
    t.SkinColors[SkinColorEdit] = window;
    t.SkinColors[SkinColorList] = window;
    const auto hex = [](unsigned c) { return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0')); };
    // Flat look: one-pixel borders in the shadow colour, no bevels.
    t.StyleSheet = QStringLiteral(
                       "QPushButton, QToolButton { border: 1px solid %1; background: %2; padding: 2px 6px; }\n"
                       "QPushButton:hover, QToolButton:hover { background: %3; }\n"
                       "QLineEdit, QPlainTextEdit, QTextEdit, QListView, QTreeView, QComboBox "
                       "{ border: 1px solid %1; }\n")
                       .arg(hex(shadow), hex(face), hex(light));
    return t;
}

}  // namespace

QString SysColorName(SysColor c)
{
    const int i = int(c);
    if (i < 0 || i >= SysColorCount)
        return {};
    return QString::fromLatin1(SysColorNames[i]);
}

std::optional<SysColor> SysColorByName(const QString& name)
{
    for (int i = 0; i < SysColorCount; ++i) {
        if (name.compare(QLatin1String(SysColorNames[i]), Qt::CaseInsensitive) == 0)
            return SysColor(i);
    }
    return std::nullopt;
}

std::optional<unsigned> ParseThemeColor(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() < 2)
        return std::nullopt;
    const QChar lead = t.at(0);
    if (lead != QLatin1Char('#') && lead != QLatin1Char('$'))
        return std::nullopt;
    const QString digits = t.mid(1);
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    for (QChar ch : digits) {
        if (!ch.isDigit() && !QStringLiteral("abcdefABCDEF").contains(ch))
            return std::nullopt;
    }
    bool ok = false;
    const unsigned v = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    if (lead == QLatin1Char('#')) {
        if (digits.size() != 6)
            return std::nullopt;
        return v;
    }
    // $00BBGGRR: red in the low byte.
    const unsigned r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

std::optional<ThemeData> LoadSkinFile(const QString& path)
{
    bool ok = false;
    const QString text = ReadBounded(path, MaxSkinFileSize, &ok);
    if (!ok)
        return std::nullopt;

    ThemeData t;
    t.FileName = QFileInfo(path).absoluteFilePath();
    t.Objects = {QStringLiteral("default")};
    QString section;
    QString styleSheetFile;
    bool anyColor = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (section == QLatin1String("skin")) {
            if (key.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                t.Name = value;
            else if (key.compare(QLatin1String("stylesheet"), Qt::CaseInsensitive) == 0)
                styleSheetFile = value;
            else if (key.compare(QLatin1String("objects"), Qt::CaseInsensitive) == 0) {
                t.Objects.clear();
                for (const QString& o : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                    t.Objects << o.trimmed();
            }
        } else if (section == QLatin1String("colors")) {
            const auto which = SysColorByName(key);
            const auto rgb = ParseThemeColor(value);
            if (which && rgb) {
                t.Colors[int(*which)] = *rgb;
                anyColor = true;
            }
        } else if (section == QLatin1String("skincolors")) {
            bool numOk = false;
            const int number = key.toInt(&numOk);
            const auto rgb = ParseThemeColor(value);
            if (numOk && rgb) {
                t.SkinColors[number] = *rgb;
                anyColor = true;
            }
        }
    }
    if (!anyColor)
        return std::nullopt;
    if (t.Name.isEmpty())
        t.Name = QFileInfo(path).completeBaseName();
    if (!styleSheetFile.isEmpty()) {
        // Only a file beside the skin: the name loses any folder part.
        const QString local = QFileInfo(styleSheetFile).fileName();
        const QString qss = QFileInfo(path).absoluteDir().filePath(local);
        bool qssOk = false;
        const QString sheet = ReadBounded(qss, MaxStyleSheetSize, &qssOk);
        if (qssOk)
            t.StyleSheet = sheet;
    }
    return t;
}

QStringList BuiltinThemeNames()
{
    return {QStringLiteral("Flat Silver"), QStringLiteral("Flat Blue"), QStringLiteral("Flat Olive"),
            QStringLiteral("Office")};
}

std::optional<ThemeData> BuiltinTheme(const QString& name)
{
    const QStringList names = BuiltinThemeNames();
    const auto is = [&](int i) { return name.compare(names.at(i), Qt::CaseInsensitive) == 0; };
    if (is(0))
        return Flat(names.at(0), 0xE0E0E0, 0x9A9A9A, 0xF8F8F8, 0x4A6984, 0xFFFFFF, 0x000000);
    if (is(1))
        return Flat(names.at(1), 0xD6E2F0, 0x7F9DB9, 0xF2F6FB, 0x316AC5, 0xFFFFFF, 0x000000);
    if (is(2))
        return Flat(names.at(2), 0xE2E6CF, 0x9AA47A, 0xF6F7EE, 0x6F8040, 0xFFFFFF, 0x000000);
    if (is(3))
        return Flat(names.at(3), 0xEEEDE5, 0xA7A6AA, 0xFFFFFF, 0x0A246A, 0xFFFFFF, 0x000000);
    return std::nullopt;
}

unsigned ClassicSysColor(SysColor c)
{
    const int i = int(c);
    return (i >= 0 && i < SysColorCount) ? ClassicColors[i] : 0;
}

ThemeEngine::ThemeEngine() = default;

ThemeEngine& ThemeEngine::Instance()
{
    static ThemeEngine engine;
    return engine;
}

QString ThemeEngine::NoThemeName() { return QStringLiteral("No theme"); }

QString ThemeEngine::FileFilter() { return QStringLiteral("Skin files (*.skn)"); }

QString ThemeEngine::ThemeName() const { return m_theme ? m_theme->Name : QString(); }

QString ThemeEngine::ThemeFile() const { return m_theme ? m_theme->FileName : QString(); }

bool ThemeEngine::SetThemeFile(const QString& path)
{
    auto t = LoadSkinFile(path);
    if (!t)
        return false;
    Apply(std::move(*t));
    return true;
}

bool ThemeEngine::SetBuiltinTheme(const QString& name)
{
    if (name.isEmpty() || name.compare(NoThemeName(), Qt::CaseInsensitive) == 0) {
        Clear();
        return true;
    }
    auto t = BuiltinTheme(name);
    if (!t)
        return false;
    Apply(std::move(*t));
    return true;
}

void ThemeEngine::SetTheme(const ThemeData& theme) { Apply(theme); }

void ThemeEngine::Apply(ThemeData theme)
{
    const bool had = m_theme.has_value();
    m_theme = std::move(theme);
    emit ThemeChanged(had ? ThemeChangeReplaced : ThemeChangeApplied);
}

void ThemeEngine::Clear()
{
    if (!m_theme)
        return;
    m_theme.reset();
    emit ThemeChanged(ThemeChangeRemoved);
}

void ThemeEngine::Refresh() { emit ThemeChanged(ThemeChangeRepaint); }

void ThemeEngine::SetPlainColor(SysColor c, unsigned rgb)
{
    const int i = int(c);
    if (i >= 0 && i < SysColorCount)
        m_plain[i] = rgb & 0xFFFFFF;
}

unsigned ThemeEngine::PlainColor(SysColor c) const
{
    const int i = int(c);
    if (i < 0 || i >= SysColorCount)
        return 0;
    return m_plain[i] ? *m_plain[i] : ClassicSysColor(c);
}

unsigned ThemeEngine::SystemColor(SysColor c) const
{
    const int i = int(c);
    if (m_theme && i >= 0 && i < SysColorCount && m_theme->Colors[i])
        return *m_theme->Colors[i];
    return PlainColor(c);
}

std::optional<unsigned> ThemeEngine::SkinColor(int number) const
{
    if (!m_theme)
        return std::nullopt;
    const auto it = m_theme->SkinColors.find(number);
    if (it == m_theme->SkinColors.end())
        return std::nullopt;
    return it->second;
}

bool ThemeEngine::HasThemeObject(const QString& object) const
{
    return m_theme && m_theme->Objects.contains(object, Qt::CaseInsensitive);
}

QString ThemeEngine::StyleSheet() const { return m_theme ? m_theme->StyleSheet : QString(); }

}  // namespace zirk::platform

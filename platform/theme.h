#pragma once
// Themes in place of the skin engine: a theme is a table of system colours
// (the roles a Qt palette is built from), a table of numbered skin colours,
// the theme objects it draws and an optional style sheet.
//
// Two sources: skin files (".skn", an ini-style text) and the built-in flat
// themes. One engine per process; every change is announced by the
// ThemeChanged signal with a code (the old skin engine's message $0800):
// 0 a theme was applied where none was, 3 another theme replaced the one in
// use, 4 the theme was removed, 5 only repaint.
//
// Skin file:
//   [skin]
//   name=Marine
//   stylesheet=marine.qss        (optional; a file in the skin's folder)
//   objects=default              (theme objects the skin draws)
//   [colors]
//   buttonface=#d8e4f0           (system colours by name, see SysColorName)
//   [skincolors]
//   12=#ffffff                   (numbered skin colours)
//
// Colours are 0xRRGGBB numbers here; the window side turns them into a
// palette. QtCore only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>

namespace zirk::platform {

// The skin engine's change message and its codes.
inline constexpr int WM_THEMECHANGED = 0x0800;
inline constexpr int ThemeChangeApplied = 0;
inline constexpr int ThemeChangeReplaced = 3;
inline constexpr int ThemeChangeRemoved = 4;
inline constexpr int ThemeChangeRepaint = 5;

// Skin colour numbers the controls use.
inline constexpr int SkinColorEdit = 12;
inline constexpr int SkinColorList = 19;

// System colours, numbered as the old platform numbers them.
enum class SysColor {
    ScrollBar = 0,
    Background,
    ActiveCaption,
    InactiveCaption,
    Menu,
    Window,
    WindowFrame,
    MenuText,
    WindowText,
    CaptionText,
    ActiveBorder,
    InactiveBorder,
    AppWorkspace,
    Highlight,
    HighlightText,
    ButtonFace,
    ButtonShadow,
    GrayText,
    ButtonText,
    InactiveCaptionText,
    ButtonHighlight,
    DarkShadow3D,
    Light3D,
    InfoText,
    InfoBackground,
};
inline constexpr int SysColorCount = 25;

// Lower-case name of a system colour as skin files write it; SysColorByName
// is its inverse (case ignored), empty when unknown.
QString SysColorName(SysColor c);
std::optional<SysColor> SysColorByName(const QString& name);

// Parses "#rrggbb" or "$bbggrr" (the old platform's notation, blue in the
// high byte); empty when it is neither.
std::optional<unsigned> ParseThemeColor(const QString& text);

struct ThemeData {
    QString Name;
    QString FileName;  // empty for a built-in theme
    std::array<std::optional<unsigned>, SysColorCount> Colors{};
    std::map<int, unsigned> SkinColors;
    QStringList Objects;  // theme objects drawn; "default" unless the file says
    QString StyleSheet;
};

// Reads a skin file. Empty when the file cannot be read, is larger than the
// size bound or names no colour at all.
std::optional<ThemeData> LoadSkinFile(const QString& path);

// The built-in flat themes, by name.
QStringList BuiltinThemeNames();
std::optional<ThemeData> BuiltinTheme(const QString& name);

// The classic system colours, used where the window side has not told the
// engine the desktop's own colours.
unsigned ClassicSysColor(SysColor c);

class ThemeEngine : public QObject
{
    Q_OBJECT
public:
    static ThemeEngine& Instance();

    // The name of "no theme" and the file filter of the skin dialog.
    static QString NoThemeName();
    static QString FileFilter();

    bool Active() const { return m_theme.has_value(); }
    // Name of the theme in use; empty when none.
    QString ThemeName() const;
    // Skin file in use; empty for a built-in theme or none.
    QString ThemeFile() const;

    // Loads and applies a skin file; false (and nothing changes) when it
    // cannot be read.
    bool SetThemeFile(const QString& path);
    // Applies a built-in theme by name; the name of "no theme" or an empty
    // name removes the theme. False for an unknown name.
    bool SetBuiltinTheme(const QString& name);
    // Applies a theme given as data (tests, previews).
    void SetTheme(const ThemeData& theme);
    // Removes the theme (code 4); nothing when none is in use.
    void Clear();
    // Announces a repaint (code 5).
    void Refresh();

    // The desktop's colours without a theme; the window side sets them from
    // the platform palette at start-up.
    void SetPlainColor(SysColor c, unsigned rgb);
    unsigned PlainColor(SysColor c) const;

    // The theme's colour for a system colour; the plain one when there is no
    // theme or the theme does not set it.
    unsigned SystemColor(SysColor c) const;
    // A numbered skin colour of the theme in use.
    std::optional<unsigned> SkinColor(int number) const;
    // Whether the theme in use draws that theme object.
    bool HasThemeObject(const QString& object) const;
    QString StyleSheet() const;

signals:
    void ThemeChanged(int code);

private:
    ThemeEngine();
    void Apply(ThemeData theme);

    std::optional<ThemeData> m_theme;
    std::array<std::optional<unsigned>, SysColorCount> m_plain{};
};

}  // namespace zirk::platform

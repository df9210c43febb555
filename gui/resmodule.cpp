/*
 * Holds the numbered pictures that windows draw from and carries the theme's colours into the
 * application. Pictures may be stored as functions that run on first use, so filling a list costs
 * little. The module takes the plain palette and style sheet before it loads a skin, gives those
 * colours to the theme engine, and from then on answers each theme signal by setting the palette
 * and style sheet again. With no active theme it returns to the plain ones. The order of steps in
 * the constructor therefore matters.
 */
#include "gui/resmodule.h"

#include "core/language.h"
#include "core/zirkoptions.h"
#include "gui/afterfirstwindow.h"
#include "gui/appstyle.h"
#include "gui/builtinpictures.h"
#include "gui/xform.h"
#include "platform/registry.h"
#include "platform/theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

TResModule* ResModule = nullptr;

// The alpha byte is forced to 255, as theme numbers carry none: 0x102030 becomes 0xFF102030.
QColor RgbColor(unsigned rgb) { return QColor::fromRgb(QRgb(rgb | 0xFF000000u)); }

QPixmap MaskedPixmap(const QImage& image, QRgb transparent)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the key, so 0xFF00FF and 0xFFFF00FF select the same pixels. Pixels that
    // are already partly transparent keep their value even when their colour matches.
    const QRgb key = transparent & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == key && qAlpha(line[x]) == 255)
                line[x] = 0;
        }
    }
    return QPixmap::fromImage(img);
}

TImageList::TImageList(int width, int height, QObject* parent)
    : QObject(parent), m_width(width), m_height(height)
{
}

QPixmap TImageList::Fit(const QPixmap& picture) const
{
    // A null picture stays null and still takes up a number. The proportions are not kept: 32 by
    // 16 is squeezed to 16 by 16 in a list of that size.
    if (picture.isNull() || (picture.width() == m_width && picture.height() == m_height))
        return picture;
    return picture.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int TImageList::Add(const QPixmap& picture)
{
    m_pictures.push_back({Fit(picture), {}});
    emit Changed(-1);
    return Count() - 1;
}

int TImageList::AddLater(std::function<QPixmap()> make)
{
    m_pictures.push_back({QPixmap(), std::move(make)});
    emit Changed(-1);
    return Count() - 1;
}

const QPixmap& TImageList::At(int index) const
{
    TPicture& picture = m_pictures[size_t(index)];
    if (picture.Make) {
        // Make is taken out before it runs, so it runs once, and a nested request for the same
        // picture gets the null pixmap instead of recursing. It must not change the length of this
        // list, because picture refers into the vector.
        const std::function<QPixmap()> make = std::move(picture.Make);
        picture.Make = nullptr;
        picture.Pixmap = Fit(make());
    }
    return picture.Pixmap;
}

int TImageList::AddMasked(const QImage& picture, QRgb transparent)
{
    return Add(MaskedPixmap(picture, transparent));
}

void TImageList::Replace(int index, const QPixmap& picture)
{
    if (!Valid(index))
        return;
    // An undrawn picture loses its waiting Make here, so the old function can't overwrite the new
    // picture later.
    m_pictures[size_t(index)] = {Fit(picture), {}};
    emit Changed(index);
}

void TImageList::ReplaceLater(int index, std::function<QPixmap()> make)
{
    if (!Valid(index))
        return;
    m_pictures[size_t(index)] = {QPixmap(), std::move(make)};
    emit Changed(index);
}

void TImageList::ReplaceMasked(int index, const QImage& picture, QRgb transparent)
{
    Replace(index, MaskedPixmap(picture, transparent));
}

void TImageList::SetCount(int count)
{
    // The list can only shrink: with 160 pictures, SetCount(100) keeps 0 to 99, while 160 or 200
    // changes nothing and emits no signal.
    if (count < 0 || count >= Count())
        return;
    m_pictures.resize(size_t(count));
    emit Changed(-1);
}

QPixmap TImageList::Pixmap(int index) const
{
    return Valid(index) ? At(index) : QPixmap();
}

QIcon TImageList::Icon(int index) const
{
    return Valid(index) ? QIcon(At(index)) : QIcon();
}

void TImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled) const
{
    if (!Valid(index))
        return;
    const QPixmap& pm = At(index);
    if (enabled) {
        painter.drawPixmap(x, y, pm);
        return;
    }
    // The greyed form is asked of the application style at each draw, so it follows the style in
    // use.
    QStyleOption opt;
    painter.drawPixmap(x, y, QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &opt));
}

void LoadBuiltinPictures(TImageList& list)
{
    // Each is drawn when first shown: most are not needed at start.
    list.SetCount(0);
    // The number is captured by value, since the function runs long after the loop has ended.
    for (int i = 0; i < BuiltinPictureCount; ++i)
        list.AddLater([i] { return QPixmap::fromImage(BuiltinPicture(i)); });
    // The invisible picture: the online picture with the overlay on it.
    list.ReplaceLater(Pic::Invisible, [] {
        // Both parts come from the built-in pictures and not from the list, so replacing the
        // online picture in the list does not alter this one.
        QImage invisible = BuiltinPicture(Pic::StatusOnline);
        QPainter p(&invisible);
        p.drawImage(0, 0, BuiltinPicture(Pic::InvisibleOverlay));
        p.end();
        return QPixmap::fromImage(invisible);
    });
}

namespace {

QString ReadSkinSetting()
{
    // Without options the result is empty, which DataModuleCreate takes as no skin.
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return {};
    return ZIRKOptions->Options->ReadValue("lookfeel/skin", 0, QString());
}

unsigned ToRgb(const QColor& c) { return unsigned(c.rgb() & 0xFFFFFF); }

// Which palette role stands for which system colour.
struct RoleMap {
    QPalette::ColorRole role;
    SysColor color;
};
// The table is read both ways: the constructor passes palette colours to the theme engine, and
// ThemedPalette puts theme colours into the palette. Some system colours stand in two rows; for
// ButtonFace the constructor passes the Window role first and the Button role last, so the order
// of the rows matters.
const RoleMap Roles[] = {
    {QPalette::Window, SysColor::ButtonFace},      {QPalette::WindowText, SysColor::ButtonText},
    {QPalette::Base, SysColor::Window},            {QPalette::AlternateBase, SysColor::Light3D},
    {QPalette::Text, SysColor::WindowText},        {QPalette::Button, SysColor::ButtonFace},
    {QPalette::ButtonText, SysColor::ButtonText},  {QPalette::Highlight, SysColor::Highlight},
    {QPalette::HighlightedText, SysColor::HighlightText}, {QPalette::Light, SysColor::ButtonHighlight},
    {QPalette::Midlight, SysColor::Light3D},       {QPalette::Mid, SysColor::ButtonShadow},
    {QPalette::Dark, SysColor::ButtonShadow},      {QPalette::Shadow, SysColor::DarkShadow3D},
    {QPalette::ToolTipBase, SysColor::InfoBackground}, {QPalette::ToolTipText, SysColor::InfoText},
};

}  // namespace

TResModule::TResModule(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ResModule"));
    Images = new TImageList(16, 16, this);
    Images->setObjectName(QStringLiteral("Images"));
    Images48 = new TImageList(48, 48, this);
    Images48->setObjectName(QStringLiteral("Images48"));
    LoadBuiltinPictures(*Images);
    Images48->AddLater([] { return QPixmap::fromImage(BuiltinPicture48()); });

    // The style is in place before the palette is taken and windows are made.
    InstallAppStyle();
    TeThemeEngine = &ThemeEngine::Instance();
    if (qApp) {
        // Taken before any skin is applied below, because ThemeChanged overwrites both in the
        // application and later needs these copies to go back.
        m_plainPalette = QApplication::palette();
        m_plainStyleSheet = qApp->styleSheet();
    }
    // Without a theme, themed colours are the desktop's own.
    for (const auto& r : Roles)
        TeThemeEngine->SetPlainColor(r.color, ToRgb(m_plainPalette.color(QPalette::Active, r.role)));
    TeThemeEngine->SetPlainColor(SysColor::GrayText,
                                 ToRgb(m_plainPalette.color(QPalette::Disabled, QPalette::Text)));
    // Connected before DataModuleCreate, so that a change signalled while the skin loads is not
    // missed.
    connect(TeThemeEngine, &ThemeEngine::ThemeChanged, this, &TResModule::ThemeChanged);
    // A new language reaches every open window.
    SetLanguageAppliedHandler(BroadcastApplyLanguage);
    // The first module becomes the global one; a further one leaves the pointer alone, and the
    // destructor clears it only when it points to the module being destroyed.
    if (!ResModule)
        ResModule = this;
    DataModuleCreate();
    // The settings file of a first start reaches the disk once the first
    // window is up: nothing shown waits for the disk.
    AfterFirstWindow(this, [] { zirk::platform::SyncRegistry(); });
    // A theme applied before the module existed still reaches the application.
    if (TeThemeEngine->Active())
        ThemeChanged(zirk::platform::ThemeChangeApplied);
}

TResModule::~TResModule()
{
    if (ResModule == this)
        ResModule = nullptr;
}

QPalette TResModule::ThemedPalette() const
{
    if (!TeThemeEngine->Active())
        return m_plainPalette;
    // Starting from the plain palette keeps the roles that the table does not name.
    QPalette pal = m_plainPalette;
    for (const auto& r : Roles) {
        const QColor c = RgbColor(TeThemeEngine->SystemColor(r.color));
        // Active and inactive windows get the same colours, so losing the focus does not change a
        // window's look.
        pal.setColor(QPalette::Active, r.role, c);
        pal.setColor(QPalette::Inactive, r.role, c);
    }
    const QColor grey = RgbColor(TeThemeEngine->SystemColor(SysColor::GrayText));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    pal.setColor(QPalette::Disabled, QPalette::Text, grey);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    // Disabled fields take the button face as their base, so they blend into the window around
    // them.
    pal.setColor(QPalette::Disabled, QPalette::Window, RgbColor(TeThemeEngine->SystemColor(SysColor::ButtonFace)));
    pal.setColor(QPalette::Disabled, QPalette::Button, RgbColor(TeThemeEngine->SystemColor(SysColor::ButtonFace)));
    pal.setColor(QPalette::Disabled, QPalette::Base, RgbColor(TeThemeEngine->SystemColor(SysColor::ButtonFace)));
    pal.setColor(QPalette::All, QPalette::PlaceholderText, grey);
    return pal;
}

void TResModule::ThemeChanged(int code)
{
    // A mere repaint changes no colours, so the costly reset of palette and style sheet is
    // skipped.
    if (!qApp || code == zirk::platform::ThemeChangeRepaint)
        return;
    QApplication::setPalette(ThemedPalette());
    qApp->setStyleSheet(TeThemeEngine->Active() ? TeThemeEngine->StyleSheet() : m_plainStyleSheet);
}

void TResModule::DataModuleCreate()
{
    const QString skin = ReadSkinSetting();
    if (!skin.isEmpty() && QFileInfo(skin).isFile())
        TeThemeEngine->SetThemeFile(skin);
}

QPixmap TResModule::ImageBitmap(int index, const QColor& colour) const
{
    QPixmap pm(16, 16);
    // The fill also serves a number outside the list: Draw then does nothing and the plain
    // coloured square is returned.
    pm.fill(colour);
    QPainter p(&pm);
    Images->Draw(p, 0, 0, index);
    p.end();
    return pm;
}

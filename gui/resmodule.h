#pragma once
// The shared pictures every window draws from by number, and the theme
// component that applies skins to the application.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPixmap>

#include <functional>
#include <vector>

class QPainter;

namespace zirk::platform {
class ThemeEngine;
}

// The colour that stands for "transparent" in the program's bitmaps.
inline constexpr QRgb FuchsiaRgb = 0xFF00FF;

// The opaque colour of a theme's 0xRRGGBB number.
QColor RgbColor(unsigned rgb);

// A copy of Image in which every pixel of the colour Transparent is clear.
QPixmap MaskedPixmap(const QImage& image, QRgb transparent = FuchsiaRgb);

// A list of pictures of one size, addressed by number.
class TImageList : public QObject
{
    Q_OBJECT
public:
    TImageList(int width, int height, QObject* parent = nullptr);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_pictures.size()); }
    bool Valid(int index) const { return index >= 0 && index < Count(); }

    // Appends a picture (scaled to the list's size when it differs); returns
    // its number.
    int Add(const QPixmap& picture);
    // Appends a picture that make draws when it is first asked for.
    int AddLater(std::function<QPixmap()> make);
    // Appends a picture whose pixels of colour Transparent are clear.
    int AddMasked(const QImage& picture, QRgb transparent = FuchsiaRgb);
    // Replaces picture Index; nothing when there is no such picture.
    void Replace(int index, const QPixmap& picture);
    void ReplaceMasked(int index, const QImage& picture, QRgb transparent = FuchsiaRgb);
    // Replaces picture Index with one drawn when it is first asked for.
    void ReplaceLater(int index, std::function<QPixmap()> make);
    // Drops every picture from Count on.
    void SetCount(int count);

    // A null pixmap / icon for a number outside the list.
    QPixmap Pixmap(int index) const;
    QIcon Icon(int index) const;
    // Draws picture Index at (x, y); nothing for a number outside the list.
    void Draw(QPainter& painter, int x, int y, int index, bool enabled = true) const;

signals:
    // A picture was replaced (or, with -1, the list changed its length).
    void Changed(int index);

private:
    struct TPicture
    {
        QPixmap Pixmap;
        std::function<QPixmap()> Make;  // set while not drawn yet
    };
    QPixmap Fit(const QPixmap& picture) const;
    // Picture Index, drawn now when it waited (Index is valid).
    const QPixmap& At(int index) const;

    int m_width;
    int m_height;
    mutable std::vector<TPicture> m_pictures;
};

// Picture numbers with a fixed role.
namespace Pic {
inline constexpr int StatusOnline = 0;       // 0-5: current status pictures
inline constexpr int StatusOffline = 5;
inline constexpr int BuiltinStatusOnline = 15;  // 15-20: built-in status pictures
inline constexpr int InvisibleOverlay = 21;
inline constexpr int Plugin = 22;
inline constexpr int ServerOffline = 25;
inline constexpr int Discovery = 28;
inline constexpr int Group = 35;
inline constexpr int Blink = 36;
inline constexpr int Conference = 38;
inline constexpr int ClientService = 45;
inline constexpr int Directory = 47;
inline constexpr int SmsOnline = 48;
inline constexpr int PagerOnline = 49;
inline constexpr int Blocked = 51;
inline constexpr int Error = 61;
inline constexpr int IrcGateway = 70;
inline constexpr int History = 72;
inline constexpr int UnreadNormal = 75;
inline constexpr int UnknownService = 83;
inline constexpr int Invisible = 84;
inline constexpr int Generic = 86;
inline constexpr int SslDisabled = 94;
inline constexpr int ServerOnline = 106;
inline constexpr int UnreadHeadline = 107;
inline constexpr int UnreadError = 108;
inline constexpr int UnreadSystem = 109;
inline constexpr int UnreadChat = 110;
inline constexpr int MailService = 130;
inline constexpr int ShowOnlineOnly = 133;
inline constexpr int StickyNote = 138;
inline constexpr int NewNote = 139;
inline constexpr int ByteStreams = 154;
inline constexpr int SmsOffline = 155;
inline constexpr int PagerOffline = 156;
}  // namespace Pic

class TResModule : public QObject
{
    Q_OBJECT
public:
    explicit TResModule(QObject* parent = nullptr);
    ~TResModule() override;

    // 16 by 16 pictures: the 160 built-in ones, then those of icon packs.
    TImageList* Images = nullptr;
    // 48 by 48: one picture, used by the notification pop-up.
    TImageList* Images48 = nullptr;
    zirk::platform::ThemeEngine* TeThemeEngine = nullptr;

    // Applies the skin of "lookfeel/skin" when it names an existing file.
    void DataModuleCreate();

    // A new 16 by 16 picture filled with Colour with picture Index drawn on
    // it.
    QPixmap ImageBitmap(int index, const QColor& colour) const;

    // The application palette without a theme, as it was at creation.
    const QPalette& PlainPalette() const { return m_plainPalette; }
    // The palette for the theme in use (the plain one without a theme).
    QPalette ThemedPalette() const;

private:
    void ThemeChanged(int code);

    QPalette m_plainPalette;
    QString m_plainStyleSheet;
};

// The one resource module of the program; null before it is created.
extern TResModule* ResModule;

// Puts the 160 built-in pictures into List (which is emptied first) and
// makes picture 84 from 0 and 21.
void LoadBuiltinPictures(TImageList& list);

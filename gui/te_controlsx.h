#pragma once
// A themed flat button with a Unicode caption: picture and caption laid out
// as a speed button does, switch mode (Down toggles on every click), a
// drop-down menu, and dialog-button behaviour (Default, Cancel,
// ModalResult). It takes no keyboard focus; Enter, Escape and the caption's
// accelerator reach it through its window.
#include "gui/resmodule.h"

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QShortcut;

enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum class TDropDownMenuPos { ddmpTopLeft, ddmpBottomLeft, ddmpTopRight, ddmpBottomRight };
enum class TButtonState { Normal, Hot, Pressed, Down, Disabled };

// Where picture and caption go inside a button of the given client rectangle
// (Margin -1 = centred, Spacing -1 = equal spacing).
struct TButtonLayoutResult {
    QPoint GlyphPos;
    QRect TextRect;
};
TButtonLayoutResult CalcButtonLayout(const QRect& client, const QSize& glyph, const QSize& text,
                                     TButtonLayout layout, int margin, int spacing);

class TTeSpeedButtonX : public QWidget
{
    Q_OBJECT
public:
    explicit TTeSpeedButtonX(QWidget* parent = nullptr);
    ~TTeSpeedButtonX() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    bool IsSwitch() const { return m_isSwitch; }
    void SetIsSwitch(bool value) { m_isSwitch = value; }
    bool Down() const { return m_down; }
    void SetDown(bool value);
    QMenu* DropDownMenu() const { return m_dropDownMenu; }
    void SetDropDownMenu(QMenu* menu) { m_dropDownMenu = menu; }
    TDropDownMenuPos DropDownMenuPos() const { return m_dropDownMenuPos; }
    void SetDropDownMenuPos(TDropDownMenuPos pos) { m_dropDownMenuPos = pos; }
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    // Assigning a picture whose width is a multiple of its height below 5
    // times sets NumGlyphs to that multiple, otherwise to 1.
    QPixmap Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap& glyph);
    int NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(int value);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    TImageList* Images() const { return m_images; }
    void SetImages(TImageList* images);
    TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    int Margin() const { return m_margin; }
    void SetMargin(int value);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int value);
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool value);
    bool ShowGlyph() const { return m_showGlyph; }
    void SetShowGlyph(bool value);
    bool BlackAndWhiteGlyph() const { return m_blackAndWhite; }
    void SetBlackAndWhiteGlyph(bool value);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);
    QString ThemeObject() const { return m_themeObject; }
    void SetThemeObject(const QString& object);
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int value) { m_modalResult = value; }
    bool Default() const { return m_default; }
    void SetDefault(bool value) { m_default = value; }
    bool Cancel() const { return m_cancel; }
    void SetCancel(bool value) { m_cancel = value; }

    TButtonState State() const;
    // The screen point where the drop-down menu opens.
    QPoint DropDownMenuPoint() const;
    // The picture as drawn now (normal, disabled or pressed cell).
    QPixmap CurrentPicture() const;

    // The button's click: the drop-down menu, or OnClick and the modal
    // result.
    void Click();

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseDown;
    std::function<void(Qt::KeyboardModifiers, int, int)> OnMouseMove;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseUp;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Press();
    void WatchWindow();
    void UpdateAccelerator();
    QPixmap Picture() const;
    void Repaint();

    QString m_caption;
    bool m_isSwitch = false;
    bool m_down = false;
    bool m_pressed = false;
    bool m_hover = false;
    QPointer<QMenu> m_dropDownMenu;
    TDropDownMenuPos m_dropDownMenuPos = TDropDownMenuPos::ddmpBottomLeft;
    QPointer<QMenu> m_popupMenu;
    bool m_flat = true;
    QPixmap m_glyph;
    int m_numGlyphs = 1;
    int m_imageIndex = -1;
    QPointer<TImageList> m_images;
    TButtonLayout m_layout = TButtonLayout::blGlyphLeft;
    int m_margin = -1;
    int m_spacing = 4;
    bool m_showCaption = true;
    bool m_showGlyph = true;
    bool m_blackAndWhite = false;
    bool m_transparent = false;
    QString m_themeObject = QStringLiteral("default");
    int m_modalResult = 0;
    bool m_default = false;
    bool m_cancel = false;
    QPointer<QWidget> m_watched;
    QShortcut* m_accelerator = nullptr;
};

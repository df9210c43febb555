/*
 * Paints a button that never takes the keyboard focus and turns mouse, window-key and accelerator
 * input into one click path. Mouse handlers and setters only change fields and request a repaint;
 * painting then derives the look from those fields through State, CurrentPicture and
 * CalcButtonLayout. Mouse release, the key filter on the enclosing window and the caption's
 * shortcut all end in Click, which opens the drop-down menu or runs the handler and then passes on
 * the modal result. Handlers may delete the button, so several paths hold a guarded pointer to it
 * across the call.
 */
#include "gui/te_controlsx.h"

#include "gui/resmodule.h"
#include "gui/xform.h"
#include "platform/theme.h"

#include <QDialog>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

namespace {

// Works on unpremultiplied ARGB so the grey comes from the true colour and the alpha can be kept
// as it is. qGray weights the channels: opaque red (255, 0, 0) becomes (87, 87, 87).
QPixmap GreyGlyph(const QPixmap& pm)
{
    QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(img);
}

}  // namespace

// Solves the layout along one main axis, width for left or right and height for top or bottom,
// then centres both parts on the other axis. The results are in the coordinates of the client
// rectangle's parent space, since its left and top are added at the end. Nothing is clipped:
// content larger than the client gives positions outside it.
TButtonLayoutResult CalcButtonLayout(const QRect& client, const QSize& glyph, const QSize& text,
                                     TButtonLayout layout, int margin, int spacing)
{
    const bool horizontal = layout == TButtonLayout::blGlyphLeft || layout == TButtonLayout::blGlyphRight;
    // With only one part present there is no gap. This also turns Spacing -1 into 0, so a lone
    // picture or caption is centred rather than placed at a third.
    if (glyph.isEmpty() || text.isEmpty())
        spacing = 0;
    const int clientMain = horizontal ? client.width() : client.height();
    const int glyphMain = horizontal ? glyph.width() : glyph.height();
    const int textMain = horizontal ? text.width() : text.height();
    if (margin == -1) {
        if (spacing == -1) {
            const int total = glyphMain + textMain;
            // Three equal gaps: client 100, glyph 16 and text 40 leave 44, so margin and spacing
            // are both 14. The glyph starts at 14, the text at 44, and the rounding rest stays at
            // the far end.
            margin = (clientMain - total) / 3;
            spacing = margin;
        } else {
            const int total = glyphMain + spacing + textMain;
            // Centres the pair as a block: client 100, glyph 16, spacing 4 and text 40 make 60, so
            // the margin is 20 and the text starts at 40. The +1 puts an odd spare pixel before
            // the block.
            margin = (clientMain - total + 1) / 2;
        }
    } else if (spacing == -1) {
        // The margin is fixed, so the text is centred in what remains after the glyph. With client
        // 100, margin 10, glyph 16 and text 40, 74 remain and the spacing is 17.
        const int total = clientMain - (margin + glyphMain);
        spacing = (total - textMain) / 2;
    }

    int glyphMainPos = 0, textMainPos = 0;
    switch (layout) {
    case TButtonLayout::blGlyphLeft:
    case TButtonLayout::blGlyphTop:
        glyphMainPos = margin;
        textMainPos = glyphMainPos + glyphMain + spacing;
        break;
    case TButtonLayout::blGlyphRight:
    case TButtonLayout::blGlyphBottom:
        // Mirrored: the margin counts from the far edge and the text goes before the glyph. Client
        // 100, margin 20, glyph 16, spacing 4 and text 40 put the glyph at 64 and the text at 20.
        glyphMainPos = clientMain - margin - glyphMain;
        textMainPos = glyphMainPos - spacing - textMain;
        break;
    }
    const int clientCross = horizontal ? client.height() : client.width();
    const int glyphCross = (clientCross - (horizontal ? glyph.height() : glyph.width()) + 1) / 2;
    const int textCross = (clientCross - (horizontal ? text.height() : text.width()) + 1) / 2;

    TButtonLayoutResult r;
    if (horizontal) {
        r.GlyphPos = QPoint(client.left() + glyphMainPos, client.top() + glyphCross);
        r.TextRect = QRect(client.left() + textMainPos, client.top() + textCross, text.width(), text.height());
    } else {
        r.GlyphPos = QPoint(client.left() + glyphCross, client.top() + glyphMainPos);
        r.TextRect = QRect(client.left() + textCross, client.top() + textMainPos, text.width(), text.height());
    }
    return r;
}

TTeSpeedButtonX::TTeSpeedButtonX(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    resize(29, 29);
    // The button is the connection's context object, so the connection ends with it. Only these
    // four codes repaint; others are ignored.
    connect(&ThemeEngine::Instance(), &ThemeEngine::ThemeChanged, this, [this](int code) {
        switch (code) {
        case zirk::platform::ThemeChangeApplied:
        case zirk::platform::ThemeChangeReplaced:
        case zirk::platform::ThemeChangeRemoved:
        case zirk::platform::ThemeChangeRepaint:
            update();
            break;
        default:
            break;
        }
    });
    // Needed here because a virtual call made while the base class is being constructed does not
    // reach this class's event override.
    WatchWindow();
}

TTeSpeedButtonX::~TTeSpeedButtonX()
{
    // The guarded pointer is null if the window was destroyed first.
    if (m_watched)
        m_watched->removeEventFilter(this);
}

void TTeSpeedButtonX::Repaint() { update(); }

void TTeSpeedButtonX::SetCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // The shortcut follows the caption text even while ShowCaption is off, because only the text
    // is consulted.
    UpdateAccelerator();
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetDown(bool value)
{
    if (value == m_down)
        return;
    m_down = value;
    Repaint();
}

void TTeSpeedButtonX::SetFlat(bool value)
{
    if (value == m_flat)
        return;
    m_flat = value;
    Repaint();
}

void TTeSpeedButtonX::SetGlyph(const QPixmap& glyph)
{
    m_glyph = glyph;
    // A strip of square cells sets the count: 64x16 gives 4, while 80x16 would give 5 and falls
    // back to 1, as does 40x16, which does not divide evenly. This overwrites an earlier
    // SetNumGlyphs, so set a differing count after the picture.
    if (!glyph.isNull() && glyph.height() > 0 && glyph.width() % glyph.height() == 0) {
        const int n = glyph.width() / glyph.height();
        m_numGlyphs = n < 5 ? n : 1;
    } else {
        m_numGlyphs = 1;
    }
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetNumGlyphs(int value)
{
    value = qBound(1, value, 4);
    if (value == m_numGlyphs)
        return;
    m_numGlyphs = value;
    Repaint();
}

void TTeSpeedButtonX::SetImageIndex(int index)
{
    if (index == m_imageIndex)
        return;
    m_imageIndex = index;
    updateGeometry();
    update();
}

void TTeSpeedButtonX::SetImages(TImageList* images)
{
    if (images == m_images)
        return;
    // Drop the old list's connection first, or its changes would go on repainting this button.
    if (m_images)
        disconnect(m_images, nullptr, this, nullptr);
    m_images = images;
    if (m_images) {
        connect(m_images, &TImageList::Changed, this, [this](int index) {
            // Index -1 stands for a change to the whole list; otherwise only the picture in use
            // matters.
            if (index == -1 || index == m_imageIndex)
                update();
        });
    }
    updateGeometry();
    update();
}

void TTeSpeedButtonX::SetLayout(TButtonLayout layout)
{
    if (layout == m_layout)
        return;
    m_layout = layout;
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetMargin(int value)
{
    // Values below -1 are ignored, -1 being the centring mode. No geometry update is needed
    // because sizeHint does not read the margin.
    if (value == m_margin || value < -1)
        return;
    m_margin = value;
    Repaint();
}

void TTeSpeedButtonX::SetSpacing(int value)
{
    if (value == m_spacing)
        return;
    m_spacing = value;
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetShowCaption(bool value)
{
    if (value == m_showCaption)
        return;
    m_showCaption = value;
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetShowGlyph(bool value)
{
    if (value == m_showGlyph)
        return;
    m_showGlyph = value;
    updateGeometry();
    Repaint();
}

void TTeSpeedButtonX::SetBlackAndWhiteGlyph(bool value)
{
    if (value == m_blackAndWhite)
        return;
    m_blackAndWhite = value;
    Repaint();
}

void TTeSpeedButtonX::SetTransparent(bool value)
{
    if (value == m_transparent)
        return;
    m_transparent = value;
    Repaint();
}

void TTeSpeedButtonX::SetThemeObject(const QString& object)
{
    if (object == m_themeObject)
        return;
    m_themeObject = object;
    Repaint();
}

// The order of the tests is the priority. A button that is down stays Down under the mouse instead
// of turning Hot, and a disabled one ignores all other flags.
TButtonState TTeSpeedButtonX::State() const
{
    if (!isEnabled())
        return TButtonState::Disabled;
    if (m_pressed)
        return TButtonState::Pressed;
    if (m_down)
        return TButtonState::Down;
    if (m_hover)
        return TButtonState::Hot;
    return TButtonState::Normal;
}

QPoint TTeSpeedButtonX::DropDownMenuPoint() const
{
    QPoint local;
    switch (m_dropDownMenuPos) {
    case TDropDownMenuPos::ddmpTopLeft: local = QPoint(0, 0); break;
    case TDropDownMenuPos::ddmpBottomLeft: local = QPoint(0, height()); break;
    case TDropDownMenuPos::ddmpTopRight: local = QPoint(width(), 0); break;
    case TDropDownMenuPos::ddmpBottomRight: local = QPoint(width(), height()); break;
    }
    return mapToGlobal(local);
}

QPixmap TTeSpeedButtonX::Picture() const
{
    // The button's own glyph wins over the image list.
    if (!m_glyph.isNull())
        return m_glyph;
    if (m_images && m_images->Valid(m_imageIndex))
        return m_images->Pixmap(m_imageIndex);
    return {};
}

QPixmap TTeSpeedButtonX::CurrentPicture() const
{
    const QPixmap all = Picture();
    if (all.isNull())
        return {};
    // NumGlyphs describes the button's own glyph only; a picture from the image list is always one
    // cell.
    const int n = m_glyph.isNull() ? 1 : m_numGlyphs;
    const int w = all.width() / n;
    auto cell = [&](int i) { return all.copy(i * w, 0, w, all.height()); };
    const TButtonState st = State();
    if (st == TButtonState::Disabled) {
        if (n >= 2)
            return cell(1);
        // Without a second cell the style generates the disabled look from the first.
        QStyleOption opt;
        opt.initFrom(this);
        return style()->generatedIconPixmap(QIcon::Disabled, cell(0), &opt);
    }
    if ((st == TButtonState::Pressed || st == TButtonState::Down) && n >= 3)
        return cell(2);
    QPixmap pm = cell(0);
    // Colour returns while the mouse is over the button, so enterEvent and leaveEvent must
    // repaint.
    if (m_blackAndWhite && !m_hover)
        pm = GreyGlyph(pm);
    return pm;
}

QSize TTeSpeedButtonX::sizeHint() const
{
    const QPixmap pic = m_showGlyph ? CurrentPicture() : QPixmap();
    const QSize text = (m_showCaption && !m_caption.isEmpty())
                           ? fontMetrics().size(Qt::TextShowMnemonic, m_caption)
                           : QSize();
    const bool horizontal = m_layout == TButtonLayout::blGlyphLeft || m_layout == TButtonLayout::blGlyphRight;
    const int gap = (!pic.isNull() && !text.isEmpty()) ? qMax(0, m_spacing) : 0;
    int w, h;
    if (horizontal) {
        w = pic.width() + gap + text.width();
        h = qMax(pic.height(), text.height());
    } else {
        w = qMax(pic.width(), text.width());
        h = pic.height() + gap + text.height();
    }
    // Adds 12 to the width and 8 to the height, with minimums. A 16x16 picture, spacing 4 and
    // 40x13 text need 60x16 and give 72x25; the picture alone gives 29x29. Spacing -1 counts as 0
    // here.
    return QSize(qMax(29, w + 12), qMax(text.isEmpty() ? 29 : 25, h + 8));
}

QSize TTeSpeedButtonX::minimumSizeHint() const { return sizeHint(); }

// Draws the face first, from theme colours if the active theme knows the theme object and
// otherwise through the widget style, then the picture and caption on top.
void TTeSpeedButtonX::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const TButtonState st = State();
    const bool sunken = st == TButtonState::Pressed || st == TButtonState::Down;
    const ThemeEngine& engine = ThemeEngine::Instance();
    const bool skinned = engine.Active() && engine.HasThemeObject(m_themeObject);
    // A flat button at rest gets neither face nor border, so what lies behind it stays visible.
    const bool showFace = !m_flat || st != TButtonState::Normal;

    if (skinned) {
        if (showFace || !m_transparent) {
            QColor face = RgbColor(engine.SystemColor(SysColor::ButtonFace));
            if (st == TButtonState::Hot)
                face = face.lighter(108);
            else if (sunken)
                face = face.darker(110);
            if (showFace || !m_flat)
                p.fillRect(rect(), face);
        }
        if (showFace) {
            p.setPen(RgbColor(engine.SystemColor(st == TButtonState::Hot || sunken ? SysColor::Highlight
                                                                                  : SysColor::ButtonShadow)));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    } else if (showFace) {
        QStyleOptionToolButton opt;
        opt.initFrom(this);
        opt.state |= QStyle::State_AutoRaise;
        if (st == TButtonState::Hot)
            opt.state |= QStyle::State_MouseOver | QStyle::State_Raised;
        if (sunken)
            opt.state |= QStyle::State_Sunken | QStyle::State_On;
        if (!m_flat)
            opt.state |= QStyle::State_Raised;
        style()->drawPrimitive(m_flat ? QStyle::PE_PanelButtonTool : QStyle::PE_PanelButtonCommand, &opt, &p, this);
    }

    const QPixmap pic = m_showGlyph ? CurrentPicture() : QPixmap();
    const bool withText = m_showCaption && !m_caption.isEmpty();
    const QSize textSize = withText ? fontMetrics().size(Qt::TextShowMnemonic, m_caption) : QSize();
    QRect client = rect().adjusted(2, 2, -2, -2);
    // Shifts picture and caption together by one pixel so that the button looks pushed in.
    if (sunken)
        client.translate(1, 1);
    const auto layout = CalcButtonLayout(client, pic.isNull() ? QSize() : pic.size(), textSize, m_layout,
                                         m_margin, m_spacing);
    if (!pic.isNull())
        p.drawPixmap(layout.GlyphPos, pic);
    if (withText) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        if (skinned && isEnabled())
            p.setPen(RgbColor(engine.SystemColor(SysColor::ButtonText)));
        p.drawText(layout.TextRect, Qt::AlignCenter | Qt::TextShowMnemonic, m_caption);
    }
}

void TTeSpeedButtonX::Press()
{
    if (!isEnabled())
        return;
    m_pressed = true;
    update();
}

void TTeSpeedButtonX::mousePressEvent(QMouseEvent* e)
{
    if (OnMouseDown)
        OnMouseDown(e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
    if (e->button() == Qt::LeftButton)
        Press();
    e->accept();
}

void TTeSpeedButtonX::mouseMoveEvent(QMouseEvent* e)
{
    if (OnMouseMove)
        OnMouseMove(e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
    QWidget::mouseMoveEvent(e);
}

void TTeSpeedButtonX::mouseReleaseEvent(QMouseEvent* e)
{
    // OnMouseUp may delete the button; the guarded pointer tells whether members may still be
    // touched.
    QPointer<TTeSpeedButtonX> self(this);
    if (OnMouseUp)
        OnMouseUp(e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
    if (!self)
        return;
    if (e->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    // Releasing outside the button cancels the click, but the pressed look is already cleared.
    if (!rect().contains(e->position().toPoint()))
        return;
    // Toggled before Click, so OnClick sees the new Down value.
    if (m_isSwitch)
        SetDown(!m_down);
    Click();
}

void TTeSpeedButtonX::mouseDoubleClickEvent(QMouseEvent* e)
{
    QPointer<TTeSpeedButtonX> self(this);
    // OnDblClick runs only while the button is down. The event then counts as a normal press,
    // because Qt sends it in place of the second press and the next release needs m_pressed to
    // click.
    if (e->button() == Qt::LeftButton && m_down && OnDblClick)
        OnDblClick();
    if (!self)
        return;
    mousePressEvent(e);
}

void TTeSpeedButtonX::enterEvent(QEnterEvent* e)
{
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

void TTeSpeedButtonX::leaveEvent(QEvent* e)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(e);
}

void TTeSpeedButtonX::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange) {
        // Otherwise a button disabled while held would look pressed once enabled again.
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(e);
}

void TTeSpeedButtonX::contextMenuEvent(QContextMenuEvent* e)
{
    if (m_popupMenu) {
        m_popupMenu->popup(e->globalPos());
        e->accept();
        return;
    }
    QWidget::contextMenuEvent(e);
}

void TTeSpeedButtonX::Click()
{
    // For a button that is not a switch the menu replaces the click: neither OnClick nor the modal
    // result is used. popup returns at once, without waiting for a choice.
    if (m_dropDownMenu && !m_isSwitch) {
        m_dropDownMenu->popup(DropDownMenuPoint());
        return;
    }
    QPointer<TTeSpeedButtonX> self(this);
    if (OnClick)
        OnClick();
    // OnClick may have deleted the button, and a modal result of 0 means the window is left open.
    if (!self || m_modalResult == 0)
        return;
    QWidget* form = window();
    if (auto* xform = qobject_cast<TXForm*>(form))
        xform->SetModalResult(m_modalResult);
    else if (auto* dialog = qobject_cast<QDialog*>(form))
        dialog->done(m_modalResult);
}

bool TTeSpeedButtonX::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange)
        WatchWindow();
    return QWidget::event(e);
}

// Keeps the key filter on the current top-level window, moving it when the parent changes. The
// guarded m_watched records where the filter sits, so it can be removed from the old window.
void TTeSpeedButtonX::WatchWindow()
{
    QWidget* w = window();
    // A button without a parent is its own window and must not filter itself.
    if (w == this)
        w = nullptr;
    if (w == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = w;
    if (m_watched)
        m_watched->installEventFilter(this);
}

bool TTeSpeedButtonX::eventFilter(QObject* watched, QEvent* e)
{
    // Sees a key when it is delivered to the window itself, for example after the focused child
    // ignored it.
    if (watched == m_watched && e->type() == QEvent::KeyPress && isEnabled() && isVisible()) {
        auto* ke = static_cast<QKeyEvent*>(e);
        // The keypad flag is masked out, so Enter on the keypad counts as unmodified. Escape
        // matches with any modifiers.
        const auto mods = ke->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        const int key = ke->key();
        const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier;
        if ((enter && m_default) || (key == Qt::Key_Escape && m_cancel)) {
            Click();
            // Stops the event here, so the window does not handle the same key again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Keeps at most one shortcut, owned by the button: "&Close" yields Alt+C, and a caption without a
// mnemonic deletes it.
void TTeSpeedButtonX::UpdateAccelerator()
{
    const QKeySequence seq = QKeySequence::mnemonic(m_caption);
    if (seq.isEmpty()) {
        delete m_accelerator;
        m_accelerator = nullptr;
        return;
    }
    if (!m_accelerator) {
        m_accelerator = new QShortcut(this);
        m_accelerator->setContext(Qt::WindowShortcut);
        connect(m_accelerator, &QShortcut::activated, this, [this] {
            QWidget* parent = parentWidget();
            // Checked when the key arrives, since the button's state may have changed after the
            // shortcut was made.
            if (isEnabled() && isVisible() && (!parent || parent->isVisible()))
                Click();
        });
    }
    m_accelerator->setKey(seq);
}

/*
 * Paints a title bar and a hand-drawn button inside the frame, with no button widget behind it.
 * CaptionRect and ButtonRect compute the geometry on demand, and painting and hit testing share
 * them. The mouse handlers hand a state to DrawButton, which stores it in FState and requests a
 * repaint; paintEvent then draws from the stored state. The bar height also feeds the contents
 * margins, so both have to change together or children would overlap the bar.
 */
#include "plugins/antispam/fecappnl.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

namespace antispam {

TFECaptionPanel::TFECaptionPanel(QWidget* parent) : QFrame(parent)
{
    // Lowered outer bevel.
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    setMouseTracking(true);
    // Comes after the frame calls because frameWidth() depends on them: width 1 and the default
    // height 22 give margins of 1, 23, 1 and 1.
    UpdateMargins();
}

void TFECaptionPanel::UpdateMargins()
{
    // Children go inside the frame and below the title bar.
    const int fw = frameWidth();
    setContentsMargins(fw, fw + FCaptionHeight, fw, fw);
}

void TFECaptionPanel::SetCaptionHeight(int height)
{
    // Clamped before the comparison, so a negative height on a panel already at 0 changes nothing.
    if (height < 0)
        height = 0;
    if (height == FCaptionHeight)
        return;
    FCaptionHeight = height;
    UpdateMargins();
    update();
}

void TFECaptionPanel::SetButtonVisible(bool visible)
{
    if (visible == FButtonVisible)
        return;
    FButtonVisible = visible;
    repaint();
}

void TFECaptionPanel::SetButtonFlat(bool flat)
{
    if (flat == FButtonFlat)
        return;
    FButtonFlat = flat;
    FState = flat ? 0 : 1;
    update();
}

void TFECaptionPanel::SetCaption(const QString& caption)
{
    FCaption = caption;
    update();
}

void TFECaptionPanel::SetAlignment(Qt::Alignment alignment)
{
    FAlignment = alignment;
    update();
}

QRect TFECaptionPanel::CaptionRect() const
{
    const int fw = frameWidth();
    const QRect inner = rect().adjusted(fw, fw, -fw, -fw);
    return QRect(inner.left(), inner.top(), inner.width(), qMin(FCaptionHeight, inner.height()));
}

QRect TFECaptionPanel::ButtonRect() const
{
    if (!FButtonVisible)
        return QRect();
    const QRect bar = CaptionRect();
    const int side = bar.height() - 4;
    if (side <= 0)
        return QRect();
    // With a bar from x 1 to 198 and 22 high, side is 18 and x is 198 - 4 - 18 + 1 = 177, which
    // leaves 4 pixels free on the right. The + 1 is there because right() is the last pixel
    // inside.
    return QRect(bar.right() - 4 - side + 1, bar.top() + 2, side, side);
}

bool TFECaptionPanel::OnButton(const QPoint& p) const
{
    const QRect b = ButtonRect();
    // The second argument excludes the edge pixels, so the outermost ring of the button does not
    // count as a hit.
    return !b.isNull() && b.contains(p, true);
}

void TFECaptionPanel::ButtonClick()
{
    if (OnBtnClick)
        OnBtnClick();
}

void TFECaptionPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect bar = CaptionRect();
    if (bar.height() <= 0)
        return;
    qDrawShadePanel(&p, bar, palette(), false, 1, &palette().brush(QPalette::Button));

    QRect textArea = bar.adjusted(4, 0, -2, 0);
    const QRect button = ButtonRect();
    if (!button.isNull())
        textArea.setRight(button.left() - 2);
    p.setPen(palette().color(QPalette::ButtonText));
    p.setFont(font());
    Qt::Alignment h = FAlignment & Qt::AlignHorizontal_Mask;
    if (!h)
        h = Qt::AlignLeft;
    p.drawText(textArea, int(h | Qt::AlignVCenter | Qt::TextSingleLine), FCaption);
    // Ended here because DrawButton opens its own painter, and a widget takes only one active
    // painter at a time.
    p.end();

    // A button that is not flat is never drawn below state 1, while a held one keeps state 2
    // through repaints.
    if (!button.isNull())
        DrawButton(FButtonFlat ? FState : (FState == 2 ? 2 : 1));
}

void TFECaptionPanel::DrawButton(int state)
{
    FState = state;
    const QRect b = ButtonRect();
    if (b.isNull())
        return;
    if (!testAttribute(Qt::WA_WState_InPaintEvent)) {
        // Outside a paint event the next paint draws it.
        update(b);
        return;
    }
    QPainter p(this);
    p.fillRect(b, palette().brush(QPalette::Button));
    const QIcon close = style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this);
    close.paint(&p, b.adjusted(1, 1, -1, -1));
    if (state == 1)
        qDrawShadePanel(&p, b, palette(), false, 1);
    else if (state == 2)
        qDrawShadePanel(&p, b, palette(), true, 1);
}

void TFECaptionPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && OnButton(event->position().toPoint())) {
        FPressed = true;
        DrawButton(2);
        return;
    }
    QFrame::mousePressEvent(event);
}

void TFECaptionPanel::mouseMoveEvent(QMouseEvent* event)
{
    // Hover is ignored while the button is held, so it stays pressed until the release.
    if (!FPressed && FButtonFlat && FMouseInside && FButtonVisible) {
        const int state = OnButton(event->position().toPoint()) ? 1 : 0;
        if (state != FState)
            DrawButton(state);
    }
    QFrame::mouseMoveEvent(event);
}

void TFECaptionPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!FPressed) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    const bool over = OnButton(event->position().toPoint());
    if (FButtonFlat)
        DrawButton(FMouseInside && over ? 1 : 0);
    else
        DrawButton(1);
    // Cleared before the callback runs, so the handler finds the panel no longer pressed.
    FPressed = false;
    if (over)
        ButtonClick();
}

void TFECaptionPanel::enterEvent(QEnterEvent* event)
{
    FMouseInside = true;
    QFrame::enterEvent(event);
}

void TFECaptionPanel::leaveEvent(QEvent* event)
{
    FMouseInside = false;
    if (!FPressed && FButtonFlat && FState != 0)
        DrawButton(0);
    QFrame::leaveEvent(event);
}

} // namespace antispam

// The notification pop-up.
#include "mainwindow/riser.h"

#include "core/jid.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "gui/grutils.h"
#include "gui/resmodule.h"
#include "mainwindow/mainform.h"
#include "platform/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>

// Shows short notices in one small frameless window at the edge of the screen, reused from notice
// to notice. ShowRiser first offers the notice to the contact's own window, then checks whether a
// pop-up is wanted, and at last fills the shared RiserForm and calls Rise, which sizes, places and
// shows it. A paint box covers the form and hands painting and clicks back to it. A click, a close
// request or the timer hides the window without destroying it; if it is destroyed, its destructor
// clears RiserForm so that CreateRiserForm can make another.
TRiserForm* RiserForm = nullptr;

namespace {

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

constexpr int MinWidth = 230;
constexpr int MinHeight = 60;
// The diameter of the corners: both the window mask and the frame halve it to a radius of 7.5, so
// the two have to use the same value.
constexpr int Corner = 15;
constexpr int PictureBox = 48;
// Ticks of the timer a notice stays after it was last refreshed.
constexpr int RiserTicks = 3;

// The lines of a notice: CR LF starts a new line (a lone CR or LF too).
QStringList NoticeLines(const QString& text)
{
    QString t = text;
    // Pairs go first. If single CRs were replaced before them, "a\r\nb" would become two breaks
    // with an empty line between. An empty text still gives one empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t.split(u'\n');
}

class TRiserPaintBox : public QWidget
{
public:
    explicit TRiserPaintBox(TRiserForm* owner) : QWidget(owner), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_owner->PaintBoxPaint(painter);
    }
    void mousePressEvent(QMouseEvent*) override { m_owner->FormClick(); }

private:
    TRiserForm* m_owner;
};

}  // namespace

// Flattens a notice to a single line. Each pass halves runs of spaces until no double is left:
// "a\r\n\r\nb" has four spaces, then two, then one. One space at either end can remain.
QString CleanNoticeText(const QString& text)
{
    QString t = text;
    t.replace(u'\r', u' ');
    t.replace(u'\n', u' ');
    while (t.contains(QStringLiteral("  ")))
        t.replace(QStringLiteral("  "), QStringLiteral(" "));
    return t;
}

// --- the window ---------------------------------------------------------------------

TRiserForm::TRiserForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("RiserForm"));
    // The window stays above others but takes no focus, so a notice does not interrupt typing
    // elsewhere.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                   | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(226, 54);
    PaintBox = new TRiserPaintBox(this);
    PaintBox->setObjectName(QStringLiteral("PaintBox"));
    PaintBox->setGeometry(rect());
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    connect(&ThemeEngine::Instance(), &ThemeEngine::ThemeChanged, this, [this](int) { ThemeChanged(); });
    // PaintBox and Timer have to exist by now, because FormCreate uses both.
    DoCreate();
}

TRiserForm::~TRiserForm()
{
    Picture = QPixmap();
    // The global is cleared just when it points to this window, so destroying another instance
    // leaves the shared one in place.
    if (RiserForm == this)
        ResetRiserForm();
}

void TRiserForm::FormCreate()
{
    ThemeChanged();
    Picture = QPixmap();
    Ticks = 0;
    m_risen = false;
    Timer->start();
}

QColor TRiserForm::WindowColor() const
{
    return RgbColor(ThemeEngine::Instance().SystemColor(SysColor::Window));
}

QColor TRiserForm::WindowTextColor() const
{
    return RgbColor(ThemeEngine::Instance().SystemColor(SysColor::WindowText));
}

void TRiserForm::ThemeChanged()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, WindowColor());
    setPalette(p);
    setAutoFillBackground(true);
    PaintBox->update();
}

void TRiserForm::KeepOnTop()
{
    // The options may not be loaded yet, hence the pointer checks; without them the setting counts
    // as off.
    if (ZIRKOptions && ZIRKOptions->Options && ZIRKOptions->Options->ReadBool("misc/stayontop", false)
        && isVisible())
        raise();
}

void TRiserForm::showEvent(QShowEvent* e)
{
    TXForm::showEvent(e);
    KeepOnTop();
}

bool TRiserForm::event(QEvent* e)
{
    // The base class handles the event first, so the window is raised after the activation change
    // has been dealt with.
    const bool handled = TXForm::event(e);
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate)
        KeepOnTop();
    return handled;
}

void TRiserForm::closeEvent(QCloseEvent* e)
{
    // Closing is refused: the window only goes out of sight.
    e->ignore();
    HideRiser();
}

void TRiserForm::resizeEvent(QResizeEvent* e)
{
    TXForm::resizeEvent(e);
    // The paint box and the mask both follow the new size. The mask cuts the corners off the
    // window itself, so they neither show nor take clicks.
    PaintBox->setGeometry(rect());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Corner / 2.0, Corner / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TRiserForm::FormClick() { HideRiser(); }

void TRiserForm::TimerTimer()
{
    // With three ticks of one second, the first three timeouts count up and the fourth hides the
    // window, about four seconds after the last notice.
    if (Ticks < RiserTicks) {
        ++Ticks;
        return;
    }
    HideRiser();
}

void TRiserForm::HideRiser()
{
    // A hidden window needs no clock; ShowRiser starts it again with the next notice.
    Timer->stop();
    m_risen = false;
    hide();
}

void TRiserForm::AvatarChanged(const QString& jid, const QString&)
{
    // Compares bare JIDs, so an avatar change matches whichever resource the notice came from. A
    // null avatar leaves the present picture alone.
    if (!SameBareJid(jid, Jid) || !ZIRKMainForm)
        return;
    const QImage avatar = ZIRKMainForm->AvatarBitmap(Jid);
    if (avatar.isNull())
        return;
    Picture = QPixmap::fromImage(avatar);
    PaintBox->update();
}

// Finds the panel by comparing the two rectangles, left, right, then top; otherwise it takes the
// bottom. QRect's right() and bottom() are the last pixel inside, hence the + 1. On a 1920 x 1080
// screen with 40 pixels of panel below, a 230 x 60 window goes to x = 1920 - 230 - 2 = 1688, y =
// 1040 - 60 = 980.
QPoint TRiserForm::Placement(const QRect& screen, const QRect& available, const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    // The panel lies where the available area stops short of the screen.
    if (available.left() > screen.left())
        return QPoint(available.left(), screen.bottom() + 1 - h - 2);
    if (available.right() < screen.right())
        return QPoint(available.right() + 1 - w, screen.bottom() + 1 - h - 2);
    if (available.top() > screen.top())
        return QPoint(screen.right() + 1 - w - 2, available.top());
    return QPoint(screen.right() + 1 - w - 2, available.bottom() + 1 - h);
}

// The 70 and 10 added to the text are the margins PaintBoxPaint leaves around it, so change them
// together. A text 300 wide with two lines of 16 gives 370 x 60, as 42 is below the minimum
// height. The screen limits are applied last and win over the minimums.
QSize TRiserForm::NoticeSize(const QFontMetrics& metrics, const QString& text, const QSize& screen)
{
    int textWidth = 0;
    const QStringList lines = NoticeLines(text);
    for (const QString& line : lines)
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    const int textHeight = metrics.height() * int(lines.size());
    const int width = qMin(qMax(MinWidth, textWidth + 70), screen.width() / 2);
    const int height = qMin(qMax(MinHeight, textHeight + 10), screen.height() / 4);
    return QSize(width, height);
}

QPixmap TRiserForm::NoticePicture(const QString& jid)
{
    if (!ZIRKMainForm || !ResModule)
        return QPixmap();
    TZIRKMainForm& main = *ZIRKMainForm;
    // The contact's avatar.
    const QImage avatar = main.AvatarBitmap(jid);
    if (!avatar.isNull())
        return QPixmap::fromImage(avatar);
    // A room.
    if (main.IsRoom(jid))
        return ResModule->Images->Pixmap(Pic::Conference);
    // The presence of its single online resource.
    if (main.Connection().Presences) {
        if (const TZIResource* r = main.Connection().Presences->FindResource(main.ResolveJid(jid))) {
            // The resource names an avatar, but AvatarBitmap had none to give, so the first
            // picture of Images48 takes its place.
            if (!r->GetAvatarHash().isEmpty() && ResModule->Images48)
                return ResModule->Images48->Pixmap(0);
            return ResModule->Images->Pixmap(main.StatusImageIndex(jid, r->Show, nullptr));
        }
    }
    return ResModule->Images->Pixmap(Pic::StatusOffline);
}

QImage TRiserForm::NoticeBitmap(const QPixmap& picture, const QSize& size, const QColor& background, qreal ratio)
{
    // The resampled bitmap has no transparency: what is clear in the
    // picture shows the window's colour.
    QImage source = picture.toImage();
    // With a ratio of 1 the picture is drawn pixel for pixel; a higher ratio would make it fill
    // just part of the flat image.
    source.setDevicePixelRatio(1);
    QImage flat(source.size(), Bitmap24Format);
    flat.fill(background);
    {
        // The braces end this painter before the flat image is read by the resampling.
        QPainter p(&flat);
        p.drawImage(0, 0, source);
    }
    // In the screen's pixels, so that a larger scale is not blurred twice.
    QImage bitmap = ResampledImage(flat, qMax(1, qRound(size.width() * ratio)), qMax(1, qRound(size.height() * ratio)),
                                   MitchellFilter);
    // Marks the bitmap as dense: at a ratio of 1.5, a side of 48 is made with 72 pixels and still
    // covers 48 units when drawn.
    bitmap.setDevicePixelRatio(ratio);
    return bitmap;
}

void TRiserForm::Rise()
{
    // Falls back to the primary screen, and with no screen at all to a fixed 1024 x 768 area.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect available = screen ? screen->availableGeometry() : geometry;
    // Resizing comes before moving, because Placement works from the new size.
    resize(NoticeSize(fontMetrics(), Text, geometry.size()));
    move(Placement(geometry, available, size()));
    m_risen = true;
    if (!isVisible())
        show();
    raise();
    PaintBox->update();
}

void TRiserForm::PaintBoxPaint(QPainter& painter)
{
    const int w = PaintBox->width();
    const int h = PaintBox->height();
    painter.fillRect(PaintBox->rect(), WindowColor());
    // 1. The frame.
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 4 wide and centred 1 inside the edge, so it reaches from -1 to 3 and about 3
    // units of it are seen.
    painter.setPen(QPen(WindowTextColor(), 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), Corner / 2.0, Corner / 2.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // 2. The text, each line centred, never wrapped.
    const QRect area(QPoint(60, 5), QPoint(w - 10 - 1, h - 5 - 1));
    painter.fillRect(area, WindowColor());
    painter.setPen(WindowTextColor());
    painter.setFont(font());
    const QStringList lines = NoticeLines(Text);
    const int lineHeight = painter.fontMetrics().height();
    painter.save();
    // NoticeSize may have cut the window below what the text needs; the clip keeps the surplus off
    // the frame and the picture.
    painter.setClipRect(area);
    for (int i = 0; i < lines.size(); ++i) {
        const QRect lineRect(area.left(), area.top() + i * lineHeight, area.width(), lineHeight);
        painter.drawText(lineRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
    painter.restore();
    // 3. The picture in a 48 x 48 box, keeping its proportions.
    if (Picture.isNull())
        return;
    QSize s = Picture.size();
    // The longer side becomes 48 and the other follows, so small pictures are enlarged too. 96 x
    // 64 becomes 48 x 32 and is centred at y = 4 + 8 = 12. The inner qMax avoids dividing by zero,
    // the outer one a side of zero.
    if (s.width() >= s.height())
        s = QSize(PictureBox, qMax(1, qRound(double(s.height()) * PictureBox / qMax(1, s.width()))));
    else
        s = QSize(qMax(1, qRound(double(s.width()) * PictureBox / qMax(1, s.height()))), PictureBox);
    const int x = 7 + (PictureBox - s.width()) / 2;
    const int y = 4 + (PictureBox - s.height()) / 2;
    painter.drawImage(QRect(x, y, s.width(), s.height()), NoticeBitmap(Picture, s, WindowColor(), painter.device()->devicePixelRatioF()));
}

// --- the pop-up for the program ----------------------------------------------------------

void ResetRiserForm() { RiserForm = nullptr; }

TRiserForm* CreateRiserForm()
{
    if (!RiserForm)
        RiserForm = new TRiserForm();
    return RiserForm;
}

void ShowRiser(const QString& jid, const QString& text)
{
    // 1. The contact's own window first.
    for (TXForm* form : TXForm::Forms()) {
        auto* jidForm = qobject_cast<TJidForm*>(form);
        if (!jidForm || !SameBareJid(jidForm->Jid(), jid))
            continue;
        // A window that declines the notice leaves it to the pop-up. Either way the search ends
        // with the first window that matches.
        if (jidForm->ShowNotice(CleanNoticeText(text)))
            return;
        break;
    }
    if (!ZIRKMainForm)
        return;
    // 2.
    if (ZIRKMainForm->Status().OwnStatus == StatusDnd && ZIRKOptions && ZIRKOptions->Preferences
        && ZIRKOptions->Preferences->ReadBool("misc/disabledndpopup", false))
        return;
    // 3.
    if (ZIRKMainForm->IsRoomOccupant(jid))
        return;
    // 4.-6.
    const QPixmap picture = TRiserForm::NoticePicture(jid);
    TRiserForm* riser = CreateRiserForm();
    // AvatarChanged compares against this JID, so the picture can still change while the notice is
    // up.
    riser->Jid = jid;
    // A new notice replaces the one on show and gets the full time: the count goes back to zero,
    // and start() also restarts a second already running.
    riser->Ticks = 0;
    riser->Timer->start();
    riser->Picture = picture;
    // 7.-8.
    riser->Text = text;
    // Comes last, because Rise measures the text and repaints with the picture set above.
    riser->Rise();
}

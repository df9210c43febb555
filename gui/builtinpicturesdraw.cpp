#include "gui/builtinpicturesdraw.h"

#include "gui/builtinpictures.h"
#include "gui/programlogo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace {

// Colours of the set.
const QColor Green(0x2E, 0xA0, 0x3C);
const QColor LightGreen(0x7C, 0xD8, 0x6E);
const QColor Amber(0xF0, 0xB0, 0x20);
const QColor Orange(0xE0, 0x70, 0x20);
const QColor Red(0xD0, 0x28, 0x28);
const QColor Grey(0x9A, 0x9A, 0x9A);
const QColor DarkGrey(0x50, 0x50, 0x50);
const QColor Blue(LogoBlue);
const QColor LightBlue(LogoLightBlue);
const QColor Paper(0xFA, 0xFA, 0xF0);
const QColor Gold(0xD8, 0xB0, 0x30);
const QColor Brown(0x90, 0x60, 0x30);
const QColor Yellow(0xF8, 0xE8, 0x60);
const QColor Purple(0x80, 0x50, 0xB0);
const QColor Ink(0x20, 0x20, 0x20);

enum class G {
    Blank,
    Generic,
    Ball,
    SmallBall,
    Document,
    Import,
    Key,
    Lock,
    LockOpen,
    LockSign,
    LockScroll,
    Arrow,
    Invisible,
    Plug,
    Server,
    ServerList,
    Magnifier,
    PersonSearch,
    Globe,
    GlobeSearch,
    Bubble,
    Folder,
    People,
    PeopleJoin,
    Gear,
    GearQuestion,
    Window,
    Newspaper,
    Brush,
    Tag,
    Monitor,
    Book,
    BookClock,
    Phone,
    Pager,
    Pen,
    NoEntry,
    Info,
    Cross,
    Check,
    Exclamation,
    Card,
    Person,
    PersonPlus,
    PersonFilter,
    Hash,
    Envelope,
    EnvelopeAt,
    Diamond,
    Refresh,
    Reply,
    Letter,
    InfoBubble,
    Notepad,
    Note,
    NotePlus,
    Smiley,
    Hourglass,
    SmallHourglass,
    Printer,
    Preview,
    PrinterSetup,
    Exchange,
};

struct Look {
    G glyph = G::Generic;
    QColor color = Grey;
    int variant = 0;  // arrow direction, letter, status mark ...
};

// Marks inside a status ball.
enum { MarkNone, MarkChat, MarkClock, MarkBar };

Look LookOf(int index)
{
    switch (index) {
    case 0: case 15: return {G::Ball, Green, MarkNone};
    case 1: case 16: return {G::Ball, LightGreen, MarkChat};
    case 2: case 17: return {G::Ball, Amber, MarkClock};
    case 3: case 18: return {G::Ball, Orange, MarkClock};
    case 4: case 19: return {G::Ball, Red, MarkBar};
    case 5: case 20: return {G::Ball, Grey, MarkNone};
    case 6: return {G::Import, Blue};
    case 7: return {G::LockSign, Gold};
    case 8: return {G::Key, Gold};
    case 9: return {G::SmallBall, LightGreen, MarkChat};
    case 10: return {G::SmallBall, Amber, MarkClock};
    case 11: return {G::SmallBall, Orange, MarkClock};
    case 12: return {G::SmallBall, Red, MarkBar};
    case 13: return {G::Arrow, Blue, 3};
    case 14: return {G::Arrow, Blue, 1};
    case 21: return {G::Invisible, Grey};
    case 22: return {G::Plug, Purple};
    case 25: return {G::Server, Grey};
    case 26: return {G::Magnifier, Blue};
    case 28: return {G::GlobeSearch, Blue};
    case 31: return {G::Bubble, LightBlue};
    case 35: return {G::Folder, Gold};
    case 36: return {G::Blank};
    case 38: return {G::People, Blue};
    case 39: return {G::Gear, DarkGrey};
    case 40: return {G::People, Green};
    case 41: return {G::Window, Blue};
    case 42: return {G::Newspaper, DarkGrey};
    case 43: return {G::Brush, Purple};
    case 44: return {G::Tag, Gold};
    case 45: return {G::Monitor, Blue};
    case 47: return {G::Book, Blue};
    case 48: return {G::Phone, Green};
    case 49: return {G::Pager, Green};
    case 50: return {G::Pen, Blue};
    case 51: return {G::NoEntry, Red};
    case 53: return {G::Arrow, Green, 2};
    case 54: return {G::Arrow, Green, 0};
    case 56: return {G::Info, Blue};
    case 57: return {G::Lock, Gold};
    case 61: return {G::Cross, Red};
    case 63: return {G::PersonSearch, Blue};
    case 65: return {G::Key, Grey};
    case 66: return {G::Gear, Blue};
    case 68: return {G::Card, Blue};
    case 69: return {G::PersonPlus, Blue};
    case 70: return {G::Hash, Purple};
    case 72: return {G::BookClock, Brown};
    case 75: return {G::Envelope, Yellow};
    case 83: return {G::GearQuestion, DarkGrey};
    case 84: return {G::Ball, Green, MarkNone};  // overlaid at load time
    case 86: return {G::Diamond, Blue};
    case 87: return {G::PersonPlus, Green};
    case 91: return {G::Refresh, Green};
    case 92: return {G::Reply, Blue};
    case 93: return {G::Check, Green};
    case 94: return {G::LockOpen, Grey};
    case 100: return {G::PeopleJoin, Blue};
    case 101: return {G::Letter, Purple, 'A'};
    case 102: return {G::Letter, Ink, 'U'};
    case 103: return {G::Letter, Ink, 'B'};
    case 104: return {G::Letter, Ink, 'I'};
    case 106: return {G::Server, Green};
    case 107: return {G::Newspaper, Blue};
    case 108: return {G::Exclamation, Red};
    case 109: return {G::InfoBubble, Blue};
    case 110: return {G::Bubble, Yellow};
    case 111: return {G::Notepad, Yellow};
    case 116: return {G::Smiley, Yellow};
    case 129: return {G::Hourglass, Brown};
    case 130: return {G::EnvelopeAt, Paper};
    case 131: return {G::Phone, Blue};
    case 133: return {G::PersonFilter, Green};
    case 134: return {G::Globe, Blue};
    case 138: return {G::Note, Yellow};
    case 139: return {G::NotePlus, Yellow};
    case 141: return {G::ServerList, Blue};
    case 148: return {G::Printer, DarkGrey};
    case 149: return {G::Preview, Blue};
    case 150: return {G::PrinterSetup, DarkGrey};
    case 153: return {G::SmallHourglass, Brown};
    case 154: return {G::Exchange, Blue};
    case 155: return {G::Phone, Grey};
    case 156: return {G::Pager, Grey};
    case 157: return {G::LockScroll, Gold};
    default: break;
    }
    // Pictures without a fixed role: a tile in a colour of their own.
    static const QColor tiles[] = {Blue, Green, Orange, Purple, Brown, DarkGrey, Red, Gold};
    return {G::Generic, tiles[index % 8], index};
}

void Outline(QPainter& p, QColor c, qreal w = 1.0)
{
    p.setPen(QPen(c.darker(170), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void DrawBall(QPainter& p, QRectF r, QColor c, int mark)
{
    QRadialGradient g(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() * 0.7);
    g.setColorAt(0, c.lighter(160));
    g.setColorAt(1, c);
    p.setBrush(g);
    Outline(p, c);
    p.drawEllipse(r);
    p.setPen(QPen(Qt::white, r.width() > 10 ? 1.6 : 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF m = r.center();
    const qreal u = r.width() / 14.0;
    switch (mark) {
    case MarkChat:
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(m.x() + i * 3.2 * u, m.y()), 1.1 * u, 1.1 * u);
        break;
    case MarkClock:
        p.drawLine(m, m + QPointF(0, -4 * u));
        p.drawLine(m, m + QPointF(3 * u, 0));
        break;
    case MarkBar:
        p.drawLine(m + QPointF(-4 * u, 0), m + QPointF(4 * u, 0));
        break;
    default:
        break;
    }
}

void DrawPerson(QPainter& p, QPointF at, qreal s, QColor c)
{
    p.setBrush(c);
    Outline(p, c);
    p.drawEllipse(QRectF(at.x() - 2.2 * s, at.y() - 6 * s, 4.4 * s, 4.4 * s));
    QPainterPath body;
    body.moveTo(at.x() - 4 * s, at.y() + 5 * s);
    body.quadTo(at.x() - 4 * s, at.y() - 1.5 * s, at.x(), at.y() - 1.5 * s);
    body.quadTo(at.x() + 4 * s, at.y() - 1.5 * s, at.x() + 4 * s, at.y() + 5 * s);
    body.closeSubpath();
    p.drawPath(body);
}

void DrawPlus(QPainter& p, QPointF m, QColor c)
{
    p.setPen(QPen(c.darker(150), 3.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(m + QPointF(-3, 0), m + QPointF(3, 0));
    p.drawLine(m + QPointF(0, -3), m + QPointF(0, 3));
    p.setPen(QPen(c.lighter(130), 1.4, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(m + QPointF(-2.5, 0), m + QPointF(2.5, 0));
    p.drawLine(m + QPointF(0, -2.5), m + QPointF(0, 2.5));
}

void DrawMagnifier(QPainter& p, QPointF m, qreal s, QColor c)
{
    p.setPen(QPen(DarkGrey, 2.2 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(m + QPointF(2.5 * s, 2.5 * s), m + QPointF(5.5 * s, 5.5 * s));
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(QPen(c, 1.6 * s));
    p.drawEllipse(m, 3.6 * s, 3.6 * s);
}

void DrawLock(QPainter& p, QRectF body, QColor c, bool open)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DarkGrey, 1.6));
    const qreal cx = body.center().x();
    QRectF shackle(cx - 3, body.top() - 5, 6, 9);
    if (open)
        shackle.translate(3, -1.5);
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    if (!open)
        p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.setBrush(c);
    Outline(p, c);
    p.drawRoundedRect(body, 1.2, 1.2);
    p.setPen(QPen(Ink, 1.2));
    p.drawLine(QPointF(cx, body.center().y() - 1), QPointF(cx, body.center().y() + 1.5));
}

void DrawArrow(QPainter& p, QPointF m, int direction, QColor c, qreal s = 1.0)
{
    // direction: 0 right, 1 up, 2 left, 3 down
    QPolygonF a;
    a << QPointF(-6, -2) << QPointF(0, -2) << QPointF(0, -6) << QPointF(6, 0) << QPointF(0, 6) << QPointF(0, 2)
      << QPointF(-6, 2);
    QTransform t;
    t.translate(m.x(), m.y());
    t.rotate(-90.0 * direction);
    t.scale(s, s);
    p.setBrush(c);
    Outline(p, c);
    p.drawPolygon(t.map(a));
}

void DrawServer(QPainter& p, QRectF r, QColor c)
{
    p.setBrush(QColor(0xE8, 0xE8, 0xE8));
    Outline(p, Grey);
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setPen(QPen(DarkGrey, 1));
    for (qreal y = r.top() + 3; y < r.bottom() - 2; y += 3)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 5, y));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(r.right() - 2.5, r.top() + 3), 1.4, 1.4);
}

void DrawGear(QPainter& p, QPointF m, qreal s, QColor c)
{
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal ang = i * M_PI / teeth;
        const qreal rad = (i % 2 == 0 ? 7.0 : 5.2) * s;
        const QPointF pt(m.x() + rad * std::cos(ang), m.y() + rad * std::sin(ang));
        if (i == 0)
            gear.moveTo(pt);
        else
            gear.lineTo(pt);
    }
    gear.closeSubpath();
    gear.addEllipse(m, 2.2 * s, 2.2 * s);
    gear.setFillRule(Qt::OddEvenFill);
    p.setBrush(c);
    Outline(p, c);
    p.drawPath(gear);
}

void DrawGlobe(QPainter& p, QPointF m, qreal r, QColor c)
{
    p.setBrush(c.lighter(150));
    Outline(p, c);
    p.drawEllipse(m, r, r);
    p.setPen(QPen(c.darker(130), 0.9));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(m, r * 0.45, r);
    p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
    p.drawLine(m + QPointF(0, -r), m + QPointF(0, r));
}

void DrawBubble(QPainter& p, QRectF r, QColor c)
{
    QPainterPath b;
    b.addRoundedRect(r, 3, 3);
    QPolygonF tail;
    tail << QPointF(r.left() + 3, r.bottom() - 1) << QPointF(r.left() + 2, r.bottom() + 3)
         << QPointF(r.left() + 7, r.bottom() - 1);
    b.addPolygon(tail);
    b = b.simplified();
    p.setBrush(c);
    Outline(p, c);
    p.drawPath(b);
}

void DrawEnvelope(QPainter& p, QRectF r, QColor c)
{
    p.setBrush(c);
    Outline(p, Grey);
    p.drawRect(r);
    p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + 1));
    p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + 1));
}

void DrawPage(QPainter& p, QRectF r, QColor c = Paper)
{
    QPolygonF page;
    page << r.topLeft() << QPointF(r.right() - 3, r.top()) << QPointF(r.right(), r.top() + 3) << r.bottomRight()
         << r.bottomLeft();
    p.setBrush(c);
    Outline(p, Grey);
    p.drawPolygon(page);
}

void DrawLines(QPainter& p, QRectF r, int count)
{
    p.setPen(QPen(Grey, 1));
    for (int i = 0; i < count; ++i) {
        const qreal y = r.top() + 2 + i * 2.5;
        if (y > r.bottom() - 1)
            break;
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    }
}

void DrawPrinter(QPainter& p, QColor c)
{
    DrawPage(p, QRectF(4.5, 1.5, 7, 6));
    p.setBrush(QColor(0xD0, 0xD0, 0xD0));
    Outline(p, c);
    p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1, 1);
    DrawPage(p, QRectF(4.5, 10.5, 7, 4));
}

void DrawClock(QPainter& p, QPointF m, qreal r)
{
    p.setBrush(Qt::white);
    Outline(p, Grey);
    p.drawEllipse(m, r, r);
    p.setPen(QPen(Ink, 1));
    p.drawLine(m, m + QPointF(0, -r * 0.7));
    p.drawLine(m, m + QPointF(r * 0.6, 0));
}

void DrawHourglass(QPainter& p, QRectF r, QColor c)
{
    p.setPen(QPen(c, 1.4));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    QPolygonF glass;
    const qreal inset = r.width() * 0.12;
    glass << QPointF(r.left() + inset, r.top()) << QPointF(r.right() - inset, r.top()) << r.center()
          << QPointF(r.right() - inset, r.bottom()) << QPointF(r.left() + inset, r.bottom()) << r.center();
    p.setBrush(QColor(0xE8, 0xF0, 0xFF));
    Outline(p, Grey);
    p.drawPolygon(glass);
    p.setBrush(Gold);
    p.setPen(Qt::NoPen);
    QPolygonF sand;
    sand << QPointF(r.center().x() - r.width() * 0.25, r.bottom()) << QPointF(r.center().x() + r.width() * 0.25, r.bottom())
         << QPointF(r.center().x(), r.bottom() - r.height() * 0.25);
    p.drawPolygon(sand);
}

void DrawPhone(QPainter& p, QColor c)
{
    p.setBrush(c);
    Outline(p, c);
    p.drawRoundedRect(QRectF(4.5, 1.5, 7, 13), 1.5, 1.5);
    p.setBrush(QColor(0xE8, 0xF8, 0xE8));
    p.drawRect(QRectF(5.5, 3.5, 5, 4));
    p.setPen(QPen(Qt::white, 1));
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawPoint(QPointF(6 + col * 2, 10 + row * 2));
}

void Draw(QPainter& p, int index)
{
    const Look s = LookOf(index);
    const QColor c = s.color;
    switch (s.glyph) {
    case G::Blank:
        break;
    case G::Generic: {
        p.setBrush(c.lighter(140));
        Outline(p, c);
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2.5, 2.5);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        switch (s.variant % 3) {
        case 0: p.drawEllipse(QPointF(8, 8), 2.2, 2.2); break;
        case 1: p.drawRect(QRectF(5, 7, 6, 2)); break;
        default: {
            QPolygonF tri;
            tri << QPointF(6, 5) << QPointF(11, 8) << QPointF(6, 11);
            p.drawPolygon(tri);
        }
        }
        break;
    }
    case G::Ball:
        DrawBall(p, QRectF(1.5, 1.5, 13, 13), c, s.variant);
        break;
    case G::SmallBall:
        DrawBall(p, QRectF(5.5, 5.5, 10, 10), c, s.variant);
        break;
    case G::Document:
        DrawPage(p, QRectF(3.5, 1.5, 9, 13));
        DrawLines(p, QRectF(3.5, 3.5, 9, 11), 4);
        break;
    case G::Import:
        DrawPage(p, QRectF(5.5, 1.5, 9, 13));
        DrawLines(p, QRectF(5.5, 3.5, 9, 11), 4);
        DrawArrow(p, QPointF(5, 10), 0, c, 0.75);
        break;
    case G::Key:
        p.setBrush(c);
        Outline(p, c);
        p.drawEllipse(QPointF(5, 5), 3.5, 3.5);
        p.setPen(QPen(c.darker(150), 2.2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(7, 7), QPointF(14, 14));
        p.drawLine(QPointF(12, 12), QPointF(10, 14));
        p.drawLine(QPointF(14, 14), QPointF(12.5, 15.5));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(4.2, 4.2), 1.1, 1.1);
        break;
    case G::Lock:
        DrawLock(p, QRectF(3.5, 7.5, 9, 7), c, false);
        break;
    case G::LockOpen:
        DrawLock(p, QRectF(3.5, 7.5, 9, 7), c, true);
        break;
    case G::LockSign:
        DrawLock(p, QRectF(1.5, 7.5, 8, 7), c, false);
        p.setPen(QPen(Blue, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14.5, 1.5), QPointF(9, 9));
        break;
    case G::LockScroll:
        DrawLock(p, QRectF(1.5, 7.5, 8, 7), c, false);
        DrawArrow(p, QPointF(12.5, 8), 3, Blue, 0.55);
        break;
    case G::Arrow:
        DrawArrow(p, QPointF(8, 8), s.variant, c);
        break;
    case G::Invisible:
        // Laid over the online ball: washes it out and rings it with dashes.
        p.setBrush(QColor(255, 255, 255, 150));
        p.setPen(QPen(DarkGrey, 1, Qt::DashLine));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        break;
    case G::Plug:
        p.setPen(QPen(DarkGrey, 1.6));
        p.drawLine(QPointF(6, 1), QPointF(6, 5));
        p.drawLine(QPointF(10, 1), QPointF(10, 5));
        p.setBrush(c);
        Outline(p, c);
        p.drawRoundedRect(QRectF(3.5, 4.5, 9, 6), 1.5, 1.5);
        p.drawRect(QRectF(6.5, 10.5, 3, 3));
        p.setPen(QPen(DarkGrey, 1.4));
        p.drawLine(QPointF(8, 13.5), QPointF(8, 16));
        break;
    case G::Server:
        DrawServer(p, QRectF(3.5, 1.5, 9, 13), c);
        break;
    case G::ServerList:
        DrawServer(p, QRectF(1.5, 1.5, 8, 10), Grey);
        DrawServer(p, QRectF(6.5, 4.5, 8, 10), c);
        break;
    case G::Magnifier:
        DrawMagnifier(p, QPointF(6.5, 6.5), 1.0, c);
        break;
    case G::PersonSearch:
        DrawPerson(p, QPointF(6, 9), 1.0, c);
        DrawMagnifier(p, QPointF(10, 9), 0.7, DarkGrey);
        break;
    case G::Globe:
        DrawGlobe(p, QPointF(8, 8), 6.5, c);
        break;
    case G::GlobeSearch:
        DrawGlobe(p, QPointF(7, 7), 5.5, c);
        DrawMagnifier(p, QPointF(10.5, 10.5), 0.6, DarkGrey);
        break;
    case G::Bubble:
        DrawBubble(p, QRectF(1.5, 2.5, 13, 9), c);
        break;
    case G::Folder: {
        p.setBrush(c);
        Outline(p, c);
        QPolygonF f;
        f << QPointF(1.5, 3.5) << QPointF(6, 3.5) << QPointF(7.5, 5) << QPointF(14.5, 5) << QPointF(14.5, 13.5)
          << QPointF(1.5, 13.5);
        p.drawPolygon(f);
        p.setBrush(c.lighter(125));
        p.drawRect(QRectF(1.5, 7, 13, 6.5));
        break;
    }
    case G::People:
        DrawPerson(p, QPointF(4.5, 9), 0.75, c.lighter(130));
        DrawPerson(p, QPointF(11.5, 9), 0.75, c.lighter(130));
        DrawPerson(p, QPointF(8, 10.5), 0.9, c);
        break;
    case G::PeopleJoin:
        DrawPerson(p, QPointF(5, 9), 0.8, c.lighter(130));
        DrawPerson(p, QPointF(10, 10), 0.9, c);
        DrawArrow(p, QPointF(4, 13), 0, Green, 0.45);
        break;
    case G::Gear:
        DrawGear(p, QPointF(8, 8), 1.0, c);
        break;
    case G::GearQuestion: {
        DrawGear(p, QPointF(8, 8), 1.0, c.lighter(200));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Blue);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case G::Window:
        p.setBrush(Qt::white);
        Outline(p, c);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(c);
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        break;
    case G::Newspaper:
        DrawPage(p, QRectF(1.5, 2.5, 13, 11));
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(3, 4, 10, 2));
        DrawLines(p, QRectF(1.5, 6, 13, 7), 3);
        break;
    case G::Brush:
        p.setPen(QPen(Brown, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 2), QPointF(8, 8));
        p.setBrush(c);
        Outline(p, c);
        p.drawEllipse(QRectF(3, 7.5, 6, 6));
        break;
    case G::Tag: {
        QPolygonF t;
        t << QPointF(1.5, 8) << QPointF(6, 3.5) << QPointF(14.5, 3.5) << QPointF(14.5, 12.5) << QPointF(6, 12.5);
        p.setBrush(c);
        Outline(p, c);
        p.drawPolygon(t);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(5.5, 8), 1.2, 1.2);
        break;
    }
    case G::Monitor:
        p.setBrush(LightBlue);
        Outline(p, c);
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.setBrush(Grey);
        p.drawRect(QRectF(5.5, 12.5, 5, 2));
        break;
    case G::Book:
    case G::BookClock:
        p.setBrush(c);
        Outline(p, c);
        p.drawRect(QRectF(2.5, 1.5, 10, 13));
        p.setBrush(Paper);
        p.drawRect(QRectF(4.5, 1.5, 8, 11));
        if (s.glyph == G::BookClock)
            DrawClock(p, QPointF(10.5, 10.5), 4.2);
        else
            DrawPerson(p, QPointF(8.5, 8), 0.55, Blue);
        break;
    case G::Phone:
        DrawPhone(p, c);
        break;
    case G::Pager:
        p.setBrush(c);
        Outline(p, c);
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 2, 2);
        p.setBrush(QColor(0xE8, 0xF8, 0xE8));
        p.drawRect(QRectF(3.5, 6.5, 9, 3));
        break;
    case G::Pen:
        p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(13.5, 2.5), QPointF(5, 11));
        p.setPen(QPen(Ink, 1.2));
        p.drawLine(QPointF(5, 11), QPointF(3, 13));
        p.drawLine(QPointF(2, 14.5), QPointF(12, 14.5));
        break;
    case G::NoEntry:
        p.setBrush(c);
        Outline(p, c);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(4, 6.8, 8, 2.4));
        break;
    case G::Info:
    case G::Exclamation: {
        p.setBrush(c);
        Outline(p, c);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
        if (s.glyph == G::Info) {
            p.drawLine(QPointF(8, 7), QPointF(8, 12));
            p.drawPoint(QPointF(8, 4.5));
        } else {
            p.drawLine(QPointF(8, 4), QPointF(8, 9));
            p.drawPoint(QPointF(8, 11.5));
        }
        break;
    }
    case G::Cross:
        p.setPen(QPen(c.darker(140), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        p.setPen(QPen(c.lighter(120), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case G::Check:
        p.setPen(QPen(c.darker(140), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)});
        p.setPen(QPen(c.lighter(130), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)});
        break;
    case G::Card:
        p.setBrush(Paper);
        Outline(p, c);
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
        DrawPerson(p, QPointF(5, 8.5), 0.5, c);
        DrawLines(p, QRectF(7, 4.5, 7, 7), 3);
        break;
    case G::Person:
        DrawPerson(p, QPointF(8, 9), 1.0, c);
        break;
    case G::PersonPlus:
        DrawPerson(p, QPointF(6.5, 9), 1.0, c);
        DrawPlus(p, QPointF(12, 11.5), Green);
        break;
    case G::PersonFilter: {
        DrawPerson(p, QPointF(6, 9), 0.9, c);
        QPolygonF funnel;
        funnel << QPointF(9, 6.5) << QPointF(15, 6.5) << QPointF(12.7, 10) << QPointF(12.7, 14) << QPointF(11.3, 14)
               << QPointF(11.3, 10);
        p.setBrush(Blue);
        Outline(p, Blue);
        p.drawPolygon(funnel);
        break;
    }
    case G::Hash: {
        p.setPen(QPen(c, 1.8));
        p.drawLine(QPointF(6, 2), QPointF(5, 14));
        p.drawLine(QPointF(11, 2), QPointF(10, 14));
        p.drawLine(QPointF(2, 6), QPointF(14, 6));
        p.drawLine(QPointF(2, 10.5), QPointF(14, 10.5));
        break;
    }
    case G::Envelope:
        DrawEnvelope(p, QRectF(1.5, 3.5, 13, 9), c);
        break;
    case G::EnvelopeAt: {
        DrawEnvelope(p, QRectF(1.5, 3.5, 13, 9), c);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Blue);
        p.drawText(QRectF(7, 6, 9, 10), Qt::AlignCenter, QStringLiteral("@"));
        break;
    }
    case G::Diamond: {
        QPolygonF d;
        d << QPointF(8, 3) << QPointF(13, 8) << QPointF(8, 13) << QPointF(3, 8);
        p.setBrush(c);
        Outline(p, c);
        p.drawPolygon(d);
        break;
    }
    case G::Refresh: {
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 290 * 16);
        QPolygonF head;
        head << QPointF(9, 0.5) << QPointF(13.5, 3.5) << QPointF(9, 6.5);
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawPolygon(head);
        break;
    }
    case G::Reply: {
        QPainterPath path;
        path.moveTo(14, 13);
        path.quadTo(14, 6, 6, 6);
        p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        QPolygonF head;
        head << QPointF(7, 1.5) << QPointF(1.5, 6) << QPointF(7, 10.5);
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawPolygon(head);
        break;
    }
    case G::Letter: {
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPixelSize(14);
        f.setBold(s.variant == 'B' || s.variant == 'A');
        f.setItalic(s.variant == 'I');
        f.setUnderline(s.variant == 'U');
        p.setFont(f);
        p.setPen(c);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(s.variant)));
        if (s.variant == 'A') {
            p.setPen(Qt::NoPen);
            p.setBrush(Red);
            p.drawRect(QRectF(2, 14, 4, 2));
            p.setBrush(Green);
            p.drawRect(QRectF(6, 14, 4, 2));
            p.setBrush(Blue);
            p.drawRect(QRectF(10, 14, 4, 2));
        }
        break;
    }
    case G::InfoBubble:
        DrawBubble(p, QRectF(1.5, 2.5, 13, 9), LightBlue);
        p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        p.drawPoint(QPointF(8, 4.2));
        break;
    case G::Notepad:
        p.setBrush(c);
        Outline(p, Brown);
        p.drawRect(QRectF(2.5, 2.5, 11, 12));
        p.setBrush(Brown);
        p.drawRect(QRectF(2.5, 1.5, 11, 2.5));
        DrawLines(p, QRectF(2.5, 5, 11, 9), 4);
        break;
    case G::Note:
    case G::NotePlus: {
        QPolygonF n;
        n << QPointF(1.5, 1.5) << QPointF(14.5, 1.5) << QPointF(14.5, 10) << QPointF(10, 14.5) << QPointF(1.5, 14.5);
        p.setBrush(c);
        Outline(p, Gold);
        p.drawPolygon(n);
        p.setBrush(c.darker(115));
        p.drawPolygon(QPolygonF{QPointF(14.5, 10), QPointF(10, 10), QPointF(10, 14.5)});
        if (s.glyph == G::NotePlus)
            DrawPlus(p, QPointF(6.5, 7.5), Green);
        else
            DrawLines(p, QRectF(1.5, 2.5, 13, 7), 3);
        break;
    }
    case G::Smiley:
        p.setBrush(c);
        Outline(p, Orange);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Ink);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(5.8, 6.3), 1.1, 1.4);
        p.drawEllipse(QPointF(10.2, 6.3), 1.1, 1.4);
        p.setPen(QPen(Ink, 1.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.5, 5, 7, 6), 200 * 16, 140 * 16);
        break;
    case G::Hourglass:
        DrawHourglass(p, QRectF(3.5, 1.5, 9, 13), c);
        break;
    case G::SmallHourglass:
        DrawHourglass(p, QRectF(8.5, 6.5, 6, 9), c);
        break;
    case G::Printer:
        DrawPrinter(p, c);
        break;
    case G::Preview:
        DrawPage(p, QRectF(2.5, 1.5, 10, 13));
        DrawLines(p, QRectF(2.5, 3, 10, 8), 3);
        DrawMagnifier(p, QPointF(10, 10), 0.65, c);
        break;
    case G::PrinterSetup:
        DrawPrinter(p, c);
        DrawGear(p, QPointF(12, 12), 0.5, Blue);
        break;
    case G::Exchange:
        DrawArrow(p, QPointF(9, 5), 0, c, 0.7);
        DrawArrow(p, QPointF(7, 11), 2, Green, 0.7);
        break;
    }
}

}  // namespace

QImage DrawBuiltinPicture(int index)
{
    if (index < 0 || index >= BuiltinPictureCount)
        return {};
    QImage img(BuiltinPictureSize, BuiltinPictureSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Draw(p, index);
    p.end();
    return img;
}

QImage DrawBuiltinPicture48()
{
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xE4, 0xEC, 0xF8));
    p.setPen(QPen(Blue, 1.5));
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 6, 6);
    DrawPerson(p, QPointF(24, 27), 3.2, Blue);
    p.end();
    return img;
}

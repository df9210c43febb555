/*
 * Draws a two-line frame in theme colours over an edit, a list box, a memo and a hot-key field.
 * Each control inherits TThemedFrame beside its Qt base, lets Qt paint first and then calls
 * PaintFrame; the enter and leave events feed the hover flag that helps to choose the colours.
 * Theme changes arrive through one connection per control, which can also replace the background
 * colour. The hot-key field in addition turns key presses into a stored key combination.
 */
#include "gui/te_tntcontrols.h"

#include "gui/resmodule.h"
#include "platform/theme.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>

using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

// The order is the priority: a focused control under the mouse is Hot, and a disabled one is
// Disabled whatever else holds.
TFrameState FrameStateOf(bool enabled, bool hover, bool focused)
{
    if (!enabled)
        return TFrameState::Disabled;
    if (hover)
        return TFrameState::Hot;
    if (focused)
        return TFrameState::Focused;
    return TFrameState::Normal;
}

TThemedFrame::TThemedFrame(QWidget* control, int skinColor, bool changesColor)
    : m_control(control), m_skinColor(skinColor), m_changesColor(changesColor)
{
    // The control is the context object, so the connection ends when the control is destroyed.
    QObject::connect(&ThemeEngine::Instance(), &ThemeEngine::ThemeChanged, control,
                     [this](int code) { ThemeChanged(code); });
    // The signal reports only later changes, so a theme already active must be applied here.
    if (m_changesColor && ThemeEngine::Instance().Active())
        TakeSkinColor();
}

void TThemedFrame::SetThemeObject(const QString& object)
{
    if (object == m_themeObject)
        return;
    m_themeObject = object;
    m_control->update();
}

TFrameState TThemedFrame::FrameState() const
{
    return FrameStateOf(m_control->isEnabled(), m_hover, m_control->hasFocus());
}

void TThemedFrame::TakeSkinColor()
{
    // A theme may have no colour for this entry; the palette then stays as it was.
    const auto c = ThemeEngine::Instance().SkinColor(m_skinColor);
    if (!c)
        return;
    QPalette pal = m_control->palette();
    pal.setColor(QPalette::Base, RgbColor(*c));
    m_control->setPalette(pal);
}

// Updates the background only if the control was built with changesColor; the memo was not and
// keeps its palette. Codes not listed return before the repaint.
void TThemedFrame::ThemeChanged(int code)
{
    switch (code) {
    case zirk::platform::ThemeChangeApplied:
    case zirk::platform::ThemeChangeReplaced:
        if (m_changesColor)
            TakeSkinColor();
        break;
    case zirk::platform::ThemeChangeRemoved:
        if (m_changesColor) {
            QPalette pal = m_control->palette();
            // Goes back to the system window colour, not to the palette the control had before the
            // theme.
            pal.setColor(QPalette::Base, RgbColor(ThemeEngine::Instance().SystemColor(SysColor::Window)));
            m_control->setPalette(pal);
        }
        break;
    case zirk::platform::ThemeChangeRepaint:
        break;
    default:
        return;
    }
    m_control->update();
}

void TThemedFrame::SetHover(bool hover)
{
    if (m_hover == hover)
        return;
    m_hover = hover;
    m_control->update();
}

void TThemedFrame::PaintFrame()
{
    const ThemeEngine& engine = ThemeEngine::Instance();
    // Without a matching theme object nothing is drawn, and the frame painted by Qt stays visible.
    if (!engine.Active() || !engine.HasThemeObject(m_themeObject))
        return;
    QColor outer, inner;
    switch (FrameState()) {
    case TFrameState::Disabled:
        outer = RgbColor(engine.SystemColor(SysColor::GrayText));
        inner = RgbColor(engine.SystemColor(SysColor::ButtonFace));
        break;
    case TFrameState::Hot:
        outer = RgbColor(engine.SystemColor(SysColor::Highlight));
        inner = outer.lighter(150);
        break;
    case TFrameState::Focused:
        outer = RgbColor(engine.SystemColor(SysColor::Highlight));
        inner = RgbColor(engine.SystemColor(SysColor::ButtonFace));
        break;
    case TFrameState::Normal:
        outer = RgbColor(engine.SystemColor(SysColor::ButtonShadow));
        inner = RgbColor(engine.SystemColor(SysColor::ButtonFace));
        break;
    }
    QPainter p(m_control);
    const QRect r = m_control->rect();
    p.setPen(outer);
    // A one-pixel pen covers one pixel more than the rectangle's size, hence the -1. On a 100x20
    // control the outer line spans columns 0 to 99 and the inner one 1 to 98.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(inner);
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

// --- edit

TTeTNTEdit::TTeTNTEdit(QWidget* parent) : QLineEdit(parent), TThemedFrame(this, zirk::platform::SkinColorEdit, true)
{
}

void TTeTNTEdit::paintEvent(QPaintEvent* e)
{
    // Qt paints first, or it would cover the frame.
    QLineEdit::paintEvent(e);
    PaintFrame();
}

void TTeTNTEdit::enterEvent(QEnterEvent* e)
{
    SetHover(true);
    QLineEdit::enterEvent(e);
}

void TTeTNTEdit::leaveEvent(QEvent* e)
{
    SetHover(false);
    QLineEdit::leaveEvent(e);
}

// --- list box

TTeTNTListBox::TTeTNTListBox(QWidget* parent)
    : QListWidget(parent), TThemedFrame(this, zirk::platform::SkinColorList, true)
{
}

// Hooked here rather than in paintEvent because a scroll area's paintEvent serves its viewport. A
// Paint event seen here belongs to the outer widget, on which PaintFrame opens its painter.
bool TTeTNTListBox::event(QEvent* e)
{
    const bool r = QListWidget::event(e);
    if (e->type() == QEvent::Paint)
        PaintFrame();
    return r;
}

void TTeTNTListBox::enterEvent(QEnterEvent* e)
{
    SetHover(true);
    QListWidget::enterEvent(e);
}

void TTeTNTListBox::leaveEvent(QEvent* e)
{
    SetHover(false);
    QListWidget::leaveEvent(e);
}

// --- memo

TTeTNTMemo::TTeTNTMemo(QWidget* parent) : QPlainTextEdit(parent), TThemedFrame(this, 0, false) {}

// The same hook as in the list box, since the memo is a scroll area too.
bool TTeTNTMemo::event(QEvent* e)
{
    const bool r = QPlainTextEdit::event(e);
    if (e->type() == QEvent::Paint)
        PaintFrame();
    return r;
}

void TTeTNTMemo::enterEvent(QEnterEvent* e)
{
    SetHover(true);
    QPlainTextEdit::enterEvent(e);
}

void TTeTNTMemo::leaveEvent(QEvent* e)
{
    SetHover(false);
    QPlainTextEdit::leaveEvent(e);
}

// --- hot-key edit

TTeHotKey::TTeHotKey(QWidget* parent) : QLineEdit(parent), TThemedFrame(this, zirk::platform::SkinColorEdit, true)
{
    // Stops normal text entry, so the text shows only what SetHotKey writes.
    setReadOnly(true);
    // Read-only edits hide the caret; the control still takes the focus.
    setFocusPolicy(Qt::StrongFocus);
}

// Portable text does not depend on platform or language, unlike the native form shown in the
// field.
QString TTeHotKey::HotKeyText() const { return m_hotKey.toString(QKeySequence::PortableText); }

// Used by callers and by keyPressEvent alike, so OnChange also runs for changes made in code, but
// not when the key stays the same. Of a sequence such as "Ctrl+K, Ctrl+C" only Ctrl+K is kept.
void TTeHotKey::SetHotKey(const QKeySequence& key)
{
    // One combination only.
    const QKeySequence one = key.isEmpty() ? QKeySequence() : QKeySequence(key[0]);
    if (one == m_hotKey)
        return;
    m_hotKey = one;
    setText(m_hotKey.toString(QKeySequence::NativeText));
    if (OnChange)
        OnChange();
}

bool TTeHotKey::event(QEvent* e)
{
    // Keys that would be shortcuts elsewhere are typed here.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* ke = static_cast<QKeyEvent*>(e);
        const int key = ke->key();
        const auto mods = ke->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool plainDialogKey = mods == Qt::NoModifier &&
                                    (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape);
        // Accepting the override makes Qt deliver the key as a normal press instead of firing a
        // shortcut. Tab and plain Enter or Escape are left out, so they keep their usual role in a
        // dialog.
        if (!plainDialogKey && key != Qt::Key_Tab && key != Qt::Key_Backtab) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

// The tests run from the reserved keys down to the recordable ones. Reserved keys are mostly so
// only without modifiers: Ctrl+Enter or Ctrl+Backspace is recorded, while Tab is not recorded with
// any modifier.
void TTeHotKey::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        // Ignoring the event lets it travel up to the parents, where a Default or Cancel button's
        // window filter can act on it.
        e->ignore();
        return;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        // Plain Backspace or Delete clears the hot key and so cannot be recorded itself.
        SetHotKey(QKeySequence());
        e->accept();
        return;
    }
    // Holding Ctrl for Ctrl+K sends a press for Ctrl first; it is swallowed, so the old hot key
    // stays until a real key follows.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_unknown:
        e->accept();
        return;
    default:
        break;
    }
    // No modifier is required, so a plain letter is stored too. The masked modifiers leave out the
    // keypad flag.
    SetHotKey(QKeySequence(QKeyCombination(mods, Qt::Key(key))));
    e->accept();
}

void TTeHotKey::paintEvent(QPaintEvent* e)
{
    QLineEdit::paintEvent(e);
    PaintFrame();
}

void TTeHotKey::enterEvent(QEnterEvent* e)
{
    SetHover(true);
    QLineEdit::enterEvent(e);
}

void TTeHotKey::leaveEvent(QEvent* e)
{
    SetHover(false);
    QLineEdit::leaveEvent(e);
}

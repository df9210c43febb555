#include "plugins/antispam/advancededit.h"

#include "plugins/antispam/textutil.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace antispam {

bool AdvancedEditAccepts(TCharType mode, const QString& filter, QChar ch)
{
    if (ch.unicode() < 32 || ch == QLatin1Char(' ') || ch.unicode() == 127)
        return true;
    const QChar up = ch.toUpper();
    switch (mode) {
    case TCharType::ctNumber:
        return up == QLatin1Char('-') || (up >= QLatin1Char('0') && up <= QLatin1Char('9'));
    case TCharType::ctHex:
        return (up >= QLatin1Char('0') && up <= QLatin1Char('9'))
               || (up >= QLatin1Char('A') && up <= QLatin1Char('F'));
    case TCharType::ctFilter:
        return filter.contains(up);
    case TCharType::ctNormal:
        break;
    }
    return true;
}

QString AdvancedEditRangeError(TCharType mode, const QString& text, int start, int end)
{
    bool ok = true;
    qint64 value = 0;
    QString low = QString::number(start), high = QString::number(end);
    if (mode == TCharType::ctHex) {
        value = HexToInt(text.toLatin1());
        low = QString::fromLatin1(IntToHexText(static_cast<std::uint32_t>(start), false));
        high = QString::fromLatin1(IntToHexText(static_cast<std::uint32_t>(end), false));
    } else if (mode == TCharType::ctNumber) {
        value = text.trimmed().toLongLong(&ok);
    } else {
        return QString();
    }
    if (ok && value >= start && value <= end)
        return QString();
    return QStringLiteral("'%1' is not in the valid integer range of (%2..%3).").arg(text, low, high);
}

TAdvancedEdit::TAdvancedEdit(QWidget* parent) : QLineEdit(parent)
{
    // Pasted or dropped text is filtered like typed characters.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
        QString kept;
        for (QChar ch : t)
            if (AdvancedEditAccepts(EditMode, EditFilter, ch))
                kept += ch;
        if (kept.size() == t.size())
            return;
        const int cursor = qMax(0, cursorPosition() - int(t.size() - kept.size()));
        setText(kept);
        setCursorPosition(qMin(cursor, int(kept.size())));
    });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t == FLastText)
            return;
        FLastText = t;
        if (OnChange)
            OnChange();
    });
}

void TAdvancedEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    if (typed.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && !AdvancedEditAccepts(EditMode, EditFilter, typed.at(0))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool TAdvancedEdit::CheckRange()
{
    if (!EditRangeEnabled)
        return true;
    const QString error = AdvancedEditRangeError(EditMode, text(), EditRangeStart, EditRangeEnd);
    if (error.isEmpty())
        return true;
    FChecking = true;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), error, QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("RangeErrorBox"));
    box.exec();
    FChecking = false;
    window()->activateWindow();
    setFocus(Qt::OtherFocusReason);
    return false;
}

void TAdvancedEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Losing the focus to the error box, a menu or another window is no
    // leaving; the check runs after the focus change is complete.
    if (FChecking || !EditRangeEnabled || event->reason() == Qt::PopupFocusReason
        || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    QPointer<TAdvancedEdit> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->FChecking && self->window()->focusWidget() != self)
            self->CheckRange();
    });
}

} // namespace antispam

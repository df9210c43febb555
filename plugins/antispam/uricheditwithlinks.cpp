/*
 * Shows read-only rich text in which ranges can be marked as links, and reports mouse presses on
 * them. A link exists purely as character formatting in the document, with the marked text as its
 * target; no separate list is kept. A press is turned into a character position, and the whole
 * link around it is found by reading that formatting back.
 */
#include "plugins/antispam/uricheditwithlinks.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace antispam {

TRichEditWithLinks::TRichEditWithLinks(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
}

void TRichEditWithLinks::SetLink(bool enable, int from, int to)
{
    QTextCursor c(document());
    // Both ends are clamped to valid cursor positions; the count includes the closing paragraph
    // separator, hence the -1.
    c.setPosition(qBound(0, from, document()->characterCount() - 1));
    c.setPosition(qBound(0, to, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    if (!c.hasSelection())
        return;
    QTextCharFormat f;
    if (enable) {
        f.setAnchor(true);
        f.setAnchorHref(c.selectedText());
        f.setFontUnderline(true);
        f.setForeground(QColor(0, 0, 255));
    } else {
        f.setAnchor(false);
        f.setAnchorHref(QString());
        f.setFontUnderline(false);
        f.setForeground(palette().color(QPalette::Text));
    }
    // Merging touches only the properties set above, so bold or font size survive.
    c.mergeCharFormat(f);
}

void TRichEditWithLinks::LinkSelection(bool enable)
{
    const QTextCursor c = textCursor();
    SetLink(enable, c.selectionStart(), c.selectionEnd());
}

// The range is half-open, `to` being one past the last character, and SetLink accepts it as it is.
// Both outputs stay untouched on false.
bool TRichEditWithLinks::LinkRangeAt(int position, int& from, int& to) const
{
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return false;
    // The fragments of the block in order; a link is a run of adjacent
    // anchor fragments with the same target.
    QList<QTextFragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        fragments << it.fragment();
    int hit = -1;
    for (int i = 0; i < fragments.size(); ++i) {
        const QTextFragment& f = fragments[i];
        if (position >= f.position() && position < f.position() + f.length()) {
            hit = i;
            break;
        }
    }
    if (hit < 0 || !fragments[hit].charFormat().isAnchor())
        return false;
    const QString href = fragments[hit].charFormat().anchorHref();
    auto same = [&](int i) {
        return fragments[i].charFormat().isAnchor() && fragments[i].charFormat().anchorHref() == href;
    };
    int first = hit, last = hit;
    // Other formatting splits a link into several fragments: pieces at 5 (length 3) and 8 (length
    // 4) with one target give 5 to 12.
    while (first > 0 && same(first - 1))
        --first;
    while (last + 1 < fragments.size() && same(last + 1))
        ++last;
    from = fragments[first].position();
    to = fragments[last].position() + fragments[last].length();
    return true;
}

int TRichEditWithLinks::CharacterAt(const QPoint& viewportPoint) const
{
    const QPointF docPoint(viewportPoint.x() + horizontalScrollBar()->value(),
                           viewportPoint.y() + verticalScrollBar()->value());
    // An exact hit gives -1 beside the text, so a press in the empty area after a line is not
    // taken for a link.
    return document()->documentLayout()->hitTest(docPoint, Qt::ExactHit);
}

void TRichEditWithLinks::mousePressEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton && OnHyperlinkClicked;
    const bool right = event->button() == Qt::RightButton && OnHyperlinkRightClicked;
    if (left || right) {
        int from = 0, to = 0;
        const int pos = CharacterAt(event->position().toPoint());
        if (pos >= 0 && LinkRangeAt(pos, from, to)) {
            QTextCursor c(document());
            c.setPosition(from);
            c.setPosition(to, QTextCursor::KeepAnchor);
            const QString text = c.selectedText();
            (left ? OnHyperlinkClicked : OnHyperlinkRightClicked)(from, to, text);
            event->accept();
            // Skipping the base class keeps the press from moving the cursor or starting a
            // selection.
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

} // namespace antispam

#pragma once
// The message preview's read-only rich text view that reports presses on
// links: a left press and a right press each have their handler, called
// with the link's character range (first position, one past the last) and
// its text. Links are character ranges marked with SetLink.

#include <QString>
#include <QTextEdit>

#include <functional>

namespace antispam {

class TRichEditWithLinks : public QTextEdit
{
public:
    using TLinkClicked = std::function<void(int cpMin, int cpMax, const QString& text)>;

    explicit TRichEditWithLinks(QWidget* parent = nullptr);

    TLinkClicked OnHyperlinkClicked;
    TLinkClicked OnHyperlinkRightClicked;

    // Marks [from, to) as a link (underlined, blue) or back as plain text in
    // the control's text colour.
    void SetLink(bool enable, int from, int to);
    // The same for the current selection.
    void LinkSelection(bool enable);

    // The link range holding the character at position; false when that
    // character is not part of a link.
    bool LinkRangeAt(int position, int& from, int& to) const;
    // The character position under a viewport point; -1 when there is none.
    int CharacterAt(const QPoint& viewportPoint) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace antispam

#pragma once
// The rich text of the message editors turned into an XHTML-IM body, and the
// small text operations every window with a rich-text editor or view uses:
// the plain text of a document, the test for an empty editor, trimming
// trailing line breaks, and the text form of an editor's remembered font.
//
// The XHTML goes out in the XHTML-IM form of today: an html element in
// "http://jabber.org/protocol/xhtml-im" around a body in
// "http://www.w3.org/1999/xhtml", font sizes with their unit. Received
// XHTML is read by AddXhtml (msgrender.h), which takes this form and the
// older one.
#include "platform/richview.h"

#include <QString>

class RichViewBase;
class RichView;

inline constexpr auto XhtmlImNamespace = "http://jabber.org/protocol/xhtml-im";
inline constexpr auto XhtmlNamespace = "http://www.w3.org/1999/xhtml";

// The body content for the text items of doc: one span per text item with
// its font as CSS declarations, "<br/>" before each item that starts a new
// line (not before the first). Pictures, controls and tables give nothing.
QString RichViewToXhtml(const zirk::platform::RVDocument& doc);
// The CSS declarations of a text style: family, size in points, bold,
// italic, underline, colour; each ends in ";".
QString XhtmlDeclarations(const zirk::platform::RVTextStyle& style);
// The html element of a message around body content made by
// RichViewToXhtml; empty for empty content.
QString XhtmlImElement(const QString& bodyContent);

// "#RRGGBB" of a colour number (0x00BBGGRR).
QString ColorToHtml(uint32_t colour);
// Item text as XML content (apostrophes escaped as well).
QString ItemTextToXml(const QString& text);

// The whole document as plain text (paragraphs separated by "\n").
QString GetRichViewText(const zirk::platform::RVDocument& doc);
// True when some text item holds more than blanks.
bool RichViewHasText(const zirk::platform::RVDocument& doc);
// Optionally clears the view, adds text in style 0 continuing the last
// paragraph, and formats the view.
void SetRichViewText(RichView& view, const QString& text, bool clear);
bool ViewHasSelection(const RichViewBase& view);
// The text without its trailing CR and LF characters.
QString TrimTrailingLineBreaks(QString text);

// "size,colour,biu,font name"; empty for none.
QString FontInfoToText(const zirk::platform::RVTextStyle* style);
// Reads such a text over style: numbers that do not parse keep the old
// value, styles are only added, an empty name keeps the old one.
void TextToFontInfo(const QString& text, zirk::platform::RVTextStyle& style);

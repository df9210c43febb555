#pragma once
// Message rendering: one message (time stamp, nick or avatar header, body)
// turned into items of a rich-text view, and the small text-adding
// operations the windows use directly. Bodies are the XHTML-IM body with its
// span styles or the plain body; in both "/me" lines, smiley codes and links
// are recognised. System messages have a layout of their own.
//
// Text from peers only ever becomes plain text items: XHTML is read with the
// pull parser and reduced to the span styles below (font sizes bounded, no
// element other than span and br has any effect, nothing is fetched).
#include "gui/iconpacks.h"
#include "gui/richviewwidget.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

class TZIMessage;

// The "/me" inserter: (document, paragraph number, first chunk).
using TMeInserter = void (*)(zirk::platform::RVDocument& doc, int paraNo, bool firstChunk);
// A window's handler of extra content (link, roster items, encrypted text,
// invitation, error, subject): the document that received the body and the
// message.
using TExtraContentHandler =
    std::function<void(zirk::platform::RVDocument& doc, const TZIMessage& message)>;

// Colour numbers are 0x00BBGGRR.
inline constexpr uint32_t TimeStampColour = 8421504;  // grey
inline constexpr int SystemBulletImage = 140;

// Sizes a peer's XHTML may ask for, in points.
inline constexpr int MinXhtmlFontSize = 6;
inline constexpr int MaxXhtmlFontSize = 36;
// Font names longer than this are cut.
inline constexpr int MaxXhtmlFontName = 64;
// XHTML styles stop being added once the style sheet holds this many text
// styles; further text shows in style 0.
inline constexpr int XhtmlStyleLimit = 1024;

// A body longer than this many characters shows cut, with a note of what
// was left out; the history keeps the whole text.
inline constexpr int MaxShownBodyChars = 16 * 1024;
// An XHTML body longer than this shows as its plain body.
inline constexpr int MaxShownXhtmlChars = 4 * MaxShownBodyChars;
// Text laid out in a view gets a break opportunity (a zero-width space)
// after this many characters without one, so that no line layout has to
// deal with one very long word.
inline constexpr int MaxUnbrokenRun = 256;
inline constexpr char16_t BreakOpportunity = u'\u200B';

// Text as shown: runs longer than MaxUnbrokenRun without a space or break
// get a break opportunity; a surrogate pair is never split.
QString BreakLongRuns(const QString& text);
// A body as shown: cut after MaxShownBodyChars with a note of how much was
// left out.
QString ShownBody(const QString& body);

// The message font of the options ("messages/fontname", "messages/fontsize")
// on the normal and link text styles of sheet, and word wrap
// ("messages/wordwrap") on its paragraph styles 0 and 2.
void ApplyMessageStyles(zirk::platform::RVStyle& sheet);

// The loaded smiley set as rendering matches it: codes ordered longest
// first, each with its picture.
class IRenderSmileys
{
public:
    virtual ~IRenderSmileys() = default;
    virtual int SmileyCount() const = 0;
    virtual QString SmileyCode(int index) const = 0;
    // The picture (an animation's first frame); null when it cannot be drawn.
    virtual QImage SmileyPicture(int index) const = 0;
    // The bytes of a GIF picture; empty for other formats.
    virtual QByteArray SmileyGif(int index) const = 0;
    // The codes in file order, as the picker offers them.
    virtual TSmileyList PickerSmileys() const { return {}; }
};
// The main window hands over its set (null: no smileys). Not owned.
void SetRenderSmileys(const IRenderSmileys* smileys);
const IRenderSmileys* RenderSmileys();

// A loaded smiley set (gui/iconpacks.h) as the views draw it: reads the two
// lists where their owner keeps them. ensureLoaded, when set, runs before
// every look, so a set whose loading still waits is loaded first.
class TSmileySetRender final : public IRenderSmileys
{
public:
    TSmileySetRender(const TSmileyList& names, const TSmileyList& pictures, std::function<void()> ensureLoaded = {})
        : m_names(names), m_pictures(pictures), m_ensureLoaded(std::move(ensureLoaded))
    {
    }
    int SmileyCount() const override;
    QString SmileyCode(int index) const override;
    QImage SmileyPicture(int index) const override;
    QByteArray SmileyGif(int index) const override;
    TSmileyList PickerSmileys() const override;

private:
    const TSmileyList& Pictures() const;
    const TSmileyList& m_names;
    const TSmileyList& m_pictures;
    std::function<void()> m_ensureLoaded;
};

// The main window's display name of a sender; without one, the user part of
// the JID (before any "%"), or the bare JID.
extern std::function<QString(const QString& jid, bool withResource)> RenderDisplayName;
// The clock of time stamps.
extern std::function<QDateTime()> RenderClock;

// A smiley picture hosted in a view: Smile is its index in the smiley set.
class TZIRKSmileControl : public zirk::platform::RVControl
{
public:
    TZIRKSmileControl() = default;

    int Smile() const { return FSmile; }
    // Takes the picture's size (0 x 0 without one).
    void SetSmile(int smile);

    // Draws the picture at the top-left corner; a picture that cannot be
    // drawn makes the control 0 x 0 and Smile -1 for good.
    void Paint(QPainter& painter, const QRect& rect) override;
    QString Describe() const override;

private:
    int FSmile = -1;
};

// Appends one rendered message to the view. Avatar: a null image for none.
// bodyColour -1 keeps the body in text style 0.
void RenderMessage(RichView& view, bool plainLayout, const QImage& avatar,
                   const TZIMessage& message, uint32_t nickColour, bool nickBold, bool noticeLine,
                   bool scrollToEnd, bool formatNow, const TExtraContentHandler& extra,
                   int bodyColour = -1);

// Body text with "/me", smiley and link handling; true when it was a "/me"
// line.
bool AddMessageText(zirk::platform::RVDocument& doc, QString text, int textStyle, int paraNo,
                    TMeInserter inserter, bool firstChunk);
void AddTextWithLinks(zirk::platform::RVDocument& doc, const QString& text, int textStyle, int paraNo);
void AddSmiley(zirk::platform::RVDocument& doc, int textStyle, int smileyIndex);
// An XHTML-IM body; true when its first text was a "/me" line.
bool AddXhtml(zirk::platform::RVDocument& doc, int paraNo, const QString& xhtml, TMeInserter inserter);
void AddSystemText(zirk::platform::RVDocument& doc, const QString& text);
// The program's "/me" inserter: "* " and the nick (or the nick alone after
// the first chunk) in bold nick colour.
void AddMeNick(zirk::platform::RVDocument& doc, int paraNo, bool firstChunk);

// A plain style with style 0's font, size and background and the given font
// style bits and colour; added when missing.
int TextStyleIndex(zirk::platform::RVStyle& sheet, unsigned fontStyle, uint32_t colour);

// The font state of XHTML spans.
struct TXhtmlFont
{
    QString FontName;
    unsigned Style = 0;
    uint32_t Color = 0;
    int Size = 10;
};
int XhtmlStyleIndex(zirk::platform::RVStyle& sheet, const TXhtmlFont& font);

void AddRichViewText(zirk::platform::RVDocument& doc, const QString& text, int textStyle, int paraNo);
void AddTaggedText(zirk::platform::RVDocument& doc, const QString& text, int textStyle, int paraNo,
                   const QByteArray& tag);
void SetRichViewLinkedText(RichView& view, const QString& text, bool clear);
// 1-based position of sub in text at or after start (1-based); -1 when
// absent.
int FindTextFrom(const QString& text, const QString& sub, int start);

// Forgets the nick colour and name of the last rendered message.
void ClearRenderState();

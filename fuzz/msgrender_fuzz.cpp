// Fuzz entry of message rendering: a peer's body or XHTML part turned into
// transcript items, the way the chat window and the message frame do it.
//
// Input: byte 0 picks the road (0: XHTML part, 1: plain body with smileys
// and links, 2: the shortened and broken text shown for a body); the rest is
// the text as UTF-8. A small smiley set with overlapping codes is loaded so
// that the smiley scanner runs too.

#include "conversations/msgrender.h"
#include "platform/richview.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Pictures and fonts need a GUI application; the offscreen platform needs
// no display.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "msgrender_fuzz";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
}

class TFuzzSmileys : public IRenderSmileys
{
public:
    int SmileyCount() const override { return 3; }
    QString SmileyCode(int i) const override
    {
        static const char* codes[] = {":-))", ":-)", ":)"};
        return QString::fromLatin1(codes[i]);
    }
    QImage SmileyPicture(int) const override
    {
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(Qt::yellow);
        return picture;
    }
    QByteArray SmileyGif(int) const override { return {}; }
};

} // namespace

// The font library keeps its configuration cache for the life of the
// process; the leak checker sees it as lost.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureApplication();
    static TFuzzSmileys smileys;
    SetRenderSmileys(&smileys);
    if (size < 1)
        return 0;
    const int road = data[0] % 3;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    zirk::platform::RVStyle sheet;
    zirk::platform::RVDocument doc(&sheet);
    switch (road) {
    case 0:
        AddXhtml(doc, 0, text, AddMeNick);
        break;
    case 1:
        AddMessageText(doc, text, 0, 0, AddMeNick, true);
        break;
    default: {
        const QString shown = BreakLongRuns(ShownBody(text));
        // Breaking only adds break opportunities: taking them out again
        // gives the shortened body back.
        QString back = shown;
        QString body = ShownBody(text);
        Require(back.remove(BreakOpportunity) == body.remove(BreakOpportunity));
        AddMessageText(doc, shown, 0, 0, nullptr, true);
        break;
    }
    }
    // Every item the document holds must be readable again.
    (void)doc.PlainText();
    ClearRenderState();
    return 0;
}

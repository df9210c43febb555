/*
 * Joins the quarantine window to the host program. Init creates the window and gives it functions
 * that lead back to the host, then registers a tool button and two answer callbacks. From then on
 * control comes from the host: a click opens the window, a tick is passed on to it, and an answer
 * goes to HandleReply, while requests leave through SendText. Text changes form at this border,
 * wide on the host's side and 8-bit on the window's.
 */
#include "plugins/antispam/antispamplugin.h"

#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/zirki/zirkqt.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace antispam {

QByteArray ToolImageBmp()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::darkRed);
    p.setBrush(QColor(255, 220, 160));
    p.drawRect(1, 3, 13, 10);
    p.drawLine(1, 3, 8, 9);
    p.drawLine(14, 3, 8, 9);
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(3, 14, 13, 2);
    // The painter has to let go of the image before it is saved below.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

TAntiSpamPlugin::TAntiSpamPlugin() = default;

// Callbacks go first, so that no answer arrives for a window already destroyed; an id still at -1
// was never registered and is skipped.
TAntiSpamPlugin::~TAntiSpamPlugin()
{
    if (FHost) {
        for (std::int32_t id : {FResultCallback, FErrorCallback}) {
            if (id >= 0)
                Guarded(0, [&] { FHost->UnregisterCallback(id); return 0; });
        }
    }
    FForm.reset();
    StopFileServers();
}

ZWideString TAntiSpamPlugin::GetName() { return SystemWide(PluginName); }
ZWideString TAntiSpamPlugin::GetVersion() { return ZWideString(u"7.2.3"); }
ZWideString TAntiSpamPlugin::GetAuthor() { return ZWideString(u"Brannock"); }

bool TAntiSpamPlugin::Init(IZIRK* host)
{
    return Guarded(true, [&] {
        FHost = ZRef<IZIRK>(host);
        FForm = std::make_unique<TAntiSpamForm>();
        FForm->SendText = [this](const QByteArray& text) { SendText(text); };
        FForm->OwnJid = [this] { return FHost ? SystemBytes(FHost->GetOwnJid()) : QByteArray(); };
        FForm->LocalAddressOf = [this] { return FHost ? SystemBytes(FHost->GetLocalAddress()) : QByteArray(); };
        // Without a host the window still exists and Init returns true; only the button and the
        // callbacks are left out.
        if (!FHost)
            return true;
        const QByteArray bmp = ToolImageBmp();
        ZVariant image;
        image.Type = ZVariant::ByteArray;
        // Points into bmp without copying, so bmp must live until AddImage has returned.
        image.Bytes = reinterpret_cast<const std::uint8_t*>(bmp.constData());
        image.Count = std::int32_t(bmp.size());
        ImageIndex = FHost->AddImage(image);
        FHost->AddToolButton(5, ImageIndex, SystemWide(PluginName), this);
        FResultCallback = FHost->RegisterCallback(SystemWide(ResultPath), this);
        FErrorCallback = FHost->RegisterCallback(SystemWide(ErrorPath), this);
        return true;
    });
}

bool TAntiSpamPlugin::Callback(std::int32_t id, const ZWideString& xml)
{
    return Guarded(false, [&] {
        if ((id != FResultCallback && id != FErrorCallback) || !FForm)
            return false;
        return FForm->HandleReply(SystemBytes(xml));
    });
}

void TAntiSpamPlugin::ToolButtonClick(IZUnknown*, std::int32_t)
{
    Guarded(0, [&] {
        if (FForm)
            FForm->Open();
        return 0;
    });
}

void TAntiSpamPlugin::Tick()
{
    Guarded(0, [&] {
        if (FForm)
            FForm->Tick();
        return 0;
    });
}

void TAntiSpamPlugin::SendText(const QByteArray& text)
{
    if (FHost)
        Guarded(0, [&] { FHost->SendXml(SystemWide(text)); return 0; });
}

} // namespace antispam

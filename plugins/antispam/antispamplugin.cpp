#include "plugins/antispam/antispamplugin.h"

#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/imhttpthread.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace antispam {

namespace {

// Downloads of attachments give up after this long without progress.
constexpr int AttachmentTimeOutMs = 20000;

template <class R, class F>
R Guarded(R fallback, F&& body)
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

QByteArray FromWide(const ZWideString& text)
{
    return QString::fromUtf16(text.Data(), text.Length()).toUtf8();
}

ZWideString ToWide(const QByteArray& text)
{
    const QString s = QString::fromUtf8(text);
    return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
}

} // namespace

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
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

TAntiSpamPlugin::TAntiSpamPlugin() = default;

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

std::int32_t TAntiSpamPlugin::QueryInterface(const ZGUID& iid, void** object)
{
    if (!object)
        return ZIRK_E_POINTER;
    *object = nullptr;
    if (iid == IZUnknown::IID || iid == IZIRKPlugin::IID)
        *object = static_cast<IZIRKPlugin*>(this);
    else if (iid == IZIRKTimerPlugin::IID)
        *object = static_cast<IZIRKTimerPlugin*>(this);
    else if (iid == IZIRKCallbackPlugin::IID)
        *object = static_cast<IZIRKCallbackPlugin*>(this);
    else if (iid == IZIRKToolButtonPlugin::IID)
        *object = static_cast<IZIRKToolButtonPlugin*>(this);
    if (!*object)
        return ZIRK_E_NOINTERFACE;
    AddRef();
    return ZIRK_S_OK;
}

std::int32_t TAntiSpamPlugin::AddRef()
{
    return ++FRefs;
}

std::int32_t TAntiSpamPlugin::Release()
{
    const std::int32_t left = --FRefs;
    if (left == 0)
        delete this;
    return left;
}

ZWideString TAntiSpamPlugin::GetName() { return ToWide(PluginName); }
ZWideString TAntiSpamPlugin::GetVersion() { return ZWideString(u"7.2.3"); }
ZWideString TAntiSpamPlugin::GetAuthor() { return ZWideString(u"Brannock"); }

bool TAntiSpamPlugin::Init(IZIRK* host)
{
    return Guarded(true, [&] {
        FHost = ZRef<IZIRK>(host);
        HttpTimeOutMs = AttachmentTimeOutMs;
        FForm = std::make_unique<TAntiSpamForm>();
        FForm->SendText = [this](const QByteArray& text) { SendText(text); };
        FForm->OwnJid = [this] { return FHost ? FromWide(FHost->GetOwnJid()) : QByteArray(); };
        FForm->LocalAddressOf = [this] { return FHost ? FromWide(FHost->GetLocalAddress()) : QByteArray(); };
        if (!FHost)
            return true;
        const QByteArray bmp = ToolImageBmp();
        ZVariant image;
        image.Type = ZVariant::ByteArray;
        image.Bytes = reinterpret_cast<const std::uint8_t*>(bmp.constData());
        image.Count = std::int32_t(bmp.size());
        ImageIndex = FHost->AddImage(image);
        FHost->AddToolButton(5, ImageIndex, ToWide(PluginName), this);
        FResultCallback = FHost->RegisterCallback(ToWide(ResultPath), this);
        FErrorCallback = FHost->RegisterCallback(ToWide(ErrorPath), this);
        return true;
    });
}

bool TAntiSpamPlugin::Callback(std::int32_t id, const ZWideString& xml)
{
    return Guarded(false, [&] {
        if ((id != FResultCallback && id != FErrorCallback) || !FForm)
            return false;
        return FForm->HandleReply(FromWide(xml));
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
        Guarded(0, [&] { FHost->SendXml(ToWide(text)); return 0; });
}

} // namespace antispam

#pragma once
// The spam-filter plug-in object: a tool button on the main window that
// opens the quarantine window, the road of the window's requests to the
// host and of the answers back, and the host's timer.
//
// It registers for result and error answers of iq stanzas and takes only
// those the window is waiting for (any other stanza is left to the host).
#include "plugins/zirki/zirkobject.h"

#include <QByteArray>

#include <memory>

namespace antispam {

class TAntiSpamForm;

inline constexpr char PluginName[] = "Pellmont Instant Anti Spam";
inline constexpr char ResultPath[] = "/iq[@type=\"result\"]";
inline constexpr char ErrorPath[] = "/iq[@type=\"error\"]";

// The tool button's 16 x 16 picture as a BMP file.
QByteArray ToolImageBmp();

class TAntiSpamPlugin final
    : public ZObject<IZIRKPlugin, IZIRKTimerPlugin, IZIRKCallbackPlugin, IZIRKToolButtonPlugin>
{
public:
    TAntiSpamPlugin();
    ~TAntiSpamPlugin();
    TAntiSpamPlugin(const TAntiSpamPlugin&) = delete;
    TAntiSpamPlugin& operator=(const TAntiSpamPlugin&) = delete;

    ZWideString GetName() override;
    ZWideString GetVersion() override;
    ZWideString GetAuthor() override;
    bool Init(IZIRK* host) override;
    void AccountChanged() override {}
    void StatusChanged() override {}

    bool Callback(std::int32_t id, const ZWideString& xml) override;
    void ToolButtonClick(IZUnknown* sender, std::int32_t buttonId) override;
    void Tick() override;

    // The window's road to the server; nothing before Init.
    void SendText(const QByteArray& text);

    TAntiSpamForm* Form() const { return FForm.get(); }
    std::int32_t ImageIndex = -1;

private:
    ZRef<IZIRK> FHost;
    std::int32_t FResultCallback = -1;
    std::int32_t FErrorCallback = -1;
    std::unique_ptr<TAntiSpamForm> FForm;
};

} // namespace antispam

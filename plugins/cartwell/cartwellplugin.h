#pragma once
// The file-transfer plug-in: "Send file" in the contact and occupant menus,
// files dropped onto a contact, offers over HTTP (a one-shot server of its
// own) and in-band blocks, routed to the send and receive windows. Offers
// are taken from roster contacts only (others get an error answer saying
// why); in-band stanzas only from the JID the transfer runs with. Going
// offline ends every transfer and says so; so does the sender of a file
// going offline. GUI thread only.
#include "plugins/zirki/zirkobject.h"
#include "plugins/zirki/zirkqt.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class TXFerServForm;
class TXFerCliForm;
class QWidget;

class TCartwellPlugin final : public ZObject<IZIRKPlugin, IZIRKMenuItemPlugin, IZIRKCallbackPlugin,
                                             IZIRKSetupPlugin, IZIRKDragDropPlugin>
{
public:
    TCartwellPlugin();
    ~TCartwellPlugin();
    TCartwellPlugin(const TCartwellPlugin&) = delete;
    TCartwellPlugin& operator=(const TCartwellPlugin&) = delete;

    // IZIRKPlugin
    ZWideString GetName() override;
    ZWideString GetVersion() override;
    ZWideString GetAuthor() override;
    bool Init(IZIRK* host) override;
    void AccountChanged() override {}
    void StatusChanged() override;

    void MenuItemClick(IZUnknown* sender, const ZWideString& jid, std::int32_t itemId) override;
    bool Callback(std::int32_t id, const ZWideString& xml) override;
    void Setup() override;
    bool DropFiles(const ZWideString& jid, const ZWideString& files) override;
    bool DropText(const ZWideString&, const ZWideString&) override { return false; }

    IZIRK* Host() const { return FHost; }
    void Send(const QString& xml);
    QString NewRequestId();
    QString LocalAddress();
    QString DisplayName(const QString& jid);

    // What the windows ask and tell the user; tests replace them. The
    // question gives its answer later (never from a loop of its own) and
    // goes with window.
    std::function<void(QWidget* window, const QString& path, std::function<void(bool yes)> answer)> AskOverwrite;
    std::function<void(const QString& text)> ShowError;
    // A transfer that ended well says so (the windows close).
    std::function<void(const QString& text)> ShowDone;
    // Free and total bytes of the file system that holds a folder, -1 when
    // not known; tests replace it. Downloads read it from their threads.
    struct TDiskSpace
    {
        qint64 Free = -1;
        qint64 Total = -1;
    };
    std::function<TDiskSpace(const QString& folder)> DiskSpace;
    // What a transfer leaves free on the disk: the larger of 1 GiB and 5 %,
    // the 5 % at most 4 GiB so that a large disk with room to spare still
    // takes files.
    static qint64 DiskReserve(qint64 total);
    // Milliseconds between in-band blocks.
    int BlockIntervalMs = 1000;
    // Milliseconds a download or an in-band transfer may go without data.
    int StallTimeoutMs = 60000;

    // The open windows, oldest first.
    QList<TXFerServForm*> SendWindows() const;
    QList<TXFerCliForm*> ReceiveWindows() const;
    TXFerServForm* SendWindowFor(const QString& jid) const;
    // Opens (or brings up) the send window for jid.
    TXFerServForm* OpenSendWindow(const QString& jid);

    // Receive windows open at once, per sender's bare JID, per domain and
    // in all; later offers wait (at most MaxWaitingOffers, the rest are
    // turned down) and open as windows close. A note says once that many
    // came.
    static constexpr int MaxReceivePerJid = 3;
    static constexpr int MaxReceivePerDomain = 6;
    static constexpr int MaxReceiveWindows = 10;
    static constexpr int MaxWaitingOffers = 100;
    int WaitingOffers() const { return int(FWaiting.size()); }
    // A note that blocks nothing; tests replace it.
    std::function<void(const QString& text)> ShowNote;

    // Sends a cancel; the error answer to it (the peer gone, say) is taken
    // without a word.
    void SendCancel(const QString& to, const QString& sid, const QString& reason);
    // Cancels whose answer is still awaited, at most this many.
    static constexpr int MaxCancelWatchers = 16;
    int CancelWatchers() const { return int(FCancelWatchers.size()); }

    // The send window registers its refusal watcher here.
    std::int32_t RegisterRefusalWatcher(const QString& requestId);
    void UnregisterCallback(std::int32_t id);

private:
    bool HandleInBand(const QString& xml);
    bool HandleHttpOffer(const QString& xml);
    void HandleRefusal(const QString& xml);
    void HandleUnavailable(const QString& xml);
    void DropCancelWatchers();
    bool IsRosterContact(const QString& jid);
    // An offer taken from a contact, before its window opens.
    struct TOffer
    {
        bool InBand = false;
        QString From, Id, Sid, Url, Desc, Name;
        qint64 Size = 0;
    };
    bool MayOpenReceiveWindow(const QString& from) const;
    // A window now, or a place on the waiting list, or the refusal.
    void TakeOffer(TOffer offer);
    void OpenReceiveWindow(const TOffer& offer);
    void OpenWaitingOffers();
    void CloseAll();
    void CutAll();

    IZIRK* FHost = nullptr;
    std::int32_t FOobCallbackId = -1;
    std::int32_t FIbbCallbackId = -1;
    std::int32_t FPresenceCallbackId = -1;
    QList<std::int32_t> FCancelWatchers;
    QList<QPointer<QWidget>> FWindows;
    QList<TOffer> FWaiting;
    // Calls queued by the windows go to it, and go with it.
    std::unique_ptr<QObject> FQueue = std::make_unique<QObject>();
};

// "File exists, overwrite?" as a box that does not wait: answer gets the
// choice, unless the window went first.
void AskOverwriteBox(QWidget* window, const QString& path, std::function<void(bool yes)> answer);

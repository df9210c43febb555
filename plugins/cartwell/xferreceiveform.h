#pragma once
// "Receive file": one window per offer. The file is written (0600) under a
// temporary name beside the target and takes the target's name only once it
// arrived whole; in-band blocks must come in order and be valid base64. An
// HTTP download runs on the window's own thread, which reports by queued
// calls and is joined before the window goes. Questions are asked without
// a loop of their own: a stanza may close the window meanwhile.
#include "plugins/cartwell/cartwellplugin.h"

#include <QFile>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
namespace zirk::platform { class HttpClient; }

// Keeps a download off the disk's reserve: asked before each write, it reads
// the free space again once per MiB written and before any write that could
// take the reserve by what it read last, and refuses the write that would.
class TDiskRoom
{
public:
    TDiskRoom(std::function<TCartwellPlugin::TDiskSpace(const QString& folder)> reading, QString folder);
    // Whether size more bytes may be written; coming is all that is still to
    // come, these included, when the length is known (else -1).
    bool MayWrite(qint64 size, qint64 coming = -1);
    // The free space read last.
    TCartwellPlugin::TDiskSpace Space() const { return FSpace; }
    // Read again after this many bytes at the latest, for what others write.
    static constexpr qint64 ReadEvery = qint64(1) << 20;
    // Kept free beyond the bytes to write: what a reading does not show yet
    // (data on its way to the disk) and what the file system takes beyond
    // the bytes (the file's last block, its own bookkeeping).
    static constexpr qint64 Slack = qint64(64) << 10;

private:
    bool Fits(qint64 more) const;

    std::function<TCartwellPlugin::TDiskSpace(const QString&)> FReading;
    QString FFolder;
    TCartwellPlugin::TDiskSpace FSpace;
    bool FRead = false;
    // Written since the last reading.
    qint64 FWritten = 0;
};

class TXFerCliForm final : public QWidget
{
public:
    explicit TXFerCliForm(TCartwellPlugin* plugin);
    ~TXFerCliForm() override;

    bool InBand = false;
    QString FromJid;
    QString OfferId;
    QString Sid;
    qint64 ExpectedSize = 0;
    bool Completed = false;
    bool AutoStart = false;

    // "URL", or "From" for an in-band offer, whose URLEdit names the sender.
    QLabel* UrlLabel = nullptr;
    QLineEdit* URLEdit = nullptr;
    QLineEdit* DescEdit = nullptr;
    QLineEdit* FilenameEdit = nullptr;
    QRadioButton* InternalButton = nullptr;
    QRadioButton* ExternalButton = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* SizeLabel = nullptr;
    // Why the transfer ended while the window stays; hidden until then.
    QLabel* StatusLabel = nullptr;
    QPushButton* ReceiveButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The target: the offered name (folder parts dropped) in folder.
    void ProposeName(const QString& folder, const QString& offered);
    // Shown and, with AutoStart and a target that does not exist yet, started.
    void Open();
    // Receive pressed; true when the transfer runs (or is done). With an
    // existing target the question comes first, and the answer starts it.
    bool ReceiveFile();
    // One in-band block; seq is its number when the sender gave one.
    void ReceiveBlock(const QString& text, const QString& id, const std::optional<QString>& seq);
    void CloseFile();
    // Goes without its close handling: nothing is sent.
    void Release();
    // Going offline: the transfer ends, the sender is told while that is
    // still possible; true when a transfer was under way.
    bool Cut();
    // The sender went offline: the transfer ends, the part received is
    // removed and the window says so. Nothing is sent: nobody is there.
    void SenderGone();
    // The transfer ended without the window; closing it sends nothing.
    bool Ended() const { return FEnded; }
    // In-band: runs while blocks are awaited, again from each block; when
    // it runs out the transfer ends as if the sender went, and the sender,
    // in case it is still there, gets a cancel.
    QTimer* StallTimer = nullptr;
    bool Downloading() const { return FThread.joinable(); }
    bool Receiving() const { return FFile.isOpen() || Downloading(); }
    // The name the file is stored under.
    QString TargetName() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool StartReceive();
    bool OpenTarget();
    void Complete();
    void Fail(const QString& reason);
    void RefreshSize();
    void StopDownload();
    void DownloadProgress(qint64 received, qint64 total);
    void DownloadDone(bool ok, const QString& error);
    void RemovePart();
    void EndTransfer(const QString& why);
    void Stalled();

    TCartwellPlugin* FPlugin;
    QFile FFile;
    QString FTarget;
    // The file this window made for the data as it arrives; empty when none.
    QString FPartName;
    // The user agreed to replace the target.
    bool FReplace = false;
    std::thread FThread;
    std::unique_ptr<zirk::platform::HttpClient> FHttp;
    bool FReleased = false;
    bool FAsking = false;
    bool FEnded = false;
    // In-band block order: the next number expected, and whether the sender
    // numbers its blocks at all (unknown before the first).
    int FNextSeq = 0;
    std::optional<bool> FNumbered;
};

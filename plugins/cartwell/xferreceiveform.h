#pragma once
// "Receive file": one window per offer. The file is written under a
// temporary name beside the target and takes the target's name only once it
// arrived whole; an HTTP download runs on the window's own thread, which
// reports by queued calls and is joined before the window goes.
#include <QFile>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TCartwellPlugin;
namespace zirk::platform { class HttpClient; }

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

    QLineEdit* URLEdit = nullptr;
    QLineEdit* DescEdit = nullptr;
    QLineEdit* FilenameEdit = nullptr;
    QRadioButton* InternalButton = nullptr;
    QRadioButton* ExternalButton = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* SizeLabel = nullptr;
    QPushButton* ReceiveButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The target: the offered name (folder parts dropped) in folder.
    void ProposeName(const QString& folder, const QString& offered);
    // Shown and, with AutoStart and a target that does not exist yet, started.
    void Open();
    // Receive pressed; false when nothing started.
    bool ReceiveFile();
    void ReceiveBlock(const QString& text, const QString& id);
    void CloseFile();
    // Goes without its close handling: nothing is sent.
    void Release();
    bool Downloading() const { return FThread.joinable(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool OpenTarget();
    void Complete();
    void Fail(const QString& reason);
    void RefreshSize();
    void StopDownload();
    void DownloadProgress(qint64 received);
    void DownloadDone(bool ok, const QString& error);

    TCartwellPlugin* FPlugin;
    QFile FFile;
    QString FTarget;
    std::thread FThread;
    std::unique_ptr<zirk::platform::HttpClient> FHttp;
    bool FReleased = false;
};

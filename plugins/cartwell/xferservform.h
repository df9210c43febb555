#pragma once
// "Send file": one window per contact. Sends one file over HTTP (served
// once by a one-shot server at a random path) or in-band blocks, with
// progress, and closes itself at the end.
#include <QFile>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class TCartwellPlugin;
namespace zirk::platform { class OneShotHttpServer; }

class TXFerServForm final : public QWidget
{
public:
    TXFerServForm(TCartwellPlugin* plugin, const QString& jid);
    ~TXFerServForm() override;

    QString Jid;
    QString FileName;
    QString RequestId;
    QString Sid;

    QLineEdit* FilenameEdit = nullptr;
    QLineEdit* DescEdit = nullptr;
    QRadioButton* PeerButton = nullptr;
    QRadioButton* BytestreamButton = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* SizeLabel = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QTimer* BlockTimer = nullptr;

    // Send pressed; false when nothing went out.
    bool SendFile();
    void SendNextBlock();
    // An answer from the peer for this transfer: true when from may speak
    // for it (the contact, and once it answered, that very resource).
    bool IsPeer(const QString& from);
    void StartBlocks();
    void CloseFile();
    // Goes without its close handling: nothing is sent.
    void Release();
    // Tells the user the file went over (size -1: the file's size).
    void TellSent(qint64 size = -1);
    // Going offline: the transfer ends, the peer is told while that is
    // still possible; true when a transfer was under way.
    bool Cut();
    bool Transferring() const;
    // The URL offered over HTTP; empty before.
    QString OfferUrl;
    int ServerPort() const;
    // The first showing puts the window in the middle of the screen.
    void setVisible(bool visible) override;
    // Closed by a transfer's end, a refusal or the user.
    bool Released() const { return FReleased; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FilenameEditChange();
    void LockControls();
    void RefreshSize();
    void ServedProgress(qint64 sent);
    void ServedDone(bool complete);

    TCartwellPlugin* FPlugin;
    bool FPlaced = false;
    QFile FFile;
    std::unique_ptr<zirk::platform::OneShotHttpServer> FServer;
    QString FPeer;
    std::int32_t FRefusalCallbackId = -1;
    bool FReleased = false;
    int FNextSeq = 0;
};

// Fixes a window at the size of its contents and puts it in the middle of
// its screen.
void CentreOnScreen(QWidget* window);
// The same, but placed below and right of other (a window of the same kind
// opened before it), so that it does not hide that one; centred without
// other.
void OpenBeside(QWidget* window, QWidget* other);

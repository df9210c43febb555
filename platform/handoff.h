#pragma once
// Hand-off channel: the interprocess message "ZIRK_interprocess_message"
// broadcast to every running client of the same user.
//
// Every running client listens on its own Unix stream socket in the hand-off
// folder ($XDG_RUNTIME_DIR/zirk, or /tmp/zirk-<uid> when XDG_RUNTIME_DIR is
// unset or not absolute). Where that folder is too long for a socket's
// address, it is /tmp/zirk-<uid>-<16 hex digits of its SHA-256>, the same
// for every program of that run-time folder. The folder belongs to the user
// and has mode 0700;
// a folder that is a symbolic link, belongs to someone else or is open to
// others is not used. Both ends check the peer's user id
// (SO_PEERCRED) and talk only to the same user.
//
// Socket names: "ZIRK_interprocess_message-<pid>-<random hex>". A listener
// binds under a hidden name and renames the socket into place once it
// listens, so a visible socket that refuses connections belongs to a client
// that is gone; a sender removes it.
//
// Wire format, per record (8 bytes):
//   bytes 0..3  wParam, unsigned 32-bit, little-endian
//   bytes 4..7  lParam, unsigned 32-bit, little-endian
// The receiver answers every record with one byte 0x06 once it has handled
// it. The sender sends a record to every receiver and waits for all their
// answers before it sends the next one. A receiver that does not answer
// within the time-out, answers anything else or closes is left out of the
// rest of the broadcast.
//
// A text goes as: (1, 0) start; (0, unit) for each UTF-16 code unit in
// order; (0, 0) end. A receiver acts on the records as follows:
//   wParam 1                       start: the text is emptied
//   wParam 0, low 16 bits non-zero append that code unit
//   wParam 0, low 16 bits zero     end: the text is complete, then emptied
//   any other wParam               ignored
// A text longer than HandOffMaxText code units is refused: the listener
// closes the connection without answering the record that overflows.
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace zirk::platform {

inline constexpr char InterprocessMessageName[] = "ZIRK_interprocess_message";

inline constexpr int HandOffRecordSize = 8;
inline constexpr unsigned char HandOffAck = 0x06;
inline constexpr std::chrono::milliseconds DefaultHandOffTimeout{2000};
inline constexpr qsizetype HandOffMaxText = 65536;

struct HandOffRecord {
    std::uint32_t WParam = 0;
    std::uint32_t LParam = 0;
    friend bool operator==(const HandOffRecord&, const HandOffRecord&) = default;
};

// Writes the 8 bytes of a record to out; reads them from in.
void EncodeHandOffRecord(const HandOffRecord& record, unsigned char* out);
HandOffRecord DecodeHandOffRecord(const unsigned char* in);

// The records of one text: start, one per code unit, end. U+0000 cannot be
// carried (it would read as the end) and is left out.
std::vector<HandOffRecord> HandOffRecords(const QString& text);

// The hand-off folder of this user, from the environment.
QString HandOffFolder();

// Creates the folder (mode 0700) when missing; an existing one must be a
// real folder of this user, closed to others. False when unusable.
bool EnsureHandOffFolder(const QString& folder);

// The folder as a sender finds it: missing (no client has listened there),
// usable, or there but not usable (no client can listen in it).
enum class HandOffFolderState { Missing, Usable, Unusable };
HandOffFolderState SenderFolderState(const QString& folder = HandOffFolder());

// Sends the records to every client listening in the folder, as described
// above. Blocks the calling thread (never the thread of a listener it should
// reach) for at most one time-out per record while receivers answer. Returns
// the number of receivers that acknowledged every record.
int BroadcastHandOff(const std::vector<HandOffRecord>& records,
                     const QString& folder = HandOffFolder(),
                     std::chrono::milliseconds timeout = DefaultHandOffTimeout);

// Broadcasts the records of a text; an empty text sends nothing.
int BroadcastHandOffText(const QString& text, const QString& folder = HandOffFolder(),
                         std::chrono::milliseconds timeout = DefaultHandOffTimeout);

// Collects the records of one sender into texts. A text that grows beyond
// HandOffMaxText is dropped: Overflowed() holds until the next start.
class HandOffDecoder {
public:
    // Returns the text when the record ends it.
    std::optional<QString> Feed(const HandOffRecord& record);
    const QString& Text() const { return FText; }
    bool Overflowed() const { return FOverflow; }
    void Reset()
    {
        FText.clear();
        FOverflow = false;
    }

private:
    QString FText;
    bool FOverflow = false;
};

// The receiving side: listens in the hand-off folder from the thread's event
// loop and answers each record after the events have run. Each connection
// has its own decoder, so texts of two senders never mix and a text cut off
// by its sender is dropped. A connection that sends nothing for IdleTimeout
// is closed; when accepting fails (no file descriptors left, say) the
// listener pauses for AcceptRetryDelay before it tries again.
class HandOffListener : public QObject {
    Q_OBJECT

public:
    explicit HandOffListener(QObject* parent = nullptr);
    ~HandOffListener() override;

    bool Listen(const QString& folder = HandOffFolder());
    void Close();
    bool IsListening() const { return FFd >= 0; }
    QString SocketPath() const { return FPath; }
    // True while accepting waits out AcceptRetryDelay after a failure.
    bool AcceptPaused() const;

    // Every record as it arrives.
    std::function<void(const HandOffRecord&)> OnRecord;
    // Every complete text.
    std::function<void(const QString&)> OnText;

    // Take effect for connections accepted and failures met afterwards.
    std::chrono::milliseconds IdleTimeout{5000};
    std::chrono::milliseconds AcceptRetryDelay{1000};

private:
    struct Connection;

    void AcceptPending();
    void PauseAccepting();
    void ReadFrom(const std::shared_ptr<Connection>& connection);
    void Drop(const std::shared_ptr<Connection>& connection);

    int FFd = -1;
    QString FPath;
    QSocketNotifier* FNotifier = nullptr;
    QTimer* FRetry = nullptr;
    std::vector<std::shared_ptr<Connection>> FConnections;
};

} // namespace zirk::platform

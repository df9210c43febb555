#pragma once
// The XMPP session: connection, reader thread, stream and authentication,
// sending, stanza callbacks and the dispatcher.
//
// The main window owns one TZIRS for the whole run, sets its connection
// fields and events before every log-in and calls Connect. Every connection
// gets its own reader thread: it connects (through a proxy and with TLS when
// asked), writes the stream header, collects received bytes until they end
// at a stanza boundary, parses them and hands the stream start, the
// stanzas, the received text, the certificate report, failures and the end
// of the stream to the GUI thread by synchronous hand-over (the stanzas of
// one read together, dispatched over a few event-loop turns). A hand-over from
// a thread that the session has let go of changes nothing. Sending, the
// dispatcher and every event run on the GUI thread. Threads are joined,
// never left running: a forced disconnect wakes the blocked reader, and the
// destructor waits for every reader thread it started.
//
// Log-in is the non-SASL jabber:iq:auth (digest, or the plain password),
// optionally after in-band registration (jabber:iq:register). The plain
// password is sent only over TLS or when the account asks for it
// (Plaintext); a certificate that does not check out ends the connection
// before anything is sent unless its fingerprint was accepted for the
// account.

#include "core/xpcallbacks.h"
#include "core/zisession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TXMLTag;
class TZIMessage;
class TZIRoster;
class TZIRSThread;

// Fixed request ids of the session.
inline const QString AuthRequestId = QStringLiteral("ZIRSAuth");
inline const QString RosterRequestId = QStringLiteral("ZIRSRoster");

// Kinds of subscription events.
inline constexpr int SubscriptionRequest = 0;
inline constexpr int SubscriptionApproval = 1;
inline constexpr int SubscriptionWithdrawal = 2;
inline constexpr int SubscriptionRefusal = 3;

// The stream header sent to a server ("to" is the JID domain).
QByteArray StreamHeaderText(const QString& server);

// The log-in digest: lower-case hexadecimal SHA-1 of the stream id
// followed by the UTF-8 bytes of the password as typed.
QByteArray AuthDigest(const QString& streamId, const QString& password);

class TZIRS : public IZISession
{
public:
    TZIRS();
    ~TZIRS() override;
    TZIRS(const TZIRS&) = delete;
    TZIRS& operator=(const TZIRS&) = delete;

    // --- fields -----------------------------------------------------------
    std::unique_ptr<TZIRoster> Roster;
    TXPCallbackList Callbacks;
    // Bare JIDs whose presence, subscription requests and messages are
    // dropped (compared without regard to case).
    QStringList BlockList;

    QString Server;   // JID domain: the stream's "to", default connect host
    QString Host;     // explicit address to connect to; the URL when polling
    QString Port;     // decimal; 5222 when it is not a number
    QString Username;
    QString Password;
    QString Resource;
    QString StreamId; // the server header's id (empty with Plaintext)
    bool Polling = false;
    bool RegisterFirst = false;
    bool JustRegistered = false;
    // The server took this connection's registration (the account exists,
    // whatever becomes of the log-in).
    bool Registered = false;
    bool Closed = false;
    bool Plaintext = false;
    bool UseSSL = false;
    QString ProxyKind, ProxyHost, ProxyPort, ProxyUser, ProxyPassword;

    // Certificates: fingerprints (SHA-256, "AB:CD:...") the user accepted
    // for this account, and a PEM file trusted besides the system store.
    QList<QByteArray> AcceptedFingerprints;
    QString ExtraCaFile;

    // Connect time-out of the reader thread (each of: the connection, the
    // TLS handshake, and the wait for the server's header and the answer
    // to the log-in; negative: none), and the pause of a polite
    // disconnect between the unavailable presence and the stream end.
    int ConnectTimeoutMs = 60000;
    int PoliteDisconnectDelayMs = 1000;
    // How long a polite disconnect waits for the server to close the
    // stream; then the connection is closed and its reader joined.
    int StreamCloseWaitMs = 2000;
    // The program ends (set before its polite disconnect): a received
    // message goes to OnEndingMessage, which only stores it, and every
    // other stanza is passed over, so that what the server already sent
    // is kept within the end's few seconds; the wait for the server's
    // close is then EndingCloseWaitMs. Cleared by Connect.
    bool Ending = false;
    int EndingCloseWaitMs = 5000;
    // The wait goes on while stanzas still arrive, up to EndingCapMs in all.
    // What the server sent before its close is finite, and on a busy
    // machine storing a large backlog takes longer than a quiet end; the cap
    // only stops a server that never stops sending.
    int EndingCapMs = 20000;
    // The pause between two polls in polling mode.
    int PollIntervalMs = 5000;
    // The stanzas of one read are dispatched over turns of the GUI thread's
    // event loop, each turn taking at most this many of them for about this
    // long (at least one), so that the window paints and answers input
    // during a burst without a turn per stanza. A turn is long enough that
    // the repaint after it (the contact list's layout and paint) stays a
    // small share of a flood's cost.
    int DispatchTurnStanzas = 128;
    int DispatchTurnMs = 40;

    // --- events (GUI thread) ----------------------------------------------
    // A top-level element that is neither iq, presence nor message.
    std::function<void(TZIRS* sender, TXMLTag& tag)> OnUnknownTag;
    std::function<void(TZIRS* sender)> OnLogin;
    // Refused log-in or registration with the server's code and text, or
    // a failure of the connection with code "-1".
    std::function<void(TZIRS* sender, const QString& code, const QString& text)> OnError;
    // The connection is over; once per connection.
    std::function<void(TZIRS* sender)> OnDisconnect;
    // The handler owns the message.
    std::function<void(TZIRS* sender, std::unique_ptr<TZIMessage> message, TXMLTag& tag)> OnMessage;
    // A message received while Ending; the handler owns it.
    std::function<void(TZIRS* sender, std::unique_ptr<TZIMessage> message)> OnEndingMessage;
    std::function<void(TZIRS* sender, TXMLTag& tag)> OnPresence;
    // The roster changed: the iq that changed it, or null after an update.
    std::function<void(TZIRS* sender, const TXMLTag* tag)> OnRoster;
    using TSubscriptionEvent = std::function<void(TZIRS* sender, const QString& jid, int kind,
                                                  const QString& status, TXMLTag& tag)>;
    TSubscriptionEvent OnSubscription;
    TSubscriptionEvent OnSubscribed;
    TSubscriptionEvent OnUnsubscribed;
    std::function<void(TZIRS* sender, TXMLTag& tag)> OnIQ;
    // Raw traffic (0 received, 1 sent), secrets masked; only while the
    // protocol log is on.
    std::function<void(TZIRS* sender, const QString& text, int direction)> OnXML;
    // The server certificate check of a TLS connection.
    std::function<void(TZIRS* sender, bool valid, const QByteArray& report)> OnCertificate;
    // The reader loop ended; before the end is reported.
    std::function<void(TZIRS* sender)> OnStreamEnd;

    // --- connection -------------------------------------------------------
    // Starts a new connection; register: make the account first.
    void Connect(bool registerFirst);
    // Politely (unavailable presence, pause, stream end; the server's close
    // ends it, or StreamCloseWaitMs later the session does) or at once (the
    // stanzas already read are dispatched, then the connection is closed and
    // OnDisconnect fires).
    void Disconnect(bool force);
    // Ends the connection as a failure of the link does: OnError with code
    // "-1" and text, then OnDisconnect; the reader is woken and ends by
    // itself. Nothing without a connection.
    void DropConnection(const QString& text);
    // Forgets the reader thread; it ends by itself and is joined later.
    void DetachThread();
    // A reader thread is current.
    bool HasThread() const { return FThread != nullptr; }
    // Local address of the connection's socket; empty without one.
    QByteArray GetLocalAddress() const;

    // --- stream and authentication ----------------------------------------
    // The server's stream header arrived (id: its "id" attribute).
    void HandleStreamStart(const QString& headerId);
    // Registers or logs in, as the fields say.
    void Authenticate();
    // user@server/resource; empty when Username or Server is empty.
    QString GetMyJid() const;
    void RequestRoster();

    // --- roster and presence (the models do the work) -----------------------
    // Roster pushes inside an update change the roster without OnRoster;
    // the end of the outermost update fires it once with no iq.
    void BeginRosterUpdate();
    void EndRosterUpdate();
    int RosterUpdateLevel() const;
    // Applies an iq's roster queries; true when the iq was taken.
    bool HandleRosterIq(const TXMLTag& iq);
    // Builds and sends a presence (TypeIndex into PresenceTypeNames, 4 for
    // none; ShowIndex 1 to 4 for a show).
    void SendPresence(const QString& to, int typeIndex, int showIndex, const QString& status,
                      int priority, const QString& signature, const QString& avatarHash);

    // --- sending and dispatch ---------------------------------------------
    void SendText(const QString& text, const QString& logText = QString()) override;
    void SendTextMasked(const QByteArray& text, const QByteArray& logText = QByteArray());
    void SendTag(std::unique_ptr<TXMLTag> tag) override;
    void SendMessage(const TZIMessage& message);
    // text: the stanza as ToXml writes it, when the reader wrote it already.
    void DispatchStanza(TXMLTag& tag, bool transcode, const QString* text = nullptr);
    // The stanza as ToXml writes it; for a large stanza under dispatch
    // written by the reader thread, so that the GUI thread need not.
    QString StanzaXml(const TXMLTag& tag) const;

    // --- IZISession ---------------------------------------------------------
    QString NewRequestId() override;
    int AddCallback(const QString& path, bool oneShot, TStanzaCallback callback, int data) override;
    bool RemoveCallback(int handle) override;
    void IgnoreId(const QString& id) override;
    QString OwnJid() const override { return GetMyJid(); }

    // Hand-overs of a reader thread; ignored unless it is the current one.
    void HandleThreadError(TZIRSThread* thread, const QString& text);
    void HandleStreamEnd(TZIRSThread* thread);
    void HandleReceived(TZIRSThread* thread, const QByteArray& text);
    void HandleCertificate(TZIRSThread* thread, bool valid, const QByteArray& report);
    bool IsCurrent(const TZIRSThread* thread) const { return thread && thread == FThread; }

    // The server did not close the stream after a polite disconnect:
    // closes the connection and joins its reader.
    void EndPoliteWait(TZIRSThread* thread);
    // Joins reader threads that have ended (also run by themselves).
    void ReapThreads();
    // Reader threads started and not yet joined.
    int ReaderThreadCount() const { return int(FThreads.size()); }

private:
    enum class TAuthStep { None, Registering, LoggingIn };

    void SendAuthentication();
    void HandleAuthAnswer(TXMLTag& tag, bool error);
    bool FromServer(const TXMLTag& tag) const;
    bool IsBlocked(const QString& jid) const;
    void RepairCodePage(TZIMessage& message) const;
    void HandlePresence(TXMLTag& tag);
    void LogSent(const QByteArray& utf8);
    void RefuseLogin(const QString& code, const QString& text, bool forgetPassword);
    // Dispatches the stanzas of the current reader's last read that no turn
    // has taken yet; false when a handler ended or replaced the connection
    // meanwhile.
    bool DispatchRest();

    TZIRSThread* FThread = nullptr;
    // The stanza under dispatch and its text from the reader, if any.
    const TXMLTag* FTextOf = nullptr;
    const QString* FText = nullptr;
    std::vector<std::unique_ptr<TZIRSThread>> FThreads;
    TAuthStep FAuthStep = TAuthStep::None;
    bool FReaping = false;
    bool FDispatchingRest = false;
    QString FHeaderId;
};

#include "core/zirs.h"

#include "core/dispatchmark.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/keepalive.h"
#include "core/language.h"
#include "core/polling.h"
#include "core/protocollog.h"
#include "core/proxy.h"
#include "core/stanzareader.h"
#include "core/storebatch.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "platform/codepages.h"
#include "platform/crypto.h"
#include "platform/net.h"

#include <QCoreApplication>
#include <QObject>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

// The wait for the server's close at the program's end: first the given
// time, then half-second steps while stanzas still arrive, capMs at most.
void WaitWhileArriving(QObject* context, quint64 seen, int waited, int step, int capMs, std::function<void()> end)
{
    constexpr int StepMs = 500;
    QTimer::singleShot(step, context, [=] {
        const quint64 now = LinkActivity();
        const int total = waited + step;
        if (now != seen && total + StepMs <= capMs) {
            WaitWhileArriving(context, now, total, StepMs, capMs, end);
            return;
        }
        end();
    });
}

}  // namespace

using zirk::platform::TcpClient;

namespace {

// How long a send may block the GUI thread.
constexpr int SendTimeoutMs = 30000;

// A stanza whose tree takes this much memory or more is written out as text
// by the reader thread (StanzaXml).
constexpr size_t BigStanzaHeap = 256 * 1024;

QString Escaped(const QString& text)
{
    return XmlEscapeWithApos(text);
}

QString ConnectTimedOutText()
{
    return QStringLiteral("Connect timed out.");
}

bool IsBlankText(QByteArrayView text)
{
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

} // namespace

// One connection's reader thread and what it owns.
class TZIRSThread
{
public:
    explicit TZIRSThread(TZIRS* owner) : Owner(owner), Bridge(std::make_unique<QObject>()) {}
    ~TZIRSThread() = default;

    TZIRS* const Owner;
    // Lives on the GUI thread: the hand-overs run there.
    std::unique_ptr<QObject> Bridge;
    // The session has let go of this thread: nothing more is handed over.
    std::atomic<bool> Detached{false};
    // The stream header is written: sending may start.
    std::atomic<bool> StreamOpen{false};
    // The log-in is answered: the connect time-out no longer runs.
    std::atomic<bool> LoggedIn{false};

    // Set before the thread starts, read-only afterwards.
    bool Polling = false;
    QByteArray ConnectHost;
    int ConnectPort = 5222;
    int ConnectTimeoutMs = 60000;
    bool UseSsl = false;
    zirk::platform::TlsOptions Tls;
    TProxyRecord Proxy;
    QByteArray Header;

    TcpClient Client;
    std::unique_ptr<TPollingLoop> Loop;
    TPollQueue Queue;

    QString ErrorText;
    int Result = 0;

    void Start() { Worker = std::thread([this] { Execute(); }); }

    // GUI thread: sends bytes on the connection (or queues them).
    void Send(const QByteArray& bytes)
    {
        if (Polling) {
            if (!IsFinished())
                Queue.Add(bytes);
            return;
        }
        if (StreamOpen)
            Client.Write(bytes, nullptr, SendTimeoutMs); // a failure shows in the next read
    }

    // Any thread: wakes whatever the reader waits for.
    void Stop(bool abortPolling)
    {
        if (Loop) {
            Loop->Terminate();
            if (abortPolling)
                Loop->AbortTransfers();
        } else {
            Client.Abort();
        }
    }

    bool IsFinished()
    {
        std::lock_guard lock(FinishLock);
        return Finished;
    }

    // GUI thread: waits for the end of the thread, running the hand-overs
    // it posts meanwhile (they do nothing once it is detached).
    void Join()
    {
        for (;;) {
            {
                std::unique_lock lock(FinishLock);
                if (FinishedCv.wait_for(lock, std::chrono::milliseconds(10), [this] { return Finished; }))
                    break;
            }
            QCoreApplication::sendPostedEvents(Bridge.get(), QEvent::MetaCall);
        }
        if (Worker.joinable())
            Worker.join();
    }

private:
    void Execute()
    {
        Result = Polling ? RunPolling() : RunSocket();
        StreamOpen = false;
        {
            std::lock_guard lock(FinishLock);
            Finished = true;
        }
        FinishedCv.notify_all();
        // The session joins this thread now; the bridge outlives the join.
        QMetaObject::invokeMethod(Bridge.get(), [owner = Owner] { owner->ReapThreads(); },
                                  Qt::QueuedConnection);
    }

    // Runs call on the GUI thread and waits for it; nothing once the
    // session has let go of this thread.
    void HandOver(const std::function<void(TZIRS&)>& call)
    {
        // What came before goes first.
        HandOverParsed();
        if (Detached)
            return;
        QMetaObject::invokeMethod(
            Bridge.get(),
            [this, &call] {
                if (!Owner->IsCurrent(this))
                    return;
                try {
                    call(*Owner);
                } catch (...) {
                    // a failing handler does not stop the reader
                }
            },
            Qt::BlockingQueuedConnection);
    }

public:
    // GUI thread, while the session still holds the thread: the stanzas of
    // the read under dispatch that no turn has taken yet, all at once.
    void DispatchRest()
    {
        {
            std::lock_guard lock(DispatchLock);
            // Only while the reader waits does it leave Parsed alone.
            if (!Handing)
                return;
        }
        const TStoreBatchScope batch;
        while (NextParsed < Parsed.size() && Owner->IsCurrent(this)) {
            try {
                DispatchNext();
            } catch (...) {
                // a failing handler does not stop the reader
            }
        }
    }

private:
    // Hands the stanzas parsed so far to the GUI thread and waits until
    // they are dispatched. The GUI thread takes them over several turns of
    // its event loop, so that the window paints and answers input between
    // them during a burst.
    void HandOverParsed()
    {
        if (Parsed.empty())
            return;
        if (!Detached) {
            NextParsed = 0;
            {
                std::lock_guard lock(DispatchLock);
                Dispatched = false;
                Handing = true;
            }
            // Read and not yet handled: what comes after, a ping's answer
            // too, waits behind them.
            NoteLinkBacklog(qsizetype(Parsed.size()));
            QMetaObject::invokeMethod(Bridge.get(), [this] { DispatchTurn(); }, Qt::QueuedConnection);
            std::unique_lock lock(DispatchLock);
            DispatchCv.wait(lock, [this] { return Dispatched; });
            NoteLinkBacklog(-qsizetype(Parsed.size()));
        }
        Parsed.clear();
        ParsedXml.clear();
    }

    // GUI thread: one turn's share of the parsed stanzas (at most
    // DispatchTurnStanzas of them, for about DispatchTurnMs); the rest go
    // in the next turn. A session that lets go of the thread dispatches
    // the rest first (DispatchRest); the session's end drops them.
    void DispatchTurn()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        // What the read's stanzas store reaches the disk when its last turn
        // ends (or once many files wait), in the background while the window
        // goes on, before the answers that wait for that go out.
        {
            TStoreBatchScope batch;
            batch.InBackground();
            for (int done = 0; NextParsed < Parsed.size() && Owner->IsCurrent(this); ++done) {
                if (done > 0
                    && (done >= Owner->DispatchTurnStanzas
                        || Clock::now() - start >= std::chrono::milliseconds(Owner->DispatchTurnMs))) {
                    QMetaObject::invokeMethod(Bridge.get(), [this] { DispatchTurn(); }, Qt::QueuedConnection);
                    batch.GoesOn();
                    return;
                }
                try {
                    DispatchNext();
                } catch (...) {
                    // a failing handler does not stop the reader
                }
            }
        }
        {
            std::lock_guard lock(DispatchLock);
            Dispatched = true;
            Handing = false;
        }
        DispatchCv.notify_all();
    }

    // GUI thread: the next parsed stanza, with its text when the reader
    // wrote it.
    void DispatchNext()
    {
        const std::size_t at = NextParsed++;
        const QString* text = nullptr;
        if (const auto it = ParsedXml.find(at); it != ParsedXml.end())
            text = &it->second;
        Owner->DispatchStanza(*Parsed[at], true, text);
    }

    int Fail(int kind, const QString& text)
    {
        ErrorText = text;
        HandOver([this](TZIRS& s) { s.HandleThreadError(this, ErrorText); });
        return kind;
    }

    void WireReader(TStanzaReader& reader, QByteArray& logPending)
    {
        reader.OnStreamStart = [this](TStanzaReader* r) {
            const QString id = r->Root() ? r->Root()->GetAttribute("id") : QString();
            HandOver([&id](TZIRS& s) { s.HandleStreamStart(id); });
        };
        reader.OnTag = [this](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) {
            // A large stanza's text, as handlers that want it whole (the
            // plug-ins) take it, is written here rather than on the GUI
            // thread. Not a message's: the plug-ins here take none.
            if (tag->Name() != "message" && tag->TreeHeap() >= BigStanzaHeap)
                ParsedXml.emplace(Parsed.size(), tag->ToXml());
            Parsed.push_back(std::move(tag));
        };
        // The log shows the received text cut where stanzas end, before
        // the stanzas it holds are handled.
        reader.OnRead = [this, &logPending](QByteArrayView read, qsizetype boundary) {
            if (boundary == 0) {
                logPending += read;
                return;
            }
            QByteArray text = logPending;
            text.append(read.first(boundary));
            logPending = read.sliced(boundary).toByteArray();
            if (!IsBlankText(text) && !Detached)
                HandOver([this, &text](TZIRS& s) { s.HandleReceived(this, text); });
        };
    }

    // Received bytes; broken UTF-8 becomes U+FFFD, the rest of the text
    // stays.
    void Deliver(QByteArrayView bytes, TStanzaReader& reader, QByteArray& logPending)
    {
        if (bytes.isEmpty() || Detached)
            return;
        NoteLinkActivity();
        reader.ReadsWanted = ProtocolLogOn;
        if (!reader.ReadsWanted)
            logPending = QByteArray();
        reader.Feed(bytes);
        HandOverParsed();
    }

    int RunSocket()
    {
        QString error;
        if (!ConnectThroughProxy(Client, Proxy, ConnectHost, ConnectPort, ConnectTimeoutMs, error))
            return Fail(1, error);
        if (UseSsl) {
            const bool ok = Client.StartTls(Tls, ConnectTimeoutMs);
            const zirk::platform::CertificateReport report = Client.Certificate();
            if (report.Present) {
                HandOver([this, &report](TZIRS& s) { s.HandleCertificate(this, report.Valid, report.Text); });
            }
            // A certificate that is neither trusted nor accepted ends here,
            // before anything is sent.
            if (!ok)
                return Fail(1, Client.ErrorText());
        }
        if (!Client.Write(Header, &error, ConnectTimeoutMs))
            return Fail(2, error);
        LogProtocolText(Header, true);
        StreamOpen = true;

        TStanzaReader reader;
        QByteArray logPending;
        WireReader(reader, logPending);
        // The server's header and the answer to the log-in come within the
        // connect time-out; a server that accepts and stays silent would
        // otherwise hold the session "connecting" for ever.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ConnectTimeoutMs, 0));
        for (;;) {
            int waitMs = TcpClient::Infinite;
            if (!LoggedIn && ConnectTimeoutMs >= 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                waitMs = int(std::max<qint64>(left.count(), 0));
            }
            QByteArray chunk;
            const TcpClient::ReadResult r = Client.Read(chunk, waitMs);
            if (r == TcpClient::ReadResult::TimedOut) {
                if (LoggedIn)
                    continue;
                Fail(3, ConnectTimedOutText());
                break;
            }
            if (r == TcpClient::ReadResult::Data) {
                Deliver(chunk, reader, logPending);
                if (const QString broken = reader.ErrorText(); !broken.isEmpty()) {
                    Fail(3, broken);
                    break;
                }
                continue;
            }
            Fail(3, Client.ErrorText());
            break;
        }
        // The socket stays open until the thread is joined: the GUI thread
        // may still be writing to it.
        StreamOpen = false;
        HandOver([this](TZIRS& s) { s.HandleStreamEnd(this); });
        return 4;
    }

    int RunPolling()
    {
        TStanzaReader reader;
        QByteArray logPending;
        WireReader(reader, logPending);
        Loop->OnHeaderSent = [](const QByteArray& header) { LogProtocolText(header, true); };
        // The loop hands on only text that ends at a stanza boundary.
        Loop->OnReceived = [this, &reader, &logPending](const QByteArray& text) { Deliver(text, reader, logPending); };
        StreamOpen = true;
        const int rc = Loop->Run(Header, Queue);
        StreamOpen = false;
        if (rc != 4)
            return Fail(2, Loop->ErrorText());
        HandOver([this](TZIRS& s) { s.HandleStreamEnd(this); });
        return 4;
    }

    // Stanzas of the last read: filled by the reader, then, while it waits,
    // dispatched by the GUI thread from NextParsed on.
    std::vector<std::unique_ptr<TXMLTag>> Parsed;
    // The text of the large ones among them, by their place in Parsed.
    std::unordered_map<std::size_t, QString> ParsedXml;
    std::size_t NextParsed = 0;
    std::mutex DispatchLock;
    std::condition_variable DispatchCv;
    bool Dispatched = false;
    // A read is under dispatch: the reader waits for Dispatched.
    bool Handing = false;

    std::thread Worker;
    std::mutex FinishLock;
    std::condition_variable FinishedCv;
    bool Finished = false;
};

QByteArray StreamHeaderText(const QString& server)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><stream:stream to=\"")
           + Escaped(server).toUtf8()
           + QByteArrayLiteral("\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">");
}

QByteArray AuthDigest(const QString& streamId, const QString& password)
{
    return zirk::platform::HexLower(zirk::platform::Sha1(streamId.toUtf8() + password.toUtf8()));
}

TZIRS::TZIRS() : Roster(std::make_unique<TZIRoster>(this))
{
    Roster->OnRoster = [this](const TXMLTag* iq) {
        if (OnRoster)
            OnRoster(this, iq);
    };
}

TZIRS::~TZIRS()
{
    // Joining runs the threads' pending hand-overs; none may reap.
    FReaping = true;
    DetachThread();
    for (const auto& thread : FThreads) {
        thread->Detached = true;
        thread->Stop(true);
    }
    for (const auto& thread : FThreads)
        thread->Join();
    FThreads.clear();
}

// --- connection ---------------------------------------------------------------

void TZIRS::Connect(bool registerFirst)
{
    ReapThreads();
    DispatchRest();
    DetachThread();

    auto thread = std::make_unique<TZIRSThread>(this);
    const QString host = Host.isEmpty() ? Server : Host;
    thread->Polling = Polling;
    thread->ConnectHost = host.toUtf8();
    bool ok = false;
    const int port = Port.trimmed().toInt(&ok);
    thread->ConnectPort = ok ? port : 5222;
    thread->ConnectTimeoutMs = ConnectTimeoutMs;
    thread->UseSsl = UseSSL && !Polling;
    thread->Tls.ServerName = (Server.isEmpty() ? host : Server).toUtf8();
    thread->Tls.ExtraCaFile = ExtraCaFile;
    thread->Tls.AcceptedFingerprints = AcceptedFingerprints;
    if (!ProxyKind.isEmpty())
        thread->Proxy = SocketProxyRecord(ProxyKind, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
    thread->Header = StreamHeaderText(Server);
    if (Polling) {
        thread->Loop = std::make_unique<TPollingLoop>();
        thread->Loop->Url = Host.toUtf8();
        thread->Loop->Interval = PollIntervalMs;
        thread->Loop->Proxy = PollingProxy(ProxyKind, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
    }

    RegisterFirst = registerFirst;
    JustRegistered = false;
    Ending = false;
    Registered = false;
    StreamId.clear();
    FHeaderId.clear();
    Closed = false;
    FAuthStep = TAuthStep::None;

    FThread = thread.get();
    FThreads.push_back(std::move(thread));
    FThread->Start();
}

void TZIRS::Disconnect(bool force)
{
    if (!force && FThread) {
        if (FThread->Polling) {
            // The polling loop sends the unavailable presence and the
            // stream end itself.
            FThread->Stop(false);
            return;
        }
        auto presence = std::make_unique<TXMLTag>("presence");
        presence->SetAttribute("type", QStringLiteral("unavailable"));
        SendTag(std::move(presence));
        if (PoliteDisconnectDelayMs > 0)
            QThread::msleep(ulong(PoliteDisconnectDelayMs));
        SendText(QStringLiteral("</stream:stream>"));
        // A server that stays silent does not keep the user waiting.
        TZIRSThread* thread = FThread;
        if (Ending) {
            // What still arrives is stored: the wait goes on while stanzas
            // come, a little at a time, but never past the cap.
            WaitWhileArriving(thread->Bridge.get(), LinkActivity(), 0, std::max(EndingCloseWaitMs, 0),
                              EndingCapMs, [this, thread] { EndPoliteWait(thread); });
            return;
        }
        QTimer::singleShot(std::max(StreamCloseWaitMs, 0), thread->Bridge.get(),
                           [this, thread] { EndPoliteWait(thread); });
        return;
    }
    // What was read before the end is handled before it; a handler may end
    // the connection itself meanwhile.
    if (!DispatchRest())
        return;
    Closed = true;
    if (FThread)
        FThread->Stop(false);
    DetachThread();
    Callbacks.Clear();
    FAuthStep = TAuthStep::None;
    if (OnDisconnect)
        OnDisconnect(this);
}

void TZIRS::EndPoliteWait(TZIRSThread* thread)
{
    if (!IsCurrent(thread) || Closed)
        return;
    Disconnect(true);
    // The woken reader ends at once; its hand-overs are ignored now.
    const bool reaping = std::exchange(FReaping, true);
    for (auto it = FThreads.begin(); it != FThreads.end(); ++it) {
        if (it->get() == thread) {
            thread->Join();
            FThreads.erase(it);
            break;
        }
    }
    FReaping = reaping;
}

void TZIRS::DropConnection(const QString& text)
{
    TZIRSThread* thread = FThread;
    if (!thread || Closed)
        return;
    thread->Stop(true);
    HandleThreadError(thread, text);
}

void TZIRS::DetachThread()
{
    if (!FThread)
        return;
    FThread->Detached = true;
    FThread = nullptr;
}

bool TZIRS::DispatchRest()
{
    TZIRSThread* thread = FThread;
    // Not while the session itself goes: its events' owner goes with it.
    if (!thread || FReaping || FDispatchingRest)
        return true;
    FDispatchingRest = true;
    thread->DispatchRest();
    FDispatchingRest = false;
    return IsCurrent(thread);
}

void TZIRS::ReapThreads()
{
    if (FReaping)
        return;
    FReaping = true;
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        TZIRSThread* thread = it->get();
        if (!thread->IsFinished()) {
            ++it;
            continue;
        }
        if (thread == FThread)
            FThread = nullptr;
        thread->Join();
        it = FThreads.erase(it);
    }
    FReaping = false;
}

QByteArray TZIRS::GetLocalAddress() const
{
    return FThread && FThread->StreamOpen ? FThread->Client.LocalAddress() : QByteArray();
}

void TZIRS::HandleThreadError(TZIRSThread* thread, const QString& text)
{
    if (!IsCurrent(thread) || Closed || !DispatchRest())
        return;
    Closed = true;
    DetachThread();
    FAuthStep = TAuthStep::None;
    if (OnError)
        OnError(this, QStringLiteral("-1"), text);
    Callbacks.Clear();
    if (OnDisconnect)
        OnDisconnect(this);
}

void TZIRS::HandleStreamEnd(TZIRSThread* thread)
{
    if (!IsCurrent(thread))
        return;
    if (OnStreamEnd)
        OnStreamEnd(this);
    if (Closed || !IsCurrent(thread))
        return;
    Closed = true;
    Callbacks.Clear();
    DetachThread();
    FAuthStep = TAuthStep::None;
    if (OnDisconnect)
        OnDisconnect(this);
}

void TZIRS::HandleReceived(TZIRSThread* thread, const QByteArray& text)
{
    if (!IsCurrent(thread) || !ProtocolLogOn)
        return;
    const QByteArray masked = MaskSecrets(text);
    if (OnXML)
        OnXML(this, QString::fromUtf8(masked), 0);
    WriteProtocolLog(FormatLogEntry(QByteArrayView(masked), false));
}

void TZIRS::HandleCertificate(TZIRSThread* thread, bool valid, const QByteArray& report)
{
    if (IsCurrent(thread) && OnCertificate)
        OnCertificate(this, valid, report);
}

// --- stream and authentication ---------------------------------------------------

QString TZIRS::GetMyJid() const
{
    if (Username.isEmpty() || Server.isEmpty())
        return QString();
    return Username + QLatin1Char('@') + Server + QLatin1Char('/') + Resource;
}

void TZIRS::RequestRoster()
{
    SendText(QStringLiteral("<iq type=\"get\" id=\"ZIRSRoster\"><query xmlns=\"jabber:iq:roster\"/></iq>"));
}

void TZIRS::BeginRosterUpdate()
{
    if (Roster)
        Roster->BeginRosterUpdate();
}

void TZIRS::EndRosterUpdate()
{
    if (Roster)
        Roster->EndRosterUpdate();
}

int TZIRS::RosterUpdateLevel() const
{
    return Roster ? Roster->RosterUpdateLevel() : 0;
}

bool TZIRS::HandleRosterIq(const TXMLTag& iq)
{
    return Roster && Roster->HandleRosterIq(iq);
}

void TZIRS::SendPresence(const QString& to, int typeIndex, int showIndex, const QString& status,
                         int priority, const QString& signature, const QString& avatarHash)
{
    ::SendPresence(*this, to, typeIndex, showIndex, status, priority, signature, avatarHash);
}

void TZIRS::HandleStreamStart(const QString& headerId)
{
    FHeaderId = headerId;
    Authenticate();
}

void TZIRS::Authenticate()
{
    if (!Plaintext)
        StreamId = FHeaderId;
    if (RegisterFirst) {
        const QString head = QStringLiteral("<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:register\"><username>")
                             + Escaped(Username) + QStringLiteral("</username><password>");
        const QString tail = QStringLiteral("</password><resource>") + Escaped(Resource)
                             + QStringLiteral("</resource></query></iq>");
        FAuthStep = TAuthStep::Registering;
        SendText(head + Escaped(Password) + tail, head + QLatin1String(MaskedSecret) + tail);
        JustRegistered = true;
        return;
    }
    SendAuthentication();
}

void TZIRS::SendAuthentication()
{
    FAuthStep = TAuthStep::LoggingIn;
    if (!StreamId.isEmpty()) {
        const QByteArray head = QByteArrayLiteral("<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:auth\"><username>")
                                + Escaped(Username).toUtf8() + QByteArrayLiteral("</username><digest>");
        const QByteArray tail = QByteArrayLiteral("</digest><resource>") + Escaped(Resource).toUtf8()
                                + QByteArrayLiteral("</resource></query></iq>");
        SendTextMasked(head + AuthDigest(StreamId, Password) + tail, head + MaskedSecret + tail);
        return;
    }
    // Without a stream id only the plain password is left; it crosses an
    // unprotected connection only when the account asks for it.
    const bool protectedLink = UseSSL
                               || (Polling && Host.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive));
    if (!Plaintext && !protectedLink) {
        RefuseLogin(QStringLiteral("403"), Msg("zirs_InsecureLogin"), false);
        return;
    }
    const QString head = QStringLiteral("<iq type=\"set\" id=\"ZIRSAuth\"><query xmlns=\"jabber:iq:auth\"><username>")
                         + Escaped(Username) + QStringLiteral("</username><password>");
    const QString tail = QStringLiteral("</password><resource>") + Escaped(Resource)
                         + QStringLiteral("</resource></query></iq>");
    SendText(head + Escaped(Password) + tail, head + QLatin1String(MaskedSecret) + tail);
}

void TZIRS::RefuseLogin(const QString& code, const QString& text, bool forgetPassword)
{
    FAuthStep = TAuthStep::None;
    JustRegistered = false;
    if (OnError)
        OnError(this, code, text);
    if (forgetPassword)
        Password.clear();
    Disconnect(true);
}

bool TZIRS::FromServer(const TXMLTag& tag) const
{
    const QString from = tag.GetAttribute("from");
    if (from.isEmpty())
        return true;
    if (!Server.isEmpty() && from.compare(Server, Qt::CaseInsensitive) == 0)
        return true;
    const QString own = BareJid(GetMyJid());
    return !own.isEmpty() && from.compare(own, Qt::CaseInsensitive) == 0;
}

void TZIRS::HandleAuthAnswer(TXMLTag& tag, bool error)
{
    if (error) {
        const TZIJabberError e = ParseJabberError(tag);
        RefuseLogin(e.Code, e.Text, true);
        return;
    }
    if (tag.GetAttribute("type") != u"result")
        return;
    if (FAuthStep == TAuthStep::Registering) {
        Registered = true;
        SendAuthentication();
        RegisterFirst = false;
        return;
    }
    // A result that offers the log-in fields again (a server without the
    // digest method) has not logged anyone in.
    for (const TXMLTag* query : tag.ChildrenNamed("query")) {
        if (query->GetAttribute("xmlns") == u"jabber:iq:auth") {
            RefuseLogin(QStringLiteral("405"), Msg("zirs_DigestRefused"), false);
            return;
        }
    }
    FAuthStep = TAuthStep::None;
    if (FThread)
        FThread->LoggedIn = true;
    if (JustRegistered) {
        JustRegistered = false;
        const QString to = Escaped(BareJid(GetMyJid()));
        SendText(QStringLiteral("<iq type=\"set\" to=\"") + to
                 + QStringLiteral("\" id=\"initial_prefs\"><query xmlns=\"jabber:iq:private\"><ZIRK xmlns=\"preferences:general\"/></query></iq>"));
        SendText(QStringLiteral("<iq type=\"set\" to=\"") + to
                 + QStringLiteral("\" id=\"initial_avatar\"><query xmlns=\"storage:client:avatar\"/></iq>"));
    }
    if (OnLogin)
        OnLogin(this);
}

// --- sending ------------------------------------------------------------------------

void TZIRS::LogSent(const QByteArray& utf8)
{
    if (!ProtocolLogOn)
        return;
    const QByteArray masked = MaskSecrets(utf8);
    WriteProtocolLog(FormatLogEntry(QByteArrayView(masked), true));
    if (OnXML)
        OnXML(this, QString::fromUtf8(masked), 1);
}

void TZIRS::SendText(const QString& text, const QString& logText)
{
    if (!FThread)
        return;
    FThread->Send(text.toUtf8());
    if (ProtocolLogOn)
        LogSent((logText.isEmpty() ? text : logText).toUtf8());
}

void TZIRS::SendTextMasked(const QByteArray& text, const QByteArray& logText)
{
    if (!FThread)
        return;
    FThread->Send(text);
    LogSent(logText.isEmpty() ? text : logText);
}

void TZIRS::SendTag(std::unique_ptr<TXMLTag> tag)
{
    if (!tag)
        return;
    if (tag->Name() == "iq" && tag->GetAttribute("id").isEmpty())
        tag->SetAttribute("id", NewRequestId());
    SendText(tag->ToXml());
}

void TZIRS::SendMessage(const TZIMessage& message)
{
    SendText(message.ToXml(true));
}

QString TZIRS::NewRequestId()
{
    return ::NewRequestId();
}

int TZIRS::AddCallback(const QString& path, bool oneShot, TStanzaCallback callback, int data)
{
    return Callbacks.Add(path, oneShot, std::move(callback), data);
}

bool TZIRS::RemoveCallback(int handle)
{
    return Callbacks.Remove(handle);
}

void TZIRS::IgnoreId(const QString& id)
{
    Callbacks.IgnoreId(id);
}

// --- dispatch ----------------------------------------------------------------------

bool TZIRS::IsBlocked(const QString& jid) const
{
    const QString bare = BareJid(jid);
    if (bare.isEmpty())
        return false;
    for (const QString& blocked : BlockList) {
        if (bare.compare(blocked, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void TZIRS::RepairCodePage(TZIMessage& message) const
{
    if (!Roster || message.Body.isEmpty())
        return;
    const auto pages = [](const TZIRosterItem* item) {
        return item && item->GetCodePageFrom() != 0 && item->GetCodePageTo() != 0;
    };
    const TZIRosterItem* item = Roster->Find(message.From);
    if (!pages(item))
        item = Roster->Find(JidHost(message.From));
    if (!pages(item))
        return;
    bool ok = false;
    const QByteArray bytes = zirk::platform::UnicodeToCodePage(message.Body, item->GetCodePageTo(), &ok);
    if (!ok)
        return;
    const QString text = zirk::platform::CodePageToUnicode(bytes, item->GetCodePageFrom(), &ok);
    if (ok)
        message.Body = text;
}

void TZIRS::HandlePresence(TXMLTag& tag)
{
    const QString type = tag.GetAttribute("type");
    const QString from = tag.GetAttribute("from");
    const auto refuse = [this, &from] {
        SendText(QStringLiteral("<presence to=\"") + Escaped(from) + QStringLiteral("\" type=\"unsubscribed\"/>"));
    };
    if (type.isEmpty() || type == u"unavailable" || type == u"error") {
        if (!IsBlocked(from) && OnPresence)
            OnPresence(this, tag);
    } else if (type == u"subscribe") {
        if (IsBlocked(from)) {
            refuse();
        } else if (OnSubscription) {
            QString status;
            for (const TXMLTag* s : tag.ChildrenNamed("status"))
                status = s->GetText();
            OnSubscription(this, from, SubscriptionRequest, status, tag);
        }
    } else if (type == u"subscribed") {
        // Only an answer to our own request: its item still asks, or a
        // roster push has just granted it.
        const TZIRosterItem* item = Roster ? Roster->Find(from) : nullptr;
        if (item && (item->Ask == AskSubscribe || Roster->TakeGrantedAsk(from)) && OnSubscribed)
            OnSubscribed(this, from, SubscriptionApproval, QString(), tag);
    } else if (type == u"unsubscribe") {
        if (IsBlocked(from))
            refuse();
        else if (OnSubscription)
            OnSubscription(this, from, SubscriptionWithdrawal, QString(), tag);
    } else if (type == u"unsubscribed") {
        // Our own request refused: its item still asks, or a roster push
        // (which servers send first) has just withdrawn the ask.
        const TZIRosterItem* item = Roster ? Roster->Find(from) : nullptr;
        if (item && (item->Ask == AskSubscribe || Roster->TakeWithdrawnAsk(from))) {
            if (OnUnsubscribed)
                OnUnsubscribed(this, from, SubscriptionRefusal, QString(), tag);
        } else if (OnSubscription) {
            OnSubscription(this, from, SubscriptionRefusal, QString(), tag);
        }
    }
}

QString TZIRS::StanzaXml(const TXMLTag& tag) const
{
    if (&tag == FTextOf && FText)
        return *FText;
    return tag.ToXml();
}

void TZIRS::DispatchStanza(TXMLTag& tag, bool transcode, const QString* text)
{
    // A handler may dispatch another stanza meanwhile.
    const TXMLTag* const outerTag = std::exchange(FTextOf, &tag);
    const QString* const outerText = std::exchange(FText, text);
    const auto restore = qScopeGuard([&] {
        FTextOf = outerTag;
        FText = outerText;
    });
    const TStanzaDispatchMark handling;
    const TStoreBatchScope batch;
    NoteLinkActivity();
    const QByteArray& name = tag.Name();
    // A message as its handlers take it, the code page repaired.
    const auto readMessage = [&] {
        std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(tag, true);
        if (message && transcode)
            RepairCodePage(*message);
        return message;
    };
    if (Ending && OnEndingMessage) {
        if (name != "message" || IsBlocked(tag.GetAttribute("from")))
            return;
        std::unique_ptr<TZIMessage> message = readMessage();
        if (!message)
            return;
        OnEndingMessage(this, std::move(message));
        return;
    }
    if (Callbacks.Dispatch(tag))
        return;
    if (name == "iq") {
        const bool error = tag.GetAttribute("type") == u"error";
        // Answers to the log-in count only while it runs and only from the
        // server.
        const bool auth = tag.GetAttribute("id") == AuthRequestId && FAuthStep != TAuthStep::None
                          && FromServer(tag);
        if (error)
            RegisterFirst = false;
        if (auth) {
            HandleAuthAnswer(tag, error);
            return;
        }
        if (!error && tag.HasChild("query") && HandleRosterIq(tag))
            return;
        if (OnIQ)
            OnIQ(this, tag);
        return;
    }
    if (name == "presence") {
        HandlePresence(tag);
        return;
    }
    if (name == "message") {
        if (IsBlocked(tag.GetAttribute("from")) || !OnMessage)
            return;
        std::unique_ptr<TZIMessage> message = readMessage();
        if (!message)
            return;
        OnMessage(this, std::move(message), tag);
        return;
    }
    if (OnUnknownTag)
        OnUnknownTag(this, tag);
}

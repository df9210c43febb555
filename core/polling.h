#pragma once
// HTTP polling of the XML stream: every 5000 ms the reader thread POSTs the
// queued outgoing text behind the session key to the polling URL and hands
// the answers to the stream parser. TPollingLoop is the loop the reader
// thread runs in polling mode; TPollQueue is its outgoing queue, shared
// with the GUI thread.

#include "core/streamframer.h"
#include "platform/http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// Outgoing lines of a polling connection. The GUI thread adds, the reader
// thread takes all for one request and puts them back after a failed one;
// every access holds the one lock.
class TPollQueue
{
public:
    void Add(const QByteArray& line);
    // Empties the queue in one step and returns its lines in order.
    QList<QByteArray> TakeAll();
    // Puts lines back at the front, ahead of any added meanwhile.
    void PutBack(const QList<QByteArray>& lines);
    void Clear();
    qsizetype Count() const;

private:
    mutable std::mutex m_lock;
    QList<QByteArray> m_lines;
};

// The HTTP client's proxy for polling from the session's settings: kind
// "HTTPS" an HTTP proxy (port 3128 by default; basic authentication only
// when both user name and password are set), "4", "4A", "5" SOCKS (port
// 1080 by default; credentials when the user name is set), anything else
// none.
zirk::platform::HttpProxy PollingProxy(const QString& proxyKind, const QString& proxyHost,
                                       const QString& proxyPort, const QString& proxyUser,
                                       const QString& proxyPassword);

// The body of one POST: prefix, then the lines joined by CR LF with the
// white space at both ends of that text removed.
QByteArray PollingBody(const QByteArray& prefix, const QList<QByteArray>& lines);

// The key from a response's raw header lines: the first "Set-Cookie:" line
// without everything up to its first "=" and from its first ";" on;
// current when there is no such line.
QByteArray PollingKey(const QList<QByteArray>& headerLines, const QByteArray& current);

// The text of an error key ("-1:0", "-2:0", ...); empty for a usable key.
QString PollingKeyError(const QByteArray& key);

struct TPollReply
{
    int Status = 0;
    QByteArray StatusLine;
    QList<QByteArray> HeaderLines;
    QByteArray Body;
};

class TPollingLoop
{
public:
    static constexpr int IntervalMs = 5000;
    // Failed cycles in a row that are tolerated; one more ends the loop.
    static constexpr int ToleratedFailures = 10;

    TPollingLoop();
    ~TPollingLoop();
    TPollingLoop(const TPollingLoop&) = delete;
    TPollingLoop& operator=(const TPollingLoop&) = delete;

    // Where to post (the session's Host) and through which proxy.
    QByteArray Url;
    zirk::platform::HttpProxy Proxy;
    // The pause between cycles.
    int Interval = IntervalMs;

    // Reader thread events. OnHeaderSent: the stream header as it is
    // posted (the protocol log's sent entry). OnReceived: received text
    // that ends at a stanza boundary, for the hand-over, decoding and the
    // parser; text of an answer after its last boundary is kept and comes
    // with the next answer.
    std::function<void(const QByteArray& text)> OnHeaderSent;
    std::function<void(const QByteArray& text)> OnReceived;

    // One POST; true with reply when a response arrived with a status
    // below 300, else false with error. Defaults to the HTTP client.
    std::function<bool(const QByteArray& body, TPollReply& reply, QString& error)> Post;
    // The pause between cycles; the default returns early on Terminate.
    std::function<void(int ms)> Wait;

    // Runs the loop on the calling thread with the stream header and the
    // queue of outgoing lines. Returns 4 when the stream ended (the caller
    // hands over the end of the stream), or 2 when the first request, an
    // error key, the eleventh failed cycle in a row or a stanza too large
    // to keep ended it (ErrorText holds the message; the caller reports the
    // failure).
    int Run(const QByteArray& streamHeader, TPollQueue& queue);

    QString ErrorText() const { return m_errorText; }

    // Any thread: the loop ends after the current cycle and its pause.
    void Terminate();
    bool IsTerminated() const { return m_terminated; }
    // Any thread: fails the running and every later POST at once.
    void AbortTransfers();

private:
    bool PostBody(const QByteArray& body, TPollReply& reply, QString& error);
    bool DefaultPost(const QByteArray& body, TPollReply& reply, QString& error);
    void DefaultWait(int ms);
    // Hands on what ends at a stanza boundary; false when the stream cannot
    // go on (kept text too large, a NUL byte).
    bool Deliver(const QByteArray& body, bool flush);

    zirk::platform::HttpClient m_http;
    TStreamFramer m_framer; // received text not yet at a stanza boundary
    QString m_errorText;
    std::atomic<bool> m_terminated{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};

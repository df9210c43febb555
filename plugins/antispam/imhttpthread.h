#pragma once
// HTTP/1.0 between the plug-in and the mail server, outside the XMPP
// stream: the download of a file into a temporary file (with TLS for
// "https://"), and a one-shot server that serves one file to one fetcher.
//
// Download: the scheme is read from the URL's start (http or https only),
// success from the status line; a redirect never leaves https; the head is
// at most HttpMaxHead bytes and the body at most HttpMaxBody. It blocks:
// windows run it through THttpDownload, on a thread of its own.
//
// Server: it listens on one given local address, answers only at a random
// path, serves the file once, gives up at HttpServeDeadlineMs and deletes
// the file when it ends. Wrong paths get 404 (at most HttpServeMaxMisses).
// A file nobody fetched is reported to its sender.

#include "plugins/antispam/customwinsocket.h"
#include "plugins/antispam/tlslayer.h"

#include <QByteArray>
#include <QPointer>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace antispam {

inline constexpr int HttpMaxRedirects = 32;
inline constexpr int HttpReadChunk = 2048;
inline constexpr int HttpFileChunk = 65535;
inline constexpr int HttpMaxHead = 65535;
// Waits of the socket and TLS calls.
extern int HttpTimeOutMs;
extern qint64 HttpMaxBody;
// The one-shot server: first port tried (then the next, 1000 in all), the
// time it waits for its fetcher, the wrong requests it answers.
extern int HttpServeFirstPort;
extern int HttpServeDeadlineMs;
extern int HttpServeMaxMisses;

// Reading modes of ReceiveText.
enum : int {
    ReceiveHead = 0, // until the text holds an empty line (at most HttpMaxHead)
    ReceiveOnce = 1, // one read
    ReceiveAll = 2,  // until the peer closes
};

// A response head: the status line "HTTP/1.x NNN ..." and the header
// lines up to the empty line.
struct THttpHead
{
    int Status = 0;
    QByteArray Head; // up to and including the last header line's CR LF
    QByteArray Body; // what followed the empty line
    QByteArray Location;
    qint64 ContentLength = -1; // -1: not given
};
// False when the text holds no empty line, the status line is not one, or
// Content-Length is not a number.
bool ParseHttpHead(const QByteArray& text, THttpHead& out);

void ReceiveText(TCustomWinSocket& socket, TWinSocketStream& stream, int mode, QByteArray& text,
                 TTlsSession tls);
void SendBuffer(TCustomWinSocket& socket, TWinSocketStream& stream, const char* data,
                TTlsSession tls, int count);
void SendFile(TCustomWinSocket& socket, TWinSocketStream& stream, const QByteArray& fileName);

// Fetches url into a new 0600 file in the plug-in's temporary folder: the
// body, preceded by the response head when includeHeaders. An empty method
// is GET; extraHeaders (each ended by CR LF) follow the Host line. On
// failure fileName is empty and no file is left. cancel, when given, ends
// the download at its next wait.
void HttpGetToFile(const QByteArray& url, bool includeHeaders, const QByteArray& method,
                   const QByteArray& extraHeaders, int redirectDepth, QByteArray& fileName,
                   const std::atomic<bool>* cancel = nullptr);

// HttpGetToFile (GET, body only) on a thread of its own. done runs on the
// receiver's thread with the file name (empty on failure), unless the
// receiver or this object is gone by then. Destroying it cancels and joins
// the thread, and deletes a file nobody received.
class THttpDownload
{
public:
    THttpDownload(const QByteArray& url, QObject* receiver,
                  std::function<void(const QByteArray& fileName)> done);
    ~THttpDownload();
    THttpDownload(const THttpDownload&) = delete;
    THttpDownload& operator=(const THttpDownload&) = delete;

    bool Finished() const { return FState->Finished; }

private:
    struct State
    {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Finished{false};
        std::atomic<bool> Delivered{false};
    };
    std::shared_ptr<State> FState;
    std::thread FThread;
};

// Serves one file; the listening socket and the file are its own and both
// go when it ends. Made by ServeFileOnce.
class TIMHTTPThread
{
public:
    TIMHTTPThread(std::unique_ptr<TCustomWinSocket> socket, const QByteArray& fileName,
                  const QByteArray& urlPath, QObject* receiver = nullptr,
                  std::function<void()> notFetched = {});
    ~TIMHTTPThread();
    TIMHTTPThread(const TIMHTTPThread&) = delete;
    TIMHTTPThread& operator=(const TIMHTTPThread&) = delete;

    void Terminate() { FTerminated = true; }
    bool Finished() const { return FFinished; }
    void Join();

private:
    void Execute();
    // True when the request was for the file and the file was sent.
    bool ServeOne(int handle);

    std::unique_ptr<TCustomWinSocket> FSocket;
    QByteArray FFileName;
    QByteArray FUrlPath;
    QPointer<QObject> FReceiver;
    std::function<void()> FNotFetched;
    qint64 FDeadline = 0;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

// Starts serving fileName once on address (a numeric local address; the
// session's). True with the port and the path to fetch ("/" + a random
// token + "/" + the file's name). False when the address is empty or
// nothing could listen; the file is deleted then. The file is made 0600.
// When the server gives up without having served the file, notFetched runs
// on the receiver's thread, unless the receiver is gone by then.
bool ServeFileOnce(const QByteArray& address, const QByteArray& fileName, int& port,
                   QByteArray& urlPath, QObject* receiver = nullptr,
                   std::function<void()> notFetched = {});
// Ends every running server (their files are deleted) and waits for them.
void StopFileServers();
// Servers still running.
int RunningFileServers();

} // namespace antispam

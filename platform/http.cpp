#include "platform/http.h"

#include "platform/modules.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

namespace zirk::platform {

namespace {

// libcurl's entry points, bound when the first client is made.
struct TCurlApi
{
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

QMutex g_curlLock;
QByteArray g_curlLibrary = CurlDefaultLibrary;
// Bound libraries by file name; never unloaded.
// Bound libraries, kept until the process ends.
std::map<QByteArray, std::unique_ptr<const TCurlApi>> g_curls;

template <typename F> bool Bind(void* lib, const char* name, F& fn)
{
    fn = reinterpret_cast<F>(LibrarySymbol(lib, name));
    return fn != nullptr;
}

// The library named now, bound and initialised once; null with the reason
// in error.
const TCurlApi* LoadCurl(QString& error)
{
    QMutexLocker lock(&g_curlLock);
    if (const auto found = g_curls.find(g_curlLibrary); found != g_curls.end())
        return found->second.get();
    void* lib = OpenLibrary(g_curlLibrary, error);
    if (!lib)
        return nullptr;
    auto api = std::make_unique<TCurlApi>();
    if (!(Bind(lib, "curl_global_init", api->global_init) && Bind(lib, "curl_easy_init", api->easy_init)
          && Bind(lib, "curl_easy_cleanup", api->easy_cleanup) && Bind(lib, "curl_easy_reset", api->easy_reset)
          && Bind(lib, "curl_easy_setopt", api->easy_setopt) && Bind(lib, "curl_easy_perform", api->easy_perform)
          && Bind(lib, "curl_easy_getinfo", api->easy_getinfo)
          && Bind(lib, "curl_easy_strerror", api->easy_strerror)
          && Bind(lib, "curl_slist_append", api->slist_append)
          && Bind(lib, "curl_slist_free_all", api->slist_free_all))) {
        error = QStringLiteral("%1 lacks an entry point").arg(QString::fromLocal8Bit(g_curlLibrary));
        return nullptr;
    }
    api->global_init(CURL_GLOBAL_DEFAULT);
    const TCurlApi* bound = api.get();
    g_curls[g_curlLibrary] = std::move(api);
    return bound;
}

} // namespace

void SetCurlLibrary(const QByteArray& fileName)
{
    QMutexLocker lock(&g_curlLock);
    g_curlLibrary = fileName.isEmpty() ? QByteArray(CurlDefaultLibrary) : fileName;
}

// The calls below go to the bound library of the client.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_easy_init() d->api->easy_init()
#define curl_easy_cleanup(c) d->api->easy_cleanup(c)
#define curl_easy_reset(c) d->api->easy_reset(c)
#define curl_easy_setopt(...) d->api->easy_setopt(__VA_ARGS__)
#define curl_easy_perform(c) d->api->easy_perform(c)
#define curl_easy_getinfo(...) d->api->easy_getinfo(__VA_ARGS__)
#define curl_easy_strerror(rc) d->api->easy_strerror(rc)
#define curl_slist_append(l, s) d->api->slist_append(l, s)
#define curl_slist_free_all(l) d->api->slist_free_all(l)

struct HttpClient::Impl
{
    const TCurlApi* api = nullptr;
    QString loadError;
    CURL* curl = nullptr;
    HttpProxy proxy;
    long connectTimeoutMs = 60000;
    long timeoutMs = 60000;
    long stallTimeoutMs = 60000;
    qint64 maxBodySize = qint64(64) << 20;
    std::atomic<bool> aborted{false};

    // State of the running request.
    HttpResponse* response = nullptr;
    bool bodyTooLarge = false;
    const std::function<bool(const char*, qint64)>* sink = nullptr;
    bool sinkStopped = false;
    // The download's answer was not a success.
    bool refused = false;
    // Stall watch of a download: the last count received and when it moved.
    bool watchStall = false;
    bool stalled = false;
    curl_off_t lastReceived = -1;
    std::chrono::steady_clock::time_point lastMove;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        QByteArray line(data, qsizetype(n));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // A new status line starts a new response (after "100 Continue").
        if (line.startsWith("HTTP/"))
            self->response->HeaderLines.clear();
        if (!line.isEmpty())
            self->response->HeaderLines.append(line);
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        if (self->response->Body.size() + qint64(n) > self->maxBodySize) {
            self->bodyTooLarge = true;
            return 0;
        }
        self->response->Body.append(data, qsizetype(n));
        return n;
    }

    // A download takes the body of a success only: anything else (a
    // redirect, an error page) is no file.
    static bool Delivers(long status) { return status == 200 || status == 206; }

    static size_t OnSink(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        long status = 0;
        self->api->easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!Delivers(status)) {
            self->refused = true;
            return 0;
        }
        if (self->aborted || !(*self->sink)(data, qint64(n))) {
            self->sinkStopped = true;
            return 0;
        }
        return n;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Impl*>(user);
        if (self->aborted)
            return 1;
        if (!self->watchStall || self->stallTimeoutMs <= 0)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (received != self->lastReceived) {
            self->lastReceived = received;
            self->lastMove = now;
            return 0;
        }
        if (now - self->lastMove >= std::chrono::milliseconds(self->stallTimeoutMs)) {
            self->stalled = true;
            return 1;
        }
        return 0;
    }
};

HttpClient::HttpClient() : d(std::make_unique<Impl>())
{
    d->api = LoadCurl(d->loadError);
    if (d->api)
        d->curl = curl_easy_init();
}

HttpClient::~HttpClient()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

void HttpClient::SetProxy(const HttpProxy& proxy)
{
    d->proxy = proxy;
}

void HttpClient::SetConnectTimeout(int ms)
{
    d->connectTimeoutMs = ms < 0 ? 0 : ms;
}

void HttpClient::SetTimeout(int ms)
{
    d->timeoutMs = ms < 0 ? 0 : ms;
}

void HttpClient::SetStallTimeout(int ms)
{
    d->stallTimeoutMs = ms < 0 ? 0 : ms;
}

void HttpClient::SetMaxBodySize(qint64 bytes)
{
    d->maxBodySize = bytes;
}

void HttpClient::Abort()
{
    d->aborted = true;
}

bool HttpClient::IsAborted() const
{
    return d->aborted;
}

bool HttpClient::Post(const QByteArray& url, const QByteArray& contentType,
                      const QByteArray& body, HttpResponse& response, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    response = HttpResponse();
    if (d->aborted)
        return fail(QStringLiteral("Request aborted."));
    CURL* c = d->curl;
    if (!c)
        return fail(d->loadError.isEmpty() ? QStringLiteral("The HTTP client could not be set up.")
                                           : QStringLiteral("The HTTP client could not be set up: ") + d->loadError);

    curl_easy_reset(c);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray contentHeader = "Content-Type: " + contentType;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, contentHeader.constData());
    // No "100 Continue" round trip before larger bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, d->connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, d->timeoutMs);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, d.get());
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // The proxy goes in as host, port and separate credentials, never as a
    // URL with the password in it. An empty proxy also keeps the
    // environment's proxy variables out.
    const HttpProxy& p = d->proxy;
    QByteArray proxyHost;
    if (p.Type == HttpProxyType::None) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        proxyHost = p.Host.contains(':') && !p.Host.startsWith('[') ? '[' + p.Host + ']' : p.Host;
        long type = CURLPROXY_HTTP;
        switch (p.Type) {
        case HttpProxyType::Socks4:
            type = CURLPROXY_SOCKS4;
            break;
        case HttpProxyType::Socks4a:
            type = CURLPROXY_SOCKS4A;
            break;
        case HttpProxyType::Socks5:
            type = CURLPROXY_SOCKS5_HOSTNAME;
            break;
        default:
            break;
        }
        curl_easy_setopt(c, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, long(p.Port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, type);
        if (!p.User.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.User.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.Password.constData());
            if (p.Type == HttpProxyType::Http)
                curl_easy_setopt(c, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        }
    }

    d->response = &response;
    d->bodyTooLarge = false;
    const CURLcode rc = curl_easy_perform(c);
    d->response = nullptr;
    curl_slist_free_all(headers);
    // The options point into this frame's buffers.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

    if (rc != CURLE_OK) {
        if (d->bodyTooLarge)
            return fail(QStringLiteral("The HTTP response is too large."));
        if (rc == CURLE_ABORTED_BY_CALLBACK || d->aborted)
            return fail(QStringLiteral("Request aborted."));
        const QString text = errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(rc));
        return fail(text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.'));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.Status = int(status);
    if (!response.HeaderLines.isEmpty() && response.HeaderLines.first().startsWith("HTTP/"))
        response.StatusLine = response.HeaderLines.first();
    return true;
}

bool HttpClient::Get(const QByteArray& url, const std::function<bool(const char*, qint64)>& sink,
                     HttpResponse& response, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    response = HttpResponse();
    if (d->aborted)
        return fail(QStringLiteral("Request aborted."));
    CURL* c = d->curl;
    if (!c)
        return fail(d->loadError.isEmpty() ? QStringLiteral("The HTTP client could not be set up.")
                                           : QStringLiteral("The HTTP client could not be set up: ") + d->loadError);
    curl_easy_reset(c);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, d->connectTimeoutMs);
    // A download may take long: only a stalled one is given up (OnProgress).
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnSink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, d.get());

    d->response = &response;
    d->sink = &sink;
    d->sinkStopped = false;
    d->refused = false;
    d->watchStall = true;
    d->stalled = false;
    d->lastReceived = -1;
    const CURLcode rc = curl_easy_perform(c);
    d->watchStall = false;
    d->response = nullptr;
    d->sink = nullptr;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.Status = int(status);
    if (!response.HeaderLines.isEmpty() && response.HeaderLines.first().startsWith("HTTP/"))
        response.StatusLine = response.HeaderLines.first();
    if (d->refused || (rc == CURLE_OK && !Impl::Delivers(status))) {
        // The server's own words, printable and short.
        QByteArray said;
        const qsizetype space = response.StatusLine.indexOf(' ');
        for (const char ch : response.StatusLine.mid(space < 0 ? 0 : space + 1).trimmed().left(80))
            if (ch >= 0x20 && ch < 0x7F)
                said += ch;
        return fail(QStringLiteral("The web server answered %1.")
                        .arg(said.isEmpty() ? QString::number(status) : QString::fromLatin1(said)));
    }
    if (rc != CURLE_OK) {
        if (d->stalled)
            return fail(QStringLiteral("Nothing arrived for %1 seconds: the download was given up.")
                            .arg(QLocale::c().toString(d->stallTimeoutMs / 1000.0, 'g', 3)));
        if (d->sinkStopped || rc == CURLE_ABORTED_BY_CALLBACK || d->aborted)
            return fail(QStringLiteral("Download stopped."));
        response.CutShort = rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR;
        const QString text = errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(rc));
        return fail(text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.'));
    }
    return true;
}

} // namespace zirk::platform

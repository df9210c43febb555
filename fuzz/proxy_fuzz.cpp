// Fuzz entry of the proxy negotiation: the first byte chooses the kind of
// tunnel (SOCKS 4, 4A, 5 with or without log-in, HTTP CONNECT) and how the
// answer is cut into reads; the rest is everything the proxy answers. The
// clock advances with every call, so a negotiation always ends.

#include "core/proxy.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

class ScriptedProxy : public TProxyStream
{
public:
    ScriptedProxy(QByteArray answer, int step) : m_answer(std::move(answer)), m_step(step) {}

    bool Write(QByteArrayView data, int, QString&) override
    {
        Require(!data.isEmpty());
        written += data.size();
        return true;
    }
    ReadStatus Read(QByteArray& out, int maxBytes, int, QString&) override
    {
        Require(maxBytes > 0);
        if (m_at >= m_answer.size()) {
            m_closed = true;
            return ReadStatus::Closed;
        }
        const qsizetype n = std::min<qsizetype>({qsizetype(maxBytes), qsizetype(m_step), m_answer.size() - m_at});
        out.append(m_answer.mid(m_at, n));
        m_at += n;
        return ReadStatus::Data;
    }
    bool IsConnected() const override { return !m_closed; }

    qsizetype written = 0;

private:
    QByteArray m_answer;
    qsizetype m_at = 0;
    int m_step;
    bool m_closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const TProxyVersion versions[] = {TProxyVersion::Socks4, TProxyVersion::Socks4A,
                                             TProxyVersion::Socks5, TProxyVersion::HttpConnect};
    TProxyRecord proxy;
    proxy.Version = versions[data[0] % 4];
    proxy.Authentication = (data[0] >> 2) & 1;
    if (proxy.Authentication) {
        proxy.Username = "user";
        proxy.Password = "secret";
    }
    const int step = 1 + ((data[0] >> 3) & 31);
    ScriptedProxy stream(QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)), step);

    qint64 now = 0;
    TProxyOptions options;
    options.TimeLimitMs = 60000;
    options.NowMs = [&now] { return now += 7; };
    options.ResolveIPv4 = [](const QByteArray&, QString&) { return QList<QByteArray>{"192.0.2.1"}; };
    QString error;
    const bool ok = NegotiateProxy(stream, proxy, "example.org", 5222, error, options);
    Require(ok == error.isEmpty());
    Require(stream.written > 0);
    return 0;
}

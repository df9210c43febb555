// Fuzz entry of HTTP polling: the input is a run of answers of the polling
// server, each "<flag byte><header lines>\n\n<body>" and separated by a
// 0xFF byte; a flag with its low bit set is a failed request. The loop is
// run to its end: it must end with a result (and a message for a failure),
// post a bounded number of times and hand on no more text than arrived.
// The key reader runs over every answer on its own as well.

#include "core/polling.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> answers = bytes.split('\xff');
    qsizetype next = 0;
    int posts = 0;

    TPollingLoop loop;
    TPollQueue queue;
    loop.Wait = [](int) {};
    loop.Post = [&](const QByteArray& body, TPollReply& reply, QString& error) {
        Require(body.contains(','));
        ++posts;
        Require(posts <= answers.size() + TPollingLoop::ToleratedFailures + 2);
        if (posts == 3)
            queue.Add("<message to='a@b'><body>x</body></message>");
        if (next >= answers.size()) {
            loop.Terminate();
            error = QStringLiteral("no more answers");
            return false;
        }
        const QByteArray answer = answers[next++];
        if (answer.isEmpty() || (answer[0] & 1)) {
            error = QStringLiteral("failed");
            return false;
        }
        const qsizetype blank = answer.indexOf("\n\n");
        const QByteArray head = answer.mid(1, blank < 0 ? -1 : blank - 1);
        reply.Status = 200;
        reply.StatusLine = "HTTP/1.0 200 OK";
        reply.HeaderLines = head.split('\n');
        reply.Body = blank < 0 ? QByteArray() : answer.mid(blank + 2);
        return true;
    };
    qsizetype received = 0;
    loop.OnReceived = [&](const QByteArray& text) {
        Require(!text.trimmed().isEmpty());
        received += text.size();
    };
    const int rc = loop.Run("<stream:stream to='example.org'>", queue);
    Require(rc == 2 || rc == 4);
    Require(rc == 4 || !loop.ErrorText().isEmpty());
    Require(received <= bytes.size());

    for (const QByteArray& answer : answers) {
        const QByteArray key = PollingKey(answer.split('\n'), "current");
        Require(!key.contains(';'));
        PollingKeyError(key);
    }
    return 0;
}

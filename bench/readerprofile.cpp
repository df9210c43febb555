// The stream reader alone over the bench's streams, for an instruction
// count: run it under valgrind --tool=callgrind
// --toggle-collect='TStanzaReader::Feed*' to count the reader only.
//
//   readerprofile [bench|varied|diverse] [stanzas] [complete|sent] [passes]

#include "bench/diversemix.h"
#include "bench/livemix.h"
#include "core/stanzareader.h"
#include "core/xmltag.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace zirk::bench;

int main(int argc, char** argv)
{
    const bool varied = argc > 1 && std::strcmp(argv[1], "varied") == 0;
    const bool diverse = argc > 1 && std::strcmp(argv[1], "diverse") == 0;
    const long stanzas = argc > 2 ? std::atol(argv[2]) : 10000;
    const bool complete = argc <= 3 || std::strcmp(argv[3], "sent") != 0;
    // The same bytes as the bench's streams (xmlstream_bench.cpp).
    TRandom r(0x2545F4914F6CDD1DULL);
    TRandom variation(0x9E3779B97F4A7C15ULL);
    TDiverseMix mix;
    QByteArray bytes = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                       "xmlns:stream='http://etherx.jabber.org/streams' id='bench1' from='example.org' "
                       "version='1.0'>";
    int id = 0;
    for (long i = 0; i < stanzas; ++i) {
        if (diverse) {
            bytes += mix.Next();
            continue;
        }
        TStanzaKind kind;
        const QByteArray sent = NextStanza(r, id, kind);
        bytes += varied ? VariedStanza(variation, sent) : sent;
    }
    if (complete && (varied || diverse))
        bytes.replace(XhtmlImNamespace, "http://example.org/ns/renamed-xhtml");
    else if (complete)
        bytes.replace(QByteArray("'") + XhtmlImNamespace + "'", "'http://example.org/ns/renamed-xhtml'");
    // The passes after the first, warm, each timed by the thread's CPU
    // time (a busy machine's waits do not count).
    const int passes = argc > 4 ? std::atoi(argv[4]) : 1;
    long seen = 0;
    std::unique_ptr<TStanzaReader> reader;
    for (int pass = 0; pass < passes; ++pass) {
        seen = 0;
        reader = std::make_unique<TStanzaReader>();
        reader->OnTag = [&seen](TStanzaReader*, std::unique_ptr<TXMLTag>&) { ++seen; };
        timespec t0;
        timespec t1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        for (qsizetype at = 0; at < bytes.size(); at += 4096)
            reader->Feed(QByteArrayView(bytes.constData() + at, std::min<qsizetype>(4096, bytes.size() - at)));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        if (passes > 1)
            std::printf("pass %d: %.1f ms\n", pass, (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
    }
    std::printf("%ld stanzas, %lld bytes\n", seen, static_cast<long long>(bytes.size()));
    return seen == stanzas ? 0 : 1;
}

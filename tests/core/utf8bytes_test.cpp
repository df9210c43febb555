#include "core/utf8bytes.h"

#include <QByteArray>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

namespace {

using namespace zirk::utf8;

QByteArray Seq(std::initializer_list<int> bytes)
{
    QByteArray s;
    for (const int b : bytes)
        s += char(b);
    return s;
}

QString LibraryDecode(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

// Decoded from a copy of exactly its bytes on the heap, so that a read
// past either end shows under the sanitizers.
QString OurDecode(const QByteArray& bytes)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    return Decode(copy.data(), copy.data() + copy.size());
}

// Bytes are well formed when the library reads them without replacing any:
// its characters written back are the same bytes.
bool LibraryKeeps(const QByteArray& bytes)
{
    return LibraryDecode(bytes).toUtf8() == bytes;
}

bool OurCheck(const QByteArray& bytes)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    const bool alone = IsWellFormed(copy.data(), copy.data() + copy.size());
    // The same when the bytes after them may be read: broken ones there
    // count for nothing.
    copy.insert(copy.end(), 17, char(0xFF));
    const bool within = IsWellFormed(copy.data(), copy.data() + bytes.size(), copy.data() + copy.size());
    EXPECT_EQ(alone, within) << bytes.toHex().constData();
    return alone;
}

// Every sequence of one or two bytes, every three-byte one whose second
// byte continues a character, and four-byte ones over the lead bytes with
// continuation bytes at their edges; the shorter ones also between ASCII
// on both sides, long enough for the sixteen-byte path. The characters are
// the library decoder's, replacement characters included, and the bytes
// are told well formed exactly when it replaces none.
TEST(Utf8Bytes, DecodesEverySequenceAsTheLibrary)
{
    const QByteArray before = "0123456789abcdefg";
    const QByteArray after = "xyz0123456789abcdef";
    int failures = 0;
    const auto check = [&](const QByteArray& seq, bool framed) {
        if (failures < 10 && OurDecode(seq) != LibraryDecode(seq)) {
            ++failures;
            ADD_FAILURE() << seq.toHex().constData();
        }
        if (failures < 10 && OurCheck(seq) != LibraryKeeps(seq)) {
            ++failures;
            ADD_FAILURE() << "well formed " << seq.toHex().constData();
        }
        const QByteArray text = before + seq + after;
        if (framed && failures < 10 && OurDecode(text) != LibraryDecode(text)) {
            ++failures;
            ADD_FAILURE() << "framed " << seq.toHex().constData();
        }
        if (framed && failures < 10 && OurCheck(text) != LibraryKeeps(text)) {
            ++failures;
            ADD_FAILURE() << "framed well formed " << seq.toHex().constData();
        }
    };
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
    for (int a = 0; a < 256; ++a) {
        check(QByteArray(1, char(a)), true);
        for (int b = 0; b < 256; ++b) {
            check(Seq({a, b}), true);
            if (a < 0xE0)
                continue;
            if (b >= 0x80 && b < 0xC0) {
                for (int c = 0; c < 256; ++c)
                    check(Seq({a, b, c}), false);
            } else {
                for (const int c : edges)
                    check(Seq({a, b, c}), true);
            }
            if (a < 0xF0)
                continue;
            for (const int c : edges) {
                for (const int d : edges)
                    check(Seq({a, b, c, d}), true);
            }
        }
    }
}

// Byte-order marks, noncharacters, surrogates written out, overlong forms
// and characters cut short, alone, in runs and at a sixteen-byte edge.
TEST(Utf8Bytes, DecodesMixedTextAsTheLibrary)
{
    const char* const pieces[] = {"\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
                                  "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80",
                                  "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC3\xA9", "\xE4\xB8\xAD",
                                  "\xF0\x9F\x98\x80", "a", "0123456789abcdef", "\x80", "\xFF"};
    const int count = int(std::size(pieces));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            for (int pad = 0; pad < 18; ++pad) {
                const QByteArray text = QByteArray(pad, 'p') + pieces[i] + pieces[j] + pieces[i];
                ASSERT_EQ(OurDecode(text), LibraryDecode(text)) << text.toHex().constData();
                ASSERT_EQ(OurCheck(text), LibraryKeeps(text)) << text.toHex().constData();
            }
        }
    }
    EXPECT_EQ(OurDecode("\xEF\xBB\xBFz"), u"\uFEFFz"_qs);
    EXPECT_TRUE(OurDecode(QByteArray()).isEmpty());
}

// Both checks on a range from a copy of exactly its bytes, and on the same
// range with bytes after it that may be read: broken ones, which count for
// nothing.
void ExpectSameChecks(const QByteArray& bytes, const char* what)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    const char* b = copy.data();
    const char* e = b + copy.size();
    const bool scalar = IsWellFormedScalar(b, e, e);
    ASSERT_EQ(IsWellFormedWide(b, e, e), scalar) << what << ' ' << bytes.toHex().constData();
    for (const char after : {char(0x80), char(0xFF), char(0xE0)}) {
        std::vector<char> more(copy);
        more.insert(more.end(), 40, after);
        ASSERT_EQ(IsWellFormedWide(more.data(), more.data() + copy.size(), more.data() + more.size()), scalar)
            << what << " within " << bytes.toHex().constData();
    }
}

// Characters at their edges, and what is wrong next to them: overlong
// forms, surrogates, past U+10FFFF, lead bytes no character begins with,
// stray continuation bytes, characters cut short and ones with a byte too
// many.
const char* const TrickyPieces[] = {
    "\xC2\x80", "\xDF\xBF", "\xC3\xA9", "\xE0\xA0\x80", "\xE4\xB8\xAD", "\xED\x9F\xBF", "\xEE\x80\x80",
    "\xEF\xBB\xBF", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
    "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\xAF",
    "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\xFE", "\x80",
    "\xBF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC3\xA9\xA9", "\xE4\xB8\xAD\x80", "\xF0\x9F\x98\x80\x80",
    "\xE4\xC3\xA9", "\xF0\x9F\xC3\xA9"};

// The wide check takes thirty-two bytes a step, each with the three
// before it: every piece, and every pair of them, at every place around
// the steps' edges, the range cut short by up to three bytes and
// starting up to three bytes late (in a character, as a read may cut
// one), all told as the scalar check tells them.
TEST(Utf8Bytes, WideCheckGivesWhatTheScalarGivesAtEveryPlace)
{
    if (!HasWideCheck())
        GTEST_SKIP() << "the processor has no wide check";
    for (const char* piece : TrickyPieces) {
        for (int pad = 0; pad <= 70; ++pad) {
            for (const QByteArray& after : {QByteArray(), QByteArray("a"), QByteArray("\xC3\xA9"), QByteArray(40, 'z')}) {
                const QByteArray text = QByteArray(pad, 'x') + piece + after;
                for (int skip = 0; skip < 4; ++skip) {
                    for (int cut = 0; cut < 4 && skip + cut <= text.size(); ++cut)
                        ExpectSameChecks(text.mid(skip, text.size() - skip - cut), "piece");
                }
            }
        }
    }
    for (const char* first : TrickyPieces) {
        for (const char* second : TrickyPieces) {
            for (int pad = 24; pad <= 34; ++pad) {
                ExpectSameChecks(QByteArray(pad, 'x') + first + second, "pair");
                ExpectSameChecks(QByteArray(pad, 'x') + first + QByteArray(pad, 'y') + second, "apart");
            }
        }
    }
}

// Random texts of ASCII, the tricky pieces and random bytes, of every
// length up to a few steps.
TEST(Utf8Bytes, WideCheckGivesWhatTheScalarGivesOnRandomTexts)
{
    if (!HasWideCheck())
        GTEST_SKIP() << "the processor has no wide check";
    std::mt19937 random(20261215);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    int wellFormed = 0;
    for (int round = 0; round < 100000; ++round) {
        QByteArray text;
        const int length = below(130);
        // Mostly well-formed texts, so that a wrong one is one fault in
        // many right bytes.
        const bool clean = below(2) == 0;
        while (text.size() < length) {
            const int pick = below(10);
            if (pick < 5)
                text += char('a' + below(26));
            else if (pick < 9 || clean)
                text += TrickyPieces[below(clean ? 12 : int(std::size(TrickyPieces)))];
            else
                text += char(below(256));
        }
        wellFormed += IsWellFormedScalar(text.constData(), text.constData() + text.size(),
                                         text.constData() + text.size());
        ExpectSameChecks(text, "random");
    }
    // Both answers came often enough to tell something.
    EXPECT_GT(wellFormed, 20000);
    EXPECT_LT(wellFormed, 80000);
}

// The searches find the first byte looked for, say whether a high byte
// came before it, and stop at the end: at every length and every place.
TEST(Utf8Bytes, FindsBytesAtEveryOffset)
{
    for (int length = 0; length <= 56; ++length) {
        for (int at = 0; at <= length; ++at) {
            for (int high = -1; high < length; ++high) {
                std::vector<char> bytes(size_t(length), 'x');
                if (high >= 0)
                    bytes[size_t(high)] = char(0xC3);
                if (at < length)
                    bytes[size_t(at)] = '&';
                const char* b = bytes.data();
                const char* e = b + length;
                bool seen = false;
                EXPECT_EQ(FindEither(b, e, '<', '&', seen), b + at);
                EXPECT_EQ(seen, high >= 0 && high < at) << length << ' ' << at << ' ' << high;
                EXPECT_EQ(Find(b, e, '&'), b + at);
                EXPECT_EQ(IsAscii(b, e), high < 0 || (at == high)) << length << ' ' << at << ' ' << high;
            }
        }
    }
}

} // namespace

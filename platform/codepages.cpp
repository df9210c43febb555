/*
 * Converts between bytes in a numbered Windows code page and QString, and finds the number for a
 * charset name. UTF-8 is converted by Qt; the other pages use ICU converters that Cached opens
 * through Open and keeps per thread. Each fetch from Cached resets the converter, so a conversion
 * that spans several calls must fetch it once and hold on to it. On the ICU path unreadable input
 * becomes "?", and failure, such as an unknown page, is reported through the optional ok flag with
 * an empty result.
 */
#include "platform/codepages.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <unordered_map>

namespace zirk::platform {

namespace {

struct ConverterCloser
{
    // Lets unique_ptr close a converter; it is not called for a null pointer.
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU names of the Windows numbers that do not follow "windows-N" / "cpN".
const char* KnownName(int cp)
{
    switch (cp) {
    case 874: return "windows-874";
    case 932: return "windows-932";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 10000: return "macintosh";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    // Shares its converter with 20932. The reverse look-up answers 20932 for EUC-JP, since 51932
    // is not in kNamedPages.
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 50220: return "ISO-2022-JP";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case CodePageUtf7: return "UTF-7";
    default: return nullptr;
    }
}

// The name must not be null: ICU would open its default converter instead of failing.
UConverter* TryOpen(const char* name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    // ICU warnings, such as an ambiguous alias, are not failures, so a converter opened with one
    // is kept.
    if (U_FAILURE(err)) {
        if (c)
            ucnv_close(c);
        return nullptr;
    }
    return c;
}

// What cannot be read becomes "?".
void ToUnicodeQuestionMark(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* err)
{
    // ICU calls this with err already set to the failure. Clearing it below tells ICU to carry on
    // after the replacement; left as it is, the whole conversion would stop.
    if (reason > UCNV_IRREGULAR)
        return;  // reset, close, clone
    *err = U_ZERO_ERROR;
    static const UChar question = u'?';
    ucnv_cbToUWriteUChars(args, &question, 1, 0, err);
}

void FromUnicodeQuestionMark(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                             UChar32, UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason > UCNV_IRREGULAR)
        return;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, err);
}

Converter Open(int cp)
{
    // UTF-8 is refused because the public functions handle it before they get here.
    if (cp <= 0 || cp > 65535 || cp == CodePageUtf8)
        return nullptr;
    UConverter* c = nullptr;
    // The table goes first, so 932 opens by its listed name and not as "cp932". Otherwise 1251
    // gives "windows-1251", 866 gives "cp866", and 1300 fits no branch and stays unknown.
    if (const char* name = KnownName(cp))
        c = TryOpen(name);
    else if (cp >= 1250 && cp <= 1258)
        c = TryOpen(QByteArray("windows-" + QByteArray::number(cp)).constData());
    else if (cp < 1000)  // DOS pages
        c = TryOpen(QByteArray("cp" + QByteArray::number(cp)).constData());
    if (!c)
        return nullptr;
    // ICU functions do nothing when err already holds a failure, so it is cleared before each
    // call.
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, ToUnicodeQuestionMark, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c, FromUnicodeQuestionMark, nullptr, nullptr, nullptr, &err);
    // Asks ICU not to use one-way approximate mappings, so such a character goes to the callback
    // and becomes "?" instead of a look-alike.
    ucnv_setFallback(c, false);
    return Converter(c);
}

// Opening a converter costs far more than most conversions, so each thread
// keeps the ones it opened (ICU converters are not shared between threads).
// The result is reset before it is handed out; nullptr when the page is unknown.
UConverter* Cached(int cp)
{
    thread_local std::unordered_map<int, Converter> cache;
    auto it = cache.find(cp);
    if (it == cache.end()) {
        Converter c = Open(cp);
        // A failure is not remembered; an unknown page is tried again on each call.
        if (!c)
            return nullptr;
        it = cache.emplace(cp, std::move(c)).first;
    }
    // Drops half-read characters and shift states that an earlier conversion may have left behind.
    ucnv_reset(it->second.get());
    // The cache keeps ownership: callers must not close the pointer or pass it to another thread.
    return it->second.get();
}

// Every number Open() knows, for the reverse look-up by name.
constexpr int kNamedPages[] = {874,   932,   936,   949,   950,   1200,  1201,  12000, 12001,
                               10000, 20127, 20866, 21866, 20932, 50220, 52936, 54936, 28591,
                               28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603,
                               28605, 1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
                               1258,  437,   737,   775,   850,   852,   855,   857,   860,
                               861,   862,   863,   864,   865,   866,   869};

}  // namespace

int CodePageOfCharset(const QByteArray& name)
{
    const QByteArray wanted = name.trimmed();
    if (wanted.isEmpty())
        return 0;
    // The comparison ignores case and punctuation, so "utf8" matches too.
    if (ucnv_compareNames(wanted.constData(), "UTF-8") == 0)
        return CodePageUtf8;
    if (ucnv_compareNames(wanted.constData(), "UTF-7") == 0)
        return CodePageUtf7;
    Converter asked(TryOpen(wanted.constData()));
    if (!asked)
        return 0;
    UErrorCode err = U_ZERO_ERROR;
    // The name belongs to the converter, so asked has to stay open until the loop is done.
    const char* canonical = ucnv_getName(asked.get(), &err);
    if (U_FAILURE(err))
        return 0;
    // Catches aliases of UTF-8 that are spelled quite differently and so passed the first test.
    if (ucnv_compareNames(canonical, "UTF-8") == 0)
        return CodePageUtf8;
    // Compares ICU's own names, so aliases meet: "latin1" opens as ISO-8859-1 and gives 28591. The
    // first match wins, which makes the order of the table matter. Pages opened on the way stay in
    // this thread's cache.
    for (const int cp : kNamedPages) {
        UConverter* c = Cached(cp);
        err = U_ZERO_ERROR;
        if (c && ucnv_compareNames(ucnv_getName(c, &err), canonical) == 0 && U_SUCCESS(err))
            return cp;
    }
    return 0;
}

bool CodePageAvailable(int codePage)
{
    return codePage == CodePageUtf8 || Cached(codePage) != nullptr;
}

QString CodePageToUnicode(const QByteArray& bytes, int codePage, bool* ok)
{
    if (ok)
        *ok = true;
    // Here ok stays true even for malformed bytes, which Qt replaces with U+FFFD, not "?".
    if (codePage == CodePageUtf8)
        return QString::fromUtf8(bytes);
    UConverter* c = Cached(codePage);
    if (!c) {
        if (ok)
            *ok = false;
        return QString();
    }
    if (bytes.isEmpty())
        return QString();
    // Every byte gives at most two UTF-16 units (UTF-7 gives fewer).
    QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), out.size(),
                              bytes.constData(), bytes.size(), &err);
    // On overflow n is the full length needed, so the second try, with one unit more for the
    // terminator, has enough room.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(n + 1);
        err = U_ZERO_ERROR;
        ucnv_reset(c);
        n = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), out.size(),
                          bytes.constData(), bytes.size(), &err);
    }
    if (U_FAILURE(err)) {
        if (ok)
            *ok = false;
        return QString();
    }
    // Cuts off the unused part of the uninitialised buffer.
    out.truncate(n);
    return out;
}

namespace {

// Reads bytes on through c, appending their text to out when it is given.
bool ReadOn(UConverter* c, const QByteArray& bytes, bool last, QString* out)
{
    // Reads without resetting c, so characters and shift states carry over between calls. With
    // last false, an unfinished character at the end waits inside the converter; with last true it
    // is treated as broken input.
    const char* src = bytes.constData();
    const char* const srcEnd = src + bytes.size();
    QString room(bytes.size() * 2 + 16, Qt::Uninitialized);
    UChar* const first = reinterpret_cast<UChar*>(room.data());
    for (;;) {
        UChar* target = first;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(c, &target, first + room.size(), &src, srcEnd, nullptr, last, &err);
        // Each round's text is taken before the error is looked at. On overflow src has moved on
        // and ICU holds the surplus, so the next round continues where this one stopped.
        if (out)
            out->append(QStringView(reinterpret_cast<const char16_t*>(first), target - first));
        if (err != U_BUFFER_OVERFLOW_ERROR)
            return U_SUCCESS(err);
    }
}

// Where a character that more bytes could complete begins at the end of
// the UTF-8 bytes; their size when they end with whole characters.
qsizetype Utf8Open(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // Three bytes back are enough, as a lead byte further away already has its longest possible
    // sequence. For 61 E2 82 the lead E2 at 1 needs 3 bytes but has 2, so the result is 1; with AC
    // added it is 4, the full size.
    for (qsizetype k = n - 1; k >= 0 && k >= n - 3; --k) {
        const uchar x = uchar(bytes[k]);
        if (x < 0x80)
            return n;
        if (x >= 0xC0) {
            // F8 and above start no valid sequence; length 1 makes them count as whole, so they
            // are not held back for bytes that cannot help.
            const qsizetype length = x >= 0xF8 ? 1 : x >= 0xF0 ? 4 : x >= 0xE0 ? 3 : 2;
            return n - k < length ? k : n;
        }
    }
    return n;
}

}  // namespace

// Gives the text of bytes as it reads after lead, whose own finished characters are not returned.
// In UTF-8, lead E2 and bytes 82 AC give the euro sign.
QString CodePageToUnicodeAfter(const QByteArray& lead, const QByteArray& bytes, bool last, int codePage, bool* ok)
{
    if (ok)
        *ok = true;
    if (codePage == CodePageUtf8) {
        // The character lead ends within, if any, is completed here.
        QByteArray piece = lead.mid(Utf8Open(lead)) + bytes;
        // An unfinished character is left out of the result, so the caller has to pass its bytes
        // again in the next call's lead.
        if (!last)
            piece.truncate(Utf8Open(piece));
        return QString::fromUtf8(piece);
    }
    UConverter* c = Cached(codePage);
    if (!c) {
        if (ok)
            *ok = false;
        return QString();
    }
    QString out;
    // lead is read only to bring the converter into the right state. Cached must not be called for
    // this page between the two reads, as it would reset that state.
    if (!ReadOn(c, lead, false, nullptr) || !ReadOn(c, bytes, last, &out)) {
        if (ok)
            *ok = false;
        return QString();
    }
    return out;
}

QByteArray UnicodeToCodePage(const QString& text, int codePage, bool* ok)
{
    if (ok)
        *ok = true;
    if (codePage == CodePageUtf8)
        return text.toUtf8();
    UConverter* c = Cached(codePage);
    if (!c) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    if (text.isEmpty())
        return QByteArray();
    UErrorCode err = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(text.constData());
    // A first pass without a buffer only measures; its overflow error is the expected answer, and
    // other failures end the call.
    int32_t need = ucnv_fromUChars(c, nullptr, 0, src, text.size(), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    QByteArray out(need, Qt::Uninitialized);
    err = U_ZERO_ERROR;
    // The second pass must start from the same clean state as the measuring one, or the length
    // might not fit.
    ucnv_reset(c);
    need = ucnv_fromUChars(c, out.data(), out.size(), src, text.size(), &err);
    // The buffer has exactly the measured size, with no room for ICU's terminator; ICU reports
    // that as a warning, which is accepted.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        if (ok)
            *ok = false;
        return QByteArray();
    }
    out.truncate(need);
    return out;
}

}  // namespace zirk::platform

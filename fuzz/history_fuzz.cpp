// Fuzz entry of history day files: arbitrary bytes stand as one contact's
// day file. The search must find the first message that reading the day
// gives for its pattern. Appending an entry then keeps as many messages as
// were read before, with the new one last; a file set aside keeps the
// input byte for byte.
//
// One small store serves every input: its two day folders are made once,
// and an input only rewrites the two files. A file written here gets a
// fixed time long past: the append knows a file it appended to by its size
// and time, and must not take the input for the file it left last. The
// patterns are compiled once; each day is searched for one of them, chosen
// by the input's size, so that a corpus of varied sizes tries them all on
// both days.

#include "core/history.h"
#include "core/historykey.h"
#include "core/historysearch.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>

#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zirk::fuzz;

namespace {

// Days small enough to read in several pieces: a search reads pieces of
// this size, and the long day is twice that.
constexpr qsizetype FirstPiece = 512;

// With and without a required text, anchored and not.
constexpr std::array<const char*, 4> Patterns = {"a", "b+c", "^x", "\\d"};

// The time of every file written here: 1 March 2004, 00:00 UTC.
constexpr time_t WrittenAt = 1078099200;

// An entry's text as it reads once written: the stream parser takes
// element names (an empty one, say) that the writer cannot give back, and
// a file set aside is rewritten from what was read.
QString Text(const TXMLTag& entry)
{
    const std::unique_ptr<TXMLTag> again = ParseXmlString(entry.ToXml().toUtf8());
    return again ? again->ToXml() : QString();
}

// What stays the same from one input to the next.
struct TStore
{
    QString Jid = QStringLiteral("bob@example.org");
    QDate Day{2004, 3, 1};
    QDate LongDay = Day.addDays(1);
    QString Path;
    QString LongPath;
    QString Damaged;
    QString Entry = QStringLiteral("<message from=\"bob@example.org\"><body>new</body></message>");
    QString EntryText;
    std::array<TZIRegExpr, Patterns.size()> Expressions;

    TStore()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        SetHistorySearchFirstPieceSize(FirstPiece);
        SetHistoryRoot(ScratchFolder());
        Require(QDir().mkpath(HistoryDayFolder(Day)) && QDir().mkpath(HistoryDayFolder(LongDay)));
        Path = HistoryDayFile(Jid, Day);
        LongPath = HistoryDayFile(Jid, LongDay);
        Damaged = Path + QStringLiteral(".damaged");
        EntryText = Text(*HistoryElements(Entry.toUtf8()).front());
        for (size_t i = 0; i < Patterns.size(); ++i)
            Require(Expressions[i].Compile(QString::fromLatin1(Patterns[i])));
    }
};

// A message no pattern finds, length bytes long (or as short as it can be).
QByteArray Dry(qsizetype length)
{
    const QByteArrayView open = "<message><body>";
    const QByteArrayView close = "</body></message>";
    QByteArray entry = open.toByteArray();
    entry += QByteArray(std::max<qsizetype>(length - open.size() - close.size(), 1), 'd');
    entry += close;
    return entry;
}

// Replaces what the file holds by bytes and gives it the fixed time.
void WriteDayFile(const QString& path, QByteArrayView bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        Require(n > 0);
        done += n;
    }
    const timespec times[2] = {{WrittenAt, 0}, {WrittenAt, 0}};
    Require(::futimens(fd, times) == 0);
    ::close(fd);
}

// The whole file, or false when there is none.
bool ReadIfThere(const QString& path, QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    Require(::fstat(fd, &info) == 0);
    bytes.resize(qsizetype(info.st_size));
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        Require(n > 0);
        done += n;
    }
    ::close(fd);
    return true;
}

// The search of the day finds the first message of read whose body
// matches.
void RequireSearchFindsTheFirstRead(const TStore& store, const TZIRegExpr& expression, const QDate& day,
                                    const THistoryEntries& read)
{
    QString first;
    for (const auto& entry : read) {
        if (expression.Exec(entry->ChildText("body"))) {
            first = entry->ToXml();
            break;
        }
    }
    const THistoryEntries hits = SearchHistory(store.Jid, expression, day, day);
    Require(hits.size() <= 1);
    Require((hits.empty() ? QString() : hits[0]->ToXml()) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TStore store;
    // The last input had its file set aside.
    static bool setAside = false;
    const QByteArray input = Bytes(data, size);
    if (setAside)
        Require(::unlink(QFile::encodeName(store.Damaged).constData()) == 0);
    setAside = false;
    WriteDayFile(store.Path, input);

    const THistoryEntries read = ReadHistoryDay(store.Path);
    RequireSearchFindsTheFirstRead(store, store.Expressions[size % Patterns.size()], store.Day, read);

    // The same bytes inside a long day, across the end of the first piece
    // a search reads of it.
    {
        const qsizetype before = FirstPiece - 8 - (size > 0 ? data[0] : 0);
        QByteArray file = HistoryHeader;
        file += Dry(before - file.size());
        file += input;
        if (file.size() < 2 * FirstPiece)
            file += Dry(2 * FirstPiece - file.size());
        file += HistoryTrailer;
        WriteDayFile(store.LongPath, file);
        RequireSearchFindsTheFirstRead(store, store.Expressions[(size + 2) % Patterns.size()], store.LongDay,
                                       ReadHistoryDay(store.LongPath));
    }

    if (!AppendHistoryEntry(store.Jid, store.Day, store.Entry))
        return 0;
    // Every entry read before is still there, in number, and the new one
    // comes last as written. (The text of a damaged entry may read
    // differently once written again: the stream parser and the writer do
    // not agree on every broken input.)
    const THistoryEntries after = ReadHistoryDay(store.Path);
    Require(after.size() == read.size() + 1);
    Require(Text(*after.back()) == store.EntryText);
    QByteArray damaged;
    setAside = ReadIfThere(store.Damaged, damaged);
    if (setAside)
        Require(damaged == input);
    return 0;
}

// Fuzz entry of history day files: arbitrary bytes stand as one contact's
// day file. The search must find the first message that reading the day
// gives for its pattern. Appending an entry then keeps as many messages as
// were read before, with the new one last; a file set aside keeps the
// input byte for byte.

#include "core/history.h"
#include "core/historykey.h"
#include "core/historysearch.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

using namespace zirk::fuzz;

namespace {

// Each entry's text as it reads once written: the stream parser takes
// element names (an empty one, say) that the writer cannot give back, and
// a file set aside is rewritten from what was read.
QStringList Texts(const THistoryEntries& entries)
{
    QStringList texts;
    for (const auto& entry : entries) {
        const std::unique_ptr<TXMLTag> again = ParseXmlString(entry->ToXml().toUtf8());
        texts << (again ? again->ToXml() : QString());
    }
    return texts;
}

// The search of the day finds the first message of read whose body
// matches, for patterns with and without a required text.
void RequireSearchFindsTheFirstRead(const QString& jid, const QDate& day, const THistoryEntries& read)
{
    for (const char* pattern : {"a", "b+c", "^x", "\\d"}) {
        TZIRegExpr expression;
        Require(expression.Compile(QString::fromLatin1(pattern)));
        QString first;
        for (const auto& entry : read) {
            if (expression.Exec(entry->ChildText("body"))) {
                first = entry->ToXml();
                break;
            }
        }
        const THistoryEntries hits = SearchHistory(jid, expression, day, day);
        Require(hits.size() <= 1);
        Require((hits.empty() ? QString() : hits[0]->ToXml()) == first);
    }
}

// Days small enough to read in several pieces: a search reads pieces of
// this size, and the long day is twice that.
constexpr qsizetype FirstPiece = 512;

// The store's folder, in memory when the system has one (a write that
// syncs costs nothing there).
QString StoreFolder()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() && QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/zirk-history-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/zirk-history-fuzz-XXXXXX"));
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        SetHistorySearchFirstPieceSize(FirstPiece);
        return true;
    }();
    (void)once;
    SetHistoryRoot(StoreFolder());
    const QString jid = QStringLiteral("bob@example.org");
    const QDate day(2004, 3, 1);
    QDir(HistoryDayFolder(day)).removeRecursively();
    Require(QDir().mkpath(HistoryDayFolder(day)));
    const QString path = HistoryDayFile(jid, day);
    const QByteArray input = Bytes(data, size);
    WriteAll(path, input);

    const THistoryEntries read = ReadHistoryDay(path);
    RequireSearchFindsTheFirstRead(jid, day, read);

    // The same bytes inside a long day, across the end of the first piece
    // a search reads of it.
    {
        const QDate longDay = day.addDays(1);
        QDir(HistoryDayFolder(longDay)).removeRecursively();
        Require(QDir().mkpath(HistoryDayFolder(longDay)));
        const QByteArray dry = "<message><body>dry</body></message>";
        const qsizetype before = FirstPiece - 8 - (size > 0 ? data[0] : 0);
        QByteArray file = HistoryHeader;
        while (file.size() + dry.size() <= before)
            file += dry;
        file += input;
        while (file.size() < 2 * FirstPiece)
            file += dry;
        file += HistoryTrailer;
        const QString longPath = HistoryDayFile(jid, longDay);
        WriteAll(longPath, file);
        RequireSearchFindsTheFirstRead(jid, longDay, ReadHistoryDay(longPath));
    }

    const QString entry = QStringLiteral("<message from=\"bob@example.org\"><body>new</body></message>");
    if (!AppendHistoryEntry(jid, day, entry))
        return 0;
    // Every entry read before is still there, in number, and the new one
    // comes last as written. (The text of a damaged entry may read
    // differently once written again: the stream parser and the writer do
    // not agree on every broken input.)
    const QStringList after = Texts(ReadHistoryDay(path));
    Require(after.size() == qsizetype(read.size()) + 1);
    Require(after.last() == Texts(HistoryElements(entry.toUtf8())).first());
    if (QFile::exists(path + QStringLiteral(".damaged")))
        Require(ReadAll(path + QStringLiteral(".damaged")) == input);
    return 0;
}

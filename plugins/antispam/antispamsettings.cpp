/*
 * Turns the window's settings into a fixed-layout byte record and back, loads and saves them with
 * the composer histories, and runs the daily clock check. Loading passes the stored bytes through
 * FromRecord and then NormalizeLoadedSettings; saving goes through ToRecord. Both directions share
 * one table of offsets, so a change to a field has to be made in both. The clock check keeps its
 * last day in the same settings and asks Confirm before the clock is set.
 */
#include "plugins/antispam/antispamsettings.h"

#include "plugins/antispam/daytime.h"
#include "plugins/antispam/textutil.h"
#include "platform/registry.h"

#include <QObject>
#include <QString>
#include <QtEndian>

#include <cstring>

namespace antispam {

namespace {

// Offsets of the record's fields.
enum : int {
    // The offsets are packed with no padding: a number takes 4 bytes, a flag 1, a text its length
    // byte plus its capacity. SignatureFile at 80 thus ends at 80 + 1 + 255 = 336, where
    // RefreshInterval begins. Moving an offset makes records already stored read wrongly.
    OffWindowLeft = 0,
    OffWindowTop = 4,
    OffWindowWidth = 8,
    OffWindowHeight = 12,
    OffWindowMaximized = 16,
    OffPreviewHeight = 17,
    OffTreeWidth = 21,
    OffColumnWidths = 25, // five of them
    OffSortColumn = 45,
    OffSortAscending = 49,
    OffFilterWidths = 50, // two of them
    OffViewSource = 58,
    OffComposerLeft = 59,
    OffComposerTop = 63,
    OffComposerWidth = 67,
    OffComposerHeight = 71,
    OffComposerMaximized = 75,
    OffMaxDownloadSize = 76,
    OffSignatureFile = 80,
    OffRefreshInterval = 336,
    OffReserved = 340,
    OffClockSync = 341,
    OffDaytimeServer = 342,
    OffLastSyncDay = 470,
    OffReplyTo = 474,
    OffSendXML = 602,
    OffMailClient = 603,
};
static_assert(OffMailClient + 1 + LongTextField == SettingsRecordSize);

qint32 GetInt(const QByteArray& r, int off)
{
    return qFromLittleEndian<qint32>(r.constData() + off);
}

bool GetFlag(const QByteArray& r, int off)
{
    return r.at(off) != 0;
}

// The length byte clamped to the field and to the bytes that were stored.
QByteArray GetText(const QByteArray& r, int off, int capacity, int stored)
{
    // Read unsigned, or lengths above 127 would turn negative. For DaytimeServer at 342 with a
    // length byte of 200 and 400 bytes stored, the length is clamped to 127, then to 400 - 342 - 1
    // = 57. A record ending before the field gives a negative count, which becomes 0 and an empty
    // text.
    const int length = qMin<int>(static_cast<unsigned char>(r.at(off)), capacity);
    return r.mid(off + 1, qBound(0, stored - off - 1, length));
}

void PutInt(QByteArray& r, int off, qint32 value)
{
    qToLittleEndian<qint32>(value, r.data() + off);
}

void PutFlag(QByteArray& r, int off, bool value)
{
    r[off] = value ? 1 : 0;
}

// The capacities in use are at most 255, so the cut length fits the single length byte. Bytes
// after the text are not touched; in ToRecord they are already zero.
void PutText(QByteArray& r, int off, int capacity, const QByteArray& text)
{
    const QByteArray cut = CutText(text, capacity);
    r[off] = static_cast<char>(cut.size());
    std::memcpy(r.data() + off + 1, cut.constData(), cut.size());
}

} // namespace

QByteArray CutText(const QByteArray& text, int max)
{
    if (text.size() <= max)
        return text;
    // The byte at n is the first to be dropped. With max 127 and a two-byte character at 126 and
    // 127, byte 127 is a continuation, so n steps back to 126 and the whole character goes.
    int n = max;
    // Back off continuation bytes so that a sequence is not split.
    while (n > 0 && (static_cast<unsigned char>(text.at(n)) & 0xC0) == 0x80)
        --n;
    return text.left(n);
}

TAntiSpamSettings TAntiSpamSettings::FromRecord(const QByteArray& record)
{
    TAntiSpamSettings s;
    if (record.size() > SettingsRecordSize)
        return s;
    // Taken before the padding: GetText needs the real size, while the zeros appended below make
    // every fixed offset readable. A record of 340 bytes fills the fields up to RefreshInterval
    // and leaves the later ones false, 0 or empty.
    const int stored = int(record.size());
    QByteArray r = record;
    r.append(QByteArray(SettingsRecordSize - r.size(), '\0'));
    s.WindowLeft = GetInt(r, OffWindowLeft);
    s.WindowTop = GetInt(r, OffWindowTop);
    s.WindowWidth = GetInt(r, OffWindowWidth);
    s.WindowHeight = GetInt(r, OffWindowHeight);
    s.WindowMaximized = GetFlag(r, OffWindowMaximized);
    s.PreviewHeight = GetInt(r, OffPreviewHeight);
    s.TreeWidth = GetInt(r, OffTreeWidth);
    for (int i = 0; i < MessageColumns; ++i)
        s.ColumnWidths[i] = GetInt(r, OffColumnWidths + 4 * i);
    s.SortColumn = GetInt(r, OffSortColumn);
    s.SortAscending = GetFlag(r, OffSortAscending);
    for (int i = 0; i < FilterColumns; ++i)
        s.FilterWidths[i] = GetInt(r, OffFilterWidths + 4 * i);
    s.ViewSource = GetFlag(r, OffViewSource);
    s.ComposerLeft = GetInt(r, OffComposerLeft);
    s.ComposerTop = GetInt(r, OffComposerTop);
    s.ComposerWidth = GetInt(r, OffComposerWidth);
    s.ComposerHeight = GetInt(r, OffComposerHeight);
    s.ComposerMaximized = GetFlag(r, OffComposerMaximized);
    s.MaxDownloadSize = GetInt(r, OffMaxDownloadSize);
    s.SignatureFile = GetText(r, OffSignatureFile, LongTextField, stored);
    s.RefreshInterval = GetInt(r, OffRefreshInterval);
    s.ClockSync = GetFlag(r, OffClockSync);
    s.DaytimeServer = GetText(r, OffDaytimeServer, ShortTextField, stored);
    s.LastSyncDay = GetInt(r, OffLastSyncDay);
    s.ReplyTo = GetText(r, OffReplyTo, ShortTextField, stored);
    s.SendXML = GetFlag(r, OffSendXML);
    s.MailClient = GetText(r, OffMailClient, LongTextField, stored);
    return s;
}

QByteArray TAntiSpamSettings::ToRecord() const
{
    QByteArray r(SettingsRecordSize, '\0');
    PutInt(r, OffWindowLeft, WindowLeft);
    PutInt(r, OffWindowTop, WindowTop);
    PutInt(r, OffWindowWidth, WindowWidth);
    PutInt(r, OffWindowHeight, WindowHeight);
    PutFlag(r, OffWindowMaximized, WindowMaximized);
    PutInt(r, OffPreviewHeight, PreviewHeight);
    PutInt(r, OffTreeWidth, TreeWidth);
    for (int i = 0; i < MessageColumns; ++i)
        PutInt(r, OffColumnWidths + 4 * i, ColumnWidths[i]);
    PutInt(r, OffSortColumn, SortColumn);
    PutFlag(r, OffSortAscending, SortAscending);
    for (int i = 0; i < FilterColumns; ++i)
        PutInt(r, OffFilterWidths + 4 * i, FilterWidths[i]);
    PutFlag(r, OffViewSource, ViewSource);
    PutInt(r, OffComposerLeft, ComposerLeft);
    PutInt(r, OffComposerTop, ComposerTop);
    PutInt(r, OffComposerWidth, ComposerWidth);
    PutInt(r, OffComposerHeight, ComposerHeight);
    PutFlag(r, OffComposerMaximized, ComposerMaximized);
    PutInt(r, OffMaxDownloadSize, MaxDownloadSize);
    PutText(r, OffSignatureFile, LongTextField, SignatureFile);
    PutInt(r, OffRefreshInterval, RefreshInterval);
    PutFlag(r, OffReserved, false);
    PutFlag(r, OffClockSync, ClockSync);
    PutText(r, OffDaytimeServer, ShortTextField, DaytimeServer);
    PutInt(r, OffLastSyncDay, LastSyncDay);
    PutText(r, OffReplyTo, ShortTextField, ReplyTo);
    PutFlag(r, OffSendXML, SendXML);
    PutText(r, OffMailClient, LongTextField, MailClient);
    return r;
}

TWindowLayout WindowLayoutOf(const TAntiSpamSettings& s)
{
    TWindowLayout l;
    if (s.WindowHeight == 0)
        return l;
    l.Stored = true;
    l.Maximized = s.WindowMaximized;
    // The geometry keeps its stored numbers; only the panel and column sizes below are raised to
    // 1.
    l.Geometry = QRect(s.WindowLeft, s.WindowTop, s.WindowWidth, s.WindowHeight);
    auto atLeastOne = [](qint32 v) { return qMax<qint32>(v, 1); };
    l.TreeWidth = atLeastOne(s.TreeWidth);
    l.PreviewHeight = atLeastOne(s.PreviewHeight);
    for (int i = 0; i < MessageColumns; ++i)
        l.ColumnWidths[i] = atLeastOne(s.ColumnWidths[i]);
    for (int i = 0; i < FilterColumns; ++i)
        l.FilterWidths[i] = atLeastOne(s.FilterWidths[i]);
    l.ViewSource = s.ViewSource;
    return l;
}

// Settings that were never stored hold SortColumn 0, which is a valid column (From), so the range
// check alone would not bring in the default. SortAscending is left as loaded.
void NormalizeLoadedSettings(TAntiSpamSettings& s)
{
    if (s.WindowHeight == 0 || s.SortColumn < 0 || s.SortColumn >= MessageColumns)
        s.SortColumn = DefaultSortColumn;
}

TAntiSpamStore LoadAntiSpamSettings()
{
    TAntiSpamStore store;
    zirk::platform::Registry reg;
    if (reg.OpenKeyReadOnly(QLatin1String(AntiSpamSettingsKey))) {
        QByteArray record;
        if (reg.ReadBinary(QLatin1String(SettingsValue), record))
            store.Settings = TAntiSpamSettings::FromRecord(record);
        QString text;
        if (reg.ReadString(QLatin1String(ToHistoryValue), text))
            store.ToHistory = text.toLocal8Bit();
        if (reg.ReadString(QLatin1String(CcHistoryValue), text))
            store.CcHistory = text.toLocal8Bit();
    }
    NormalizeLoadedSettings(store.Settings);
    return store;
}

bool SaveAntiSpamSettings(const TAntiSpamStore& store)
{
    zirk::platform::Registry reg;
    if (!reg.OpenKey(QLatin1String(AntiSpamSettingsKey), true))
        return false;
    // Each write is done before the results are combined, so one failure does not keep the others
    // from being tried.
    const bool a = reg.WriteBinary(QLatin1String(SettingsValue), store.Settings.ToRecord());
    const bool b = reg.WriteString(QLatin1String(ToHistoryValue), QString::fromLocal8Bit(store.ToHistory));
    const bool c = reg.WriteString(QLatin1String(CcHistoryValue), QString::fromLocal8Bit(store.CcHistory));
    return a && b && c;
}

QString ClockSyncQuestion(const TDaytimeResult& result)
{
    // A positive offset means this computer is behind: 1500 gives "1.5 s behind", -1500 "1.5 s
    // ahead". Below 500 ms either way the clock counts as right, so 300 reads "right (0.3 s off)".
    const qint64 ms = result.OffsetMs;
    const QString amount = QString::number(double(qAbs(ms)) / 1000.0, 'f', 1);
    const QString off = qAbs(ms) < 500 ? QStringLiteral("The clock of this computer is right (%1 s off).").arg(amount)
                        : ms > 0       ? QStringLiteral("The clock of this computer is %1 s behind.").arg(amount)
                                       : QStringLiteral("The clock of this computer is %1 s ahead.").arg(amount);
    return QStringLiteral("The daytime server %1 gives %2 UTC.\n%3\n\nSet the clock of this computer by it?")
        .arg(QString::fromLatin1(result.Server), result.Time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
             off);
}

qint32 DayNumber(const QDate& date)
{
    // 30 December 1899 is day 0, so 1 January 1900 is 2. An invalid date also gives 0.
    return static_cast<qint32>(QDate(1899, 12, 30).daysTo(date));
}

TDailyClockSync::TDailyClockSync()
    : FStart([this](const QByteArray& server) { StartQuery(server); })
{
}

TDailyClockSync::TDailyClockSync(TStarter start) : FStart(std::move(start)) {}

// Defined here, where QObject and TDaytimeQuery are complete types, as the unique_ptr members
// require. FQuery is declared last and so goes first, before the receiver it was given.
TDailyClockSync::~TDailyClockSync() = default;

bool TDailyClockSync::Tick(TAntiSpamSettings& s, const QDate& today)
{
    if (!s.ClockSync)
        return false;
    const qint32 day = DayNumber(today);
    // Any difference counts, also a stored day later than today, as after the clock was set back.
    // With 45292 stored (1 January 2024), the first tick on 2 January stores 45293 and starts an
    // attempt; later ticks that day stop here.
    if (day == s.LastSyncDay)
        return false;
    s.LastSyncDay = day;
    if (FStart)
        FStart(s.DaytimeServer);
    return true;
}

bool TDailyClockSync::Tick(TAntiSpamSettings& s)
{
    return Tick(s, LocalNow().date());
}

void TDailyClockSync::StartQuery(const QByteArray& server)
{
    // The query runs on a worker; the answer comes back here on this
    // thread. A query still running is cancelled by its replacement.
    if (!FReceiver)
        FReceiver = std::make_unique<QObject>();
    // Ends the old query before the new one is built; assignment alone would construct the new one
    // first and let both exist together.
    FQuery.reset();
    FQuery = std::make_unique<TDaytimeQuery>(server, Port, FReceiver.get(),
                                             [this](const TDaytimeResult& r) {
                                                 if (!r.Valid() || !Confirm || !Confirm(r))
                                                     return;
                                                 const zirk::platform::ClockSetResult set = ApplyDaytimeResult(r);
                                                 if (Report)
                                                     Report(set);
                                             });
}

} // namespace antispam

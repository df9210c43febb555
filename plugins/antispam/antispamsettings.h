#pragma once
// The quarantine window's settings: one fixed 859-byte record (window and
// composer layout, options) plus the composer's To and Cc histories, kept
// under a key of their own in the settings store. Text is 8-bit (the
// locale's encoding); every text field has a fixed capacity.

#include "platform/systemclock.h"

#include <QByteArray>
#include <QDate>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QObject;

namespace antispam {

class TDaytimeQuery;
struct TDaytimeResult;

inline constexpr int SettingsRecordSize = 859;
inline constexpr auto AntiSpamSettingsKey = "\\Software\\Brannock\\Pellmont Instant Anti Spam";
inline constexpr auto SettingsValue = "Settings";
inline constexpr auto ToHistoryValue = "ToComposeHistory";
inline constexpr auto CcHistoryValue = "CcComposeHistory";

// Capacities of the text fields.
inline constexpr int LongTextField = 255;  // signature path, mail client
inline constexpr int ShortTextField = 127; // daytime server, Reply-To

// Message list columns and the default sort column (Time).
inline constexpr int MessageColumns = 5;
inline constexpr int FilterColumns = 2;
inline constexpr int DefaultSortColumn = 3;

struct TAntiSpamSettings
{
    qint32 WindowLeft = 0;
    qint32 WindowTop = 0;
    qint32 WindowWidth = 0;
    qint32 WindowHeight = 0; // 0: no window layout stored
    bool WindowMaximized = false;
    qint32 PreviewHeight = 0; // BottomPanel
    qint32 TreeWidth = 0;     // CaptionPanel
    std::array<qint32, MessageColumns> ColumnWidths{}; // From, Subject, To, Time, Size
    qint32 SortColumn = 0;
    bool SortAscending = false;
    std::array<qint32, FilterColumns> FilterWidths{}; // Header, Value
    bool ViewSource = false;
    qint32 ComposerLeft = 0;
    qint32 ComposerTop = 0;
    qint32 ComposerWidth = 0; // 0: no composer layout stored
    qint32 ComposerHeight = 0;
    bool ComposerMaximized = false;
    qint32 MaxDownloadSize = 0;
    QByteArray SignatureFile; // at most 255
    qint32 RefreshInterval = 0; // minutes, 0: no automatic reload
    bool ClockSync = false;
    QByteArray DaytimeServer; // at most 127
    qint32 LastSyncDay = 0;   // days since 30 December 1899
    QByteArray ReplyTo;       // at most 127
    bool SendXML = false;
    QByteArray MailClient; // at most 255

    // The record's bytes read into fields: a shorter record fills only the
    // leading fields (the rest stay zero), a longer one is refused (all
    // zero). Length bytes are clamped to their field and to the bytes
    // stored.
    static TAntiSpamSettings FromRecord(const QByteArray& record);
    // Always SettingsRecordSize bytes; texts longer than their field are cut.
    QByteArray ToRecord() const;

    bool operator==(const TAntiSpamSettings&) const = default;
};

// Cuts 8-bit text to at most max bytes, never inside a UTF-8 sequence.
QByteArray CutText(const QByteArray& text, int max);

// The window layout as it is applied at load.
struct TWindowLayout
{
    bool Stored = false; // false: the window opens centred at its designed sizes
    bool Maximized = false;
    QRect Geometry;
    int TreeWidth = 1;
    int PreviewHeight = 1;
    std::array<int, MessageColumns> ColumnWidths{1, 1, 1, 1, 1};
    std::array<int, FilterColumns> FilterWidths{1, 1};
    bool ViewSource = false;
};
// Stored only when the window height is not 0; then every size below 1
// is raised to 1.
TWindowLayout WindowLayoutOf(const TAntiSpamSettings& s);
// The rules applied after a load: without a stored window layout the sort
// column is Time; a sort column outside the list is Time as well.
void NormalizeLoadedSettings(TAntiSpamSettings& s);

// The record and the histories as the window holds them.
struct TAntiSpamStore
{
    TAntiSpamSettings Settings;
    QByteArray ToHistory; // lines separated by CR LF
    QByteArray CcHistory;
};
// Reads the key (never creating it); whatever is missing stays empty, and
// NormalizeLoadedSettings has been applied.
TAntiSpamStore LoadAntiSpamSettings();
// Writes the record and both histories; false when the store could not be
// written (callers ignore it).
bool SaveAntiSpamSettings(const TAntiSpamStore& store);

// The question put to the user with an answer: the server, its time and
// how far this computer's clock is off.
QString ClockSyncQuestion(const TDaytimeResult& result);

// Whole days since 30 December 1899.
qint32 DayNumber(const QDate& date);

// The daily clock synchronisation: on a tick, when it is on and today's day
// number differs from the stored one, the day is stored first and an
// attempt started, so a failed attempt is not repeated that day.
class TDailyClockSync
{
public:
    // Starts one attempt against the server.
    using TStarter = std::function<void(const QByteArray& server)>;
    // Asked with the answer; when it agrees the clock is set.
    using TConfirm = std::function<bool(const TDaytimeResult&)>;

    TDailyClockSync();
    explicit TDailyClockSync(TStarter start);
    ~TDailyClockSync();
    TDailyClockSync(const TDailyClockSync&) = delete;
    TDailyClockSync& operator=(const TDailyClockSync&) = delete;

    // True when an attempt was started.
    bool Tick(TAntiSpamSettings& s, const QDate& today);
    // With today's local date.
    bool Tick(TAntiSpamSettings& s);

    // For the default starter: who agrees to set the clock. Without it an
    // answer is read but the clock stays as it is.
    TConfirm Confirm;
    // Told how setting the clock went, after Confirm agreed.
    std::function<void(const zirk::platform::ClockSetResult&)> Report;
    // The port asked (0: the daytime port).
    int Port = 0;

private:
    void StartQuery(const QByteArray& server);

    TStarter FStart;
    std::unique_ptr<QObject> FReceiver; // where the answer is delivered
    std::unique_ptr<TDaytimeQuery> FQuery;
};

} // namespace antispam

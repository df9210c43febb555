#pragma once
// The protocol log: with "--debug" every stanza sent and received is
// appended to <home>/Logs/<start time>.log, one entry per text:
//
//   SEND: first line
//         further line
//
// Entries come from the GUI thread (sending, received text) and from the
// reader thread (the stream header); every write holds one lock. The file
// is made with mode 0600, and passwords, digests and private form values
// are masked before anything is written or shown.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <atomic>

// Set by the main window from the "--debug" switch.
extern std::atomic<bool> ProtocolLogOn;

// What a masked secret is replaced by.
inline constexpr auto MaskedSecret = "x*x*x*x*x";

// Start of the program run: resets the request and message counters, takes
// the start time and makes the folder "Logs" in the home folder (a plain
// file of that name is removed first). Failures are swallowed.
void StartProtocolLog();

// "yyyy_MM_dd_hh_mm_ss" of the last StartProtocolLog; empty before.
QString LogStartTime();
// HomeDir + "/Logs/" + LogStartTime() + ".log".
QString ProtocolLogFile();

// The line starting at position (0-based) up to the next CR or LF; position
// moves past the line break (both characters of a CR LF or LF CR pair).
QString NextLogLine(QStringView text, qsizetype& position);

// "SEND: " or "RECV: ", the first line and CR LF, then every further line
// behind six spaces. A final line break adds no empty line.
QString FormatLogEntry(QStringView text, bool sent);
// The same for 8-bit text, byte for byte.
QByteArray FormatLogEntry(QByteArrayView text, bool sent);

// Text with the content of password and digest elements and the values of
// private form fields (type "text-private") replaced by MaskedSecret.
QString MaskSecrets(const QString& text);
QByteArray MaskSecrets(const QByteArray& text);

// Appends data to the log file when ProtocolLogOn is set; nothing when the
// file cannot be opened. Any thread.
void WriteProtocolLog(QByteArrayView data);

// Masks, formats and writes one entry. Any thread.
void LogProtocolText(const QByteArray& utf8, bool sent);

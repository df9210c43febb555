#pragma once
// Contacts brought in from elsewhere: the readers of an ICQ data file and
// of a CLB list file, and the sender that adds chosen contacts to the
// roster, one roster set per contact, with a subscription request.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class IZISession;

// Import files larger than this are refused.
inline constexpr qint64 MaxIcqDataSize = 64ll << 20;
inline constexpr qint64 MaxClbFileSize = 1ll << 20;

// One contact of an ICQ data file.
struct TIcqContact
{
    qint32 Number = 0;
    QString Nick;
};

// Scans the bytes of an ICQ data file for contact records ("RESU", then
// "NickName" with a zero-terminated nick in code page 1252, then "UIN" and
// the number, 32-bit little-endian). Numbers of 1024 or less and numbers
// already found are skipped; a nick made of blanks and control characters
// only becomes "Unknown". A record cut off by the end of the data ends the
// scan.
QList<TIcqContact> ScanIcqData(const QByteArray& data);

// Text without any character whose code is 32 or less.
QString StripControlChars(const QString& text);

// One line of a CLB file: "group;id;nick;" (text after the third ";" is
// ignored; a field counts only when a ";" follows it).
struct TClbRow
{
    QString Group;
    QString Id;
    QString Nick;  // the ID when the file gives none
};

enum class TImportFileResult { Ok, CantRead, TooLarge, Damaged };

// Reads the whole file (at most maxSize bytes). With onBlock, the file is
// read in blocks and onBlock gets the bytes read so far after each one;
// when it answers false the reading stops there and what was read is kept
// (Ok). Safe on any thread.
TImportFileResult ReadImportFile(const QString& fileName, qint64 maxSize, QByteArray& data,
                                 const std::function<bool(qint64 read)>& onBlock = {});

// Parses CLB text (code page 1252). Damaged for text that holds a zero
// byte: such a file is not a contact list.
TImportFileResult ParseClbText(const QByteArray& data, QList<TClbRow>& rows);
// Reads and parses a CLB file.
TImportFileResult ReadClbFile(const QString& fileName, QList<TClbRow>& rows);

// A contact to add.
struct TImportContact
{
    QString Jid;
    QString Name;
    QStringList Groups;
    QStringList Properties;  // "name=value", stored in the item's extension
};

// Sends the roster sets and subscription requests of an import. Each
// contact gets a roster set of its own with an id; an error answer is
// reported through the failure routine, which may run after the sender is
// gone. Only a "subscribe" is sent: granting the contact's own request is
// not the importer's choice.
class TContactImporter
{
public:
    using TFailure = std::function<void(const QString& jid, const QString& error)>;

    TContactImporter(IZISession& session, TFailure onFailure);

    // Sends the contact's roster set, then "subscribe" with the text.
    void Add(const TImportContact& contact, const QString& requestText);

private:
    IZISession& m_session;
    std::shared_ptr<TFailure> m_onFailure;
};

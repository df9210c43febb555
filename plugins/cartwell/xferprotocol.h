#pragma once
// The file-transfer plug-in's stanzas: built as text for IZIRK.SendXml and
// read from the text the host hands to the callbacks. Every value written
// into a stanza is escaped.
#include <QByteArray>
#include <QList>
#include <QString>

#include <climits>

#include <memory>

inline constexpr auto IbbNamespace = "zirk:iq:ibb";
inline constexpr auto OobOfferPath = "/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]";
inline constexpr auto IbbPath = "/iq/query[@xmlns=\"zirk:iq:ibb\"]";
// A contact going offline: a sender that goes ends its transfers.
inline constexpr auto UnavailablePath = "/presence[@type=\"unavailable\"]";
inline constexpr int BlockSize = 2048;
// The largest file taken in-band; its blocks travel at 2 KB/s.
inline constexpr qint64 MaxInBandSize = qint64(64) << 20;
// The largest file downloaded over HTTP.
inline constexpr qint64 MaxDownloadSize = qint64(16) << 30;

// One element read from a stanza: name, attributes in order, own text
// (the plug-in's own small type, not the program's element class).
struct TXferXmlTag
{
    QString Name;
    QList<std::pair<QString, QString>> Attributes;
    QString Text;
    QList<std::shared_ptr<TXferXmlTag>> Children;

    QString GetAttribute(const QString& name) const;
    bool HasAttribute(const QString& name) const;
    // The first child of that name, or null.
    const TXferXmlTag* Child(const QString& name) const;
};

// The top-level elements of text; an element left open is dropped.
QList<std::shared_ptr<TXferXmlTag>> ParseXmlTags(const QString& text);

// Ampersand, less-than, greater-than, quotes escaped; control characters
// other than tab, CR and LF dropped.
QString XmlEscape(const QString& text);
// A fresh transfer identifier: 128 random bits as 32 hex digits.
QString NewSid();
// "512B", "1.5K", "2M"...
QString FormatSize(qint64 count);
// The name a received file is stored under: the offered name cleaned,
// "file" when nothing is left, fitted to maxBytes
// (zirk::platform::StoredFileName).
QString SafeFileName(const QString& offered, int maxBytes = NAME_MAX);
// The last segment of a URL path, percent-decoded.
QString NameFromUrl(const QString& url);

QString HttpOfferStanza(const QString& to, const QString& id, const QString& url, const QString& desc);
QString RefusalStanza(const QString& id, const QString& to);
QString InBandOfferStanza(const QString& to, const QString& id, const QString& name, qint64 size,
                          const QString& sid, const QString& desc);
QString AcceptStanza(const QString& to, const QString& id, const QString& sid);
// Blocks and cancels carry an id and an acknowledgement the id of its
// block, as servers drop iq stanzas without one. Blocks are numbered from 0
// ("seq"), so the receiver sees one that is missing, repeated or late.
QString BlockStanza(const QString& to, const QString& id, const QString& sid, int seq, const QByteArray& data);
QString BlockAckStanza(const QString& to, const QString& id, const QString& sid);
QString CancelStanza(const QString& to, const QString& id, const QString& sid, const QString& reason);

// Why an offer is turned down, as an error answer to it.
enum class TOfferRefusal {
    NotAuthorized,  // the sender is not in the roster
    BadRequest,     // no sid, or a size that is not a number
    TooLarge,       // more than the plug-in takes
    TooMany,        // more offers wait than the plug-in keeps
};
// The error answer to an offer; query is the offer's query element as text
// to send back (may be empty).
QString OfferErrorStanza(const QString& to, const QString& id, const QString& query, TOfferRefusal why);
// "[code] text" of an error element (the text alone when it has no code):
// its own text, else its text child, else the standard text of its code or
// of its condition; bounded in length.
QString ErrorMessage(const TXferXmlTag* error);

// The bare part of a JID.
QString XferBareJid(const QString& jid);

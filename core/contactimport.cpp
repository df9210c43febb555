#include "core/contactimport.h"

#include "core/entityquery.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zisession.h"
#include "platform/codepages.h"

#include <QFile>
#include <QSet>
#include <QtEndian>

namespace {

constexpr int AnsiCodePage = 1252;

QString FromAnsi(const QByteArray& bytes)
{
    bool ok = false;
    QString text = zirk::platform::CodePageToUnicode(bytes, AnsiCodePage, &ok);
    return ok ? text : QString::fromLatin1(bytes);
}

}  // namespace

QString StripControlChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 32)
            out.append(c);
    }
    return out;
}

QList<TIcqContact> ScanIcqData(const QByteArray& data)
{
    QList<TIcqContact> found;
    QSet<qint32> seen;
    qsizetype pos = data.indexOf("RESU");
    while (pos >= 0) {
        const qsizetype nickAt = data.indexOf("NickName", pos + 1);
        if (nickAt < 0)
            break;
        const qsizetype nickStart = nickAt + 8 + 4;
        if (nickStart > data.size())
            break;
        qsizetype nickEnd = data.indexOf('\0', nickStart);
        if (nickEnd < 0)
            break;
        QString nick = StripControlChars(FromAnsi(data.mid(nickStart, nickEnd - nickStart)));
        if (nick.isEmpty())
            nick = QStringLiteral("Unknown");
        const qsizetype uinAt = data.indexOf("UIN", nickEnd);
        if (uinAt < 0)
            break;
        const qsizetype numberAt = uinAt + 3 + 2;
        if (numberAt + 4 > data.size())
            break;
        const qint32 number = qFromLittleEndian<qint32>(data.constData() + numberAt);
        if (number > 1024 && !seen.contains(number)) {
            seen.insert(number);
            found.append({number, nick});
        }
        pos = data.indexOf("RESU", numberAt + 4);
    }
    return found;
}

TImportFileResult ReadImportFile(const QString& fileName, qint64 maxSize, QByteArray& data,
                                 const std::function<bool(qint64 read)>& onBlock)
{
    data.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return TImportFileResult::CantRead;
    if (file.size() > maxSize)
        return TImportFileResult::TooLarge;
    // Read to the end, not by the size told: the whole file is wanted.
    if (!onBlock) {
        data = file.read(maxSize + 1);
    } else {
        constexpr qint64 Block = 64 * 1024;
        for (;;) {
            const QByteArray block = file.read(qMin(Block, maxSize + 1 - data.size()));
            if (block.isEmpty() || file.error() != QFileDevice::NoError)
                break;
            data += block;
            if (data.size() > maxSize)
                break;
            if (!onBlock(data.size()))
                return TImportFileResult::Ok;
        }
    }
    if (file.error() != QFileDevice::NoError)
        return TImportFileResult::CantRead;
    if (data.size() > maxSize)
        return TImportFileResult::TooLarge;
    return TImportFileResult::Ok;
}

TImportFileResult ParseClbText(const QByteArray& data, QList<TClbRow>& rows)
{
    if (data.contains('\0'))
        return TImportFileResult::Damaged;
    const QString text = FromAnsi(data);
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QString fields[3];
        qsizetype from = 0;
        for (QString& field : fields) {
            const qsizetype semi = line.indexOf(u';', from);
            if (semi < 0)
                break;
            field = line.mid(from, semi - from);
            from = semi + 1;
        }
        if (fields[1].isEmpty())
            continue;
        rows.append({fields[0], fields[1], fields[2].isEmpty() ? fields[1] : fields[2]});
    }
    return TImportFileResult::Ok;
}

TImportFileResult ReadClbFile(const QString& fileName, QList<TClbRow>& rows)
{
    QByteArray data;
    const TImportFileResult result = ReadImportFile(fileName, MaxClbFileSize, data);
    if (result != TImportFileResult::Ok)
        return result;
    QList<TClbRow> read;
    const TImportFileResult parsed = ParseClbText(data, read);
    if (parsed == TImportFileResult::Ok)
        rows += read;
    return parsed;
}

TContactImporter::TContactImporter(IZISession& session, TFailure onFailure)
    : m_session(session), m_onFailure(std::make_shared<TFailure>(std::move(onFailure)))
{
}

void TContactImporter::Add(const TImportContact& contact, const QString& requestText)
{
    const QString id = m_session.NewRequestId();
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("id", id);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", RosterNamespace);
    TXMLTag* item = query->AddChild("item");
    item->SetAttribute("jid", contact.Jid);
    item->SetAttribute("name", contact.Name);
    for (const QString& group : contact.Groups) {
        if (!group.isEmpty())
            item->AddTextChild("group", group);
    }
    TXMLTag* x = nullptr;
    for (const QString& line : contact.Properties) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || eq + 1 >= line.size())
            continue;
        if (!x) {
            x = item->AddChild("x");
            x->SetAttribute("xmlns", RosterAdvNamespace);
        }
        x->AddTextChild(line.left(eq).toUtf8(), line.mid(eq + 1));
    }
    const std::shared_ptr<TFailure> onFailure = m_onFailure;
    const QString jid = contact.Jid;
    m_session.AddCallback(
        QStringLiteral("/iq[@id=\"") + id + QStringLiteral("\"]"), true,
        [onFailure, jid](TXMLTag& answer, int) {
            if (answer.GetAttribute("type") == u"error" && *onFailure)
                (*onFailure)(jid, ErrorAnswerText(answer));
            return true;
        },
        -1);
    m_session.SendTag(std::move(iq));
    const int subscribe = 0;  // PresenceTypeNames
    SendPresence(m_session, contact.Jid, subscribe, 0, requestText, 0, QString(), QString());
}

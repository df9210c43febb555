// Answers to the standard queries other entities send to the client: time,
// version, last activity, avatar, browse and discovery.
#include "mainwindow/mainform.h"

#include "core/language.h"
#include "core/osversion.h"
#include "core/stamps.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "mainwindow/riser.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QTimer>

#include <chrono>

namespace {

const QString CrLf = QStringLiteral("\r\n");
const auto HomePageAddress = QStringLiteral("https://zirk.example.org/");

// The answer to request: to, id (when the request has one), type, and one
// query of the namespace.
std::unique_ptr<TXMLTag> NewAnswer(const TXMLTag& request, const QString& xmlns, TXMLTag*& query)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", request.GetAttribute("from"));
    const QString id = request.GetAttribute("id");
    if (!id.isEmpty())
        iq->SetAttribute("id", id);
    iq->SetAttribute("type", QStringLiteral("result"));
    query = iq->AddChild("query");
    if (!xmlns.isEmpty())
        query->SetAttribute("xmlns", xmlns);
    return iq;
}

quint32 SteadyTickCount()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

const QStringList TZIRKMainForm::MasqueradeClients = {
    QStringLiteral("ZIRK"),     QStringLiteral("Quillon"),   QStringLiteral("Parlette"),
    QStringLiteral("Chirrup"),  QStringLiteral("Wirewren"),  QStringLiteral("Talkabout"),
    QStringLiteral("Jotter"),   QStringLiteral("Murmel"),    QStringLiteral("Banterbox"),
    QStringLiteral("Pingwise"), QStringLiteral("Relayra"),   QStringLiteral("Chatterly")};

const QStringList TZIRKMainForm::MasqueradeSystems = {
    QStringLiteral("Win3.1"),  QStringLiteral("Win95"),   QStringLiteral("Win98"),   QStringLiteral("WinNT"),
    QStringLiteral("Win2k"),   QStringLiteral("WinXP"),   QStringLiteral("WinCE"),   QStringLiteral("FreeBSD"),
    QStringLiteral("Linux"),   QStringLiteral("Solaris"), QStringLiteral("MacOS"),   QStringLiteral("MacOSX"),
    QStringLiteral("AIX"),     QStringLiteral("OS/2"),    QStringLiteral("BeOS"),    QStringLiteral("DOS"),
    QStringLiteral("QNX"),     QStringLiteral("PalmOS"),  QStringLiteral("HURD"),    QStringLiteral("Xenix")};

QDateTime TZIRKMainForm::TimeAnswerUtc(const QDateTime& local, int standardOffsetSeconds, bool daylight)
{
    // The bias is minutes to add to local time for UTC: the negated offset;
    // during daylight-saving time one hour less, whatever the zone declares.
    qint64 biasSeconds = -qint64(standardOffsetSeconds);
    if (daylight)
        biasSeconds -= 3600;
    const QDateTime plain(local.date(), local.time(), Qt::UTC);
    return plain.addSecs(biasSeconds);
}

QStringList TZIRKMainForm::MasqueradeVersion(const std::function<int(int)>& draw)
{
    const auto pick = [&](int n) { return qBound(0, draw(n), n - 1); };
    const QString name = MasqueradeClients.at(pick(int(MasqueradeClients.size())));
    const QString os = MasqueradeSystems.at(pick(int(MasqueradeSystems.size())));
    const int a = pick(10);
    const int b = pick(10);
    const int c = pick(10);
    const int d = pick(4096);
    return {name, os, QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d)};
}

void TZIRKMainForm::NotifyQueryAnswered(const QString& requester, const QString& kind)
{
    if (!Pref("misc/advancednotification", false))
        return;
    const QString name = DisplayName(requester, false);
    QString text;
    if (kind == u"jabber:iq:time")
        text = QStringLiteral("jabber:iq:time request") + CrLf + QStringLiteral("from: ") + name;
    else
        text = kind + u' ' + Msg("main_request") + CrLf + Msg("main_from") + u' ' + name;
    ShowRiser(requester, text);
}

bool TZIRKMainForm::AnswerTimeRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QStringLiteral("jabber:iq:time"), query);
    const QDateTime now = TimeNow ? TimeNow() : QDateTime::currentDateTime();
    const QTimeZone zone = now.timeZone();
    const QDateTime utc = TimeAnswerUtc(now, zone.standardTimeOffset(now), zone.isDaylightTime(now));
    query->AddTextChild("utc", QString::fromLatin1(FormatStamp(utc)));
    query->AddTextChild("tz", zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName));
    const QLocale locale = QLocale::system();
    query->AddTextChild("display", locale.toString(now.date(), QLocale::ShortFormat) + u' '
                                       + locale.toString(now.time(), QLocale::LongFormat));
    const QString from = tag.GetAttribute("from");
    Session->SendTag(std::move(iq));
    NotifyQueryAnswered(from, QStringLiteral("jabber:iq:time"));
    return true;
}

bool TZIRKMainForm::AnswerVersionRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QStringLiteral("jabber:iq:version"), query);
    QStringList parts;
    if (Pref("misc/versionmasq", false)) {
        parts = MasqueradeVersion(
            VersionDraw ? VersionDraw : [](int n) { return int(QRandomGenerator::global()->bounded(n)); });
    } else {
        QString os;
        OsVersion(os);
        parts = {QStringLiteral("ZIRK ( ") + HomePageAddress + QStringLiteral(" )"), os, ClientVersionDated};
    }
    query->AddTextChild("name", parts.value(0));
    query->AddTextChild("os", parts.value(1));
    query->AddTextChild("version", parts.value(2));
    const QString from = tag.GetAttribute("from");
    Session->SendTag(std::move(iq));
    NotifyQueryAnswered(from, QStringLiteral("jabber:iq:version"));
    return true;
}

bool TZIRKMainForm::AnswerLastRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QStringLiteral("jabber:iq:last"), query);
    const qint64 interval = Timer ? Timer->interval() : 500;
    query->SetAttribute("seconds", QString::number(TickCount * interval / 1000));
    if (AutoAway) {
        const quint32 now = TickClock ? TickClock() : SteadyTickCount();
        const qint64 idle = qint64(quint32(now - AwaySince)) / 1000;
        query->AddTextChild("IdleTime", QString::fromLatin1(FormatDuration(idle)));
    }
    const QString from = tag.GetAttribute("from");
    Session->SendTag(std::move(iq));
    NotifyQueryAnswered(from, QStringLiteral("jabber:iq:last"));
    return true;
}

bool TZIRKMainForm::AnswerAvatarRequest(TXMLTag& tag)
{
    const QString from = tag.GetAttribute("from");
    if (from == Session->GetMyJid())
        return true;
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QStringLiteral("jabber:iq:avatar"), query);
    TXMLTag* data = query->AddTextChild("data", PrefText("avatar/image"));
    const QString mime = PrefText("avatar/mimetype");
    if (!mime.isEmpty())
        data->SetAttribute("mimetype", mime);
    Session->SendTag(std::move(iq));
    return true;
}

bool TZIRKMainForm::AnswerBrowseRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QStringLiteral("jabber:iq:browse"), query);
    const QString from = tag.GetAttribute("from");
    Session->SendTag(std::move(iq));
    NotifyQueryAnswered(from, QStringLiteral("jabber:iq:browse"));
    return true;
}

bool TZIRKMainForm::AnswerDiscoRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewAnswer(tag, QString(), query);
    const TXMLTags asked = tag.ChildrenNamed("query");
    if (asked.Count() > 0)
        query->CopyAttributes(*asked.Tag(0));
    const QString from = tag.GetAttribute("from");
    Session->SendTag(std::move(iq));
    NotifyQueryAnswered(from, QStringLiteral("Discovery"));
    return true;
}

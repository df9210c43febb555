/*
 * Builds the reply to a time query from one reading of the clock, so that its UTC, zone and
 * display fields agree, then sends it through the session and reports the requester.
 */
#include "core/timeresponder.h"

#include "core/queryanswer.h"
#include "core/xmltag.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/stamps.h"

#include <QLocale>
#include <QTimeZone>

TTimeResponder::TTimeResponder(std::function<IZISession*()> session) : m_session(std::move(session)) {}

QDateTime TTimeResponder::TimeAnswerUtc(const QDateTime& local, int standardOffsetSeconds, bool daylight)
{
    // The bias is minutes to add to local time for UTC: the negated offset;
    // during daylight-saving time one hour less, whatever the zone declares.
    qint64 biasSeconds = -qint64(standardOffsetSeconds);
    // With an offset of 3600 and daylight time the bias is -7200 seconds, so 14:00 local becomes
    // 12:00.
    if (daylight)
        biasSeconds -= 3600;
    // The local clock reading is relabelled as UTC, so addSecs is plain arithmetic and no zone
    // rule shifts it again.
    const QDateTime plain(local.date(), local.time(), Qt::UTC);
    return plain.addSecs(biasSeconds);
}

bool TTimeResponder::AnswerTimeRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, TimeNamespace, query);
    const QDateTime now = TimeNow ? TimeNow() : QDateTime::currentDateTime();
    const QTimeZone zone = now.timeZone();
    // standardTimeOffset leaves daylight time out, which is why the flag is passed separately.
    const QDateTime utc = TimeAnswerUtc(now, zone.standardTimeOffset(now), zone.isDaylightTime(now));
    query->AddTextChild("utc", QString::fromLatin1(FormatStamp(utc)));
    query->AddTextChild("tz", zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName));
    const QLocale locale = QLocale::system();
    query->AddTextChild("display", locale.toString(now.date(), QLocale::ShortFormat) + u' '
                                       + locale.toString(now.time(), QLocale::LongFormat));
    const QString from = tag.GetAttribute("from");
    if (IZISession* session = m_session())
        session->SendTag(std::move(iq));
    if (OnAnswered)
        OnAnswered(from, TimeNamespace);
    return true;
}

/*
 * Asks an entity for its statistics in two rounds and formats the values for display. Query sends
 * a request that names no statistics; ReceiveNames collects the names from the answer and sends
 * them back in a second request, whose answer ReceiveValues turns into rows for OnValues. Both
 * requests are built from the stored Jid and Node, and an error answer ends the exchange at either
 * round.
 */
#include "core/statquery.h"

#include "core/stamps.h"
#include "core/xmltag.h"

#include <QLocale>

#include <cmath>

QString FormatStatSize(qint64 bytes)
{
    static const char units[] = {'K', 'M', 'G', 'T'};
    constexpr double U = 1024.0;
    if (bytes < 1024)
        return QString::number(bytes) + u'B';
    // scale is the size of the current unit. 1280 bytes stay below 1024 * 1024, so K is taken:
    // 12.5 tenths round to the even 12 under the default rounding mode, giving 1.2K.
    double scale = U;
    for (char unit : units) {
        if (double(bytes) < scale * U) {
            const double tenths = std::nearbyint(double(bytes) * 10.0 / scale);
            return QLocale().toString(tenths / 10.0, 'g', QLocale::FloatingPointShortest) + QLatin1Char(unit);
        }
        scale *= U;
    }
    // From 1024 T upwards no unit fits, and the plain number is returned.
    return QString::number(bytes);
}

QString StatValueText(const QString& units, const QString& value)
{
    bool ok = false;
    // Text that is not a whole number within the range of int is shown unchanged, whatever its
    // units.
    const int number = value.toInt(&ok);
    if (!ok)
        return value;
    if (units == QLatin1String("seconds"))
        return value + QStringLiteral(" ( ") + QString::fromUtf8(FormatDuration(number)) + QStringLiteral(" )");
    if (units == QLatin1String("bytes"))
        return value + QStringLiteral(" ( ") + FormatStatSize(number) + QStringLiteral(" )");
    return value;
}

std::unique_ptr<TXMLTag> TStatQuery::Request() const
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("to", Jid);
    iq->SetAttribute("type", QStringLiteral("get"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", StatsNamespace);
    if (!Node.isEmpty())
        query->SetAttribute("node", Node);
    return iq;
}

void TStatQuery::Query(const QString& jid, const QString& node)
{
    Jid = jid;
    Node = node;
    StatNames.clear();
    const QString id = m_request.Send(Request(), [this](TXMLTag& answer) { ReceiveNames(answer); });
    if (OnRequest)
        OnRequest(id);
}

void TStatQuery::ReceiveNames(TXMLTag& answer)
{
    if (answer.HasChild("error")) {
        if (OnError)
            OnError(ErrorAnswerText(answer));
        return;
    }
    for (const TXMLTag* query : answer.ChildrenNamed("query")) {
        for (const TXMLTag* stat : query->ChildrenNamed("stat")) {
            if (StatNames.size() < MaxStatNames)
                StatNames.append(stat->GetAttribute("name"));
        }
    }
    auto request = Request();
    // Request adds the query element first, so it is child 0.
    TXMLTag* query = request->Child(0);
    for (const QString& name : StatNames)
        query->AddChild("stat")->SetAttribute("name", name);
    const QString id = m_request.Send(std::move(request), [this](TXMLTag& a) { ReceiveValues(a); });
    if (OnRequest)
        OnRequest(id);
}

void TStatQuery::ReceiveValues(TXMLTag& answer)
{
    if (answer.HasChild("error")) {
        if (OnError)
            OnError(ErrorAnswerText(answer));
        return;
    }
    std::vector<TStatRow> rows;
    for (const TXMLTag* query : answer.ChildrenNamed("query")) {
        for (const TXMLTag* stat : query->ChildrenNamed("stat")) {
            // This leaves only the inner loop, but the row count persists, so later query elements
            // add nothing either.
            if (int(rows.size()) >= MaxStatNames)
                break;
            const QString units = stat->GetAttribute("units");
            rows.push_back({stat->GetAttribute("name"), units, StatValueText(units, stat->GetAttribute("value"))});
        }
    }
    if (OnValues)
        OnValues(rows);
}

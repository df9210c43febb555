#include "core/jabbererror.h"

#include "core/xmltag.h"

#include <QHash>

namespace {

// Element children in the stanza error namespace.
bool InErrorNamespace(const TXMLTag& tag)
{
    return tag.GetAttribute("xmlns") == StanzaErrorNamespace;
}

bool IsBlank(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

const std::vector<TErrorCode>& ErrorCodes()
{
    static const std::vector<TErrorCode> table = {
        {QStringLiteral("302"), QStringLiteral("Redirect")},
        {QStringLiteral("400"), QStringLiteral("Bad Request")},
        {QStringLiteral("401"), QStringLiteral("Unauthorized")},
        {QStringLiteral("402"), QStringLiteral("Payment Required")},
        {QStringLiteral("403"), QStringLiteral("Forbidden")},
        {QStringLiteral("404"), QStringLiteral("Not Found")},
        {QStringLiteral("405"), QStringLiteral("Not Allowed")},
        {QStringLiteral("406"), QStringLiteral("Not Acceptable")},
        {QStringLiteral("407"), QStringLiteral("Registration Required")},
        {QStringLiteral("408"), QStringLiteral("Request Timeout")},
        {QStringLiteral("409"), QStringLiteral("Conflict")},
        {QStringLiteral("500"), QStringLiteral("Internal Server Error")},
        {QStringLiteral("501"), QStringLiteral("Not Implemented")},
        {QStringLiteral("502"), QStringLiteral("Remote Server Error")},
        {QStringLiteral("503"), QStringLiteral("Service Unavailable")},
        {QStringLiteral("504"), QStringLiteral("Remote Server Timeout")},
    };
    return table;
}

QString ErrorCodeText(const QString& code)
{
    for (const TErrorCode& row : ErrorCodes()) {
        if (row.Code == code)
            return row.Text;
    }
    return QString();
}

QString ConditionCode(const QString& condition)
{
    static const QHash<QString, QString> codes = {
        {QStringLiteral("bad-request"), QStringLiteral("400")},
        {QStringLiteral("conflict"), QStringLiteral("409")},
        {QStringLiteral("feature-not-implemented"), QStringLiteral("501")},
        {QStringLiteral("forbidden"), QStringLiteral("403")},
        {QStringLiteral("gone"), QStringLiteral("302")},
        {QStringLiteral("internal-server-error"), QStringLiteral("500")},
        {QStringLiteral("item-not-found"), QStringLiteral("404")},
        {QStringLiteral("jid-malformed"), QStringLiteral("400")},
        {QStringLiteral("not-acceptable"), QStringLiteral("406")},
        {QStringLiteral("not-allowed"), QStringLiteral("405")},
        {QStringLiteral("not-authorized"), QStringLiteral("401")},
        {QStringLiteral("payment-required"), QStringLiteral("402")},
        {QStringLiteral("recipient-unavailable"), QStringLiteral("404")},
        {QStringLiteral("redirect"), QStringLiteral("302")},
        {QStringLiteral("registration-required"), QStringLiteral("407")},
        {QStringLiteral("remote-server-not-found"), QStringLiteral("404")},
        {QStringLiteral("remote-server-timeout"), QStringLiteral("504")},
        {QStringLiteral("resource-constraint"), QStringLiteral("500")},
        {QStringLiteral("service-unavailable"), QStringLiteral("503")},
        {QStringLiteral("subscription-required"), QStringLiteral("407")},
        {QStringLiteral("undefined-condition"), QStringLiteral("500")},
        {QStringLiteral("unexpected-request"), QStringLiteral("400")},
    };
    return codes.value(condition);
}

TZIJabberError ParseJabberError(const TXMLTag& tag)
{
    TZIJabberError result;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        const TXMLTag* error = tag.Child(i);
        if (error->Name() != "error")
            continue;
        result.Code = error->GetAttribute("code");
        result.ErrorClass = error->GetAttribute("class");
        result.Text = error->GetText();
        if (IsBlank(result.Text))
            result.Text.clear();

        // The condition and text elements of the current form.
        QString condition;
        QString conditionText;
        for (int j = 0; j < error->ChildCount(); ++j) {
            const TXMLTag* child = error->Child(j);
            if (!InErrorNamespace(*child))
                continue;
            if (child->Name() == "text") {
                if (conditionText.isEmpty() && !IsBlank(child->GetText()))
                    conditionText = child->GetText().trimmed();
            } else if (condition.isEmpty()) {
                condition = QString::fromUtf8(child->Name());
            }
        }
        if (result.Code.isEmpty() && !condition.isEmpty())
            result.Code = ConditionCode(condition);
        if (result.Text.isEmpty())
            result.Text = conditionText;

        if (result.Text.isEmpty()) {
            const QString known = ErrorCodeText(result.Code);
            if (!known.isEmpty()) {
                result.Text = known;
                return result;
            }
            for (int j = 0; j < error->ChildCount(); ++j) {
                const TXMLTag* wrapper = error->Child(j);
                if (wrapper->Name() == "stanza-condition" && wrapper->ChildCount() > 0) {
                    result.Text = QString::fromUtf8(wrapper->Child(0)->Name());
                    return result;
                }
            }
            if (!condition.isEmpty()) {
                result.Text = condition;
                return result;
            }
        }
    }
    return result;
}

#include "core/legacyfields.h"

#include "core/xdata.h"
#include "core/xmltag.h"

namespace {

// An element name of plain letters, digits, "-", "_" and ".".
bool IsXmlName(const QByteArray& name)
{
    if (name.isEmpty() || !(QChar::isLetter(uchar(name[0])) || name[0] == '_' || uchar(name[0]) >= 0x80))
        return false;
    for (const char c : name) {
        const uchar u = uchar(c);
        if (!(u >= 0x80 || QChar::isLetterOrNumber(u) || c == '-' || c == '_' || c == '.'))
            return false;
    }
    return true;
}

bool IsDataForm(const TXMLTag& element)
{
    if (element.Name() != "x" || element.GetAttribute("xmlns") != XDataNamespace)
        return false;
    const QString type = element.GetAttribute("type");
    return type.isEmpty() || type == u"form";
}

std::unique_ptr<TXMLTag> Iq(const QString& type, const QString& ns, const QString& jid, TXMLTag** query)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", type);
    iq->SetAttribute("to", jid);
    *query = iq->AddChild("query");
    (*query)->SetAttribute("xmlns", ns);
    return iq;
}

}  // namespace

TLegacyFields ParseLegacyFields(const TXMLTag& answer, const QString& ns)
{
    TLegacyFields result;
    for (int i = 0; i < answer.ChildCount(); ++i) {
        const TXMLTag& query = *answer.Child(i);
        if (query.GetAttribute("xmlns") != ns)
            continue;
        for (int k = 0; k < query.ChildCount(); ++k) {
            const TXMLTag& element = *query.Child(k);
            const QByteArray name = element.Name();
            if (IsDataForm(element))
                result.HasDataForm = true;
            else if (name == "instructions")
                result.Instructions = element.GetText();
            else if (name == "key")
                result.Key = element.GetText();
            else if (name == "registered")
                result.Registered = true;
            else if (int(result.Fields.size()) < MaxLegacyFields)
                result.Fields.push_back({QString::fromUtf8(name), element.GetText()});
        }
    }
    return result;
}

std::unique_ptr<TXMLTag> LegacyFieldsRequest(const QString& ns, const QString& jid)
{
    TXMLTag* query = nullptr;
    return Iq(QStringLiteral("get"), ns, jid, &query);
}

std::unique_ptr<TXMLTag> LegacyFieldsSubmit(const QString& ns, const QString& jid, const QString& key,
                                            const std::vector<TLegacyField>& fields)
{
    TXMLTag* query = nullptr;
    auto iq = Iq(QStringLiteral("set"), ns, jid, &query);
    if (!key.isEmpty())
        query->AddChild("key")->SetText(key);
    for (const TLegacyField& field : fields) {
        // A name no element may carry goes nowhere.
        const QByteArray name = field.Name.toUtf8();
        if (!IsXmlName(name))
            continue;
        query->AddChild(name)->SetText(field.Value);
    }
    return iq;
}

std::unique_ptr<TXMLTag> RegistrationRemove(const QString& jid, const QString& key)
{
    TXMLTag* query = nullptr;
    auto iq = Iq(QStringLiteral("set"), RegisterNamespace, jid, &query);
    if (!key.isEmpty())
        query->AddChild("key")->SetText(key);
    query->AddChild("remove");
    return iq;
}

TSearchResults ParseSearchResults(const TXMLTag& answer)
{
    TSearchResults results;
    for (int i = 0; i < answer.ChildCount(); ++i) {
        const TXMLTag& query = *answer.Child(i);
        if (query.GetAttribute("xmlns") != SearchNamespace)
            continue;
        for (const TXMLTag* item : query.ChildrenNamed("item")) {
            if (int(results.Rows.size()) >= MaxSearchRows)
                break;
            QStringList row{item->GetAttribute("jid")};
            for (qsizetype c = 0; c < results.Columns.size(); ++c)
                row << QString();
            for (int k = 0; k < item->ChildCount(); ++k) {
                const TXMLTag& element = *item->Child(k);
                const QString name = QString::fromUtf8(element.Name());
                const qsizetype column = results.Columns.indexOf(name);
                if (column >= 0) {
                    row[column + 1] = element.GetText();
                } else if (name != u"key" && name != u"remove" && results.Columns.size() < MaxSearchColumns) {
                    results.Columns << name;
                    row << element.GetText();
                    // Rows before this one get the new column empty.
                    for (QStringList& earlier : results.Rows)
                        earlier << QString();
                }
            }
            results.Rows.push_back(row);
        }
    }
    return results;
}

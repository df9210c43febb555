#include "core/gatewayprompt.h"

#include "core/xmltag.h"

namespace {

std::unique_ptr<TXMLTag> GatewayIq(const QString& type, const QString& gatewayJid, const QString& id)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", type);
    iq->SetAttribute("to", gatewayJid);
    iq->SetAttribute("id", id);
    iq->AddChild("query")->SetAttribute("xmlns", GatewayNamespace);
    return iq;
}

template <class Fn> void ForEachGatewayElement(const TXMLTag& iq, Fn fn)
{
    for (int i = 0; i < iq.ChildCount(); ++i) {
        const TXMLTag* query = iq.Child(i);
        if (query->GetAttribute("xmlns") != GatewayNamespace)
            continue;
        for (int j = 0; j < query->ChildCount(); ++j)
            fn(*query->Child(j));
    }
}

}  // namespace

TGatewayPrompt ParseGatewayPrompt(const TXMLTag& iq)
{
    TGatewayPrompt prompt;
    ForEachGatewayElement(iq, [&prompt](const TXMLTag& element) {
        if (element.Name() == "desc")
            prompt.Description = element.GetText();
        else
            prompt.Fields.push_back({element.Name(), element.GetText()});
    });
    return prompt;
}

std::unique_ptr<TXMLTag> GatewayPromptRequest(const QString& gatewayJid, const QString& id)
{
    return GatewayIq(QStringLiteral("get"), gatewayJid, id);
}

std::unique_ptr<TXMLTag> GatewayIdRequest(const QString& gatewayJid, const QString& id,
                                          const std::vector<TGatewayField>& fields)
{
    auto iq = GatewayIq(QStringLiteral("set"), gatewayJid, id);
    TXMLTag* query = iq->Child(0);
    for (const TGatewayField& field : fields)
        query->AddTextChild(field.Name, field.Text);
    return iq;
}

QStringList GatewayAnswerJids(const TXMLTag& iq)
{
    QStringList jids;
    ForEachGatewayElement(iq, [&jids](const TXMLTag& element) {
        if (element.Name() == "prompt")
            jids << element.GetText();
    });
    return jids;
}

QString LocalGatewayJid(const QString& promptValue, const QString& gatewayJid)
{
    QString user = promptValue;
    user.replace(u'@', u'%');
    qsizetype from = 0, to = user.size();
    while (from < to && user.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && user.at(to - 1).unicode() <= 0x20)
        --to;
    return user.mid(from, to - from) + u'@' + gatewayJid;
}

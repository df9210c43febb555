#include "core/privateprefs.h"

#include "core/xmltag.h"

std::unique_ptr<TXMLTag> BuildPreferencesGet(const QString& id)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", id);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", PrivateStorageNamespace);
    query->AddChild("ZIRK")->SetAttribute("xmlns", PreferencesNamespace);
    return iq;
}

const TXMLTag* FindPreferencesElement(const TXMLTag& answer)
{
    const TXMLTags queries = answer.ChildrenNamed("query");
    for (int i = 0; i < queries.Count(); ++i) {
        const TXMLTags elements = queries.Tag(i)->ChildrenNamed("ZIRK");
        for (int j = 0; j < elements.Count(); ++j) {
            if (elements.Tag(j)->GetAttribute("xmlns") == PreferencesNamespace)
                return elements.Tag(j);
        }
    }
    return nullptr;
}

std::unique_ptr<TXMLTag> BuildPreferencesStore(const TXMLTag& tree)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", PrivateStorageNamespace);
    auto copy = std::make_unique<TXMLTag>();
    copy->CopyFrom(tree);
    TXMLTag* added = query->AppendChild(std::move(copy));
    added->SetParent(query);
    return iq;
}

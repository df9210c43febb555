#pragma once
// The plain field queries of in-band registration ("jabber:iq:register")
// and directory search ("jabber:iq:search"): instructions, a key to echo,
// one text per field; the submit, the removal, and search results.
#include "core/passwordchange.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TXMLTag;

// RegisterNamespace: core/passwordchange.h.
inline const QString SearchNamespace = QStringLiteral("jabber:iq:search");

// Bounds against hostile answers.
constexpr int MaxLegacyFields = 64;
constexpr int MaxSearchColumns = 32;
constexpr int MaxSearchRows = 2000;

struct TLegacyField
{
    QString Name;
    QString Value;
};

struct TLegacyFields
{
    // The answer carries a data form (type form or none) instead.
    bool HasDataForm = false;
    // "registered" was in the answer.
    bool Registered = false;
    QString Instructions;
    QString Key;
    std::vector<TLegacyField> Fields;
};

// The fields of every query of namespace ns in the answer, in order;
// "registered" makes no field.
TLegacyFields ParseLegacyFields(const TXMLTag& answer, const QString& ns);
// A get of namespace ns to jid (without id).
std::unique_ptr<TXMLTag> LegacyFieldsRequest(const QString& ns, const QString& jid);
// A set of namespace ns to jid: the key first when not empty, then one
// element per field (an empty one stays empty).
std::unique_ptr<TXMLTag> LegacyFieldsSubmit(const QString& ns, const QString& jid, const QString& key,
                                            const std::vector<TLegacyField>& fields);
// The cancellation of a registration: the key when not empty, "remove".
std::unique_ptr<TXMLTag> RegistrationRemove(const QString& jid, const QString& key);

struct TSearchResults
{
    // Element names of the columns after "Jid", in order of appearance.
    QStringList Columns;
    // Per row: the JID, then one text per column (empty when the item had
    // none).
    std::vector<QStringList> Rows;
};

// The items of every search query in the answer; "key" and "remove" make
// no column, a repeated element overwrites its column's text.
TSearchResults ParseSearchResults(const TXMLTag& answer);

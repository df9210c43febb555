#pragma once
// The account's preferences kept in the server's private storage
// ("jabber:iq:private"): the request, the element of its answer and the
// store of the whole tree.
#include <QString>

#include <memory>

class TXMLTag;

inline const QString PrivateStorageNamespace = QStringLiteral("jabber:iq:private");
inline const QString PreferencesNamespace = QStringLiteral("preferences:general");

// <iq type="get" id=id><query xmlns="jabber:iq:private"><ZIRK xmlns="preferences:general"/></query></iq>
std::unique_ptr<TXMLTag> BuildPreferencesGet(const QString& id);
// The first "ZIRK" element of the preferences namespace in the answer's
// queries; null when there is none.
const TXMLTag* FindPreferencesElement(const TXMLTag& answer);
// <iq type="set"><query xmlns="jabber:iq:private">a copy of tree</query></iq>
std::unique_ptr<TXMLTag> BuildPreferencesStore(const TXMLTag& tree);

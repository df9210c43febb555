#pragma once
// The result iq that answers a query.

#include <QString>

#include <memory>

class TXMLTag;

// The answer to request: to its sender, its id (when it has one), type
// "result", and one query of the namespace (none when xmlns is empty).
// Query points at that query.
std::unique_ptr<TXMLTag> NewQueryAnswer(const TXMLTag& request, const QString& xmlns, TXMLTag*& query);

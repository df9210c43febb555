/*
 * Formats each traffic report once and hands it to every registered sink, in the order of the
 * handles.
 */
#include "core/xmlconsolefeed.h"

#include "core/protocollog.h"

#include <vector>

int TXmlConsoleFeed::Add(TSink sink)
{
    m_sinks.emplace(m_next, std::move(sink));
    // Handles only count up, so an old one cannot remove a newer sink.
    return m_next++;
}

void TXmlConsoleFeed::Remove(int handle)
{
    m_sinks.erase(handle);
}

void TXmlConsoleFeed::Feed(const QString& text, bool sent) const
{
    if (m_sinks.empty())
        return;
    const QString entry = FormatLogEntry(QStringView(text), sent);
    const unsigned colour = sent ? SentTrafficColour : ReceivedTrafficColour;
    // A console may close while it is fed.
    std::vector<TSink> sinks;
    // Iterating over copies keeps the loop valid when a sink calls Remove.
    for (const auto& [handle, sink] : m_sinks)
        sinks.push_back(sink);
    for (const TSink& sink : sinks)
        sink(entry, colour);
}

TXmlConsoleFeed& XmlConsoleFeed()
{
    static TXmlConsoleFeed feed;
    return feed;
}

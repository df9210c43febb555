#pragma once
// The raw traffic of the session on its way to the open XML consoles: each
// report becomes one protocol-log entry ("SEND: " / "RECV: ", further lines
// indented) in the colour of its direction. The session masks secrets
// before it reports anything.
#include <QString>

#include <functional>
#include <map>

// 0xRRGGBB
inline constexpr unsigned SentTrafficColour = 0xFF0000;
inline constexpr unsigned ReceivedTrafficColour = 0x000080;

class TXmlConsoleFeed
{
public:
    using TSink = std::function<void(const QString& entry, unsigned colour)>;

    // A console's receiver; returns its handle.
    int Add(TSink sink);
    void Remove(int handle);
    bool Empty() const { return m_sinks.empty(); }

    // One report of the session to every console.
    void Feed(const QString& text, bool sent) const;

private:
    std::map<int, TSink> m_sinks;
    int m_next = 1;
};

// The program's one feed.
TXmlConsoleFeed& XmlConsoleFeed();

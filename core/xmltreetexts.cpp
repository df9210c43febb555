#include "core/xmltreetexts.h"

#include "core/xmlparser.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

class TKeptStore
{
public:
    static constexpr qsizetype Limit = 256 * 1024;

    // Room for bytes more, or null when the store is full.
    void* Keep(qsizetype bytes)
    {
        if (FBytes + bytes > Limit)
            return nullptr;
        FBytes += bytes;
        FBlocks.push_back(std::make_unique<char16_t[]>(size_t(bytes + 1) / 2));
        return FBlocks.back().get();
    }

    std::mutex Lock;
    std::unordered_map<std::string, QByteArray> Names;
    std::unordered_map<std::u16string, QString> Values;

private:
    std::vector<std::unique_ptr<char16_t[]>> FBlocks;
    qsizetype FBytes = 0;
};

TKeptStore& Store()
{
    // Never destroyed: trees may outlive static destruction's order.
    static TKeptStore* store = new TKeptStore;
    return *store;
}

} // namespace

QByteArray KeptXmlName(const QByteArray& utf8)
{
    TKeptStore& store = Store();
    const std::lock_guard<std::mutex> lock(store.Lock);
    const std::string key(utf8.constData(), size_t(utf8.size()));
    if (const auto found = store.Names.find(key); found != store.Names.end())
        return found->second;
    char* kept = static_cast<char*>(store.Keep(utf8.size() + 1));
    if (!kept)
        return utf8;
    std::memcpy(kept, utf8.constData(), size_t(utf8.size()));
    kept[utf8.size()] = 0;
    const QByteArray raw = QByteArray::fromRawData(kept, utf8.size());
    store.Names.emplace(key, raw);
    return raw;
}

QString KeptXmlValue(const QString& value)
{
    TKeptStore& store = Store();
    const std::lock_guard<std::mutex> lock(store.Lock);
    const std::u16string key(reinterpret_cast<const char16_t*>(value.utf16()), size_t(value.size()));
    if (const auto found = store.Values.find(key); found != store.Values.end())
        return found->second;
    auto* kept = static_cast<char16_t*>(store.Keep((value.size() + 1) * qsizetype(sizeof(char16_t))));
    if (!kept)
        return value;
    std::memcpy(kept, value.utf16(), size_t(value.size()) * sizeof(char16_t));
    kept[value.size()] = 0;
    const QString raw = QString::fromRawData(reinterpret_cast<const QChar*>(kept), value.size());
    store.Values.emplace(key, raw);
    return raw;
}

bool KeepsRawXml(const TXMLTag& tag)
{
    const QByteArray& name = tag.Name();
    if (name.size() != 4 || name != "html")
        return false;
    static constexpr QStringView Basic = u"http://www.w3.org/TR/xhtml-basic";
    static constexpr QStringView Im = u"http://jabber.org/protocol/xhtml-im";
    for (int i = 0; i < tag.AttributeCount(); ++i) {
        const QByteArray attr = tag.AttributeName(i);
        if (attr.size() == 5 && attr == "xmlns") {
            const QString value = tag.Attribute(i).Value;
            return value == Basic || value == Im;
        }
    }
    return false;
}

bool RepeatingXmlValue(const QByteArray& name)
{
    switch (name.size()) {
    case 4:
        return std::memcmp(name.constData(), "type", 4) == 0;
    case 5:
        return std::memcmp(name.constData(), "xmlns", 5) == 0;
    default:
        return name.size() > 6 && std::memcmp(name.constData(), "xmlns:", 6) == 0;
    }
}

bool WritableXmlName(QStringView name)
{
    if (name.isEmpty() || name.size() > TXMLStream::MaxNameLength || !IsXmlNameStart(name.front()))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // All the refused characters lie between '"' and '>'.
        if (u >= u'"' && u <= u'>'
            && (u == u'<' || u == u'>' || u == u'&' || u == u'"' || u == u'\'' || u == u'='))
            return false;
    }
    return true;
}

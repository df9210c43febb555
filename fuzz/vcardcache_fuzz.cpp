// Fuzz entry of the vCard cache. Byte 0 chooses: even, the rest stands as
// a cache file and is read as the contact list reads it (the document, then
// the vCard); odd, the rest is received text whose stanzas are vCard
// answers stored in the cache, and the file written must read as the same
// vCard as the answer's text does.

#include "core/vcard.h"
#include "core/vcardcache.h"
#include "core/zirkoptions.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>

using namespace zirk::fuzz;

namespace {

QString Built(const TXMLTag& element)
{
    TVCard card;
    card.FromXml(element);
    return card.BuildXml()->ToXml();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    if (size == 0)
        return 0;
    HomeDir = scratch;
    QDir(scratch + QStringLiteral("/vCards")).removeRecursively();
    const QByteArray rest = Bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        const QString file = scratch + QStringLiteral("/card.xml");
        WriteAll(file, rest);
        if (std::unique_ptr<TXMLTag> tag = LoadXmlFile(file))
            Built(*tag);
        Require(ReadAll(file) == rest);
        return 0;
    }
    TVCardCache cache([]() -> IZISession* { return nullptr; });
    const QString jid = QStringLiteral("bob@example.org");
    for (auto& tag : Stanzas(rest)) {
        tag->SetAttribute("from", jid);
        cache.StoreCachedVCard(*tag);
        const QString file = TVCardCache::VCardCacheFile(jid);
        if (!QFile::exists(file))
            continue;
        const TXMLTag* card = nullptr;
        for (int i = 0; i < tag->ChildCount() && !card; ++i) {
            if (tag->Child(i)->Name().toUpper() == "VCARD")
                card = tag->Child(i);
        }
        Require(card != nullptr);
        std::unique_ptr<TXMLTag> stored = LoadXmlFile(file);
        // As the card's own text reads (writing drops what XML cannot hold).
        // The stream parser takes element names (one holding "<", say) that
        // its own writer then cannot give back as XML: such a card's text
        // reads as nothing, and so does its cache file.
        std::unique_ptr<TXMLTag> sent = ParseXmlString(card->ToXml().toUtf8());
        Require((stored != nullptr) == (sent != nullptr));
        if (sent)
            Require(Built(*stored) == Built(*sent));
        QFile::remove(file);
    }
    return 0;
}

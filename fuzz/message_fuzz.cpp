// Fuzz entry of the message model: every stanza of the input becomes a
// message as received and as read back from history or the spool. Its
// storage form read back and stored again is stable: the second storage
// form equals the third.

#include "core/zimessage.h"
#include "fuzz/fuzzsupport.h"

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (auto& tag : Stanzas(Bytes(data, size))) {
        for (bool live : {true, false}) {
            std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*tag, live);
            Require(message != nullptr);
            message->ToXml(true);
            QString stored = message->ToXml(false);
            for (int round = 0; round < 2; ++round) {
                std::unique_ptr<TXMLTag> back = ParseXmlString(stored.toUtf8());
                Require(back != nullptr);
                const QString next = TZIMessage::CreateFromTag(*back, false)->ToXml(false);
                if (round == 1)
                    Require(next == stored);
                stored = next;
            }
        }
    }
    return 0;
}

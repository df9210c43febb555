// Fuzz entry of the unread spool files: arbitrary bytes stand as one spool
// file, read as the unread queues are rebuilt (the file as an XML document,
// its message as a stored one). Reading leaves the file as it was. The
// message spooled again must read back as a message that names its own
// file, from the same sender. The queue building itself is in the window
// library and not driven here.

#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "fuzz/fuzzsupport.h"


using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    HomeDir = scratch;
    const QString file = scratch + QStringLiteral("/1.msg");
    const QByteArray input = Bytes(data, size);
    WriteAll(file, input);
    std::unique_ptr<TXMLTag> tag = LoadXmlFile(file);
    Require(ReadAll(file) == input);
    if (!tag || tag->Name() != "message")
        return 0;
    std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*tag, false);
    message->SaveToSpool();
    const QString saved = message->SpoolFileName();
    if (!QFile::exists(saved))
        return 0;
    std::unique_ptr<TXMLTag> back = LoadXmlFile(saved);
    QFile::remove(saved);
    Require(back != nullptr && back->Name() == "message");
    std::unique_ptr<TZIMessage> again = TZIMessage::CreateFromTag(*back, false);
    Require(again->SpoolFileName() == saved);
    Require(again->From == message->From);
    Require(again->MsgType == message->MsgType);
    return 0;
}

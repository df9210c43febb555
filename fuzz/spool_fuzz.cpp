// Fuzz entry of the unread spool files: arbitrary bytes stand as one spool
// file, read as the unread queues are rebuilt (the file as an XML document,
// its message as a stored one). Reading leaves the file as it was. The
// message spooled again must read back as a message that names its own
// file, from the same sender (as far as XML can carry its name). The queue building itself is in the window
// library and not driven here.

#include "core/xmlescape.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    HomeDir = scratch;
    // The spool folder, as the program makes it at log-in: without it no
    // message is spooled again, and every failed write is remembered.
    static const bool made = QDir().mkpath(UnreadSpoolFolder());
    Require(made);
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
    // The sender as the file can carry it: the writer drops what XML
    // cannot hold (controls, lone surrogates).
    Require(again->From == XmlUnescape(XmlEscape(message->From, false)));
    Require(again->MsgType == message->MsgType);
    return 0;
}

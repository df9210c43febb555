/*
 * Builds the quarantine requests as XML text and turns the server's replies into plain structures.
 * Each builder opens an envelope with TRequest, hangs elements under the query through Add and
 * returns the serialized tree. The readers work on raw stanza text: Element and HasElement pull
 * out one named part, and the list parsers step through repeated elements. Nothing is kept between
 * calls, so pairing a reply with its request by stanza id is left to the caller.
 */
#include "plugins/antispam/asprotocol.h"

#include "plugins/antispam/textutil.h"
#include "plugins/antispam/xmlunit.h"

#include <algorithm>

namespace antispam {

namespace {

// The envelope: iq (type, id) holding query; the caller adds the query's
// children.
struct TRequest
{
    TXMLObject Root;
    // Points into the tree that Root holds, so it may be used only while this object lives.
    TXMLObject* Query = nullptr;

    TRequest(const char* type, const QByteArray& id)
    {
        TXMLObject* iq = Root.AddChild("iq", {}, false);
        iq->AddAttribute("type", type, true);
        iq->AddAttribute("id", id, true);
        Query = iq->AddChild("query", {}, false);
        Query->AddAttribute("xmlns", AntiSpamXmlns, true);
    }
    QByteArray Text() const { return Root.GetXML(); }
};

// Returns the new child so that calls can nest, as BuildAddFilter does. Left without text, the
// element is a bare marker. The cut comes before AddChild writes the value, so the limit counts
// the bytes of the plain text and not those of its escapes.
TXMLObject* Add(TXMLObject* parent, const char* name, const QByteArray& text = {})
{
    return parent->AddChild(name, CutShortText(text), true);
}

// Drops the found flag of XMLGetElement, so the result alone does not tell a missing element from
// an empty one; HasElement answers that. Pass decode as false when the result will be searched for
// further elements.
QByteArray Element(const QByteArray& text, const char* name, bool decode)
{
    QByteArray out;
    XMLGetElement(text, name, false, decode, out);
    return out;
}

} // namespace

QByteArray CutShortText(const QByteArray& text, int limit)
{
    if (text.size() <= limit)
        return text;
    // The size check above makes text[limit] a valid index. With limit 255 and a two-byte
    // character at 254 and 255, text[255] is a continuation byte, n drops to 254, and the whole
    // character is left out.
    qsizetype n = limit;
    // Back over continuation bytes to the start of the cut sequence.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.left(n);
}

QByteArray BuildReload(const QByteArray& id, const QByteArray& mailbox, const QByteArray& folder, bool full)
{
    TRequest r("get", id);
    Add(r.Query, "mailboxid", mailbox);
    Add(r.Query, "messages");
    Add(r.Query, "folder", folder);
    if (full) {
        for (const char* name : {"mailboxes", "folders", "rights", "filters", "username"})
            Add(r.Query, name);
    }
    return r.Text();
}

QByteArray BuildPeek(const QByteArray& id, const QByteArray& mailbox, const QByteArray& messageId, int maxSize,
                     bool wholeBody, bool spam, const QByteArray& folder)
{
    TRequest r("get", id);
    Add(r.Query, "mailboxid", mailbox);
    TXMLObject* item = Add(r.Query, "messageitem");
    Add(item, "id", messageId);
    Add(item, "maxsize", QByteArray::number(maxSize));
    Add(item, wholeBody ? "body" : "bodypeek");
    Add(item, spam ? "spam" : "inbox");
    if (!folder.isEmpty())
        Add(item, "source", folder);
    return r.Text();
}

QByteArray BuildSaveAttachment(const QByteArray& id, const QByteArray& mailbox, const QByteArray& messageId,
                               int index, bool spam, const QByteArray& folder)
{
    TRequest r("get", id);
    Add(r.Query, "mailboxid", mailbox);
    TXMLObject* item = Add(r.Query, "attachments");
    Add(item, "id", messageId);
    Add(item, "attachmentindex", QByteArray::number(index));
    Add(item, spam ? "spam" : "inbox");
    if (!folder.isEmpty())
        Add(item, "source", folder);
    return r.Text();
}

QByteArray BuildIndex(const QByteArray& id, const QByteArray& mailbox)
{
    TRequest r("set", id);
    Add(r.Query, "index");
    Add(r.Query, "mailboxid", mailbox);
    return r.Text();
}

QByteArray BuildMoveOrDelete(const QByteArray& id, bool move, const QByteArray& mailbox, const QByteArray& messageId,
                             const QByteArray& source, const QByteArray& destination, bool spamView)
{
    TRequest r("set", id);
    Add(r.Query, "mailboxid", mailbox);
    TXMLObject* op = Add(r.Query, move ? "move" : "delete");
    Add(op, "id", messageId);
    if (!source.isEmpty())
        Add(op, "source", source);
    if (!destination.isEmpty())
        Add(op, "destination", destination);
    // From Inbox or Spam the flag names the folder the message leaves; from
    // a user folder without destination it names the other one.
    const bool spamFlag = (!source.isEmpty() && destination.isEmpty()) ? !spamView : spamView;
    // With source "Work", no destination and spamView false, the flag is true and the spam element
    // is sent. With a destination, or without a source, spamView goes through unchanged.
    Add(op, spamFlag ? "spam" : "inbox");
    return r.Text();
}

QByteArray BuildAddFilter(const QByteArray& id, const QByteArray& line)
{
    TRequest r("set", id);
    Add(Add(r.Query, "addfilter"), "filteritem", line);
    return r.Text();
}

QByteArray BuildDeleteFilter(const QByteArray& id, const QByteArray& line)
{
    TRequest r("set", id);
    Add(Add(r.Query, "deletefilter"), "filteritem", line);
    return r.Text();
}

QByteArray BuildFolderAction(const QByteArray& id, TFolderAction action, const QByteArray& source,
                             const QByteArray& destination)
{
    TRequest r("set", id);
    TXMLObject* op = Add(r.Query, "folderaction");
    Add(op, action == TFolderAction::Create ? "create" : action == TFolderAction::Rename ? "rename" : "delete");
    Add(op, "source", source);
    // Unlike in a move, both names are written even when empty, so an action that needs one name
    // sends the other as an empty element.
    Add(op, "destination", destination);
    return r.Text();
}

TStanzaHead ReadStanzaHead(const QByteArray& stanza)
{
    TStanzaHead head;
    head.Type = XMLGetAttribute(stanza, "type");
    head.Id = XMLGetAttribute(stanza, "id");
    head.From = XMLGetAttribute(stanza, "from");
    return head;
}

QByteArray ReadErrorText(const QByteArray& stanza)
{
    QByteArray error;
    if (!XMLGetElement(stanza, "error", false, false, error))
        return "unknown error";
    const QByteArray text = Trim(Element(error, "text", true));
    if (!text.isEmpty())
        return text;
    // The first child element of <error> names the condition.
    const qsizetype lt = error.indexOf('<');
    // The name runs from after the bracket to a space, slash or closing bracket, so a
    // service-unavailable element with an xmlns attribute yields just service-unavailable. The
    // test against error.size() ends the loop on text that stops inside a tag.
    if (lt >= 0) {
        qsizetype end = lt + 1;
        while (end < error.size() && error[end] != ' ' && error[end] != '/' && error[end] != '>')
            ++end;
        const QByteArray name = error.mid(lt + 1, end - lt - 1);
        if (!name.isEmpty())
            return name;
    }
    return "unknown error";
}

bool IsNoServiceError(const QByteArray& stanza)
{
    QByteArray error;
    // The third argument is true here, unlike in ReadErrorText, because the code attribute sits in
    // the error element's own start tag, which the inner content would not hold.
    if (!XMLGetElement(stanza, "error", true, false, error))
        return false;
    const QByteArray code = XMLGetAttribute(error, "code");
    return HasElement(error, "service-unavailable") || HasElement(error, "feature-not-implemented")
           || code == "503" || code == "501";
}

QList<TMessageItem> ParseMessageItems(const QByteArray& content)
{
    QList<TMessageItem> items;
    TXMLType scan;
    scan.Text = content;
    QByteArray element;
    for (bool found = XMLFindFirst(scan, "messageitem", true, false, element); found;
         found = XMLFindNext(scan, true, false, element)) {
        TMessageItem m;
        // Decoding comes before cutting, so the limit applies to the real text and an escape is
        // never split.
        m.Id = CutShortText(Element(element, "id", true));
        m.Subject = CutShortText(Element(element, "subject", true));
        m.From = CutShortText(Element(element, "from", true));
        m.To = CutShortText(Element(element, "to", true));
        m.Date = StrToIntLoose(Element(element, "date", true));
        m.Size = StrToIntLoose(Element(element, "size", true));
        items.append(m);
    }
    return items;
}

QList<TMailboxItem> ParseMailboxes(const QByteArray& content)
{
    QList<TMailboxItem> boxes;
    TXMLType scan;
    scan.Text = content;
    QByteArray element;
    for (bool found = XMLFindFirst(scan, "mailbox", true, false, element); found;
         found = XMLFindNext(scan, true, false, element)) {
        TMailboxItem b;
        b.Id = CutShortText(Element(element, "mailboxid", true));
        // The display text keeps its full length, while the id is cut to the same limit that Add
        // applies when the id is sent back.
        b.Display = Element(element, "mailboxdisplay", true);
        b.AllowInbox = StrToIntLoose(Element(element, "allowinbox", true));
        boxes.append(b);
    }
    return boxes;
}

bool HasElement(const QByteArray& text, const QByteArray& name)
{
    QByteArray out;
    return XMLGetElement(text, name, true, false, out);
}

// Lists that are not read stay empty, so with folderCurrent true an empty Inbox or Spam says
// nothing about the server's folders. The containers are taken undecoded and decoded later field
// by field: an escaped bracket in a subject would otherwise turn into markup and upset the item
// search.
TReloadReply ParseReloadReply(const QByteArray& stanza, bool folderCurrent)
{
    TReloadReply r;
    if (folderCurrent) {
        r.Folder = ParseMessageItems(Element(stanza, "folder", false));
    } else {
        r.Inbox = ParseMessageItems(Element(stanza, "inbox", false));
        r.Spam = ParseMessageItems(Element(stanza, "spam", false));
    }
    r.Admin = HasElement(stanza, "admin");
    r.FiltersEnabled = HasElement(stanza, "filtersenabled");
    r.UserName = CutShortText(Element(stanza, "username", true));
    r.Folders = Element(stanza, "folders", true);
    r.Mailboxes = ParseMailboxes(Element(stanza, "mailboxes", false));
    r.Filters = Element(stanza, "filters", true);
    return r;
}

QList<QByteArray> SplitFolders(const QByteArray& folders)
{
    QList<QByteArray> names;
    for (const QByteArray& name : folders.split(';')) {
        // For "Work;;Spam\Old;archive" the empty part and the name with the backslash go, and the
        // sort below gives archive, Work.
        if (!name.isEmpty() && !name.contains('\\'))
            names.append(CutShortText(name));
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QByteArray& a, const QByteArray& b) { return qstricmp(a, b) < 0; });
    return names;
}

TPeekReply ParsePeekReply(const QByteArray& stanza)
{
    TPeekReply r;
    TXMLType scan;
    scan.Text = Element(stanza, "attachments", false);
    QByteArray name;
    for (bool found = XMLFindFirst(scan, "attachment", false, true, name); found;
         found = XMLFindNext(scan, false, true, name))
        r.Attachments.append(name);
    r.Source = Element(stanza, "bodypeek", true);
    return r;
}

QByteArray ParseSaveAttachmentReply(const QByteArray& stanza)
{
    // Trimming makes a url element that holds only blanks read as empty.
    return Trim(Element(stanza, "url", true));
}

} // namespace antispam

#include "core/zimessage.h"

#include "core/delaystamp.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/jidfiles.h"
#include "core/stamps.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "platform/storefile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

std::atomic<qint64> MessageCounter{0};

// Attempts at finding a free spool name before giving up on the write.
constexpr int SpoolNameAttempts = 100000;

QString Escaped(const QString& text)
{
    return XmlEscapeWithApos(text);
}

} // namespace

void ResetMessageCounter()
{
    MessageCounter.store(0);
}

qint64 NextMessageIndex()
{
    return MessageCounter.fetch_add(1);
}

void RaiseMessageCounter(qint64 index)
{
    qint64 current = MessageCounter.load();
    while (current <= index && !MessageCounter.compare_exchange_weak(current, index + 1)) {
    }
}

QString UnreadSpoolFolder()
{
    QString account = QStringLiteral("@");
    if (ZIRKOptions && ZIRKOptions->Options) {
        TZIOptions& options = *ZIRKOptions->Options;
        account = options.ReadValue("user/name", SettingScrambleKey("user/name"), QString())
                  + u'@' + options.ReadValue("server/host", 0, QString());
    }
    return AccountFolder(account) + QStringLiteral("/Unreaded");
}

// ---- TZIMessage ---------------------------------------------------------

TZIMessage::TZIMessage()
    : DateTime(QDateTime::currentDateTime())
    , Index(NextMessageIndex())
{
}

struct TZIMessage::TSpoolWrite
{
    // The writer sets these, then Done.
    std::atomic<bool> Done{false};
    qint64 Index = 0;
    QString File;
    int Error = 0;
    // The message it is for, while it lives (GUI thread).
    TZIMessage* Owner = nullptr;
};

TZIMessage::~TZIMessage()
{
    if (FSpoolWrite) {
        if (FSpoolWrite->Owner == this)
            FSpoolWrite->Owner = nullptr;
        if (Spooled && !FSpoolWrite->Done.load(std::memory_order_acquire)) {
            // Read before its copy reached the disk: the writer removes the
            // copy once it has made it, and the window need not wait.
            TStoreWriter::Post(
                [write = FSpoolWrite] {
                    if (write->Error == 0 && !write->File.isEmpty())
                        QFile::remove(write->File);
                    return 0;
                },
                {});
            return;
        }
        if (Spooled)
            TakeUpSpoolWrite();
    }
    if (!Spooled)
        return;
    // Only a file of its own: a message that was never written to the
    // spool may share its number with a file of an earlier run.
    if (FSpoolFile.isEmpty() && !FStoredIndex)
        return;
    const QString file = FSpoolFile.isEmpty() ? SpoolFileName() : FSpoolFile;
    if (QFile::exists(file))
        QFile::remove(file);
}

std::unique_ptr<TZIMessage> TZIMessage::CreateWith(const QString& from, const QString& to,
                                                   int msgType, const QString& body,
                                                   const QString& subject, const QString& url,
                                                   const QString& urlDesc,
                                                   const QString& encrypted,
                                                   const QString& rosterItems)
{
    auto message = std::make_unique<TZIMessage>();
    message->From = from;
    message->To = to;
    message->MsgType = msgType;
    message->Body = body;
    message->Subject = subject;
    message->Url = url;
    message->UrlDesc = urlDesc;
    message->Encrypted = encrypted;
    message->RosterItems = rosterItems;
    return message;
}

std::unique_ptr<TZIMessage> TZIMessage::CreateCopy(const TZIMessage& other)
{
    auto message = std::make_unique<TZIMessage>();
    message->Assign(other);
    return message;
}

void TZIMessage::Assign(const TZIMessage& other)
{
    TakeUpSpoolWrite();
    // A copy the writer has not made yet is shared, not waited for.
    FSpoolWrite = other.FSpoolWrite;
    From = other.From;
    To = other.To;
    MsgType = other.MsgType;
    Body = other.Body;
    Subject = other.Subject;
    Url = other.Url;
    UrlDesc = other.UrlDesc;
    DateTime = other.DateTime;
    DelayStamp = other.DelayStamp;
    RosterItems = other.RosterItems;
    Encrypted = other.Encrypted;
    ClearText = other.ClearText;
    Signed = other.Signed;
    ConferenceJid = other.ConferenceJid;
    InvitePassword = other.InvitePassword;
    Invited = other.Invited;
    RoomConfigChanged = other.RoomConfigChanged;
    Html = other.Html;
    ErrorText = other.ErrorText;
    ErrorCode = other.ErrorCode;
    Thread = other.Thread;
    NotifierId = other.NotifierId;
    WantsDisplayed = other.WantsDisplayed;
    WantsComposing = other.WantsComposing;
    EventId = other.EventId;
    Index = other.Index;
    Spooled = other.Spooled;
    FStoredIndex = other.FStoredIndex;
    FSpoolFile = other.FSpoolFile;
    FSpoolFailed = other.FSpoolFailed;
}

std::unique_ptr<TZIMessage> TZIMessage::CreateFromTag(const TXMLTag& tag, bool live)
{
    auto m = std::make_unique<TZIMessage>();
    const QString type = tag.GetAttribute("type");
    for (size_t i = 1; i < MessageTypeNames.size(); ++i) {
        if (type == MessageTypeNames[i]) {
            m->MsgType = int(i);
            break;
        }
    }
    m->From = tag.GetAttribute("from");
    m->To = tag.GetAttribute("to");

    QDateTime delay;
    for (int c = 0; c < tag.ChildCount(); ++c) {
        const TXMLTag& child = *tag.Child(c);
        const QByteArray& name = child.Name();
        if (ReadDelayElement(child, delay))
            continue;
        if (name != "x") {
            if (name == "html")
                m->Html = child.ToXml();
            else if (name == "thread")
                m->Thread = child.GetText();
            else if (name == "error") {
                const TZIJabberError error = ParseJabberError(tag);
                m->ErrorCode = error.Code;
                m->ErrorText = error.Text;
            }
            else if (name == "subject")
                m->Subject = child.GetText();
            else if (name == "body")
                m->Body = child.GetText();
            continue;
        }
        const QString ns = child.GetAttribute("xmlns");
        if (ns == u"jabber:x:roster") {
            QString lines;
            for (const TXMLTag* item : child.ChildrenNamed("item")) {
                const QString jid = item->GetAttribute("jid");
                QString itemName = item->GetAttribute("name");
                if (itemName.isEmpty())
                    itemName = JidUser(jid);
                lines += itemName + u'\t' + jid + QStringLiteral("\treceived\r\n");
            }
            m->RosterItems = lines;
        } else if (ns == u"jabber:x:oob") {
            m->Url = child.ChildText("url");
            m->UrlDesc = child.ChildText("desc");
        } else if (ns == u"jabber:x:encrypted") {
            m->Encrypted = child.GetText();
        } else if (ns == u"zirk:x:sent") {
            // Only the stored form holds it; a peer's is ignored.
            if (!live)
                m->ClearText = child.GetText();
        } else if (ns == u"jabber:x:signed") {
            m->Signed = child.GetText();
        } else if (ns == u"jabber:x:conference") {
            m->ConferenceJid = child.GetAttribute("jid");
        } else if (ns == u"jabber:x:event") {
            if (live) {
                m->WantsDisplayed = child.HasChild("displayed");
                m->WantsComposing = child.HasChild("composing");
                m->EventId = tag.GetAttribute("id");
            }
        } else if (ns == u"http://jabber.org/protocol/muc#user") {
            // Rooms of today put the password directly under x.
            const TXMLTags invites = child.ChildrenNamed("invite");
            m->Invited = m->Invited || invites.Count() > 0;
            if (invites.Count() > 0)
                m->InvitePassword = child.HasChild("password") ? child.ChildText("password")
                                                               : invites.Tag(0)->ChildText("password");
            for (const TXMLTag* status : child.ChildrenNamed("status")) {
                if (live && status->GetAttribute("code") == u"104")
                    m->RoomConfigChanged = true;
            }
        }
    }
    if (delay.isValid())
        m->DelayStamp = delay;

    if (!live) {
        m->DateTime = ParseStamp(tag.GetAttribute("datetime"));
        // Only a stored message names its spool file; a live stanza's
        // "index" is the sender's text and chooses nothing.
        bool ok = false;
        const qint64 index = tag.ChildText("index").trimmed().toLongLong(&ok);
        if (ok && index >= 0) {
            m->Index = index;
            m->FStoredIndex = true;
            RaiseMessageCounter(index);
        }
    }
    return m;
}

QString TZIMessage::XmlHead(bool forSending, qsizetype room) const
{
    QString x = QStringLiteral("<message");
    x.reserve(room + Html.size() + Subject.size() + 512);
    if (!To.isEmpty())
        x += QStringLiteral(" to=\"") + Escaped(To) + u'"';
    if (MsgType > 0 && MsgType < int(MessageTypeNames.size()))
        x += QStringLiteral(" type=\"") + MessageTypeNames[size_t(MsgType)] + u'"';
    if (!From.isEmpty())
        x += QStringLiteral(" from=\"") + Escaped(From) + u'"';
    if (forSending)
        x += u'>';
    else
        x += QStringLiteral(" datetime=\"")
             + Escaped(QString::fromLatin1(FormatStamp(DateTime))) + QStringLiteral("\">");

    if (!Subject.isEmpty())
        x += QStringLiteral("<subject>") + Escaped(Subject) + QStringLiteral("</subject>");
    if (!Url.isEmpty())
        x += QStringLiteral("<x xmlns=\"jabber:x:oob\"><url>") + Escaped(Url)
             + QStringLiteral("</url><desc>") + Escaped(UrlDesc.isEmpty() ? Url : UrlDesc)
             + QStringLiteral("</desc></x>");
    if (!RosterItems.isEmpty()) {
        x += QStringLiteral("<x xmlns=\"jabber:x:roster\">");
        for (const QString& line : RosterItems.split(u'\n', Qt::SkipEmptyParts)) {
            QString clean = line;
            if (clean.endsWith(u'\r'))
                clean.chop(1);
            if (clean.isEmpty())
                continue;
            const QStringList columns = clean.split(u'\t');
            x += QStringLiteral("<item name=\"") + Escaped(columns.value(0))
                 + QStringLiteral("\" jid=\"") + Escaped(columns.value(1))
                 + QStringLiteral("\"><group>") + Escaped(columns.value(2))
                 + QStringLiteral("</group></item>");
        }
        x += QStringLiteral("</x>");
    }
    if (!Encrypted.isEmpty())
        x += QStringLiteral("<x xmlns=\"jabber:x:encrypted\">") + Escaped(Encrypted)
             + QStringLiteral("</x>");
    if (!forSending && !ClearText.isEmpty() && !Encrypted.isEmpty())
        x += QStringLiteral("<x xmlns=\"zirk:x:sent\">") + Escaped(ClearText) + QStringLiteral("</x>");
    if (!Signed.isEmpty())
        x += QStringLiteral("<x xmlns=\"jabber:x:signed\">") + Escaped(Signed)
             + QStringLiteral("</x>");
    if (!ConferenceJid.isEmpty())
        x += QStringLiteral("<x xmlns=\"jabber:x:conference\" jid=\"") + Escaped(ConferenceJid)
             + QStringLiteral("\"/>");
    if (!InvitePassword.isEmpty())
        x += QStringLiteral("<x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"")
             + Escaped(ConferenceJid) + QStringLiteral("\"/><password>")
             + Escaped(InvitePassword) + QStringLiteral("</password></x>");
    if (!Html.isEmpty()) {
        QString html = Html;
        html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        x += html;
    }
    if (!Thread.isEmpty())
        x += QStringLiteral("<thread>") + Escaped(Thread) + QStringLiteral("</thread>");
    if (!ErrorCode.isEmpty()) {
        x += QStringLiteral("<error code=\"") + Escaped(ErrorCode) + u'"';
        if (!ErrorText.isEmpty())
            x += u'>' + Escaped(ErrorText) + QStringLiteral("</error>");
        else
            x += QStringLiteral("/>");
    }
    if (forSending && (MsgType == MessageNormal || MsgType == MessageChat)
        && !JidUser(To).isEmpty()) {
        QString events;
        if (Pref("events/offline", false))
            events += QStringLiteral("<offline/>");
        if (Pref("events/delivered", false))
            events += QStringLiteral("<delivered/>");
        if (Pref("events/displayed", false))
            events += QStringLiteral("<displayed/>");
        if (Pref("events/composing", false))
            events += QStringLiteral("<composing/>");
        if (!events.isEmpty())
            x += QStringLiteral("<x xmlns=\"jabber:x:event\">") + events + QStringLiteral("</x>");
    }
    return x;
}

QString TZIMessage::ToXml(bool forSending) const
{
    // Room for the body and its markup at once: a long body is not copied
    // again as the text grows.
    QString x = XmlHead(forSending, Body.size());
    // A room's subject change goes alone: a body would make it talk.
    if (forSending && MsgType == MessageGroupchat && Body.isEmpty() && !Subject.isEmpty())
        return x + QStringLiteral("</message>");
    x += QStringLiteral("<body>");
    XmlEscapeAppend(x, Body, true);
    x += QStringLiteral("</body></message>");
    return x;
}

TMessageXml TZIMessage::StorageXml() const
{
    return {XmlHead(false, 0) + QStringLiteral("<body>"), Body};
}

QByteArray TMessageXml::Utf8(QStringView tail) const
{
    // Stretches this long keep the escaped text small on the way.
    constexpr qsizetype Stretch = 64 * 1024;
    QByteArray out = Head.toUtf8();
    out.reserve(out.size() + Body.size() + 3 * tail.size() + 16);
    QString escaped;
    for (qsizetype at = 0; at < Body.size();) {
        qsizetype n = std::min(Body.size() - at, Stretch);
        // A pair is never cut in two.
        if (at + n < Body.size() && QChar::isHighSurrogate(Body.at(at + n - 1).unicode()))
            --n;
        escaped.resize(0);
        XmlEscapeAppend(escaped, QStringView(Body).sliced(at, n), true);
        out += escaped.toUtf8();
        at += n;
    }
    out += tail.toUtf8();
    return out;
}

QString TMessageXml::Text(QStringView tail) const
{
    QString x;
    x.reserve(Head.size() + Body.size() + tail.size() + 16);
    x += Head;
    XmlEscapeAppend(x, Body, true);
    x += tail;
    return x;
}

void TZIMessage::TakeUpSpoolWrite()
{
    if (!FSpoolWrite)
        return;
    if (!FSpoolWrite->Done.load(std::memory_order_acquire))
        TStoreWriter::Wait();
    const std::shared_ptr<TSpoolWrite> write = std::move(FSpoolWrite);
    FSpoolWrite.reset();
    if (write->Owner == this)
        write->Owner = nullptr;
    Index = write->Index;
    // No free name: nothing written, as below.
    if (write->Error == EEXIST)
        return;
    FStoredIndex = true;
    FSpoolFailed = write->Error != 0;
    if (!FSpoolFailed)
        FSpoolFile = write->File;
}

bool TZIMessage::SpoolWriteFailed() const
{
    const_cast<TZIMessage*>(this)->TakeUpSpoolWrite();
    return FSpoolFailed;
}

QString TZIMessage::SpoolFileName() const
{
    const_cast<TZIMessage*>(this)->TakeUpSpoolWrite();
    return UnreadSpoolFolder() + u'/' + QString::number(Index) + QStringLiteral(".msg");
}

QString TZIMessage::SpoolCopy() const
{
    const_cast<TZIMessage*>(this)->TakeUpSpoolWrite();
    if (!FSpoolFile.isEmpty())
        return FSpoolFile;
    return FStoredIndex && !FSpoolFailed && !Spooled ? SpoolFileName() : QString();
}

void TZIMessage::SaveToSpool()
{
    if (Spooled || (MsgType != MessageNormal && MsgType != MessageChat))
        return;
    const auto content = [this] {
        QString text = ToXml(false);
        text.chop(int(sizeof("</message>") - 1));
        text += QStringLiteral("<index>") + QString::number(Index) + QStringLiteral("</index></message>");
        return text.toUtf8();
    };
    TakeUpSpoolWrite();
    // A new message never takes the file of an unread one still on disk:
    // the counter restarts at every start, the files do not.
    if (!FStoredIndex && TStoreBatch::Open()) {
        // Within a store batch the writer thread makes the new file whole
        // in one step, and the sync waits for the batch's end. The text is
        // made there too: a long body is not escaped on the GUI thread.
        auto write = std::make_shared<TSpoolWrite>();
        write->Index = Index;
        write->Owner = this;
        FSpoolWrite = write;
        TStoreWriter::Post(
            [write, xml = StorageXml(), folder = UnreadSpoolFolder()] {
                qint64 index = write->Index;
                QString file;
                int error = EEXIST;
                for (int attempt = 0; attempt < SpoolNameAttempts; ++attempt) {
                    file = folder + u'/' + QString::number(index) + QStringLiteral(".msg");
                    error = zirk::platform::CreatePrivateFileUnsynced(
                        file, xml.Utf8(QStringLiteral("</body><index>%1</index></message>").arg(index)));
                    if (error != EEXIST)
                        break;
                    RaiseMessageCounter(index);
                    index = NextMessageIndex();
                }
                write->Index = index;
                write->File = file;
                write->Error = error;
                write->Done.store(true, std::memory_order_release);
                return error;
            },
            [write](int error) {
                if (error == 0)
                    TStoreBatch::Written(write->File, true);
                // The batch ends: the message knows its copy.
                if (write->Owner)
                    write->Owner->TakeUpSpoolWrite();
            });
        return;
    }
    QString file = SpoolFileName();
    if (!FStoredIndex) {
        for (int attempt = 0; QFile::exists(file); ++attempt) {
            if (attempt >= SpoolNameAttempts)
                return;
            RaiseMessageCounter(Index);
            Index = NextMessageIndex();
            file = SpoolFileName();
        }
        FStoredIndex = true;
    }
    const QByteArray bytes = content();
    // Within a store batch the sync waits for its end.
    if (TStoreBatch::Open()) {
        FSpoolFailed = !zirk::platform::WritePrivateFileUnsynced(file, bytes);
        if (!FSpoolFailed)
            TStoreBatch::Written(file, true);
    } else {
        FSpoolFailed = !WriteStringToFile(bytes, file);
    }
    if (!FSpoolFailed)
        FSpoolFile = file;
}

// ---- TZIMessages --------------------------------------------------------

TZIMessage* TZIMessages::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return FItems[size_t(index)].get();
}

void TZIMessages::Add(std::unique_ptr<TZIMessage> message)
{
    if (!message)
        return;
    FItems.push_back(std::move(message));
    if (OnChange)
        OnChange(this);
}

void TZIMessages::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    FItems.erase(FItems.begin() + index);
    if (!FItems.empty()) {
        if (OnChange)
            OnChange(this);
    } else if (OnEmpty) {
        OnEmpty(this);
    }
}

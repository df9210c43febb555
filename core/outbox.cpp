#include "core/outbox.h"

#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "platform/codepages.h"
#include "platform/instancelock.h"
#include "platform/storefile.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <vector>

namespace {

// Largest offline queue that is read back.
constexpr qint64 MaxOfflineQueueBytes = 16 * 1024 * 1024;

}  // namespace

QString TOutbox::OfflineQueueFile(const QString& accountFolder)
{
    return accountFolder.isEmpty() ? QString() : accountFolder + QStringLiteral("/offline.msgs");
}

void TOutbox::SendMessage(TZIMessage& message)
{
    // 1. Per-contact transcoding: the contact's item, else its gateway's.
    const QString written = message.Body;
    bool transcoded = false;
    const TZIRosterItem* item = m_roster ? m_roster->Find(message.To) : nullptr;
    if (m_roster && (!item || !item->GetCodePageFrom() || !item->GetCodePageTo()))
        item = m_roster->Find(JidHost(message.To));
    if (item && item->GetCodePageFrom() && item->GetCodePageTo()) {
        bool ok = false;
        const QByteArray bytes = zirk::platform::UnicodeToCodePage(message.Body, item->GetCodePageFrom(), &ok);
        if (ok) {
            message.Body = zirk::platform::CodePageToUnicode(bytes, item->GetCodePageTo(), &ok);
            transcoded = true;
        }
    }
    // 2.
    if (m_session) {
        m_session->SendText(message.ToXml(true));
    } else {
        const QString file = OfflineQueueFile(m_folder);
        if (!file.isEmpty()) {
            EnsureFolder(m_folder, HomeDir);
            // A message that does not fit leaves the queue as it was.
            zirk::platform::AppendPrivateFile(file, message.ToXml(true).toUtf8());
        }
    }
    // 3. The caller's history and window show what the user wrote.
    if (transcoded)
        message.Body = written;
}

void TOutbox::SendOfflineQueue(const std::function<bool()>& stillConnected)
{
    const QString file = OfflineQueueFile(m_folder);
    if (file.isEmpty() || !m_session)
        return;
    const QFileInfo info(file);
    if (!info.isFile() || info.isSymLink() || info.size() > MaxOfflineQueueBytes)
        return;
    const QByteArray data = ReadFileToString(file);
    if (data.isEmpty()) {
        QFile::remove(file);
        return;
    }
    // Every complete message goes through the normal send road, in order;
    // anything else in the file is not sent.
    TXMLStream parser;
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    parser.OnTag = [&stanzas](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
        if (tag && tag->Name() == "message")
            stanzas.push_back(std::move(tag));
    };
    parser.Parse(QString::fromUtf8(data));
    for (auto& stanza : stanzas)
        m_session->SendTag(std::move(stanza));
    // Only what was sent goes.
    if (stillConnected())
        QFile::remove(file);
}

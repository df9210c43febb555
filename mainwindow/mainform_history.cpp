// The main window's history writer and event sounds.
//
// Entries go to the contact's day file through the history writer (core):
// with "security/msgenc" on, an entry is written only in its encrypted form
// while the program runs; entries wait in memory, in order, for a key or
// for a disk that refused them, and are written as soon as they can be. At
// the end of the program they are written, in clear where no key serves,
// unless the key file cannot be read: then they stay in the writer's
// waiting file, where what waits is on disk as well.
#include "mainwindow/mainform.h"

#include "account/account.h"
#include "conversations/historysaver.h"
#include "conversations/spool.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/storebatch.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "platform/instancelock.h"
#include "platform/sound.h"
#include "platform/storefile.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstring>

namespace {

// Spool copies of unread messages that the disk refused.
void RetrySpoolCopies(TUnreadQueues& queues)
{
    for (auto& [jid, queue] : queues) {
        for (int i = 0; queue && i < queue->Count(); ++i) {
            TZIMessage* message = queue->GetItem(i);
            if (message && message->SpoolWriteFailed())
                message->SaveToSpool();
        }
    }
}

}  // namespace

void TZIRKMainForm::FlushPendingHistory()
{
    m_messages.History.Flush(EncryptHistory());
    RetrySpoolCopies(m_messages.UnreadQueues);
    TStoreBatch::Flush();
}

void TZIRKMainForm::FlushPendingHistoryAtExit()
{
    RetrySpoolCopies(m_messages.UnreadQueues);
    std::vector<THistoryPending> refused = m_messages.History.FlushAtExit(EncryptHistory());
    // What a batch wrote and could not sync yet.
    TStoreBatch::Flush();
    // What the disk refuses is kept for the next start, in the account's
    // folder or else in the settings folder. The end never waits on a
    // question (a signal may have asked for it): it says on standard error
    // what happened, and what could not be kept is written there too and
    // told at the next start.
    QStringList lostRoots;
    if (!refused.empty()) {
        const QString root = refused.front().Root;
        const QString kept = THistoryWriter::KeepUnstored(refused);
        QString text = Msg(kept.isEmpty() ? "main_Unstored_lost" : "main_Unstored_kept");
        // Each value in its place, or after the text when it has none.
        const auto fill = [&text](const QString& mark, const QString& value) {
            const qsizetype at = text.indexOf(mark);
            if (at >= 0)
                text.replace(at, mark.size(), value);
            else
                text += u' ' + value;
        };
        fill(QStringLiteral("%d"), QString::number(refused.size()));
        fill(QStringLiteral("%s"), QDir::toNativeSeparators(root));
        if (!kept.isEmpty())
            fill(QStringLiteral("%s"), QDir::toNativeSeparators(kept));
        qWarning("zirk: %s", qUtf8Printable(text));
        if (kept.isEmpty()) {
            for (const THistoryPending& p : refused) {
                if (!lostRoots.contains(p.Root))
                    lostRoots << p.Root;
                qWarning("zirk: not stored: %s %s %s", qUtf8Printable(p.Contact),
                         qUtf8Printable(p.Day.toString(Qt::ISODate)), qUtf8Printable(p.Xml));
            }
            for (const QString& lost : std::as_const(lostRoots))
                THistoryWriter::NoteForNextStart(lost, text);
        }
    }
    // What waited on disk is written or kept now: its files go, but where
    // nothing could be kept they stay for the next start.
    m_messages.History.EndWaiting(lostRoots);
}

void TZIRKMainForm::TellWhatTheLastEndLost(const QString& root)
{
    const QString notes = THistoryWriter::TakeNotes(root);
    if (notes.isEmpty())
        return;
    const QString text = Msg("main_Unstored_last_end") + QStringLiteral("\r\n") + notes;
    // Not modal: it comes while the log-in goes on.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZIRK"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("LastEndNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TZIRKMainForm::ShowStoreWriteFailure(const QString& file, int error)
{
    QString where = file;
    if (!HomeDir.isEmpty() && QFileInfo(file).absoluteFilePath().startsWith(HomeDir + u'/'))
        where = QDir(HomeDir).relativeFilePath(file);
    QString text = Msg("main_Store_write_failed");
    if (text.contains(QStringLiteral("%s")))
        text.replace(QStringLiteral("%s"), where);
    else
        text += u' ' + where;
    text += QStringLiteral("\r\n") + QString::fromLocal8Bit(std::strerror(error));
    qWarning("zirk: %s", qUtf8Printable(text));
    // Stays with its whole text until the user closes it; a later failure
    // takes its place. Not modal: it may come during a message's handling.
    QMessageBox* box = findChild<QMessageBox*>(QStringLiteral("StoreFailureNotice"), Qt::FindDirectChildrenOnly);
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZIRK"), QString(), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("StoreFailureNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(text);
    box->show();
}

void TZIRKMainForm::SaveToHistory(const TZIMessage& message, bool incoming)
{
    THistorySaver(m_messages.History, *m_account).SaveToHistory(message, incoming);
}

void TZIRKMainForm::AppendToHistory(const TZIMessage& message, bool incoming)
{
    THistorySaver(m_messages.History, *m_account).AppendToHistory(message, incoming);
}

void TZIRKMainForm::UserHistoryItemClick()
{
    if (!m_contactView.MenuJid.isEmpty())
        OpenHistoryWindow(m_contactView.MenuJid);
}

void TZIRKMainForm::UserSearchMessagesItemClick()
{
    if (!m_contactView.MenuJid.isEmpty())
        SearchHistoryWindow(m_contactView.MenuJid);
}

void TZIRKMainForm::PlayEventSound(const QString& event)
{
    // 1.
    if (m_status.OwnStatus == StatusDnd && AccountOptions()->ReadBool("sounds/disableindnd", false))
        return;
    // 2.
    const QByteArray key = "sounds/" + event.toUtf8();
    const QString file = AccountOptions()->ReadValue(key, 0, QString());
    if (file.isEmpty())
        return;
    // 3. Asynchronous; a new sound replaces one still playing.
    if (AccountOptions()->ReadBool(key + "/enabled", false))
        zirk::platform::PlaySound(file);
}

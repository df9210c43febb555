#pragma once
// The conversation windows on the small test account of romeo@example.org,
// offline, without a main window: the account's history root in the
// temporary folder, a roster, and messages handed over as the session
// hands them (through the account's hand-over), the sounds they played,
// the unread spool and the offline queue.
#include "conversations/msgrender.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jidfiles.h"
#include "core/outbox.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "platform/instancelock.h"
#include "platform/richview.h"
#include "services/accountworld.h"
#include "support/messagedays.h"

#include <QDir>

#include <memory>
#include <utility>
#include <vector>

class ConversationWorld : public AccountDialogWorld, public TMessageDays
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        SetScrambled("user/password", QStringLiteral("pw"));
        SetOption("showmainwin", QStringLiteral("0"));
        // Queued messages wait in their queues: no reader opens by itself.
        for (const char* popup : {"popup/normal", "popup/error", "popup/sysmsg"})
            SetPref(popup, QStringLiteral("0"));
        Out.Own = QStringLiteral("romeo@example.org/Test");
        Account.Link.Username = QStringLiteral("romeo");
        Account.Link.Server = QStringLiteral("example.org");
        Account.Link.Resource = QStringLiteral("Test");
        SetHistoryRoot(AccountFolder());
        // The account's folders, as the main window makes them at sign-in.
        EnsureFolder(AccountFolder(), HomeDir);
        EnsureFolder(AccountFolder() + QStringLiteral("/Unreaded"), HomeDir);
        Today = QDate::currentDate();
    }

    void TearDown() override
    {
        if (m_styles) {
            zirk::platform::RVStyle& sheet = zirk::platform::RVStyle::Shared();
            for (const auto& [no, style] : m_styles->Text)
                sheet.SetTextStyle(no, style);
            for (const auto& [no, para] : m_styles->Para)
                sheet.SetParaStyle(no, para);
            m_styles.reset();
        }
        ClearHistoryKey();
        AccountDialogWorld::TearDown();
        SetHistoryRoot(QString());
    }

    // The session hands a message stanza over to the account.
    void Receive(const QString& xml)
    {
        std::unique_ptr<TXMLTag> tag = Stanza(xml);
        ASSERT_TRUE(tag) << xml.toStdString();
        Account.HandOver.HandleMessage(TZIMessage::CreateFromTag(*tag, true));
    }
    void ReceiveChat(const QString& from, const QString& body)
    {
        Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test' type='chat'><body>%2</body></message>")
                    .arg(from, body.toHtmlEscaped()));
    }

    void AddContact(const QString& jid, const QString& name = QString())
    {
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = jid;
        item->Name = name;
        Account.Contacts.AddItem(std::move(item));
    }

    // Every window goes.
    void DeleteWindows()
    {
        for (TXForm* f : TXForm::Forms())
            delete f;
    }

    // The message font and word wrap of the options on the shared styles, as
    // the main window applies them; the styles are put back afterwards.
    void ApplyOptionStyles()
    {
        zirk::platform::RVStyle& sheet = zirk::platform::RVStyle::Shared();
        if (!m_styles) {
            m_styles = std::make_unique<TSavedStyles>();
            for (int no : {zirk::platform::RVNormalText, zirk::platform::RVJumpText})
                m_styles->Text.emplace_back(no, sheet.TextStyle(no));
            for (int no : {0, 2})
                m_styles->Para.emplace_back(no, sheet.ParaStyle(no));
        }
        ApplyMessageStyles(sheet);
    }

    QString AccountFolder() const { return ::AccountFolder(QStringLiteral("romeo@example.org")); }
    QString OfflineQueueFile() const { return TOutbox::OfflineQueueFile(AccountFolder()); }
    QStringList SpoolFiles() const
    {
        return QDir(AccountFolder() + QStringLiteral("/Unreaded")).entryList({QStringLiteral("*.msg")}, QDir::Files,
                                                                             QDir::Name);
    }
    TZIMessages* UnreadQueue(const QString& jid) { return Account.UnreadQueue(jid); }
    int QueueCount(const QString& jid)
    {
        TZIMessages* q = Account.UnreadQueue(jid);
        return q ? q->Count() : -1;
    }

    // The events whose sounds were played.
    QStringList& Sounds = Account.Played;

private:
    struct TSavedStyles
    {
        std::vector<std::pair<int, zirk::platform::RVTextStyle>> Text;
        std::vector<std::pair<int, zirk::platform::RVParaStyle>> Para;
    };
    std::unique_ptr<TSavedStyles> m_styles;
};

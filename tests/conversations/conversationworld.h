#pragma once
// The conversation windows on the small test account of romeo@example.org,
// offline, without a main window: the account's history root in the
// temporary folder, a roster, and messages handed over as the session
// hands them (through the account's hand-over).
#include "core/history.h"
#include "core/historykey.h"
#include "core/jidfiles.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/ziroster.h"
#include "services/accountworld.h"
#include "support/messagedays.h"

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
        SetHistoryRoot(::AccountFolder(QStringLiteral("romeo@example.org")));
        Today = QDate::currentDate();
    }

    void TearDown() override
    {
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
};

#pragma once
// A main window without a server for the windows it opens: a language with
// their texts, a roster filled by pushes, and a session that records what
// the dialogs send.
#include "core/modelsupport.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/mainworld.h"
#include "services/dialogsupport.h"

class ContactDialogWorld : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
        SetOption("showmainwin", QStringLiteral("0"));
        LoadLanguageText(DialogLanguageText);
        MakeMain();
        Out.Own = QStringLiteral("romeo@example.org/home");
    }

    // A roster push of one item.
    void Push(const QString& jid, const QString& subscription = QStringLiteral("none"),
              const QString& group = QStringLiteral("Verona"), bool autoAuth = false)
    {
        auto push = RosterPush(jid, subscription, group, autoAuth);
        ASSERT_TRUE(push);
        ASSERT_TRUE(Main->Session->HandleRosterIq(*push));
    }

    void Wait(const QString& line) { Main->Lists().WaitingList.append(line); }

    std::unique_ptr<TXMLTag> Sent(int index) const { return SentStanza(Out, index); }
    QStringList SentTypes() const { return SentStanzaTypes(Out); }

    TFakeSession Out;
};

/*
 * Drives the contact dialogs from both ends. Incoming roster data goes in as XML through the
 * session's own handler, and outgoing stanzas are read back from the fake session, by index or as
 * a short summary. Push and Wait both work on Main, so they can be called only once SetUp has run.
 */
#pragma once
// A main window without a server for the contact dialogs: a language with
// their texts, a roster filled by pushes, and a session that records what
// the dialogs send.
#include "core/modelsupport.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/mainworld.h"

class ContactDialogWorld : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
        SetOption("showmainwin", QStringLiteral("0"));
        // The doubled backslash puts a backslash and an n into the text, so the entry stays on one
        // line of the language data.
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\n"
                         "main_Subscribe_request_from__s=Request of %s\n"
                         "authreq_Subscribe_request_from___s=Still asking: %s\n"
                         "addcontact_Standard_subscription_request=May I?\n"
                         "addcontact_Error_code___s_nError___s=Code %s\\nText %s\n"
                         "addcontact_Enter_Contact_ID=Type the ID\n"
                         "addcontact_Invalid_data_received=Nothing usable\n"
                         "main_Are_you_sure_want_to_delete___s__from_your_roster_=Delete %s?\n");
        MakeMain();
        Out.Own = QStringLiteral("romeo@example.org/home");
    }

    // A roster push of one item.
    void Push(const QString& jid, const QString& subscription = QStringLiteral("none"),
              const QString& group = QStringLiteral("Verona"), bool autoAuth = false)
    {
        // The flag travels as an extension element inside the item; without it nothing is added.
        const QString x = autoAuth ? QStringLiteral("<x xmlns='zirk:x:adv'><autoauth>true</autoauth></x>") : QString();
        // The arguments go in unescaped, so a jid or group holding a markup character would break
        // the XML.
        auto push = ParseXmlString(QStringLiteral("<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
                                                  "<item jid='%1' subscription='%2'><group>%3</group>%4</item>"
                                                  "</query></iq>")
                                       .arg(jid, subscription, group, x)
                                       .toUtf8());
        // A failed assertion leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(push);
        ASSERT_TRUE(Main->Session->HandleRosterIq(*push));
    }

    void Wait(const QString& line) { Main->Lists().WaitingList.append(line); }

    // The stanza sent at index.
    std::unique_ptr<TXMLTag> Sent(int index) const { return ParseXmlString(Out.Sent.value(index).toUtf8()); }
    // Gives name and type per stanza, such as "iq:set". One that does not parse gives a null
    // string, so positions still match Out.Sent.
    QStringList SentTypes() const
    {
        QStringList types;
        for (int i = 0; i < Out.Sent.size(); ++i) {
            auto tag = Sent(i);
            types << (tag ? QString::fromUtf8(tag->Name()) + u':' + tag->GetAttribute("type") : QString());
        }
        return types;
    }

    TFakeSession Out;
};

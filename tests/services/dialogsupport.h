#pragma once
// What the contact dialog tests share, with or without a main window: the
// language texts of the dialogs, roster pushes and the stanzas a recording
// session sent.
#include "core/modelsupport.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"

inline constexpr char DialogLanguageText[] =
    "[general]\ncodepage=-1\n[messages]\n"
    "main_Subscribe_request_from__s=Request of %s\n"
    "authreq_Subscribe_request_from___s=Still asking: %s\n"
    "addcontact_Standard_subscription_request=May I?\n"
    "addcontact_Error_code___s_nError___s=Code %s\\nText %s\n"
    "addcontact_Enter_Contact_ID=Type the ID\n"
    "addcontact_Invalid_data_received=Nothing usable\n"
    "main_Are_you_sure_want_to_delete___s__from_your_roster_=Delete %s?\n";

// A roster push of one item.
inline std::unique_ptr<TXMLTag> RosterPush(const QString& jid, const QString& subscription, const QString& group,
                                           bool autoAuth)
{
    const QString x = autoAuth ? QStringLiteral("<x xmlns='zirk:x:adv'><autoauth>true</autoauth></x>") : QString();
    return ParseXmlString(QStringLiteral("<iq type='set' id='p'><query xmlns='jabber:iq:roster'>"
                                         "<item jid='%1' subscription='%2'><group>%3</group>%4</item>"
                                         "</query></iq>")
                              .arg(jid, subscription, group, x)
                              .toUtf8());
}

// The stanza sent at index.
inline std::unique_ptr<TXMLTag> SentStanza(const TFakeSession& out, int index)
{
    return ParseXmlString(out.Sent.value(index).toUtf8());
}

// "name:type" of each stanza sent.
inline QStringList SentStanzaTypes(const TFakeSession& out)
{
    QStringList types;
    for (int i = 0; i < out.Sent.size(); ++i) {
        auto tag = SentStanza(out, i);
        types << (tag ? QString::fromUtf8(tag->Name()) + u':' + tag->GetAttribute("type") : QString());
    }
    return types;
}

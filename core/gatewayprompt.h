#pragma once
// Addressing a user of another network through its gateway
// (jabber:iq:gateway): the gateway describes what to type, and turns the
// typed identifier into a JID.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TXMLTag;

inline const QString GatewayNamespace = QStringLiteral("jabber:iq:gateway");

// One field of the gateway's answer: its element name and text.
struct TGatewayField
{
    QByteArray Name;
    QString Text;
};

// The gateway's description ("desc") and its other elements as fields, in
// order, from every query of the namespace in the iq.
struct TGatewayPrompt
{
    QString Description;
    std::vector<TGatewayField> Fields;
};
TGatewayPrompt ParseGatewayPrompt(const TXMLTag& iq);

// The "get" asking the gateway for its description.
std::unique_ptr<TXMLTag> GatewayPromptRequest(const QString& gatewayJid, const QString& id);
// The "set" handing the fields to the gateway.
std::unique_ptr<TXMLTag> GatewayIdRequest(const QString& gatewayJid, const QString& id,
                                          const std::vector<TGatewayField>& fields);
// The texts of the "prompt" elements of the gateway's answer, in order.
QStringList GatewayAnswerJids(const TXMLTag& iq);
// The JID made without the gateway's help: "@" in the identifier becomes
// "%", spaces and control characters at both ends go, then "@" and the
// gateway's JID.
QString LocalGatewayJid(const QString& promptValue, const QString& gatewayJid);

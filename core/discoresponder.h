#pragma once
// Answers the queries about the client itself that carry no state: browse
// and discovery (empty answers; discovery echoes the asked query's
// attributes) and the own avatar from the preferences.

#include <QString>

#include <functional>

class IZISession;
class TXMLTag;
class TZISettings;

inline const QString BrowseNamespace = QStringLiteral("jabber:iq:browse");
inline const QString AvatarNamespace = QStringLiteral("jabber:iq:avatar");
// The kind reported for a discovery answer.
inline const QString DiscoveryKind = QStringLiteral("Discovery");

class TDiscoResponder
{
public:
    explicit TDiscoResponder(std::function<IZISession*()> session);

    // Stanza callbacks; each consumes the query. An avatar query of the
    // own JID gets no answer.
    bool AnswerAvatarRequest(TXMLTag& tag);
    bool AnswerBrowseRequest(TXMLTag& tag);
    bool AnswerDiscoRequest(TXMLTag& tag);

    // The preferences read ("avatar/image", "avatar/mimetype"); null: none.
    std::function<TZISettings*()> Preferences;
    // After a browse or discovery answer went out: who asked, and the kind.
    std::function<void(const QString& requester, const QString& kind)> OnAnswered;

private:
    std::function<IZISession*()> m_session;
};

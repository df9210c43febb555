#pragma once
// Answers version queries: the client's name, system and version, or with
// "misc/versionmasq" a name, system and version drawn from tables.

#include <QString>
#include <QStringList>

#include <functional>

class IZISession;
class TXMLTag;
class TZISettings;

inline const QString VersionNamespace = QStringLiteral("jabber:iq:version");

class TVersionResponder
{
public:
    explicit TVersionResponder(std::function<IZISession*()> session);

    // The stanza callback; consumes the query.
    bool AnswerVersionRequest(TXMLTag& tag);

    // Name, system and version of a masqueraded answer; draw(n) gives a
    // number in 0..n-1.
    static QStringList MasqueradeVersion(const std::function<int(int)>& draw);
    static const QStringList MasqueradeClients;
    static const QStringList MasqueradeSystems;

    // The preferences read; null: none (nothing masqueraded).
    std::function<TZISettings*()> Preferences;
    // The version with its release date.
    std::function<QString()> ClientVersion;
    // The masquerade's random draw; null: the global generator.
    std::function<int(int)> VersionDraw;
    // After an answer went out: who asked, and the namespace.
    std::function<void(const QString& requester, const QString& kind)> OnAnswered;

private:
    std::function<IZISession*()> m_session;
};

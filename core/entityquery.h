#pragma once
// A one-shot request to one entity: its answer is the iq with the
// request's id that comes from the entity asked (an answer without a
// sender counts as the own server's or account's). The callback goes
// with the object.
#include <QString>

#include <functional>
#include <memory>

class IZISession;
class TXMLTag;

// The answer's sender is the entity asked.
bool AnsweredBy(const TXMLTag& answer, const QString& asked, const QString& ownJid);
// "[code] text" of an error answer.
QString ErrorAnswerText(const TXMLTag& answer);

class TEntityRequest
{
public:
    explicit TEntityRequest(IZISession& session);
    ~TEntityRequest();
    TEntityRequest(const TEntityRequest&) = delete;
    TEntityRequest& operator=(const TEntityRequest&) = delete;

    // Sends request (an iq without id) to its "to"; handler gets the
    // answer. A running request is forgotten first. Returns the id.
    QString Send(std::unique_ptr<TXMLTag> request, std::function<void(TXMLTag& answer)> handler);
    // Forgets the running request; drop: its late answer is dropped.
    void Stop(bool drop);
    bool Running() const { return m_callback >= 0; }
    // The session is gone: nothing to remove there.
    void Forget() { m_callback = -1; }
    const QString& Id() const { return m_id; }

private:
    IZISession& m_session;
    int m_callback = -1;
    QString m_id;
};

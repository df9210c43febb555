#pragma once
// The permanent stanza callbacks of a signed-in session: which handler
// gets which stanza, in the order they are registered (the catch-all "/iq"
// first). A handler that is not set keeps its place unregistered.

#include <array>
#include <functional>

class IZISession;
class TXMLTag;

enum class TStanzaHandler
{
    ReleaseWaitFormOnAnswer,
    AnswerTimeRequest,
    AnswerLastRequest,
    AnswerBrowseRequest,
    AnswerAvatarRequest,
    AnswerVersionRequest,
    HandleMessageEvents,
    OpenDataForm,
    OpenNestedDataForm,
    ShowDataFormResult,
    AnswerUnreadRequest,
    HandleLogoffRequest,
    ReceiveUnreadMessages,
    StoreCachedVCard,
    AnswerDiscoRequest,
    Count
};

class TStanzaHandlers
{
public:
    // A handler: true when it consumed the stanza.
    using THandler = std::function<bool(TXMLTag& tag)>;

    void Set(TStanzaHandler which, THandler handler);
    // Adds every set handler to the session, in the table's order;
    // OnFirstEntry runs once the first entry had its turn.
    void RegisterCallbacks(IZISession& session) const;

    std::function<void()> OnFirstEntry;

private:
    std::array<THandler, size_t(TStanzaHandler::Count)> m_handlers;
};

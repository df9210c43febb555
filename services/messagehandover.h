#pragma once
// An incoming message handed over to the account: how each kind is treated
// (invitations, rooms, chats, headlines; the rest waits unread), after the
// account's preferences. The main window composes one; so can a test.
#include <functional>
#include <memory>

class TAccount;
class TZIMessage;

class TMessageHandOver
{
public:
    explicit TMessageHandOver(TAccount& account) : m_account(account) {}

    void HandleMessage(std::unique_ptr<TZIMessage> message);
    // The program ends: a message that would be stored is only stored, in
    // the history and as an unread spool copy that the next start shows;
    // no window, question or sound.
    void StoreAtTheEnd(std::unique_ptr<TZIMessage> message);

    // Something new waits to be read (the contact list blinks).
    std::function<void()> OnUnread;
    // True while no pop-up may open (a plug-in asked for quiet).
    std::function<bool()> PopupsSuppressed;

private:
    TAccount& m_account;
};

#pragma once
// Changing the account's password on the server by in-band registration:
// the request, its one answer, and what follows a successful change (the
// history key file re-keyed, the session and the stored password updated).
#include <QString>

#include <functional>

class IZISession;
class TXMLTag;
class TZIOptions;

inline const QString RegisterNamespace = QStringLiteral("jabber:iq:register");

// Bounds of a new password, in UTF-16 units, both included.
inline constexpr int MinPasswordLength = 6;
inline constexpr int MaxPasswordLength = 15;

bool PasswordLengthFits(const QString& password);

class TPasswordChange
{
public:
    explicit TPasswordChange(IZISession& session) : m_session(session) {}
    // A late answer reaches nothing.
    ~TPasswordChange() { Cancel(); }
    TPasswordChange(const TPasswordChange&) = delete;
    TPasswordChange& operator=(const TPasswordChange&) = delete;

    // Asks server to set user's password to newPassword; a change still
    // waiting is forgotten first.
    void Send(const QString& server, const QString& user, const QString& newPassword);
    void Cancel();
    bool Pending() const { return m_handle >= 0; }
    QString NewPassword() const { return m_password; }

    // The server's answer: true when it took the new password.
    std::function<void(bool accepted)> OnAnswer;

private:
    bool Answered(TXMLTag& tag);

    IZISession& m_session;
    int m_handle = -1;
    QString m_password;
};

// After the server took password: the history key file is written under it
// (when a key is held), then "user/password" of options gets it when
// "server/savepassword" is on, else it is emptied. Returns the result of
// the key-file save (HistoryKeyOk when no key is held); the stored
// password is written either way, since the server already has the new one.
int KeepChangedPassword(TZIOptions& options, const QString& password);

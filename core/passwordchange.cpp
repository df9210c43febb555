#include "core/passwordchange.h"

#include "core/historykey.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zisession.h"

#include <memory>

bool PasswordLengthFits(const QString& password)
{
    return password.size() >= MinPasswordLength && password.size() <= MaxPasswordLength;
}

void TPasswordChange::Send(const QString& server, const QString& user, const QString& newPassword)
{
    Cancel();
    m_password = newPassword;
    const QString id = m_session.NewRequestId();
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    iq->SetAttribute("to", server);
    iq->SetAttribute("id", id);
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", RegisterNamespace);
    query->AddChild("username")->SetText(user);
    query->AddChild("password")->SetText(newPassword);
    m_handle = m_session.AddCallback(QStringLiteral("/iq[@id=\"%1\"]").arg(id), true,
                                     [this](TXMLTag& tag, int) { return Answered(tag); }, -1);
    m_session.SendTag(std::move(iq));
}

void TPasswordChange::Cancel()
{
    if (m_handle >= 0)
        m_session.RemoveCallback(m_handle);
    m_handle = -1;
}

bool TPasswordChange::Answered(TXMLTag& tag)
{
    // One-shot: the session drops the entry after this returns.
    m_handle = -1;
    const bool accepted = tag.GetAttribute("type") == QLatin1String("result");
    if (OnAnswer)
        OnAnswer(accepted);
    return true;
}

int KeepChangedPassword(TZIOptions& options, const QString& password)
{
    const int saved = HistoryKey().isEmpty() ? HistoryKeyOk : SaveHistoryKey(password);
    const bool keep = options.ReadBool("server/savepassword", false);
    options.WriteValue("user/password", SettingScrambleKey("user/password"), keep ? password : QString());
    return saved;
}

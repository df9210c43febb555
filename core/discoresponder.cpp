#include "core/discoresponder.h"

#include "core/queryanswer.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zisession.h"

TDiscoResponder::TDiscoResponder(std::function<IZISession*()> session) : m_session(std::move(session)) {}

bool TDiscoResponder::AnswerAvatarRequest(TXMLTag& tag)
{
    IZISession* session = m_session();
    const QString from = tag.GetAttribute("from");
    if (!session || from == session->OwnJid())
        return true;
    TZISettings* prefs = Preferences ? Preferences() : nullptr;
    const auto text = [prefs](const QByteArray& path) {
        return prefs ? prefs->ReadValue(path, 0, QString()) : QString();
    };
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, AvatarNamespace, query);
    TXMLTag* data = query->AddTextChild("data", text("avatar/image"));
    const QString mime = text("avatar/mimetype");
    if (!mime.isEmpty())
        data->SetAttribute("mimetype", mime);
    session->SendTag(std::move(iq));
    return true;
}

bool TDiscoResponder::AnswerBrowseRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, BrowseNamespace, query);
    const QString from = tag.GetAttribute("from");
    if (IZISession* session = m_session())
        session->SendTag(std::move(iq));
    if (OnAnswered)
        OnAnswered(from, BrowseNamespace);
    return true;
}

bool TDiscoResponder::AnswerDiscoRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, QString(), query);
    const TXMLTags asked = tag.ChildrenNamed("query");
    if (asked.Count() > 0)
        query->CopyAttributes(*asked.Tag(0));
    const QString from = tag.GetAttribute("from");
    if (IZISession* session = m_session())
        session->SendTag(std::move(iq));
    if (OnAnswered)
        OnAnswered(from, DiscoveryKind);
    return true;
}

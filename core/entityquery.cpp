#include "core/entityquery.h"

#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zisession.h"

bool AnsweredBy(const TXMLTag& answer, const QString& asked, const QString& ownJid)
{
    const QString from = answer.GetAttribute("from");
    if (from.isEmpty())
        return asked.isEmpty() || (JidResource(asked).isEmpty() && SameBareJid(asked, ownJid)) || asked.compare(JidHost(ownJid), Qt::CaseInsensitive) == 0;
    return SameBareJid(from, asked) && JidResource(from) == JidResource(asked);
}

QString ErrorAnswerText(const TXMLTag& answer)
{
    const TZIJabberError error = ParseJabberError(answer);
    return u'[' + error.Code + QStringLiteral("] ") + error.Text;
}

TEntityRequest::TEntityRequest(IZISession& session) : m_session(session) {}

TEntityRequest::~TEntityRequest() { Stop(false); }

QString TEntityRequest::Send(std::unique_ptr<TXMLTag> request, std::function<void(TXMLTag& answer)> handler)
{
    Stop(false);
    m_id = m_session.NewRequestId();
    request->SetAttribute("id", m_id);
    const QString asked = request->GetAttribute("to");
    const QString path = QStringLiteral("/iq[@id=\"%1\"]").arg(m_id);
    m_callback = m_session.AddCallback(
        path, true,
        [this, asked, handler](TXMLTag& tag, int) {
            if (!AnsweredBy(tag, asked, m_session.OwnJid()))
                return false;
            // The entry goes with this dispatch.
            m_callback = -1;
            handler(tag);
            return true;
        },
        -1);
    m_session.SendTag(std::move(request));
    return m_id;
}

void TEntityRequest::Stop(bool drop)
{
    if (m_callback < 0)
        return;
    m_session.RemoveCallback(m_callback);
    m_callback = -1;
    if (drop)
        m_session.IgnoreId(m_id);
}

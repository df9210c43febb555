// The vCard cache (core/vcardcache.h) as the window reaches it, and the
// vCard window's ties to it.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "services/vcardform.h"

QString TZIRKMainForm::VCardCacheFile(const QString& jid) { return TVCardCache::VCardCacheFile(jid); }

void TZIRKMainForm::RequestCachedVCard(const QString& jid) { m_protocol.VCardCache.RequestCachedVCard(jid); }

void TZIRKMainForm::RequestSenderVCard(const QString& jid)
{
    const bool contact = Session && Session->Roster && Session->Roster->Find(jid);
    if (contact || SameBareJid(jid, OwnBareJid()))
        RequestCachedVCard(jid);
}

void TZIRKMainForm::RequestOpenedVCard(const QString& jid)
{
    if (!jid.isEmpty())
        RequestCachedVCard(jid);
}

bool TZIRKMainForm::StoreCachedVCard(TXMLTag& tag) { return m_protocol.VCardCache.StoreCachedVCard(tag); }

void TZIRKMainForm::NoteOwnVCardRequest(const QString& id) { m_protocol.VCardCache.NoteOwnRequest(id); }

void TZIRKMainForm::SetOfferVCard(bool offer) { m_protocol.VCardCache.OfferVCard = offer; }

void TZIRKMainForm::SetUpVCardWindow()
{
    TVCardCache& cache = m_protocol.VCardCache;
    cache.OwnCardWindowOpen = [this] { return FindVCardForm(OwnBareJid(), false) != nullptr; };
    // Asked once the vCard answer is through; the window goes on handling
    // stanzas while the question is open, and the question goes with it.
    cache.AskFillOwnCard = [this](std::function<void(bool)> answer) {
        ThemedQuestion(
            QStringLiteral("main/vcardunfilled"), Msg("main_vCardUnfilled"), TMsgDlgType::mtConfirmation,
            mbYes | mbNo, [answer = std::move(answer)](int result) { answer(result == mrYes); }, this);
    };
    cache.ShowOwnCard = [](const QString& jid) { ShowVCard(jid); };
    JidQueryShowVCard = [](const QString& jid) { ShowVCard(jid); };
}

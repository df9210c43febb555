// The protocol objects of core/ wired to the main window: answers to the
// standard queries (time, version, last activity, avatar, browse,
// discovery), the permanent stanza callbacks, and the hooks through which
// the objects reach the window (pop-ups, unread queues, the contact list).
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/startupform.h"
#include "mainwindow/riser.h"
#include "services/authreq.h"

#include <QLabel>
#include <QTimer>

namespace {

// Hooks the objects in m_protocol to this window by storing lambdas in their callback fields. An
// incoming stanza goes from StanzaHandlers to a member of the window, which forwards it to the
// responder for that query; the responder reports back through OnAnswered, and NotifyQueryAnswered
// may then show a pop-up. The lambdas hold the window's pointer and read its status, lists and
// session when they are called, so later changes are seen without wiring again, but the window has
// to outlive their use.
const QString CrLf = QStringLiteral("\r\n");

}  // namespace

IZISession* TZIRKMainForm::ProtocolSession() const
{
    return Session;
}

void TZIRKMainForm::SetUpProtocolObjects()
{
    // One lambda serves all the responders that report an answer; the kind argument tells them
    // apart.
    const auto answered = [this](const QString& requester, const QString& kind) {
        NotifyQueryAnswered(requester, kind);
    };
    m_protocol.TimeResponder.OnAnswered = answered;
    m_protocol.VersionResponder.OnAnswered = answered;
    m_protocol.VersionResponder.Preferences = ProgramPreferences;
    m_protocol.VersionResponder.ClientVersion = [this] { return m_connection.ClientVersionDated; };
    m_protocol.LastResponder.OnAnswered = answered;
    // TickCount is a number of timer turns, so the interval goes along to give it a length: 40
    // ticks of 500 ms are 20 seconds. Without a timer 500 stands in.
    m_protocol.LastResponder.Activity = [this] {
        return TLastActivity{m_status.TickCount, m_components.Timer ? m_components.Timer->interval() : 500,
                             m_status.AutoAway, m_status.AwaySince};
    };
    // This has to be the clock that CheckAutoAway uses for the mouse times that can end up in
    // AwaySince, with the same hook and the same fallback. Times from two clocks could not be
    // subtracted.
    m_protocol.LastResponder.TickClock = [this] { return m_hooks.TickClock ? m_hooks.TickClock() : SystemTickCount(); };
    // Those who may see the presence: the own account (a query without a
    // sender comes from it) and its server, and contacts the user lets see
    // it (subscription "from" or "both").
    m_protocol.LastResponder.MaySeePresence = [this](const QString& jid) {
        if (jid.isEmpty())
            return true;
        const QString bare = BareJid(jid);
        const QString own = OwnBareJid();
        // Resource and letter case do not count. If the own account is user@host, then
        // user@host/res and host pass here, while other@host still needs a roster entry below.
        if (bare.compare(own, Qt::CaseInsensitive) == 0 || bare.compare(JidHost(own), Qt::CaseInsensitive) == 0)
            return true;
        // Without a session, a roster or an entry the answer is no.
        const TZIRosterItem* item = Session && Session->Roster ? Session->Roster->Find(jid) : nullptr;
        return item && (item->Subscription == SubscriptionFrom || item->Subscription == SubscriptionBoth);
    };
    m_protocol.DiscoResponder.OnAnswered = answered;
    m_protocol.DiscoResponder.Preferences = ProgramPreferences;

    // This is the blink flag, not a count of the queues. BlinkUnread works it out again on the
    // timer, and a chat or room window with unseen lines sets it too.
    m_protocol.OwnResources.HasUnread = [this] { return m_messages.UnreadBlink; };
    m_protocol.OwnResources.TakeUnread = [this] { return TakeUnreadMessages(); };
    m_protocol.OwnResources.SendReply = [this](TZIMessage& message) { SendMessage(message); };
    m_protocol.OwnResources.Dispatch = [this](TXMLTag& message) { Session->DispatchStanza(message, false); };
    // A logoff asked for from elsewhere takes the same path as the Offline item of the menu.
    m_protocol.OwnResources.OnLogoff = [this] { StatusOfflineItemClick(); };

    m_protocol.VCardCache.IsRoom = [this](const QString& jid) { return IsRoom(jid); };
    m_protocol.VCardCache.IsRoomOccupant = [this](const QString& jid) { return IsRoomOccupant(jid); };
    m_protocol.VCardCache.OnStored = [this](const QString& jid) { m_contacts.Model().ForgetVCardNick(jid); };

    m_protocol.SubscriptionAnswers.Preferences = ProgramPreferences;
    m_protocol.SubscriptionAnswers.IsAutoAuth = [this](const QString& jid) {
        const TZIRosterItem* item = Session && Session->Roster ? Session->Roster->Find(jid) : nullptr;
        return item && item->IsAutoAuth();
    };
    m_protocol.SubscriptionAnswers.RequestVCard = [this](const QString& jid) { RequestSenderVCard(jid); };
    m_protocol.SubscriptionAnswers.OnNotice = [this](const QString& jid, const QString& text) {
        PostSystemMessage(jid, text);
    };
    // The same roster rule as in MaySeePresence, but with no exception for the own account or its
    // server.
    m_protocol.SubscriptionAnswers.IsAllowed = [this](const QString& jid) {
        const TZIRosterItem* item = Session && Session->Roster ? Session->Roster->Find(jid) : nullptr;
        return item && (item->Subscription == SubscriptionFrom || item->Subscription == SubscriptionBoth);
    };
    // Only brings up a dialog that is already open and tells whether there was one. Creating a
    // dialog is left to OpenDialog.
    m_protocol.SubscriptionAnswers.ShowOpenDialog = [](const QString& jid) {
        TAuthReqForm* open = TAuthReqForm::Find(jid);
        if (open) {
            open->show();
            open->PostActivateForm();
        }
        return open != nullptr;
    };
    m_protocol.SubscriptionAnswers.OnWaiting = [this](const QString& bare, const QString& text) {
        const int old = WaitingIndex(bare);
        // The old entry goes before the new one is appended, so an address has one entry, with its
        // latest text, at the end of the list. Entries have the form "bare=text".
        if (old >= 0)
            m_lists.WaitingList.removeAt(old);
        m_lists.WaitingList.append(bare + u'=' + text);
        // A stranger's entry joins the waiting group in place; a contact's
        // own node changes with it, so the tree is built again.
        if (Session && Session->Roster && Session->Roster->Find(bare))
            BuildRosterTree();
        else
            m_contacts.AddPseudoEntry(bare, true);
    };
    m_protocol.SubscriptionAnswers.PopupsSuppressed = [this] { return m_messages.PopupsSuppressed; };
    m_protocol.SubscriptionAnswers.OpenDialog = [this](const QString& bare) {
        // Over the cap the request waits in the waiting group alone.
        if (!MayOpenAuthReqFor(bare))
            return;
        // The menu actions work on MenuJid, so it is set to the requester as if that contact's
        // menu had been opened.
        m_contactView.MenuJid = bare;
        OpenSubscriptionDialog(bare);
    };

    m_protocol.PresencePublisher.Own = [this] {
        return TOwnPresence{m_status.OwnStatus, m_status.OwnStatusMessage, m_connection.Priority};
    };
    m_protocol.PresencePublisher.VisibleList = [this] { return m_lists.VisibleList; };
    m_protocol.PresencePublisher.Preferences = ProgramPreferences;
    // StateItemClick and ResendPresence do not announce an invisible status themselves; this hook
    // does it.
    m_protocol.PresencePublisher.OnInvisible = [this] {
        UpdateStatusButton();
        AnnounceOwnStatus();
    };

    using H = TStanzaHandler;
    // Turns a member function into the callback of one slot. The member pointer is captured by
    // value because bind itself is gone when this method returns, and the handler's bool is handed
    // on unchanged.
    const auto bind = [this](H which, bool (TZIRKMainForm::*handler)(TXMLTag&)) {
        m_protocol.StanzaHandlers.Set(which, [this, handler](TXMLTag& tag) { return (this->*handler)(tag); });
    };
    bind(H::AnswerTimeRequest, &TZIRKMainForm::AnswerTimeRequest);
    bind(H::AnswerLastRequest, &TZIRKMainForm::AnswerLastRequest);
    bind(H::AnswerBrowseRequest, &TZIRKMainForm::AnswerBrowseRequest);
    bind(H::AnswerAvatarRequest, &TZIRKMainForm::AnswerAvatarRequest);
    bind(H::AnswerVersionRequest, &TZIRKMainForm::AnswerVersionRequest);
    bind(H::HandleMessageEvents, &TZIRKMainForm::HandleMessageEvents);
    bind(H::AnswerUnreadRequest, &TZIRKMainForm::AnswerUnreadRequest);
    bind(H::HandleLogoffRequest, &TZIRKMainForm::HandleLogoffRequest);
    bind(H::ReceiveUnreadMessages, &TZIRKMainForm::ReceiveUnreadMessages);
    bind(H::StoreCachedVCard, &TZIRKMainForm::StoreCachedVCard);
    bind(H::AnswerDiscoRequest, &TZIRKMainForm::AnswerDiscoRequest);
    // The startup form may be gone by then, hence the test. The call to repaint draws at once,
    // without waiting for the event loop.
    m_protocol.StanzaHandlers.OnFirstEntry = [] {
        if (StartupForm) {
            StartupForm->InitImage->show();
            StartupForm->repaint();
        }
    };
}

// Shows a pop-up of two lines, the query and the asker's display name. The preference is off by
// default, and missing options count as off.
void TZIRKMainForm::NotifyQueryAnswered(const QString& requester, const QString& kind)
{
    if (!ZIRKOptions || !ZIRKOptions->Preferences
        || !ZIRKOptions->Preferences->ReadBool("misc/advancednotification", false))
        return;
    const QString name = DisplayName(requester, false);
    QString text;
    // The time query has fixed English words; the other kinds take theirs from the language texts.
    if (kind == TimeNamespace)
        text = TimeNamespace + QStringLiteral(" request") + CrLf + QStringLiteral("from: ") + name;
    else
        text = kind + u' ' + Msg("main_request") + CrLf + Msg("main_from") + u' ' + name;
    ShowRiser(requester, text);
}

// This and the forwarders below exist because bind takes members of this class. The result is the
// responder's own.
bool TZIRKMainForm::AnswerTimeRequest(TXMLTag& tag) { return m_protocol.TimeResponder.AnswerTimeRequest(tag); }

bool TZIRKMainForm::AnswerVersionRequest(TXMLTag& tag) { return m_protocol.VersionResponder.AnswerVersionRequest(tag); }

bool TZIRKMainForm::AnswerLastRequest(TXMLTag& tag) { return m_protocol.LastResponder.AnswerLastRequest(tag); }

// Avatar and browse queries have no responder of their own; the discovery object answers them.
bool TZIRKMainForm::AnswerAvatarRequest(TXMLTag& tag) { return m_protocol.DiscoResponder.AnswerAvatarRequest(tag); }

bool TZIRKMainForm::AnswerBrowseRequest(TXMLTag& tag) { return m_protocol.DiscoResponder.AnswerBrowseRequest(tag); }

bool TZIRKMainForm::AnswerDiscoRequest(TXMLTag& tag) { return m_protocol.DiscoResponder.AnswerDiscoRequest(tag); }

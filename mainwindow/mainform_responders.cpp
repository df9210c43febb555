// The protocol objects of core/ wired to the main window: answers to the
// standard queries (time, version, last activity, avatar, browse,
// discovery), the permanent stanza callbacks, and the hooks through which
// the objects reach the window (pop-ups, unread queues, the contact list).
#include "mainwindow/mainform.h"

#include "core/language.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/riser.h"
#include "mainwindow/startupform.h"

#include <QLabel>
#include <QTimer>

namespace {

const QString CrLf = QStringLiteral("\r\n");

TZISettings* ProgramPreferences()
{
    return ZIRKOptions ? ZIRKOptions->Preferences.get() : nullptr;
}

}  // namespace

IZISession* TZIRKMainForm::ProtocolSession() const
{
    return Session;
}

void TZIRKMainForm::SetUpProtocolObjects()
{
    const auto answered = [this](const QString& requester, const QString& kind) {
        NotifyQueryAnswered(requester, kind);
    };
    TimeResponder.OnAnswered = answered;
    VersionResponder.OnAnswered = answered;
    VersionResponder.Preferences = ProgramPreferences;
    VersionResponder.ClientVersion = [this] { return ClientVersionDated; };
    LastResponder.OnAnswered = answered;
    LastResponder.Activity = [this] {
        return TLastActivity{TickCount, Timer ? Timer->interval() : 500, AutoAway, AwaySince};
    };
    LastResponder.TickClock = [this] { return TickClock ? TickClock() : SystemTickCount(); };
    DiscoResponder.OnAnswered = answered;
    DiscoResponder.Preferences = ProgramPreferences;

    OwnResources.HasUnread = [this] { return UnreadBlink; };
    OwnResources.TakeUnread = [this] { return TakeUnreadMessages(); };
    OwnResources.SendReply = [this](TZIMessage& message) { SendMessage(message); };
    OwnResources.Dispatch = [this](TXMLTag& message) { Session->DispatchStanza(message, false); };
    OwnResources.OnLogoff = [this] { StatusOfflineItemClick(); };

    VCardCache.IsRoom = [this](const QString& jid) { return IsRoom(jid); };
    VCardCache.IsRoomOccupant = [this](const QString& jid) { return IsRoomOccupant(jid); };

    SubscriptionAnswers.Preferences = ProgramPreferences;
    SubscriptionAnswers.IsAutoAuth = [this](const QString& jid) {
        const TZIRosterItem* item = Session && Session->Roster ? Session->Roster->Find(jid) : nullptr;
        return item && item->IsAutoAuth();
    };
    SubscriptionAnswers.RequestVCard = [this](const QString& jid) { RequestCachedVCard(jid); };
    SubscriptionAnswers.OnNotice = [this](const QString& jid, const QString& text) {
        QueueSubscriptionNotice(jid, text);
    };
    SubscriptionAnswers.OnWaiting = [this](const QString& bare, const QString& text) {
        const int old = WaitingIndex(bare);
        if (old >= 0)
            WaitingList.removeAt(old);
        WaitingList.append(bare + u'=' + text);
        BuildRosterTree();
    };

    PresencePublisher.Own = [this] { return TOwnPresence{OwnStatus, OwnStatusMessage, Priority}; };
    PresencePublisher.VisibleList = [this] { return VisibleList; };
    PresencePublisher.Preferences = ProgramPreferences;
    PresencePublisher.OnInvisible = [this] {
        UpdateStatusButton();
        AnnounceOwnStatus();
    };

    using H = TStanzaHandler;
    const auto bind = [this](H which, bool (TZIRKMainForm::*handler)(TXMLTag&)) {
        StanzaHandlers.Set(which, [this, handler](TXMLTag& tag) { return (this->*handler)(tag); });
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
    StanzaHandlers.OnFirstEntry = [] {
        if (StartupForm) {
            StartupForm->InitImage->show();
            StartupForm->repaint();
        }
    };
}

void TZIRKMainForm::NotifyQueryAnswered(const QString& requester, const QString& kind)
{
    if (!ZIRKOptions || !ZIRKOptions->Preferences
        || !ZIRKOptions->Preferences->ReadBool("misc/advancednotification", false))
        return;
    const QString name = DisplayName(requester, false);
    QString text;
    if (kind == TimeNamespace)
        text = TimeNamespace + QStringLiteral(" request") + CrLf + QStringLiteral("from: ") + name;
    else
        text = kind + u' ' + Msg("main_request") + CrLf + Msg("main_from") + u' ' + name;
    ShowRiser(requester, text);
}

bool TZIRKMainForm::AnswerTimeRequest(TXMLTag& tag) { return TimeResponder.AnswerTimeRequest(tag); }

bool TZIRKMainForm::AnswerVersionRequest(TXMLTag& tag) { return VersionResponder.AnswerVersionRequest(tag); }

bool TZIRKMainForm::AnswerLastRequest(TXMLTag& tag) { return LastResponder.AnswerLastRequest(tag); }

bool TZIRKMainForm::AnswerAvatarRequest(TXMLTag& tag) { return DiscoResponder.AnswerAvatarRequest(tag); }

bool TZIRKMainForm::AnswerBrowseRequest(TXMLTag& tag) { return DiscoResponder.AnswerBrowseRequest(tag); }

bool TZIRKMainForm::AnswerDiscoRequest(TXMLTag& tag) { return DiscoResponder.AnswerDiscoRequest(tag); }

// The main timer: blinking of unread messages, the Headlines button,
// auto-hide, the keep-alive of the connection and of services, and
// auto-away from the idle time.
#include "mainwindow/mainform.h"

#include "conversations/chatform.h"
#include "conversations/groupchatform.h"
#include "core/custompresence.h"
#include "core/jid.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/idlemonitor.h"
#include "platform/keylights.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace {

// Virtual key of Scroll Lock.
constexpr int VK_SCROLL = 0x91;
// Every this many ticks: keep-alive and the hint picture cache.
constexpr qint64 KeepAliveTicks = 100;
// Every this many ticks: history entries and spool copies waiting for the
// disk.
constexpr int StoreRetryTicks = 20;
// Idle seconds of the "away/interval" values 0 to 10.
constexpr int AwayThresholds[] = {60, 180, 300, 600, 900, 1200, 1800, 2700, 3600, 7200, 18000};

}  // namespace

int TZIRKMainForm::AutoAwayThreshold(int interval)
{
    if (interval < 0 || interval > 10)
        return -1;
    return AwayThresholds[interval];
}

IZISession* TZIRKMainForm::TickSession() const
{
    return m_hooks.TimerSession ? m_hooks.TimerSession : static_cast<IZISession*>(Session);
}

void TZIRKMainForm::TimerTimer(QObject*)
{
    // 1.
    BlinkUnread();
    UpdateTrayToolTip();
    // 2.
    if (m_messages.HeadlinesBlink)
        m_components.HeadlinesButton->SetImageIndex(
            m_components.HeadlinesButton->ImageIndex() == Pic::UnreadHeadline ? Pic::Blink : Pic::UnreadHeadline);
    else
        m_components.HeadlinesButton->SetImageIndex(Pic::UnreadHeadline);
    // 3.
    PluginsTick();
    // 4.
    if (m_tray.HideCountdown >= 0 && ++m_tray.HideCountdown > m_tray.HideLimit) {
        SavePlacement();
        hide();
        m_tray.HideCountdown = -1;
    }
    // 5.
    if (m_status.TickCount % KeepAliveTicks == 0)
        m_contactView.HintPictures.clear();
    // What the disk refused is tried again now and then, for when space
    // has come back; not while a read's stanzas are being stored (the end
    // of their batch tries again too): that would hold the window until the
    // store writer and the sync under way are done.
    // (TickCount stands still while offline.)
    static int storeRetryTick = 0;
    if (++storeRetryTick >= StoreRetryTicks && !TStoreBatch::Syncing() && TStoreWriter::Queued() == 0) {
        storeRetryTick = 0;
        FlushPendingHistory();
    }
    // 6.
    if (!Online || m_connection.Connecting)
        return;
    // A ping unanswered for too long: the connection ends as a dropped one.
    if (m_protocol.KeepAlive.Tick(LinkActivity(), LinkBacklog())) {
        DropDeadConnection();
        return;
    }
    // 7.
    if (m_status.TickCount % KeepAliveTicks == 0)
        KeepAlive();
    // 8.
    ++m_status.TickCount;
    // 9.
    CheckAutoAway();
}

// --- blinking -----------------------------------------------------------------

const TZIMessages* TZIRKMainForm::NewestUnreadQueue()
{
    TMainFormMessages& m = m_messages;
    if (m.NewestKnown) {
        const auto it = m.UnreadQueues.find(m.NewestKey);
        const TZIMessage* first = it != m.UnreadQueues.end() && it->second ? it->second->GetItem(0) : nullptr;
        if (first && first == m.NewestFirst && first->DateTime == m.NewestTime)
            return it->second.get();
    }
    // The newest unread message: the queue whose first message is latest.
    const TZIMessages* newest = nullptr;
    m.NewestKnown = true;
    m.NewestKey.clear();
    m.NewestFirst = nullptr;
    m.NewestTime = QDateTime();
    for (const auto& [key, queue] : m.UnreadQueues) {
        const TZIMessage* first = queue ? queue->GetItem(0) : nullptr;
        if (!first)
            continue;
        if (!newest || first->DateTime > m.NewestTime) {
            newest = queue.get();
            m.NewestKey = key;
            m.NewestFirst = first;
            m.NewestTime = first->DateTime;
        }
    }
    // Without any, the next queue to change is looked at again.
    m.NewestKnown = newest != nullptr;
    return newest;
}

void TZIRKMainForm::BlinkUnread()
{
    if (!m_messages.UnreadBlink || m_contacts.Updating()) {
        if (m_tray.TrayIconIndex > Pic::StatusOffline)
            ShowEventIcon(-1);
        return;
    }
    m_messages.UnreadBlink = false;
    // The entries of this turn's strangers blink with the others.
    m_contacts.ShowQueuedEntries();
    const bool visible = isVisible();
    TContactTreeModel* model = m_components.Roster ? &m_components.Roster->TreeModel() : nullptr;
    if (model)
        model->HoldChanges();
    // Only the nodes with an unread picture, of this view (not those of a
    // build under way or of a replaced tree).
    for (TRosterNode* node : m_contacts.UnreadNodes()) {
        if (node->Data.UnreadImage == -1 || !m_components.Roster || node->treeWidget() != m_components.Roster)
            continue;
        m_messages.UnreadBlink = true;
        // Hidden: only whether something blinks matters.
        if (!visible)
            break;
        node->SetBlinkImage(node->BlinkImage == Pic::Blink ? node->Data.UnreadImage : Pic::Blink);
    }
    if (model)
        model->ReleaseChanges();
    int eventIcon = 46;
    if (m_messages.UnreadBlink) {
        const TZIMessages* newest = NewestUnreadQueue();
        if (newest)
            eventIcon = UnreadImageIndex(newest, true);
    }
    // The first chat or room window with lines not seen yet.
    for (TXForm* form : TXForm::Forms()) {
        auto* chat = qobject_cast<TChatForm*>(form);
        auto* room = qobject_cast<TGroupChatForm*>(form);
        if ((chat && chat->BlinkPending) || (room && room->BlinkPending)) {
            m_messages.UnreadBlink = true;
            eventIcon = form->IconIndex();
            break;
        }
    }
    if (!m_messages.UnreadBlink)
        return;
    if (m_tray.TrayIconIndex == Pic::Blink)
        ShowEventIcon(0, eventIcon);
    else
        ShowBlinkFrame();
}

void TZIRKMainForm::ShowEventIcon(int kind, int image)
{
    int index = kind == -1 ? m_status.OwnStatus : image;
    if (kind != -1 && image == -1)
        index = Pic::UnreadNormal;
    m_tray.TrayIconIndex = index;
    if (ResModule && ResModule->Images->Valid(index)) {
        m_components.TrayIcon->setIcon(ResModule->Images->Icon(index));
        SetIconIndex(index);
    }
    if (AccountOptions()->ReadBool("misc/sl", false))
        SetKeyToggled(VK_SCROLL, false);
}

void TZIRKMainForm::ShowBlinkFrame()
{
    m_tray.TrayIconIndex = Pic::Blink;
    if (ResModule && ResModule->Images->Valid(Pic::Blink)) {
        m_components.TrayIcon->setIcon(ResModule->Images->Icon(Pic::Blink));
        SetIconIndex(Pic::Blink);
    }
    if (AccountOptions()->ReadBool("misc/sl", false))
        SetKeyToggled(VK_SCROLL, true);
}

namespace {

// The display's light of a key; null for keys without one, or a display
// without lights.
zirk::platform::KeyLights* LightOf(int key)
{
    return key == VK_SCROLL ? zirk::platform::DisplayKeyLights(QGuiApplication::platformName()) : nullptr;
}

}  // namespace

bool TZIRKMainForm::IsKeyToggled(int key)
{
    if (m_hooks.KeyLightOn)
        return m_hooks.KeyLightOn(key);
    zirk::platform::KeyLights* lights = LightOf(key);
    return lights && lights->ScrollLockOn();
}

void TZIRKMainForm::SetKeyToggled(int key, bool on)
{
    if (IsKeyToggled(key) == on)
        return;
    if (m_hooks.SwitchKeyLight)
        m_hooks.SwitchKeyLight(key, on);
    else if (zirk::platform::KeyLights* lights = LightOf(key))
        lights->SetScrollLock(on);
}

// --- keep-alive -----------------------------------------------------------------

void TZIRKMainForm::KeepAlive()
{
    IZISession* session = TickSession();
    // A polling session keeps the connection by its polls; a socket gets a
    // space and a ping whose answer is checked tick by tick.
    if (session && !Session->Polling)
        m_protocol.KeepAlive.Send(*session, Session->Server);
    // Services that must be kept connected get the own presence again when
    // they went offline.
    if (session && m_connection.Agents && Session->Roster) {
        for (int i = 0; i < m_connection.Agents->Count(); ++i) {
            const TZIObject* agent = m_connection.Agents->GetItem(i);
            const TZIRosterItem* item = agent ? Session->Roster->Find(agent->Jid) : nullptr;
            if (!item || item->GetProperty(QStringLiteral("kc")) != u"1")
                continue;
            const TZIPresence* presence = m_connection.Presences ? m_connection.Presences->Find(agent->Jid) : nullptr;
            if (presence && !presence->IsError && !presence->Resources.empty())
                continue;
            SendOwnPresence(ResolveJid(agent->Jid));
        }
    }
    m_status.TickCount = 1;
}

void TZIRKMainForm::DropDeadConnection()
{
    m_protocol.KeepAlive.Reset();
    Session->DropConnection(Msg("main_NoAnswer"));
}

void TZIRKMainForm::SendOwnPresence(const QString& to)
{
    if (IZISession* session = TickSession())
        m_protocol.PresencePublisher.SendOwnPresence(*session, to);
}

// --- auto-away -------------------------------------------------------------------

void TZIRKMainForm::EnsureIdleMonitor()
{
    if (!m_idleMonitorWaiting)
        return;
    m_idleMonitorWaiting = false;
    InstallIdleMonitor();
}

void TZIRKMainForm::CheckAutoAway()
{
    EnsureIdleMonitor();
    // 1. A cursor that cannot be read skips the tick.
    QPoint position;
    if (m_hooks.CursorPosition) {
        if (!m_hooks.CursorPosition(position))
            return;
    } else {
        position = QCursor::pos();
    }
    const quint32 now = m_hooks.TickClock ? m_hooks.TickClock() : SystemTickCount();
    if (position != m_status.LastMousePos) {
        m_status.LastMousePos = position;
        m_status.LastMouseTick = now;
    }
    // 2.
    const qint64 keyboard = m_hooks.KeyboardTime ? m_hooks.KeyboardTime() : KeyboardIdleTime();
    quint32 lastInput = m_status.LastMouseTick;
    if (keyboard >= 0 && quint32(keyboard) > lastInput)
        lastInput = quint32(keyboard);
    const quint32 idleSeconds = quint32(now - lastInput) / 1000;
    const bool monitor = m_hooks.IdleMonitorOn ? m_hooks.IdleMonitorOn() : IdleMonitorInstalled();
    if (!monitor)
        return;
    // 3.
    const int threshold = AutoAwayThreshold(PrefInt("away/interval", 2));
    if (!m_status.AutoAway && (m_status.OwnStatus == StatusOnline || m_status.OwnStatus == StatusChat) &&
        Pref("away/enable", true) && threshold >= 0 && idleSeconds > quint32(threshold)) {
        StartAutoAway(lastInput);
        return;
    }
    // 4.
    if (!m_status.AutoAway)
        return;
    if (lastInput > m_status.AwaySince) {
        ++m_status.ReturnTicks;
        if (m_status.ReturnTicks <= 5)
            m_status.AwaySince = lastInput;
        else
            EndAutoAway();
    }
    if (idleSeconds > quint32(AwayThresholds[0]))
        m_status.ReturnTicks = 0;
}

void TZIRKMainForm::StartAutoAway(quint32 lastInput)
{
    m_status.AwaySince = lastInput;
    m_status.AutoAway = true;
    m_status.SavedStatus = m_status.OwnStatus;
    m_status.SavedStatusMessage = m_status.OwnStatusMessage;
    m_status.OwnStatus = -1;
    m_status.OwnStatusMessage.clear();
    // The custom presence of "away/status"; the last one of that ID wins.
    const QString awayId = AccountOptions()->ReadValue("away/status", 0, QStringLiteral("Default"));
    for (const QString& entry : m_lists.CustomPresences) {
        const TCustomPresence presence = ParseCustomPresence(entry);
        if (presence.Id != awayId || !entry.contains(u':') || !presence.ShowValid)
            continue;
        m_status.OwnStatus = presence.Show;
        m_status.OwnStatusMessage = presence.Status;
    }
    if (m_status.OwnStatus == -1)
        m_status.OwnStatus = StatusAway;
    if (m_status.OwnStatusMessage.isEmpty())
        m_status.OwnStatusMessage = ShowName(m_status.OwnStatus);
    // Services go offline with the user.
    IZISession* session = TickSession();
    if (Pref("away/transports", false) && m_connection.Presences && session) {
        for (int i = 0; i < m_connection.Presences->Count(); ++i) {
            const TZIPresence* presence = m_connection.Presences->GetItem(i);
            if (!presence || presence->IsError || presence->Resources.empty() || !JidUser(presence->Jid).isEmpty())
                continue;
            const QString bare = BareJid(presence->Jid);
            if (!m_status.TransportsAway.contains(bare, Qt::CaseInsensitive))
                m_status.TransportsAway.append(bare);
            m_protocol.PresencePublisher.SendTransportAway(*session, ResolveJid(bare));
        }
    }
    ShowOwnStatus();
    BroadcastAutoAwayStarted();
    m_status.ReturnTicks = 0;
}

void TZIRKMainForm::EndAutoAway()
{
    m_status.AutoAway = false;
    m_status.OwnStatus = m_status.SavedStatus;
    m_status.OwnStatusMessage = m_status.SavedStatusMessage;
    ShowOwnStatus();
    BroadcastAutoAwayEnded();
    IZISession* session = TickSession();
    if (Pref("away/transports", false) && session) {
        for (const QString& jid : std::as_const(m_status.TransportsAway))
            m_protocol.PresencePublisher.SendTransportBack(*session, jid);
    }
    m_status.TransportsAway.clear();
}

void TZIRKMainForm::ShowOwnStatus()
{
    m_status.PresenceSigned = false;
    // The own presence to everyone carries the avatar hash, as every other
    // one does.
    if (IZISession* session = TickSession())
        m_protocol.PresencePublisher.SendAvailablePresence(*session, QString(), QString());
    UpdateStatusButton();
    ShowEventIcon(-1);
}

// The main window's server-stored preferences, the session start that ends
// every log-in, and the one send routine of messages with its offline queue.
#include "mainwindow/mainform.h"

#include "conversations/roomrouting.h"

#include "core/jidentry.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/outbox.h"
#include "core/privateprefs.h"
#include "core/roombookmarks.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include <sys/stat.h>

int TZIRKMainForm::s_splashLingerMs = 1000;

// --- preferences ------------------------------------------------------------------

bool TZIRKMainForm::ReceivePreferences(TXMLTag& tag)
{
    if (tag.GetAttribute("id") != QString::fromLatin1(PreferencesRequestId))
        return false;
    m_connection.PrefsCallbackId = -1;
    ApplyPreferences(FindPreferencesElement(tag));
    StartSession();
    return true;
}

void TZIRKMainForm::ApplyPreferences(const TXMLTag* tag)
{
    // 1.
    if (TZIPreferences* prefs = ZIRKOptions->Preferences.get()) {
        if (tag) {
            auto copy = std::make_unique<TXMLTag>();
            copy->CopyFrom(*tag);
            prefs->Tree = std::move(copy);
        } else {
            prefs->Tree->SetName("ZIRK");
            prefs->Tree->ClearChildren();
        }
        prefs->ClearCache();
        prefs->Modified = false;
    }
    // 2.
    PreferencesOrOptions()->ReadStrings("blacklist", Session->BlockList);
    PreferencesOrOptions()->ReadStrings("visiblelist", m_lists.VisibleList);
    PreferencesOrOptions()->ReadStrings("notifylist", m_lists.NotifyList);
    QStringList notes;
    PreferencesOrOptions()->ReadStrings("noteslist", notes);
    notes.removeDuplicates();
    notes.sort();
    m_lists.NotesList = notes;
    PreferencesOrOptions()->ReadStrings("autologin", m_lists.AutoJoinRooms);
    // 3.
    SetCaptionFromJid();
    // 4. The own avatar.
    const QString key = OwnBareJid().toLower();
    if (!key.isEmpty()) {
        const QString hash = PreferencesOrOptions()->ReadValue("avatar/hash", 0, QString());
        QStringList& offline = m_contacts.Model().OfflineAvatars();
        for (qsizetype i = offline.size() - 1; i >= 0; --i) {
            if (JidEntryJid(offline[i]) == key)
                offline.removeAt(i);
        }
        if (!hash.isEmpty())
            offline.append(key + u'=' + hash);
    }
    // 5.
    if (m_connection.Connecting)
        SetConnectingCaption(StartupLabelCaption("PreferencesLabel"));
    // 6. The splash lingers a moment with every lamp on, then goes.
    if (StartupForm) {
        StartupForm->InitImage->show();
        StartupForm->PrefsImage->show();
        StartupForm->repaint();
        if (s_splashLingerMs > 0) {
            QPointer<TStartupForm> splash = StartupForm;
            QTimer::singleShot(s_splashLingerMs, this, [splash] {
                if (splash && splash == StartupForm)
                    ReleaseStartupForm();
            });
        } else {
            ReleaseStartupForm();
        }
    }
    // 7.
    m_contacts.Model().SetOnlineFirst(PreferencesOrOptions()->ReadBool("roster/sbs", false));
}

void TZIRKMainForm::SavePreferences()
{
    TZISettings& prefs = *PreferencesOrOptions();
    // 1.
    if (ZIRKOptions->Preferences)
        ZIRKOptions->Preferences->Tree->SetAttribute("xmlns", PreferencesNamespace);
    // 2.
    prefs.WriteStrings("blacklist", Session->BlockList);
    prefs.WriteStrings("visiblelist", m_lists.VisibleList);
    prefs.WriteStrings("notifylist", m_lists.NotifyList);
    prefs.WriteStrings("autologin", m_lists.AutoJoinRooms);
    prefs.WriteStrings("noteslist", m_lists.NotesList);
    AccountOptions()->WriteStrings("CP", m_lists.CustomPresences);
    TZIPreferences* tree = ZIRKOptions->Preferences.get();
    // 3.
    if (!tree || !tree->Modified)
        return;
    // 4.
    tree->Local = AccountOptions()->ReadBool("server/local", false);
    if (tree->Local)
        return;
    // 5.
    Session->SendTag(BuildPreferencesStore(*tree->Tree));
    tree->Modified = false;
}

// --- session start ----------------------------------------------------------------

void TZIRKMainForm::StartSession()
{
    // 1.
    m_connection.Connecting = false;
    m_connection.NewAccount = false;
    // 2.
    m_components.ShowOnlineUsersButton->SetDown(AccountOptions()->ReadBool("roster/hideoffline", false));
    ShowOnlineUsersButtonClick();
    BuildRosterTree();
    // 3.
    m_status.OwnStatus = AccountOptions()->ReadInt("laststatus", 0);
    m_status.OwnStatusMessage = AccountOptions()->ReadValue("laststatusmsg", 0, QString());
    ResendPresence();
    // 4.
    if (AccountOptions()->ReadBool("showmainwin", true))
        PostMessage(WM_SHOWMAINWINDOW);
    // 5.
    SendOfflineQueue();
    // 6.
    UpdateOnlineButtons(true);
    // 7.
    RequestCachedVCard(OwnBareJid());
    // 8. Rooms joined at every start, then those of the command line.
    const QString nick = DisplayName(Session->GetMyJid(), false);
    for (const QString& room : m_lists.AutoJoinRooms) {
        if (!room.trimmed().isEmpty())
            JoinRoomHidden(room.trimmed(), nick);
    }
    for (const QString& room : ZIRKOptions->SwitchValue(QStringLiteral("--join")).split(u',', Qt::SkipEmptyParts)) {
        if (!room.trimmed().isEmpty())
            JoinRoomHidden(room.trimmed(), nick);
    }
    // Rooms stored as bookmarks are listed with the contacts.
    RequestRoomBookmarks(*Session, [this](const QList<TRoomBookmark>& rooms) {
        if (Session && Session->Roster && ListRoomBookmarks(*Session->Roster, rooms) > 0)
            BuildRosterTree();
    });
}

void TZIRKMainForm::JoinRoomHidden(const QString& roomJid, const QString& nick)
{
    if (!FindRoomWindow(roomJid))
        JoinRoomWindow(roomJid, nick, QString(), true);
}

// --- sending and the offline queue ------------------------------------------------

QString TZIRKMainForm::OfflineQueueFile() const { return TOutbox::OfflineQueueFile(AccountFolder()); }

void TZIRKMainForm::SendMessage(TZIMessage& message)
{
    TOutbox(Session->Roster.get(), Online ? Session : nullptr, AccountFolder()).SendMessage(message);
}

void TZIRKMainForm::SendOfflineQueue()
{
    if (!Online || !Session->HasThread())
        return;
    TOutbox(Session->Roster.get(), Session, AccountFolder()).SendOfflineQueue([this] { return Session->HasThread(); });
}

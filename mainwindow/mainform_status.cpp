// The own status: the status menu, custom presences, invisibility, the
// offline reply rule and the status button.
#include "mainwindow/mainform.h"

#include "conversations/chatpgp.h"
#include "core/armour.h"
#include "core/custompresence.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/offlinefilter.h"
#include "core/pgpservice.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/grutils.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/pluginhost.h"
#include "services/cpform.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace {

// Changes the user's own presence and shows it on the status button and in the tray. A choice is
// first written to m_status, then sent through PresencePublisher, which reads the status and text
// back through its Own hook, so the fields have to be set before a send. Button and tray icon are
// drawn from the same fields. A choice made offline is stored in the account options and a login
// is posted, or an account is asked for if there is none. Signing and checking of presences also
// start here.
TZIOptions& AccountStore() { return *ZIRKOptions->Options; }

// Pictures of a log-in.
constexpr int ConnectingPicture = 129;
// Laid over the avatar while connecting; without an avatar ConnectingPicture fills the whole glyph
// instead.
constexpr int ConnectingOverlay = 153;

}  // namespace

// A session set in the hooks goes before the real one. The result can be null, which is why the
// callers test it before they send.
IZISession* TZIRKMainForm::StatusTarget() const
{
    return m_hooks.StatusSession ? m_hooks.StatusSession : static_cast<IZISession*>(Session);
}

// The order of the calls is the order of the items in the menu. StateMenu and IdleTimer have to
// exist before this runs.
void TZIRKMainForm::SetUpStatusComponents()
{
    const struct
    {
        // Points at the field of m_components that the loop fills. StateItemClick later compares
        // the sender with these fields to find the status.
        QAction** item;
        const char* name;
        int status;
    } items[] = {{&m_components.StatusOnlineItem, "StatusOnlineItem", StatusOnline},
                 {&m_components.StatusReadyForChatItem, "StatusReadyForChatItem", StatusChat},
                 {&m_components.StatusAwayItem, "StatusAwayItem", StatusAway},
                 {&m_components.StatusExtendedAwayItem, "StatusExtendedAwayItem", StatusXa},
                 {&m_components.StatusDoNotDisturbItem, "StatusDoNotDisturbItem", StatusDnd},
                 {&m_components.StatusInvisibleItem, "StatusInvisibleItem", StatusInvisible}};
    for (const auto& i : items) {
        QAction* item = m_components.StateMenu->addAction(ShowName(i.status));
        item->setObjectName(QLatin1String(i.name));
        connect(item, &QAction::triggered, this, [this, item] { StateItemClick(item); });
        *i.item = item;
    }
    m_components.StatusCustomPresencesItem = m_components.StateMenu->addAction(QStringLiteral("Custom presence..."));
    m_components.StatusCustomPresencesItem->setObjectName(QStringLiteral("StatusCustomPresencesItem"));
    // An index of -1 opens the form instead of taking a stored presence.
    connect(m_components.StatusCustomPresencesItem, &QAction::triggered, this, [this] { ApplyCustomPresence(-1); });
    m_components.StatusOfflinewithmessageItem =
        m_components.StateMenu->addAction(QStringLiteral("Offline with message..."));
    m_components.StatusOfflinewithmessageItem->setObjectName(QStringLiteral("StatusOfflinewithmessageItem"));
    connect(m_components.StatusOfflinewithmessageItem, &QAction::triggered, this,
            [this] { StatusOfflinewithmessageItemClick(); });
    m_components.StatusOfflineItem = m_components.StateMenu->addAction(ShowName(StatusOffline));
    m_components.StatusOfflineItem->setObjectName(QStringLiteral("StatusOfflineItem"));
    connect(m_components.StatusOfflineItem, &QAction::triggered, this, [this] { StatusOfflineItemClick(); });
    m_components.StatusSignPresenceItem = m_components.StateMenu->addAction(QStringLiteral("Sign presence"));
    m_components.StatusSignPresenceItem->setObjectName(QStringLiteral("StatusSignPresenceItem"));
    // Hidden until StateMenuPopup decides, at each opening of the menu, whether signing is
    // possible.
    m_components.StatusSignPresenceItem->setVisible(false);
    connect(m_components.StatusSignPresenceItem, &QAction::triggered, this, [this] { StatusSignPresenceItemClick(); });
    connect(m_components.StateMenu, &QMenu::aboutToShow, this, [this] { StateMenuPopup(); });
    // Passphrases are asked with the text prompt, masked; nothing keeps
    // the answer once the operation that asked is over.
    PgpService().AskPassphrase = [](const QString& userId, bool retry, QByteArray& passphrase) {
        QString answer;
        // On a second try the line about the wrong passphrase stands above the user ID.
        const QString prompt = retry ? Msg("createmessage_Passphrase_wrong") + u'\n' + userId : userId;
        // A cancelled prompt returns false and leaves the caller's passphrase as it was.
        if (!QueryText(Msg("createmessage_Enter_passphrase"), prompt, answer, true, false))
            return false;
        passphrase = answer.toUtf8();
        answer.fill(u'\0');
        return true;
    };
    m_components.StateAbortItem = m_components.StateMenu->addAction(QStringLiteral("Abort"));
    m_components.StateAbortItem->setObjectName(QStringLiteral("StateAbortItem"));
    connect(m_components.StateAbortItem, &QAction::triggered, this, [this] { StateAbortItemClick(); });
    m_components.StatusExitSeparator = m_components.StateMenu->addSeparator();
    m_components.StatusExitSeparator->setObjectName(QStringLiteral("StatusExitSeparator"));
    m_components.StatusExitItem = m_components.StateMenu->addAction(QStringLiteral("Exit"));
    m_components.StatusExitItem->setObjectName(QStringLiteral("StatusExitItem"));
    connect(m_components.StatusExitItem, &QAction::triggered, this, [this] { MainExitItemClick(); });
    connect(m_components.IdleTimer, &QTimer::timeout, this, [this] { IdleTimerTimer(); });
}

// ShowEventIcon(-1) takes its picture from OwnStatus, so the new status has to be set before this
// is called.
void TZIRKMainForm::AnnounceOwnStatus()
{
    ShowEventIcon(-1);
    BroadcastOwnStatusChanged();
}

// Offline is not stored, so signing off leaves the last online status and its text in the account
// options.
void TZIRKMainForm::StoreLastStatus()
{
    if (m_status.OwnStatus == StatusOffline)
        return;
    AccountStore().WriteInt("laststatus", m_status.OwnStatus);
    AccountStore().WriteValue("laststatusmsg", 0, m_status.OwnStatusMessage);
}

// An empty address means everyone and an empty signature an unsigned presence. Without a session
// nothing is sent.
void TZIRKMainForm::SendAvailablePresence(const QString& to, const QString& signature)
{
    if (IZISession* session = StatusTarget())
        m_protocol.PresencePublisher.SendAvailablePresence(*session, to, signature);
}

void TZIRKMainForm::SendInvisiblePresence()
{
    if (IZISession* session = StatusTarget())
        m_protocol.PresencePublisher.SendInvisiblePresence(*session);
}

// A sender that matches no item, or none at all, means online. The sender is tested for null each
// time because it would otherwise match an item field that is still null.
void TZIRKMainForm::StateItemClick(QObject* sender)
{
    int chosen = StatusOnline;
    if (sender && sender == m_components.StatusInvisibleItem)
        chosen = StatusInvisible;
    else if (sender && sender == m_components.StatusReadyForChatItem)
        chosen = StatusChat;
    else if (sender && sender == m_components.StatusAwayItem)
        chosen = StatusAway;
    else if (sender && sender == m_components.StatusExtendedAwayItem)
        chosen = StatusXa;
    else if (sender && sender == m_components.StatusDoNotDisturbItem)
        chosen = StatusDnd;

    if (Online && !m_connection.Connecting) {
        // A signature covers the status text it was made for, so a new status starts unsigned.
        m_status.PresenceSigned = false;
        m_status.OwnStatus = chosen;
        if (chosen == StatusInvisible) {
            m_status.OwnStatusMessage.clear();
            UpdateStatusButton();
            SendInvisiblePresence();
        } else {
            // The plain name of the status replaces a custom text left from before.
            m_status.OwnStatusMessage = ShowName(chosen);
            SendAvailablePresence(QString(), QString());
            UpdateStatusButton();
            AnnounceOwnStatus();
        }
        UpdateStatusButton();
        StoreLastStatus();
    } else if (!Online && !m_connection.Connecting && !OwnBareJid().isEmpty()) {
        // Offline only the choice is stored; OwnStatus stays as it is, since no presence goes out
        // here.
        AccountStore().WriteInt("laststatus", chosen);
        PostMessage(WM_ZIRKLOGIN);
    } else if (!Online && !m_connection.Connecting) {
        AccountStore().WriteInt("laststatus", chosen);
        AskForAccount();
    }
    // Reached on every path, even while connecting, when the choice itself is neither sent nor
    // stored.
    NotifyPluginsStatusChanged();
}

void TZIRKMainForm::AskForAccount()
{
    // Without an account there is nobody to sign in as: the user learns why
    // nothing happens and gets the settings where one is made.
    ThemedMessageBox(Msg("main_No_account"), TMsgDlgType::mtInformation, mbOK);
    OpenAccountSettings();
}

// Sends the present status once more, with its text kept unless the user is invisible. It goes out
// without a signature, so PresenceSigned is cleared to match. Does nothing while offline or
// connecting.
void TZIRKMainForm::ResendPresence()
{
    if (!Online || m_connection.Connecting)
        return;
    m_status.PresenceSigned = false;
    if (m_status.OwnStatus == StatusInvisible) {
        m_status.OwnStatusMessage.clear();
        UpdateStatusButton();
        SendInvisiblePresence();
    } else {
        SendAvailablePresence(QString(), QString());
        UpdateStatusButton();
        AnnounceOwnStatus();
    }
    UpdateStatusButton();
    StoreLastStatus();
}

// A negative index asks with the form, any other one picks an entry of CustomPresences. A
// cancelled form or an index past the end returns before the status is touched.
void TZIRKMainForm::ApplyCustomPresence(int index)
{
    // 1. / 2.
    if (index < 0) {
        TCPForm form;
        form.ShowBox->setCurrentIndex(0);
        form.StatusEdit->setText(ShowName(StatusOnline));
        if (form.ShowModal() != mrOk)
            return;
        // The position in the box is used as the status number, so the order of its entries has to
        // follow the status constants.
        m_status.OwnStatus = form.ShowBox->currentIndex();
        m_status.OwnStatusMessage = form.StatusEdit->text();
    } else {
        if (index >= m_lists.CustomPresences.size())
            return;
        const TCustomPresence presence = ParseCustomPresence(m_lists.CustomPresences.at(index));
        // An entry without a valid status counts as online but keeps its text.
        m_status.OwnStatus = presence.ShowValid ? presence.Show : StatusOnline;
        m_status.OwnStatusMessage = presence.Status;
    }
    UpdateStatusButton();
    // While a login is under way the fields have changed by now, but neither branch below runs, so
    // nothing is sent or stored.
    m_status.PresenceSigned = false;
    // 3. / 4.
    if (Online && !m_connection.Connecting) {
        SendAvailablePresence(QString(), QString());
        UpdateStatusButton();
        AnnounceOwnStatus();
        UpdateStatusButton();
        StoreLastStatus();
    } else if (!Online && !m_connection.Connecting) {
        AccountStore().WriteInt("laststatus", m_status.OwnStatus);
        // A custom text cannot be rebuilt from the status number, so it is stored too, unlike in
        // StateItemClick.
        AccountStore().WriteValue("laststatusmsg", 0, m_status.OwnStatusMessage);
        if (OwnBareJid().isEmpty())
            AskForAccount();
        else
            PostMessage(WM_ZIRKLOGIN);
    }
    NotifyPluginsStatusChanged();
}

// Sends to the contact's account and not to one client: user@host/res becomes user@host. The
// status shown to others and OwnStatus stay the same.
void TZIRKMainForm::UserInvisiblePresenceItemClick()
{
    if (IZISession* session = StatusTarget())
        TPresencePublisher::SendInvisibleTo(*session, BareJid(m_contactView.MenuJid));
}

// Services are addressed through ResolveJid, as in the timer's presences to them.
void TZIRKMainForm::AgentInvisibleItemClick()
{
    if (IZISession* session = StatusTarget())
        TPresencePublisher::SendInvisibleTo(*session, ResolveJid(m_contactView.MenuJid));
}

// The reply has to go out while the session still stands, so going offline is the last step.
void TZIRKMainForm::StatusOfflinewithmessageItemClick()
{
    // 1.
    m_connection.AutoReconnect = false;
    QString text = AccountStore().ReadValue("misc/offlinemsg", 0, QString());
    // The text used last is offered again. Cancelling stores and sends nothing and leaves the user
    // online.
    if (!QueryText(QStringLiteral("Offline Message"), QStringLiteral("Message text"), text, false, false))
        return;
    // 2.
    AccountStore().WriteValue("misc/offlinemsg", 0, text);
    // 3.
    if (IZISession* session = StatusTarget())
        SendOfflineReply(*session, text);
    // 4.
    StatusOfflineItemClick();
}

// Runs just before the menu appears, so a change of the icon set or of the connection shows at the
// next opening. The status number is also the picture's index.
void TZIRKMainForm::StateMenuPopup()
{
    // Each status item shows the picture of its status, as the status icon
    // set in use draws it.
    if (ResModule && ResModule->Images) {
        const struct
        {
            QAction* item;
            int status;
        } items[] = {{m_components.StatusOnlineItem, StatusOnline},
                     {m_components.StatusReadyForChatItem, StatusChat},
                     {m_components.StatusAwayItem, StatusAway},
                     {m_components.StatusExtendedAwayItem, StatusXa},
                     {m_components.StatusDoNotDisturbItem, StatusDnd},
                     {m_components.StatusOfflineItem, StatusOffline},
                     {m_components.StatusInvisibleItem, StatusInvisible}};
        for (const auto& i : items)
            i.item->setIcon(ResModule->Images->Icon(i.status));
    }
    // A signature travels with an available presence, so an invisible user has nothing to sign.
    m_components.StatusSignPresenceItem->setVisible(Online && !m_connection.Connecting && PgpAvailable()
                                                    && m_status.OwnStatus != StatusInvisible);
}

// The leading colons pick the free function; without them the method would call itself.
QByteArray TZIRKMainForm::ChooseSignKey() { return ::ChooseSignKey(); }

// Signs the UTF-8 bytes of the present status text and sends the presence again with the
// signature. The text must not change between the two, or the signature no longer fits it.
void TZIRKMainForm::StatusSignPresenceItemClick()
{
    if (!Online || m_connection.Connecting || !PgpAvailable())
        return;
    // 1.
    const QByteArray key = ChooseSignKey();
    // No key chosen ends it without a message.
    if (key.isEmpty())
        return;
    const zirk::platform::PgpResult r = PgpService().SignDetached(m_status.OwnStatusMessage.toUtf8(), key);
    // 4. A cancelled passphrase is silent; other failures are shown.
    if (!r.Ok) {
        if (!r.Cancelled)
            ThemedMessageBox(r.ErrorText, TMsgDlgType::mtError, mbOK);
        return;
    }
    // 3.
    m_status.PresenceSigned = true;
    // Only the body of the armour is sent; VerifyPresenceSignature puts the frame back with
    // WrapPgpSignature before it checks.
    SendAvailablePresence(QString(), QString::fromLatin1(ArmorBody(r.Output, "SIGNATURE")));
    UpdateStatusButton();
}

// Returns without a message if PGP is not available, the resource is unknown or its presence
// carries no signature.
void TZIRKMainForm::VerifyPresenceSignature(const QString& jid)
{
    if (!PgpAvailable() || !m_connection.Presences)
        return;
    const TZIResource* resource = m_connection.Presences->FindResource(jid);
    if (!resource || resource->Signature.isEmpty())
        return;
    // The status text as it came, against its detached signature.
    const zirk::platform::PgpResult r = PgpService().VerifyDetached(
        resource->Status.toUtf8(), WrapPgpSignature(resource->Signature.toLatin1()));
    // Ok tells only that the check could be made. Whether the signature holds is in
    // Signature.Status, where 2 alone counts as good.
    if (!r.Ok) {
        ThemedMessageBox(r.ErrorText, TMsgDlgType::mtError, mbOK);
        return;
    }
    const bool good = r.Signature.Status == 2;
    const QString text = (good ? WideFormat(Msg("main_Presence_signed_by___s"), {r.Signature.Signer}) + u'\n'
                               : QString())
                         + SignatureReportLine(r.Signature);
    // A good signature gives an information box with the signer above the report line; any other
    // result gives a warning with the report alone.
    ThemedMessageBox(text, good ? TMsgDlgType::mtInformation : TMsgDlgType::mtWarning, mbOK);
}

void TZIRKMainForm::AgentKeepConnectedItemClick()
{
    if (!Session || !Session->Roster)
        return;
    TZIRosterItem* item = Session->Roster->Find(m_contactView.MenuJid);
    if (!item)
        return;
    // Switches the "kc" mark: "1" becomes empty, anything else becomes "1". KeepAlive in the timer
    // looks for exactly "1" when it decides which services get the presence again.
    item->SetProperty(QStringLiteral("kc"), item->GetProperty(QStringLiteral("kc")) == u"1" ? QString()
                                                                                            : QStringLiteral("1"));
    item->SendUpdate();
}

QImage TZIRKMainForm::OwnAvatarImage()
{
    return m_hooks.OwnAvatarSource ? m_hooks.OwnAvatarSource() : AvatarBitmap(OwnBareJid());
}

// Builds the button's 24 by 24 picture and its caption from the connection state and m_status. It
// only reads them, so it can be called as often as needed.
void TZIRKMainForm::UpdateStatusButton()
{
    if (!Session)
        return;
    // While the button is held no picture is made; the flag notes that one is due.
    if (m_statusButtonHeld) {
        m_statusButtonStale = true;
        return;
    }
    // 1.
    TImageList* images = ResModule ? ResModule->Images : nullptr;
    QImage glyph;
    const QImage avatar = OwnAvatarImage();
    if (!avatar.isNull()) {
        glyph = ResampledImage(avatar.convertToFormat(Bitmap24Format), 24, 24, MitchellFilter)
                    .convertToFormat(QImage::Format_ARGB32);
        // With an avatar, the statuses 1 to 4 get a small picture whose index is 8 higher, so
        // status 3 draws picture 11. Any other status keeps -1 and shows the avatar alone.
        int overlay = -1;
        if (m_connection.Connecting)
            overlay = ConnectingOverlay;
        else if (m_status.OwnStatus >= 1 && m_status.OwnStatus <= 4)
            overlay = m_status.OwnStatus + 8;
        if (images && images->Valid(overlay)) {
            QPainter p(&glyph);
            // A picture of 16 pixels placed at 8 ends at 24, the lower right corner of the glyph.
            images->Draw(p, 8, 8, overlay);
        }
    } else {
        const int index = m_connection.Connecting ? ConnectingPicture : m_status.OwnStatus;
        glyph = QImage(images ? images->Width() : 16, images ? images->Height() : 16, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is filled first; the button's colour then
        // shows through the clear parts of the picture.
        glyph.fill(m_components.StateButton->palette().color(QPalette::Button));
        if (images && images->Valid(index)) {
            // The painter ends with this block, before the image is scaled.
            QPainter p(&glyph);
            images->Draw(p, 0, 0, index);
        }
        glyph = glyph.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    m_components.StateButton->SetImageIndex(m_connection.Connecting ? ConnectingPicture : m_status.OwnStatus);
    m_components.StateButton->SetGlyph(QPixmap::fromImage(glyph));
    // 2.
    QString caption;
    if (m_connection.Connecting) {
        caption = Msg("main_connecting");
    } else {
        caption = ShowName(m_status.OwnStatus);
        // The text gets a second line only if it adds something: "Away" with the text "Away" stays
        // one line, with "Lunch" it becomes two. Offline and invisible never show a text.
        if (!m_status.OwnStatusMessage.isEmpty() && m_status.OwnStatusMessage != caption &&
            m_status.OwnStatus != StatusOffline && m_status.OwnStatus != StatusInvisible)
            caption += u'\n' + m_status.OwnStatusMessage;
    }
    m_components.StateButton->SetCaption(caption);
}

// The window's own three buttons work only online; each plug-in button follows its flags.
void TZIRKMainForm::UpdateOnlineButtons(bool online)
{
    for (TTeSpeedButtonX* b :
         {m_components.ShowOnlineUsersButton, m_components.BrowseButton, m_components.NotesMenuButton})
        b->setEnabled(online);
    if (!m_plugins.PluginButtons)
        return;
    for (int i = 0; i < m_plugins.PluginButtons->Count(); ++i) {
        TZIRKPluginToolButton* record = m_plugins.PluginButtons->Item(i);
        if (!record)
            continue;
        // The plug-in's own switch stays as it set it.
        if (record->Button)
            record->Button->setEnabled(record->Enabled
                                       && ((!online && (record->Flags & 2)) || (online && (record->Flags & 4))));
    }
}

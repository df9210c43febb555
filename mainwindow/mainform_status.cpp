// The own status: the status menu, custom presences, invisibility, the
// offline reply rule and the status button.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/grutils.h"
#include "mainwindow/guiutils.h"
#include "mainwindow/pluginhost.h"
#include "mainwindow/queryform.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/te_controlsx.h"
#include "services/cpform.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace {

TZIOptions& AccountStore() { return *ZIRKOptions->Options; }

// Pictures of a log-in.
constexpr int ConnectingPicture = 129;
constexpr int ConnectingOverlay = 153;

}  // namespace

IZISession* TZIRKMainForm::StatusTarget() const
{
    return StatusSession ? StatusSession : static_cast<IZISession*>(Session);
}

void TZIRKMainForm::SetUpStatusComponents()
{
    const struct
    {
        QAction** item;
        const char* name;
        int status;
    } items[] = {{&StatusOnlineItem, "StatusOnlineItem", StatusOnline},
                 {&StatusReadyForChatItem, "StatusReadyForChatItem", StatusChat},
                 {&StatusAwayItem, "StatusAwayItem", StatusAway},
                 {&StatusExtendedAwayItem, "StatusExtendedAwayItem", StatusXa},
                 {&StatusDoNotDisturbItem, "StatusDoNotDisturbItem", StatusDnd},
                 {&StatusInvisibleItem, "StatusInvisibleItem", StatusInvisible}};
    for (const auto& i : items) {
        QAction* item = StateMenu->addAction(ShowName(i.status));
        item->setObjectName(QLatin1String(i.name));
        connect(item, &QAction::triggered, this, [this, item] { StateItemClick(item); });
        *i.item = item;
    }
    StatusCustomPresencesItem = StateMenu->addAction(QStringLiteral("Custom presence..."));
    StatusCustomPresencesItem->setObjectName(QStringLiteral("StatusCustomPresencesItem"));
    connect(StatusCustomPresencesItem, &QAction::triggered, this, [this] { ApplyCustomPresence(-1); });
    StatusOfflinewithmessageItem = StateMenu->addAction(QStringLiteral("Offline with message..."));
    StatusOfflinewithmessageItem->setObjectName(QStringLiteral("StatusOfflinewithmessageItem"));
    connect(StatusOfflinewithmessageItem, &QAction::triggered, this, [this] { StatusOfflinewithmessageItemClick(); });
    StatusOfflineItem = StateMenu->addAction(ShowName(StatusOffline));
    StatusOfflineItem->setObjectName(QStringLiteral("StatusOfflineItem"));
    connect(StatusOfflineItem, &QAction::triggered, this, [this] { StatusOfflineItemClick(); });
    StateAbortItem = StateMenu->addAction(QStringLiteral("Abort"));
    StateAbortItem->setObjectName(QStringLiteral("StateAbortItem"));
    connect(StateAbortItem, &QAction::triggered, this, [this] { StateAbortItemClick(); });
    connect(IdleTimer, &QTimer::timeout, this, [this] { IdleTimerTimer(); });
}

void TZIRKMainForm::AnnounceOwnStatus()
{
    ShowEventIcon(-1);
    BroadcastOwnStatusChanged();
}

void TZIRKMainForm::NotifyPluginsStatusChanged()
{
    if (!Plugins)
        return;
    for (int i = 0; i < Plugins->Count(); ++i) {
        if (TZIRKPlugin* record = Plugins->Item(i); record && record->Plugin)
            record->Plugin->StatusChanged();
    }
}

void TZIRKMainForm::StoreLastStatus()
{
    if (OwnStatus == StatusOffline)
        return;
    AccountStore().WriteInt("laststatus", OwnStatus);
    AccountStore().WriteValue("laststatusmsg", 0, OwnStatusMessage);
}

void TZIRKMainForm::SendAvailablePresence(const QString& to, const QString& signature)
{
    if (IZISession* session = StatusTarget())
        PresencePublisher.SendAvailablePresence(*session, to, signature);
}

void TZIRKMainForm::SendInvisiblePresence()
{
    if (IZISession* session = StatusTarget())
        PresencePublisher.SendInvisiblePresence(*session);
}

void TZIRKMainForm::StateItemClick(QObject* sender)
{
    int chosen = StatusOnline;
    if (sender && sender == StatusInvisibleItem)
        chosen = StatusInvisible;
    else if (sender && sender == StatusReadyForChatItem)
        chosen = StatusChat;
    else if (sender && sender == StatusAwayItem)
        chosen = StatusAway;
    else if (sender && sender == StatusExtendedAwayItem)
        chosen = StatusXa;
    else if (sender && sender == StatusDoNotDisturbItem)
        chosen = StatusDnd;

    if (Online && !Connecting) {
        PresenceSigned = false;
        OwnStatus = chosen;
        if (chosen == StatusInvisible) {
            OwnStatusMessage.clear();
            UpdateStatusButton();
            SendInvisiblePresence();
        } else {
            OwnStatusMessage = ShowName(chosen);
            SendAvailablePresence(QString(), QString());
            UpdateStatusButton();
            AnnounceOwnStatus();
        }
        UpdateStatusButton();
        StoreLastStatus();
    } else if (!Online && !Connecting && !OwnBareJid().isEmpty()) {
        AccountStore().WriteInt("laststatus", chosen);
        PostMessage(WM_ZIRKLOGIN);
    }
    NotifyPluginsStatusChanged();
}

void TZIRKMainForm::ResendPresence()
{
    if (!Online || Connecting)
        return;
    PresenceSigned = false;
    if (OwnStatus == StatusInvisible) {
        OwnStatusMessage.clear();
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

void TZIRKMainForm::ApplyCustomPresence(int index)
{
    // 1. / 2.
    if (index < 0) {
        TCPForm form;
        form.ShowBox->setCurrentIndex(0);
        form.StatusEdit->setText(ShowName(StatusOnline));
        if (form.ShowModal() != mrOk)
            return;
        OwnStatus = form.ShowBox->currentIndex();
        OwnStatusMessage = form.StatusEdit->text();
    } else {
        if (index >= CustomPresences.size())
            return;
        QString rest = CustomPresences.at(index);
        rest = rest.mid(rest.indexOf(u':') + 1);
        const int colon = rest.indexOf(u':');
        bool ok = false;
        const int status = (colon < 0 ? rest : rest.left(colon)).toInt(&ok);
        rest = colon < 0 ? QString() : rest.mid(colon + 1);
        const int end = rest.indexOf(u':');
        OwnStatus = ok ? status : StatusOnline;
        OwnStatusMessage = end < 0 ? rest : rest.left(end);
    }
    UpdateStatusButton();
    PresenceSigned = false;
    // 3. / 4.
    if (Online && !Connecting) {
        SendAvailablePresence(QString(), QString());
        UpdateStatusButton();
        AnnounceOwnStatus();
        UpdateStatusButton();
        StoreLastStatus();
    } else if (!Online && !Connecting && !OwnBareJid().isEmpty()) {
        AccountStore().WriteInt("laststatus", OwnStatus);
        AccountStore().WriteValue("laststatusmsg", 0, OwnStatusMessage);
        PostMessage(WM_ZIRKLOGIN);
    }
    NotifyPluginsStatusChanged();
}

void TZIRKMainForm::UserInvisiblePresenceItemClick()
{
    if (IZISession* session = StatusTarget())
        TPresencePublisher::SendInvisibleTo(*session, BareJid(MenuJid));
}

void TZIRKMainForm::AgentInvisibleItemClick()
{
    if (IZISession* session = StatusTarget())
        TPresencePublisher::SendInvisibleTo(*session, ResolveJid(MenuJid));
}

void TZIRKMainForm::StatusOfflinewithmessageItemClick()
{
    // 1.
    AutoReconnect = false;
    QString text = AccountStore().ReadValue("misc/offlinemsg", 0, QString());
    if (!QueryText(QStringLiteral("Offline Message"), QStringLiteral("Message text"), text, false, false))
        return;
    // 2.
    AccountStore().WriteValue("misc/offlinemsg", 0, text);
    // 3.
    if (IZISession* session = StatusTarget()) {
        auto iq = std::make_unique<TXMLTag>("iq");
        iq->SetAttribute("type", QStringLiteral("set"));
        iq->SetAttribute("id", QLatin1String(OfflineFilterRequestId));
        TXMLTag* query = iq->AddChild("query");
        query->SetAttribute("xmlns", QStringLiteral("jabber:iq:filter"));
        TXMLTag* rule = query->AddChild("rule");
        rule->AddChild("unavailable");
        rule->AddChild("offline");
        rule->AddTextChild("reply", text);
        session->SendTag(std::move(iq));
    }
    // 4.
    StatusOfflineItemClick();
}

void TZIRKMainForm::AgentKeepConnectedItemClick()
{
    if (!Session || !Session->Roster)
        return;
    TZIRosterItem* item = Session->Roster->Find(MenuJid);
    if (!item)
        return;
    item->SetProperty(QStringLiteral("kc"), item->GetProperty(QStringLiteral("kc")) == u"1" ? QString()
                                                                                            : QStringLiteral("1"));
    item->SendUpdate();
}

QImage TZIRKMainForm::OwnAvatarImage()
{
    return OwnAvatarSource ? OwnAvatarSource() : AvatarBitmap(OwnBareJid());
}

void TZIRKMainForm::UpdateStatusButton()
{
    if (!Session)
        return;
    // 1.
    TImageList* images = ResModule ? ResModule->Images : nullptr;
    QImage glyph;
    const QImage avatar = OwnAvatarImage();
    if (!avatar.isNull()) {
        glyph = ResampledImage(avatar.convertToFormat(Bitmap24Format), 24, 24, MitchellFilter)
                    .convertToFormat(QImage::Format_ARGB32);
        int overlay = -1;
        if (Connecting)
            overlay = ConnectingOverlay;
        else if (OwnStatus >= 1 && OwnStatus <= 4)
            overlay = OwnStatus + 8;
        if (images && images->Valid(overlay)) {
            QPainter p(&glyph);
            images->Draw(p, 8, 8, overlay);
        }
    } else {
        const int index = Connecting ? ConnectingPicture : OwnStatus;
        glyph = QImage(images ? images->Width() : 16, images ? images->Height() : 16, QImage::Format_ARGB32);
        glyph.fill(StateButton->palette().color(QPalette::Button));
        if (images && images->Valid(index)) {
            QPainter p(&glyph);
            images->Draw(p, 0, 0, index);
        }
        glyph = glyph.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    StateButton->SetImageIndex(Connecting ? ConnectingPicture : OwnStatus);
    StateButton->SetGlyph(QPixmap::fromImage(glyph));
    // 2.
    QString caption;
    if (Connecting) {
        caption = Msg("main_connecting");
    } else {
        caption = ShowName(OwnStatus);
        if (!OwnStatusMessage.isEmpty() && OwnStatusMessage != caption && OwnStatus != StatusOffline
            && OwnStatus != StatusInvisible)
            caption += u'\n' + OwnStatusMessage;
    }
    StateButton->SetCaption(caption);
}

void TZIRKMainForm::UpdateOnlineButtons(bool online)
{
    for (TTeSpeedButtonX* b : {ShowOnlineUsersButton, BrowseButton, NotesMenuButton})
        b->setEnabled(online);
    if (!PluginButtons)
        return;
    for (int i = 0; i < PluginButtons->Count(); ++i) {
        TZIRKPluginToolButton* record = PluginButtons->Item(i);
        if (!record)
            continue;
        record->Enabled = (!online && (record->Flags & 2)) || (online && (record->Flags & 4));
        if (record->Button)
            record->Button->setEnabled(record->Enabled);
    }
}

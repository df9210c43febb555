// Tray icon, global hot keys, skins, the hand-off text and the window's
// activation and auto-hide.
#include "mainwindow/mainform.h"

#include "conversations/createmessage.h"
#include "services/browser.h"

#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "core/custompresence.h"
#include "core/jidentry.h"
#include "core/jid.h"
#include "core/settings.h"
#include "core/xmpplink.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "mainwindow/contactlist.h"
#include "platform/hotkeys.h"
#include "platform/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>

using zirk::platform::GlobalHotKeys;
using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

namespace {

unsigned Lowered(unsigned rgb, int r, int g, int b)
{
    const int red = qMax(0, int((rgb >> 16) & 0xFF) - r);
    const int green = qMax(0, int((rgb >> 8) & 0xFF) - g);
    const int blue = qMax(0, int(rgb & 0xFF) - b);
    return unsigned(red << 16 | green << 8 | blue);
}

// The text with a break opportunity (a zero-width space) between each two
// of its characters: a long address without spaces wraps at the box's edge
// instead of running past it.
QString BreakableAnywhere(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = characters.toNextBoundary(); to > 0; to = characters.toNextBoundary()) {
        if (from > 0)
            out += QChar(0x200B);
        out += QStringView(text).sliced(from, to - from);
        from = to;
    }
    return out;
}

}  // namespace

// --- set-up -----------------------------------------------------------------

void TZIRKMainForm::SetUpTrayIcon()
{
    // Hot keys: on X11 grabs on the desktop's root window; elsewhere none.
    if (!m_tray.Hotkeys) {
        m_tray.Hotkeys = new GlobalHotKeys(this);
        if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
            m_tray.Hotkeys->Attach(x11->connection());
        }
        m_tray.Hotkeys->OnHotKey = [this](int id) {
            QMetaObject::invokeMethod(this, [this, id] { WMHotKey(id); }, Qt::QueuedConnection);
        };
    }

    // Skins.
    if (!m_components.SkinMenu) {
        m_components.SkinMenu = new QMenu(QStringLiteral("Skin"), m_components.MainMenu);
        m_components.SkinMenu->setObjectName(QStringLiteral("SkinMenu"));
        m_components.SkinDefaultItem = m_components.SkinMenu->addAction(QStringLiteral("No skin"));
        m_components.SkinDefaultItem->setObjectName(QStringLiteral("SkinDefaultItem"));
        m_components.SkinSelectSkinItem = m_components.SkinMenu->addAction(QStringLiteral("Select skin..."));
        m_components.SkinSelectSkinItem->setObjectName(QStringLiteral("SkinSelectSkinItem"));
        m_components.MainMenu->insertMenu(m_components.MainExitItem, m_components.SkinMenu);
        connect(m_components.SkinDefaultItem, &QAction::triggered, this, [this] { SkinDefaultItemClick(); });
        connect(m_components.SkinSelectSkinItem, &QAction::triggered, this, [this] { SkinSelectSkinItemClick(); });
        connect(&ThemeEngine::Instance(), &ThemeEngine::ThemeChanged, this, [this](int) { WMThemeChanged(); });
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                ApplicationEventsActivate();
            else
                ApplicationEventsDeactivate();
        });
        connect(m_components.TrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        TrayIconClick(Qt::LeftButton);
                    else if (reason == QSystemTrayIcon::Context)
                        TrayIconClick(Qt::RightButton);
                });
        // New pictures (an icon pack): the tool tip takes them at the next tick.
        if (ResModule)
            connect(ResModule->Images, &TImageList::Changed, this, [this] {
                m_tray.TrayHintPictures.clear();
                m_tray.TrayHintStale = true;
            });
    }

    // Without a notification area the window is minimised where it would
    // hide (HideToTray).
    m_components.TrayIcon->show();
    UpdateTrayToolTip();
}

void TZIRKMainForm::UpdateTrayToolTip()
{
    if (!m_components.TrayIcon)
        return;
    // The hint has a line per unread queue and each line its picture: in
    // a flood of strangers it grows with every one of them. Past
    // TrayHintRestFrom queues the next hint waits a millisecond per
    // TrayHintQueuesPerMs queues, or TrayHintRestShare times as long as
    // this one took if that is longer (at most TrayHintRestMostMs), so that
    // the hint takes a small share of the window thread however long it
    // grows, and is whole again soon after.
    constexpr size_t TrayHintRestFrom = 200;
    constexpr size_t TrayHintQueuesPerMs = 4;
    constexpr quint32 TrayHintRestShare = 20;
    constexpr quint32 TrayHintRestMostMs = 5000;
    auto tick = [this] { return m_hooks.TickClock ? m_hooks.TickClock() : SystemTickCount(); };
    const quint32 now = tick();
    if (quint32(now - m_tray.TrayHintMadeAt) < m_tray.TrayHintRestMs)
        return;
    size_t queues = 0;
    for (const auto& [key, queue] : m_messages.UnreadQueues)
        queues += queue && queue->Count() > 0;
    PutTrayToolTip();
    m_tray.TrayHintMadeAt = now;
    m_tray.TrayHintRestMs = 0;
    if (queues >= TrayHintRestFrom) {
        const quint32 took = tick() - now;
        m_tray.TrayHintRestMs = std::min(std::max(quint32(queues / TrayHintQueuesPerMs), took * TrayHintRestShare),
                                         TrayHintRestMostMs);
    }
}

void TZIRKMainForm::PutTrayToolTip()
{
    const QString hint = TrayIconBeforeExtendedHintShow();
    if (hint == m_tray.TrayHint && !m_tray.TrayHintStale)
        return;
    m_tray.TrayHint = hint;
    m_tray.TrayHintStale = false;
    // The tool tip finds no pictures by number: each one goes in as data.
    // A hint without any (the usual one, and the one at the start) goes in
    // as it is, without the pattern being compiled.
    if (!hint.contains(QLatin1StringView("src=\"i"))) {
        m_components.TrayIcon->setToolTip(hint);
        return;
    }
    static const QRegularExpression picture(QStringLiteral("src=\"i(\\d{1,4})\""));
    // A line per unread queue, and a picture's data on each: appended
    // piece by piece, so that the text grows by doubling rather than by
    // each piece.
    QString text;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& m : picture.globalMatch(hint)) {
        const int index = m.captured(1).toInt();
        auto it = m_tray.TrayHintPictures.constFind(index);
        if (it == m_tray.TrayHintPictures.constEnd()) {
            QByteArray png;
            QBuffer buffer(&png);
            if (ResModule && ResModule->Images->Valid(index) && buffer.open(QIODevice::WriteOnly))
                ResModule->Images->Pixmap(index).save(&buffer, "PNG");
            it = m_tray.TrayHintPictures.insert(
                index, QStringLiteral("src=\"data:image/png;base64,") + QString::fromLatin1(png.toBase64()) + u'"');
        }
        text.append(QStringView(hint).mid(last, m.capturedStart() - last));
        text.append(*it);
        last = m.capturedEnd();
    }
    text.append(QStringView(hint).mid(last));
    m_components.TrayIcon->setToolTip(text);
}

bool TZIRKMainForm::TrayAvailable() const
{
    if (m_hooks.TrayAvailableOverride)
        return m_hooks.TrayAvailableOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TZIRKMainForm::HideToTray()
{
    SavePlacement();
    if (TrayAvailable())
        hide();
    else
        showMinimized();
}

// --- tray icon --------------------------------------------------------------------

void TZIRKMainForm::TrayIconClick(Qt::MouseButton button)
{
    // 1.
    if ((StartupForm && StartupForm->isVisible()) || QApplication::activeModalWidget() || m_connection.Exiting)
        return;
    if (button == Qt::LeftButton) {
        // 2.1 The newest unread queue.
        TZIMessages* newest = nullptr;
        QDateTime newestTime;
        for (const auto& [key, queue] : m_messages.UnreadQueues) {
            if (!queue || queue->Count() == 0)
                continue;
            const TZIMessage* first = queue->GetItem(0);
            if (!newest || first->DateTime > newestTime) {
                newest = queue.get();
                newestTime = first->DateTime;
            }
        }
        // 2.2 A conversation window with lines not seen yet comes to the front.
        if (TJidForm* window = UnseenConversationWindow()) {
            if (window->isMinimized())
                window->showNormal();
            else if (window->isHidden())
                window->show();
            window->raise();
            window->activateWindow();
            return;
        }
        // 2.3
        if (newest) {
            OpenMessageQueue(newest);
            return;
        }
        // 2.4
        if (AccountOptions()->ReadBool("misc/trayicon", false) || !isVisible() || isMinimized()) {
            if (isMinimized())
                showNormal();
            WMShowMainWindow();
        } else {
            HideToTray();
        }
        return;
    }
    if (button == Qt::RightButton) {
        // 3.
        QMenu* menu =
            AccountOptions()->ReadInt("misc/rightclick", 0) != 0 ? m_components.StateMenu : m_components.MainMenu;
        m_tray.TrayMenuOpen = true;
        connect(menu, &QMenu::aboutToHide, this, [this] { m_tray.TrayMenuOpen = false; }, Qt::SingleShotConnection);
        menu->popup(QCursor::pos());
    }
}

TJidForm* TZIRKMainForm::UnseenConversationWindow() const
{
    TJidForm* found = nullptr;
    for (TXForm* form : TXForm::Forms()) {
        if (auto* chat = qobject_cast<TChatForm*>(form); chat && chat->BlinkPending)
            found = chat;
        else if (auto* room = qobject_cast<TGroupChatForm*>(form); room && room->BlinkPending)
            found = room;
    }
    return found;
}

// --- hot keys -----------------------------------------------------------------------

bool TZIRKMainForm::ShortcutToHotKey(const QString& text, unsigned& modifiers, int& key)
{
    modifiers = 0;
    key = 0;
    const QKeySequence sequence = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
    if (sequence.isEmpty())
        return false;
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    if (mods & Qt::ShiftModifier)
        modifiers |= zirk::platform::MOD_SHIFT;
    if (mods & Qt::ControlModifier)
        modifiers |= zirk::platform::MOD_CONTROL;
    if (mods & Qt::AltModifier)
        modifiers |= zirk::platform::MOD_ALT;
    key = int(combination.key());
    if (key == 0 || key == Qt::Key_unknown) {
        key = 0;
        modifiers = 0;
        return false;
    }
    return true;
}

void TZIRKMainForm::RegisterHotKeys()
{
    if (!m_tray.Hotkeys)
        return;
    // 1.
    m_tray.Hotkeys->UnregisterAll();
    unsigned modifiers = 0;
    int key = 0;
    // 2.
    for (int n = 0; n <= 4; ++n) {
        const QByteArray path = "sc/" + QByteArray::number(n);
        if (!AccountOptions()->ReadBool(path + "/enabled", false))
            continue;
        if (ShortcutToHotKey(AccountOptions()->ReadValue(path, 0, QString()), modifiers, key))
            m_tray.Hotkeys->Register(n, modifiers, key);
    }
    // 3. "ID:status:text:hot key"
    for (int i = 0; i < m_lists.CustomPresences.size(); ++i) {
        const QString hotKey = ParseCustomPresence(m_lists.CustomPresences.at(i)).HotKey;
        if (!hotKey.isEmpty() && ShortcutToHotKey(hotKey, modifiers, key))
            m_tray.Hotkeys->Register(CustomPresenceHotKeyBase + i, modifiers, key);
    }
    // 4. "JID=shortcut"
    for (int i = 0; i < m_tray.ContactHotKeys.size(); ++i) {
        const QString& entry = m_tray.ContactHotKeys.at(i);
        if (JidEntrySeparator(entry) >= 0 && ShortcutToHotKey(JidEntryValue(entry), modifiers, key))
            m_tray.Hotkeys->Register(ContactHotKeyBase + i, modifiers, key);
    }
}

void TZIRKMainForm::WMHotKey(int id)
{
    switch (id) {
    case 0:
        if (isVisible() && !isMinimized() && isActiveWindow())
            HideToTray();
        else {
            if (isMinimized())
                showNormal();
            WMShowMainWindow();
        }
        return;
    case 1:
        TrayIconClick(Qt::LeftButton);
        return;
    case 2:
        // Offline on the user's wish; a log-in under way is given up.
        if (Online || m_connection.Connecting) {
            m_connection.AutoReconnect = false;
            m_connection.UserOffline = true;
            Session->Disconnect(!Online);
        }
        return;
    case 3:
        MainToolsPreferencesItemClick();
        return;
    case 4:
        StateItemClick(m_components.StatusInvisibleItem);
        return;
    default:
        break;
    }
    if (id >= CustomPresenceHotKeyBase && id < ContactHotKeyBase) {
        const int n = id - CustomPresenceHotKeyBase;
        if (n < m_lists.CustomPresences.size())
            ApplyCustomPresence(n);
    } else if (id >= ContactHotKeyBase && id < ContactHotKeyBase + 4096) {
        const int n = id - ContactHotKeyBase;
        if (n >= m_tray.ContactHotKeys.size())
            return;
        if (TRosterNode* node = FindContactNode(JidEntryJid(m_tray.ContactHotKeys.at(n))))
            DefaultAction(node);
    }
}

// --- hand-off ------------------------------------------------------------------------

void TZIRKMainForm::HandOffReceived(const QString& text)
{
    m_tray.HandOffText = text;
    // The query part ("?join", "?message") says what to do; it is never
    // part of the JID.
    const TXmppLink link = ParseXmppLink(text);
    if (!link.Jid.isEmpty() && !WellFormedLinkJid(link.Jid))
        TellBadLink(link.Jid);
    else if (link.Action == TXmppLinkAction::Join && !JidUser(link.Jid).isEmpty())
        OpenRoomLink(link.Jid, link.Password);
    else if (!JidUser(link.Jid).isEmpty())
        OpenComposer(link.Jid, link.Body);
    else if (Online && !link.Jid.isEmpty())
        // A server or service name: the service browser on it.
        OpenBrowser(link.Jid);
    m_tray.HandOffText.clear();
}

void TZIRKMainForm::TellBadLink(const QString& jid)
{
    // One notice, the latest link in it; nothing is opened or asked for.
    QMessageBox* box = findChild<QMessageBox*>(QStringLiteral("BadLinkNotice"), Qt::FindDirectChildrenOnly);
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZIRK"), QString(), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("BadLinkNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setTextFormat(Qt::PlainText);
    }
    const QString shown = jid.size() > 200 ? jid.left(200) + QChar(0x2026) : jid;
    box->setText(
        QStringLiteral("The link was not followed: \"%1\" is not a valid address.").arg(BreakableAnywhere(shown)));
    box->show();
}

// --- skins ----------------------------------------------------------------------------

void TZIRKMainForm::SkinSelectSkinItemClick()
{
    ThemeEngine& engine = ThemeEngine::Instance();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/skin");
    const QString file = m_hooks.SkinDialog ? m_hooks.SkinDialog(folder, ThemeEngine::FileFilter())
                                    : QFileDialog::getOpenFileName(this, QString(), folder, ThemeEngine::FileFilter());
    if (!file.isEmpty() && engine.SetThemeFile(file))
        AccountOptions()->WriteValue("lookfeel/skin", 0, engine.ThemeFile());
    engine.Refresh();
}

void TZIRKMainForm::SkinDefaultItemClick()
{
    ThemeEngine& engine = ThemeEngine::Instance();
    engine.Clear();
    AccountOptions()->WriteValue("lookfeel/skin", 0, engine.ThemeName());
}

void TZIRKMainForm::WMThemeChanged()
{
    const ThemeEngine& engine = ThemeEngine::Instance();
    // 1.
    QColor groupBackground, groupText, contactText;
    if (engine.Active()) {
        groupBackground = RgbColor(Lowered(engine.SystemColor(SysColor::ButtonFace), 30, 28, 30));
        groupText = RgbColor(engine.SystemColor(SysColor::WindowText));
        contactText = RgbColor(engine.SystemColor(SysColor::ButtonText));
    } else {
        groupBackground = QColor(0xC0, 0xC0, 0xC0);
        groupText = RgbColor(engine.PlainColor(SysColor::WindowText));
        contactText = RgbColor(engine.PlainColor(SysColor::ButtonText));
    }
    // 2.
    if (groupBackground != RosterGroupBackground || groupText != RosterGroupText || contactText != RosterContactText) {
        RosterGroupBackground = groupBackground;
        RosterGroupText = groupText;
        RosterContactText = contactText;
        BuildRosterTree();
    }
    // 3.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, RgbColor(engine.SystemColor(SysColor::ButtonFace)));
    setPalette(pal);
    // 4.
    ApplyLanguage();
}

// --- activation and auto-hide ----------------------------------------------------------

void TZIRKMainForm::changeEvent(QEvent* e)
{
    TCommonForm::changeEvent(e);
    if (e->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow())
        FormActivate();
    else
        FormDeactivate();
}

void TZIRKMainForm::WMShowMainWindow()
{
    // A minimised window comes back as it was before (maximised or not).
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TZIRKMainForm::FormActivate()
{
    KeepOnTop();
    if (m_components.Roster)
        m_components.Roster->setFocus();
    m_tray.HideCountdown = -1;
}

void TZIRKMainForm::FormDeactivate()
{
    KeepOnTop();
    m_tray.HideLimit = AutoHideLimit(AccountOptions()->ReadInt("misc/autohide", -1));
    m_tray.HideCountdown = m_tray.HideLimit >= 0 ? 0 : -1;
}

void TZIRKMainForm::ApplicationEventsActivate()
{
    KeepOnTop();
    m_tray.HideCountdown = -1;
    m_tray.AppActive = true;
}

void TZIRKMainForm::ApplicationEventsDeactivate()
{
    if (!m_tray.AppActive)
        return;
    m_tray.AppActive = false;
    FormDeactivate();
}

int TZIRKMainForm::AutoHideLimit(int setting)
{
    static constexpr int Limits[] = {60, 120, 360, 600, 1200, 1800, 2400};
    if (setting < 0 || setting >= int(std::size(Limits)))
        return -1;
    return Limits[setting];
}

void TZIRKMainForm::KeepOnTop()
{
    if (!AccountOptions()->ReadBool("misc/stayontop", false) || (windowFlags() & Qt::WindowStaysOnTopHint))
        return;
    const bool shown = isVisible();
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (shown)
        show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void TZIRKMainForm::DropOnTop()
{
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        return;
    const bool shown = isVisible();
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (shown)
        show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

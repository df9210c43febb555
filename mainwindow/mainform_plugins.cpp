// Plug-ins: loading the libraries, the registries of what they added, the
// routing of clicks and stanzas to their handlers, and their release.
#include "mainwindow/mainform.h"

#include "conversations/rmsgutils.h"
#include "core/xmltag.h"
#include "core/settings.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/afterfirstwindow.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>

#include <dlfcn.h>

QString TZIRKMainForm::s_pluginsFolderOverride;

namespace {

// Every call into a plug-in goes through here: nothing it throws gets past.
template <class F>
bool GuardedCall(F&& call)
{
    try {
        call();
        return true;
    } catch (...) {
        return false;
    }
}

template <class I>
ZRef<I> QueryGuarded(IZUnknown* object)
{
    ZRef<I> result;
    GuardedCall([&] { result = ZQuery<I>(object); });
    return result;
}

// Inserts a plug-in item directly after the named separator; items inserted
// later come first. Without the separator the item goes to the top.
void InsertAfterSeparator(QMenu* menu, const char* separatorName, QAction* item)
{
    const QList<QAction*> actions = menu->actions();
    int at = 0;
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i]->objectName() == QLatin1String(separatorName)) {
            at = i + 1;
            break;
        }
    }
    menu->insertAction(at < actions.size() ? actions[at] : nullptr, item);
}

}  // namespace

QString TZIRKMainForm::PluginLibraryFolder() const
{
    if (!s_pluginsFolderOverride.isEmpty())
        return s_pluginsFolderOverride;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

const TMainFormPlugins& TZIRKMainForm::Plugins() const
{
    const_cast<TZIRKMainForm*>(this)->EnsurePluginsLoaded();
    return m_plugins;
}

TMainFormPlugins& TZIRKMainForm::Plugins()
{
    EnsurePluginsLoaded();
    return m_plugins;
}

void TZIRKMainForm::LoadPlugins()
{
    m_plugins.Plugins = std::make_unique<TZIRKPlugins>();
    m_plugins.PluginMenuItems = std::make_unique<TZIRKPluginsMenuItems>();
    m_plugins.PluginCallbacks = std::make_unique<TZIRKPluginsCallbacks>();
    m_plugins.PluginNotifiers = std::make_unique<TZIRKPluginsNotifiers>();
    m_plugins.PluginButtons = std::make_unique<TZIRKPluginsToolButtons>();
    m_plugins.DropHandlers = std::make_unique<TZIRKPluginsDragDrops>();
    m_plugins.Waiting = true;
    AfterFirstWindow(this, [this] { EnsurePluginsLoaded(); });
}

void TZIRKMainForm::EnsurePluginsLoaded()
{
    if (!m_plugins.Waiting || !m_plugins.Plugins)
        return;
    m_plugins.Waiting = false;
    const QDir folder(PluginLibraryFolder());
    const QStringList names =
        folder.entryList({QStringLiteral("*.so")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder.absoluteFilePath(name));
        void* module = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue;
        const auto proc = reinterpret_cast<TZIRKPluginProc>(dlsym(module, "ZIRKPlugin"));
        if (!proc) {
            dlclose(module);
            continue;
        }
        auto record = std::make_unique<TZIRKPlugin>(module);
        IZIRKPlugin* plugin = nullptr;
        if (!GuardedCall([&] { proc(&plugin); })) {
            // A reference it may have handed out before it failed goes too.
            record->Plugin = ZRef<IZIRKPlugin>::Adopt(plugin);
            continue;
        }
        record->Plugin = ZRef<IZIRKPlugin>::Adopt(plugin);
        if (!record->Plugin)
            continue;  // the record unloads the library
        // A plug-in whose Init fails is kept, as one whose Init returns
        // false is: what it registered before the failure stays valid.
        GuardedCall([&] { record->Plugin->Init(HostInterface()); });
        m_plugins.Plugins->Add(std::move(record));
    }
    // Their buttons follow the connection as the window's own do.
    UpdateOnlineButtons(Online);
}

void TZIRKMainForm::RegisterPluginCallbacks()
{
    if (!m_plugins.PluginCallbacks || !Session)
        return;
    for (int i = 0; i < m_plugins.PluginCallbacks->Count(); ++i) {
        TZIRKPluginCallback* cb = m_plugins.PluginCallbacks->Item(i);
        cb->XPathHandle = Session->Callbacks.Add(
            cb->XPath, false, [this](TXMLTag& tag, int data) { return DispatchPluginCallback(tag, data); }, cb->Id);
    }
}

bool TZIRKMainForm::DispatchPluginCallback(TXMLTag& tag, int data)
{
    if (!m_plugins.PluginCallbacks)
        return false;
    for (int i = 0; i < m_plugins.PluginCallbacks->Count(); ++i) {
        TZIRKPluginCallback* cb = m_plugins.PluginCallbacks->Item(i);
        if (cb->Id != data)
            continue;
        const ZRef<IZUnknown> keep = cb->Handler;
        const ZRef<IZIRKCallbackPlugin> handler = QueryGuarded<IZIRKCallbackPlugin>(keep.Get());
        if (!handler)
            return false;
        const ZWideString xml = ToWide(Session ? Session->StanzaXml(tag) : tag.ToXml());
        bool consumed = false;
        // A failure inside the plug-in ends the dispatch of this stanza.
        if (!GuardedCall([&] { consumed = handler->Callback(data, xml); }))
            return true;
        return consumed;
    }
    return false;
}

void TZIRKMainForm::PluginContactMenuClick(QAction* item)
{
    if (m_connection.Exiting || !m_plugins.PluginMenuItems || !item)
        return;
    const int id = item->data().toInt();
    TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(id);
    if (!record)
        return;
    const ZRef<IZUnknown> keep = record->Handler;
    if (const auto handler = QueryGuarded<IZIRKMenuItemPlugin>(keep.Get())) {
        const ZWideString jid = ToWide(m_contactView.MenuJid);
        GuardedCall([&] { handler->MenuItemClick(static_cast<IZIRK*>(&m_plugins.PluginHost), jid, id); });
    }
}

void TZIRKMainForm::AddPluginOccupantItems(QMenu* menu, const std::function<QString()>& occupantJid)
{
    EnsurePluginsLoaded();
    if (!menu || !m_plugins.PluginMenuItems)
        return;
    for (int id = 0; id < m_plugins.PluginMenuItems->Count(); ++id) {
        const TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(id);
        if (!(record->Flags & 0x80))
            continue;
        const QIcon icon = ResModule && ResModule->Images ? ResModule->Images->Icon(record->ImageIndex) : QIcon();
        auto* item = new QAction(icon, record->Caption, menu);
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, id, occupantJid] {
            PluginOccupantMenuClick(id, occupantJid ? occupantJid() : QString());
        });
        InsertAfterSeparator(menu, "UserSeparator1", item);
    }
    // A plug-in's switch takes effect each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* item : menu->actions()) {
            const TZIRKPluginMenuItem* record =
                item->data().isValid() && m_plugins.PluginMenuItems ? m_plugins.PluginMenuItems->Item(item->data().toInt())
                                                                    : nullptr;
            if (record && (record->Flags & 0x80))
                item->setVisible(record->Enabled);
        }
    });
}

void TZIRKMainForm::PluginOccupantMenuClick(int id, const QString& occupantJid)
{
    if (m_connection.Exiting || !m_plugins.PluginMenuItems)
        return;
    TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(id);
    if (!record || !(record->Flags & 0x80))
        return;
    const ZRef<IZUnknown> keep = record->Handler;
    if (const auto handler = QueryGuarded<IZIRKMenuItemPlugin>(keep.Get())) {
        const ZWideString jid = ToWide(occupantJid);
        GuardedCall([&] { handler->MenuItemClick(static_cast<IZIRK*>(&m_plugins.PluginHost), jid, id); });
    }
}

void TZIRKMainForm::PluginNotifierClick(int index)
{
    if (m_connection.Exiting || !m_plugins.PluginNotifiers)
        return;
    TZIRKPluginNotifier* record = m_plugins.PluginNotifiers->Item(index);
    if (!record)
        return;
    const ZRef<IZUnknown> keep = record->Handler;
    if (const auto handler = QueryGuarded<IZIRKNotifierClickPlugin>(keep.Get()))
        GuardedCall([&] { handler->NotifierClick(index); });
}

void TZIRKMainForm::PluginMainMenuClick(QAction* item)
{
    if (m_connection.Exiting || !m_plugins.PluginMenuItems || !item)
        return;
    const int id = item->data().toInt();
    TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(id);
    if (!record)
        return;
    const ZRef<IZUnknown> keep = record->Handler;
    if (const auto handler = QueryGuarded<IZIRKMenuItemPlugin>(keep.Get()))
        GuardedCall([&] { handler->MenuItemClick(static_cast<IZIRK*>(&m_plugins.PluginHost), ZWideString(), id); });
}

void TZIRKMainForm::PluginToolButtonClick(TTeSpeedButtonX* button)
{
    if (!m_plugins.PluginButtons || !button)
        return;
    const int id = button->property("tag").toInt();
    TZIRKPluginToolButton* record = m_plugins.PluginButtons->Item(id);
    if (!record)
        return;
    const ZRef<IZUnknown> keep = record->Handler;
    if (const auto handler = QueryGuarded<IZIRKToolButtonPlugin>(keep.Get()))
        GuardedCall([&] { handler->ToolButtonClick(static_cast<IZIRK*>(&m_plugins.PluginHost), id); });
}

void TZIRKMainForm::PluginSetupClick(QAction* item)
{
    if (!m_plugins.Plugins || !item)
        return;
    TZIRKPlugin* record = m_plugins.Plugins->Item(item->data().toInt());
    if (!record)
        return;
    const ZRef<IZIRKPlugin> keep = record->Plugin;
    if (const auto setup = QueryGuarded<IZIRKSetupPlugin>(keep.Get()))
        GuardedCall([&] { setup->Setup(); });
}

void TZIRKMainForm::PluginsTick()
{
    if (m_connection.Exiting)
        return;
    for (int i = 0; m_plugins.Plugins && i < m_plugins.Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> keep = m_plugins.Plugins->Item(i)->Plugin;
        if (const auto timer = QueryGuarded<IZIRKTimerPlugin>(keep.Get()))
            GuardedCall([&] { timer->Tick(); });
    }
}

void TZIRKMainForm::NotifyPluginsStatusChanged()
{
    EnsurePluginsLoaded();
    for (int i = 0; m_plugins.Plugins && i < m_plugins.Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> keep = m_plugins.Plugins->Item(i)->Plugin;
        if (keep)
            GuardedCall([&] { keep->StatusChanged(); });
    }
}

void TZIRKMainForm::NotifyPluginsAccountChanged()
{
    EnsurePluginsLoaded();
    for (int i = 0; m_plugins.Plugins && i < m_plugins.Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> keep = m_plugins.Plugins->Item(i)->Plugin;
        if (keep)
            GuardedCall([&] { keep->AccountChanged(); });
    }
}

bool TZIRKMainForm::SendSmsThroughGate(const QString& phone, const QString& text, bool unicode, bool showErrors)
{
    EnsurePluginsLoaded();
    return m_plugins.PluginHost.SendSms(ToWide(phone), ToWide(text), unicode, showErrors);
}

bool TZIRKMainForm::HasSmsGate() const
{
    const_cast<TZIRKMainForm*>(this)->EnsurePluginsLoaded();
    for (int i = 0; m_plugins.Plugins && i < m_plugins.Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> keep = m_plugins.Plugins->Item(i)->Plugin;
        if (keep && QueryGuarded<IZIRKSmsGatePlugin>(keep.Get()))
            return true;
    }
    return false;
}

void TZIRKMainForm::MainMenuPopup()
{
    EnsurePluginsLoaded();
    RebuildPluginSetupItems();
    ShowPluginMainMenuItems(Online && !m_connection.Connecting);
    m_components.MainToolsAvatarItem->setVisible(
        Online && (!ZIRKOptions || !ZIRKOptions->Options || ZIRKOptions->Options->ReadBool("misc/avatarsupport", true)));
    m_components.MainToolsPasswordItem->setVisible(Online);
    m_components.MainToolsPreferencesItem->setEnabled(!m_connection.Connecting);
    PrepareImportMenu();
    m_components.MainToolsDirectXMLinputItem->setVisible(ZIRKOptions && ZIRKOptions->HasSwitch(QStringLiteral("--debug")));
    PrepareMainMenuItems();
    TidyMenuSeparators(m_components.MainMenu);
}

void TZIRKMainForm::RebuildPluginSetupItems()
{
    QMenu* menu = m_components.MainToolsPluginsMenu;
    menu->clear();
    const QIcon icon = ResModule && ResModule->Images ? ResModule->Images->Icon(Pic::Plugin) : QIcon();
    for (int i = 0; m_plugins.Plugins && i < m_plugins.Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> keep = m_plugins.Plugins->Item(i)->Plugin;
        if (!keep)
            continue;
        QString caption;
        GuardedCall([&] {
            caption = FromWide(keep->GetName()) + QStringLiteral(" v") + FromWide(keep->GetVersion())
                      + QStringLiteral(" by ") + FromWide(keep->GetAuthor());
        });
        QAction* item = menu->addAction(icon, caption);
        item->setData(i);
        item->setEnabled(bool(QueryGuarded<IZIRKSetupPlugin>(keep.Get())));
        connect(item, &QAction::triggered, this, [this, item] { PluginSetupClick(item); });
    }
    menu->menuAction()->setVisible(!menu->isEmpty());
}

void TZIRKMainForm::ShowPluginMainMenuItems(bool signedIn)
{
    for (int i = 0; m_plugins.PluginMenuItems && i < m_plugins.PluginMenuItems->Count(); ++i) {
        const TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(i);
        if (record->MainItem)
            record->MainItem->setVisible(record->Enabled
                                         && (signedIn ? (record->Flags & 0x20) : (record->Flags & 0x10)));
    }
}

void TZIRKMainForm::FreePlugins()
{
    m_plugins.Waiting = false;
    // The fields go first, so that a plug-in calling the host while it is
    // released finds nothing to change.
    std::unique_ptr<TZIRKPlugins> plugins = std::move(m_plugins.Plugins);
    std::unique_ptr<TZIRKPluginsMenuItems> items = std::move(m_plugins.PluginMenuItems);
    std::unique_ptr<TZIRKPluginsCallbacks> callbacks = std::move(m_plugins.PluginCallbacks);
    std::unique_ptr<TZIRKPluginsNotifiers> notifiers = std::move(m_plugins.PluginNotifiers);
    std::unique_ptr<TZIRKPluginsToolButtons> buttons = std::move(m_plugins.PluginButtons);
    std::unique_ptr<TZIRKPluginsDragDrops> drops = std::move(m_plugins.DropHandlers);
    if (callbacks && Session) {
        for (int i = 0; i < callbacks->Count(); ++i) {
            if (callbacks->Item(i)->XPathHandle >= 0)
                Session->Callbacks.Remove(callbacks->Item(i)->XPathHandle);
        }
    }
    if (items) {
        for (int i = 0; i < items->Count(); ++i) {
            delete items->Item(i)->UserItem;
            delete items->Item(i)->MainItem;
        }
    }
    if (buttons) {
        for (int i = 0; i < buttons->Count(); ++i)
            delete buttons->Item(i)->Button;
    }
    items.reset();
    callbacks.reset();
    notifiers.reset();
    buttons.reset();
    drops.reset();
    // In list order, every plug-in is released (and saves what it keeps)
    // before any library is unloaded: one that fails as its code goes costs
    // no other its settings. Windows a plug-in left to be deleted later go
    // while their code is still there.
    if (plugins) {
        for (int i = 0; i < plugins->Count(); ++i)
            plugins->Item(i)->Plugin.Reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plugins->Clear();
    }
}

// --- host operations on the registries ---------------------------------------------

int TZIRKMainForm::PluginAddMenuItem(int flags, int imageIndex, const QString& caption, IZIRKMenuItemPlugin* handler)
{
    if (m_connection.Exiting || !m_plugins.PluginMenuItems)
        return -1;
    auto record = std::make_unique<TZIRKPluginMenuItem>();
    record->Caption = caption;
    record->Flags = flags;
    record->ImageIndex = imageIndex;
    record->Handler = ZRef<IZUnknown>(handler);
    const int id = m_plugins.PluginMenuItems->Count();
    const QIcon icon = ResModule && ResModule->Images ? ResModule->Images->Icon(imageIndex) : QIcon();
    auto makeItem = [&](QMenu* menu, const char* separator, void (TZIRKMainForm::*click)(QAction*)) {
        auto* item = new QAction(icon, caption, menu);
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, item, click] { (this->*click)(item); });
        InsertAfterSeparator(menu, separator, item);
        return item;
    };
    if (flags & 1)
        record->UserItem = makeItem(Components().UserMenu, "UserSeparator6", &TZIRKMainForm::PluginContactMenuClick);
    if (flags & 2)
        record->MainItem = makeItem(m_components.MainMenu, "MainSeparator1", &TZIRKMainForm::PluginMainMenuClick);
    m_plugins.PluginMenuItems->Add(std::move(record));
    return id;
}

int TZIRKMainForm::PluginRegisterCallback(const QString& xpath, IZIRKCallbackPlugin* handler)
{
    if (m_connection.Exiting || !m_plugins.PluginCallbacks)
        return -1;
    auto record = std::make_unique<TZIRKPluginCallback>();
    record->Handler = ZRef<IZUnknown>(handler);
    record->XPath = xpath;
    record->Id = ++m_plugins.PluginCallbacks->NextId;
    if (Session)
        record->XPathHandle = Session->Callbacks.Add(
            xpath, false, [this](TXMLTag& tag, int data) { return DispatchPluginCallback(tag, data); }, record->Id);
    return m_plugins.PluginCallbacks->Add(std::move(record))->Id;
}

void TZIRKMainForm::PluginUnregisterCallback(int id)
{
    if (m_connection.Exiting || !m_plugins.PluginCallbacks)
        return;
    const int index = m_plugins.PluginCallbacks->IndexOfId(id);
    if (index < 0)
        return;
    if (Session && m_plugins.PluginCallbacks->Item(index)->XPathHandle >= 0)
        Session->Callbacks.Remove(m_plugins.PluginCallbacks->Item(index)->XPathHandle);
    m_plugins.PluginCallbacks->Delete(index);
}

int TZIRKMainForm::PluginAddNotifier(const QString& caption, int imageIndex, IZIRKNotifierClickPlugin* handler)
{
    if (m_connection.Exiting || !m_plugins.PluginNotifiers)
        return -1;
    auto record = std::make_unique<TZIRKPluginNotifier>();
    record->Handler = ZRef<IZUnknown>(handler);
    record->ImageIndex = imageIndex;
    record->Caption = caption;
    const int id = m_plugins.PluginNotifiers->Count();
    m_plugins.PluginNotifiers->Add(std::move(record));
    return id;
}

void TZIRKMainForm::PluginPostNotification(int index, const QString& text, bool isHtml)
{
    if (m_connection.Exiting || !m_plugins.PluginNotifiers)
        return;
    const TZIRKPluginNotifier* notifier = m_plugins.PluginNotifiers->Item(index);
    if (!notifier)
        return;
    m_messages.UnreadBlink = true;
    const QString jid = u'#' + QString::number(index) + u'#';
    std::unique_ptr<TZIMessage> message = TZIMessage::CreateWith(jid, QString(), MessageSysmsg,
                                                                 isHtml ? QString() : text, QString(), QString(),
                                                                 QString(), QString(), QString());
    message->Html = isHtml ? text : QString();
    message->NotifierId = notifier->ImageIndex;
    TZIMessages* queue = UnreadQueue(jid);
    if (!queue) {
        queue = NewUnreadQueue(jid);
    }
    // No sound, no history and no pop-up: the node blinks, in its group
    // opened as for a message; an open reader counts it.
    queue->Add(std::move(message));
    if (Pref("roster/expandunreaded", true)) {
        if (TRosterNode* node = FindContactNode(jid); node && node->parent())
            node->parent()->setExpanded(true);
    }
    UpdateMessageReader(queue, true);
}

int TZIRKMainForm::PluginAddToolButton(int flags, int imageIndex, const QString& caption,
                                       IZIRKToolButtonPlugin* handler)
{
    if (m_connection.Exiting || !m_plugins.PluginButtons)
        return -1;
    auto record = std::make_unique<TZIRKPluginToolButton>();
    record->Caption = caption;
    record->Flags = flags;
    record->ImageIndex = imageIndex;
    record->Handler = ZRef<IZUnknown>(handler);
    const int id = m_plugins.PluginButtons->Count();
    if (flags & 1) {
        auto* button = new TTeSpeedButtonX(m_components.UpperPanel);
        button->setProperty("tag", id);
        if (ResModule)
            button->SetImages(ResModule->Images);
        button->SetImageIndex(imageIndex);
        // The button shows only its picture: the caption says what it is.
        button->setToolTip(caption);
        button->setFixedSize(m_components.MainMenuButton->size());
        button->OnClick = [this, button] { PluginToolButtonClick(button); };
        // After the existing buttons, before the stretch that closes the row.
        if (auto* row = qobject_cast<QHBoxLayout*>(m_components.UpperPanel->layout()))
            row->insertWidget(qMax(0, row->count() - 1), button);
        record->Button = button;
    }
    m_plugins.PluginButtons->Add(std::move(record));
    return id;
}

void TZIRKMainForm::PluginSetMenuItemEnabled(int id, bool enabled)
{
    if (m_connection.Exiting || !m_plugins.PluginMenuItems)
        return;
    if (TZIRKPluginMenuItem* record = m_plugins.PluginMenuItems->Item(id))
        record->Enabled = enabled;
}

void TZIRKMainForm::PluginSetToolButtonEnabled(int id, bool enabled)
{
    if (m_connection.Exiting || !m_plugins.PluginButtons)
        return;
    if (TZIRKPluginToolButton* record = m_plugins.PluginButtons->Item(id))
        record->Enabled = enabled;
}

int TZIRKMainForm::PluginRegisterDropHandler(IZIRKDragDropPlugin* handler, int flags)
{
    if (!m_plugins.DropHandlers)
        return -1;
    auto record = std::make_unique<TZIRKPluginDragDrop>();
    record->Flags = flags;
    record->Id = ++m_plugins.DropHandlers->NextId;
    record->Handler = ZRef<IZIRKDragDropPlugin>(handler);
    return m_plugins.DropHandlers->Add(std::move(record))->Id;
}

void TZIRKMainForm::PluginUnregisterDropHandler(int id)
{
    if (!m_plugins.DropHandlers)
        return;
    m_plugins.DropHandlers->Delete(m_plugins.DropHandlers->IndexOfId(id));
}

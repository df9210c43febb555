// The preferences window: its pages Messages, Popups/Events, Roster,
// Startup, Misc and Groupchat, the creation steps, page pruning and the OK
// sequence that writes every page and applies the result.
#include "services/preferences.h"

#include "account/account.h"
#include "core/custompresence.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "platform/desktop.h"
#include "services/preferences_tables.h"
#include "services/wavdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace zirk::preferences;

// Static, so one value serves every preferences window, the modal one included.
TPreferencesPgp TPreferencesForm::Pgp;
// May be left empty. FormCreate tests it before the call; without it DictBox gets no entries, and
// ASpellBox and DictBox are both disabled.
std::function<QStringList()> TPreferencesForm::Dictionaries;

namespace zirk::preferences {

// Every check box that stands for one boolean setting, page by page.
const QList<TBoxSetting>& BoxSettings()
{
    using F = TPreferencesForm;
    // Columns: member that receives the box, page, object name, caption, settings key, the Pref
    // flag, default. Pref true means the value goes through PreferencesOrOptions() and the box is
    // disabled while the preferences are unavailable; false means AccountOptions() at any time.
    // The read and write loops follow the member pointer without a check, so an entry needs a page
    // builder that creates its box. On the Popups/Events and Startup pages the order of the rows
    // is also the order on the screen.
    static const QList<TBoxSetting> table = {
        // Messages
        {&F::ProcessSmilesBox, Page::Messages, "ProcessSmilesBox", "Process smiles", "messages/processsmiles", false, true},
        {&F::StrictSmilesBox, Page::Messages, "StrictSmilesBox", "Strict smiles detection", "messages/strictsmiles", false, false},
        {&F::ChatAsNormalBox, Page::Messages, "ChatAsNormalBox", "Treat chat messages as normal", "messages/chatasnormal", true, false},
        {&F::NormalAsChatBox, Page::Messages, "NormalAsChatBox", "Treat normal messages as chat", "messages/normalaschat", true, false},
        {&F::ShowErrorsBox, Page::Messages, "ShowErrorsBox", "Show errors", "popup/showerror", true, true},
        {&F::WordWrapBox, Page::Messages, "WordWrapBox", "Word wrap in message editors", "messages/wordwrap", false, true},
        {&F::TimeInChatBox, Page::Messages, "TimeInChatBox", "Show time in chat/groupchat messages", "messages/timeinchat", false, false},
        {&F::StatusInChatBox, Page::Messages, "StatusInChatBox", "Show user status in chat", "messages/statusinchat", true, true},
        {&F::DisableXHTMLBox, Page::Messages, "DisableXHTMLBox", "Disable displaying XHTML in messages", "messages/xhtml", false, false},
        {&F::StoreLastFontInfoBox, Page::Messages, "StoreLastFontInfoBox", "Remember last font style", "messages/fontinfo", false, false},
        {&F::PlainTextFormatBox, Page::Messages, "PlainTextFormatBox", "Plain text formating in chat and groupchat", "messages/plain", false, false},
        {&F::DisableReadingConfirmationsBox, Page::Messages, "DisableReadingConfirmationsBox", "Disable sending message reading confirmations", "events/dc", true, false},
        {&F::AllowCarriageReturnBox, Page::Messages, "AllowCarriageReturnBox", "Allow carriage return in chat/groupchat ", "messages/carrret", false, false},
        // Popups/Events
        {&F::PopupNormalBox, Page::Popups, "PopupNormalBox", "Popup normal messages", "popup/normal", true, true},
        {&F::PopupChatBox, Page::Popups, "PopupChatBox", "Popup chat messages", "popup/chat", true, true},
        {&F::PopupHeadlineBox, Page::Popups, "PopupHeadlineBox", "Popup headlines", "popup/headline", true, true},
        {&F::PopupSysMsgBox, Page::Popups, "PopupSysMsgBox", "Popup system messages", "popup/sysmsg", true, true},
        {&F::PopupErrorBox, Page::Popups, "PopupErrorBox", "Popup errors", "popup/error", true, true},
        {&F::PopupAuthBox, Page::Popups, "PopupAuthBox", "Popup authorization requests", "popup/auth", true, false},
        {&F::ShowRiserWindowBox, Page::Popups, "ShowRiserWindowBox", "Show notifications", "roster/showriser", true, true},
        {&F::SelectiveNotificationsBox, Page::Popups, "SelectiveNotificationsBox", "Selective notifications", "roster/showrisersel", true, false},
        {&F::AdvancedNotificationBox, Page::Popups, "AdvancedNotificationBox", "Show advanced notifications", "misc/advancednotification", true, false},
        {&F::MessagesNotificationsBox, Page::Popups, "MessagesNotificationsBox", "Show messages notifications", "misc/messagesriser", true, true},
        {&F::DNDPopupBox, Page::Popups, "DNDPopupBox", "Disable all popup's in DND", "misc/disabledndpopup", true, false},
        {&F::ShowEventsBox, Page::Popups, "ShowEventsBox", "Display events", "events/show", true, false},
        {&F::RequestOfflineBox, Page::Popups, "RequestOfflineBox", "Request \"offline\" event", "events/offline", true, false},
        {&F::RequestDeliveredBox, Page::Popups, "RequestDeliveredBox", "Request \"delivered\" event", "events/delivered", true, false},
        {&F::RequestDisplayedBox, Page::Popups, "RequestDisplayedBox", "Request \"displayed\" event", "events/displayed", true, false},
        {&F::RequestComposingBox, Page::Popups, "RequestComposingBox", "Request \"composing\" event", "events/composing", true, false},
        // Roster
        {&F::IMsIconsBox, Page::Roster, "IMsIconsBox", "Show IM's icons in roster", "roster/imsicons", false, true},
        {&F::ExpandUnreadedBox, Page::Roster, "ExpandUnreadedBox", "Auto expand group contains unreaded messages", "roster/expandunreaded", true, true},
        {&F::IncrementalSearchBox, Page::Roster, "IncrementalSearchBox", "Use incremental search", "roster/incsearch", false, true},
        {&F::StatusInRosterBox, Page::Roster, "StatusInRosterBox", "Display status in roster", "roster/status", true, false},
        {&F::SortByStatusBox, Page::Roster, "SortByStatusBox", "Place online contacts first", "roster/sbs", true, false},
        // Startup
        {&F::WindowsStartBox, Page::Startup, "WindowsStartBox", "Start with Windows", "misc/windowsstart", false, false},
        {&F::SilentStartupBox, Page::Startup, "SilentStartupBox", "Silent startup", "misc/silentstartup", false, false},
        {&F::InvisibleBox, Page::Startup, "InvisibleBox", "Start invisible", "misc/invisible", false, false},
        {&F::ShowMainWindowBox, Page::Startup, "ShowMainWindowBox", "Show main window after start", "showmainwin", false, true},
        {&F::MultipleStartBox, Page::Startup, "MultipleStartBox", "Disable multiple instances", "multipleinstances", false, true},
        // Misc
        {&F::AATransportsBox, Page::Misc, "AATransportsBox", "Shutdown transports in AA mode", "away/transports", true, false},
        {&F::StayOnTopBox, Page::Misc, "StayOnTopBox", "Stay on top", "misc/stayontop", false, false},
        {&F::AutoUpdateBox, Page::Misc, "AutoUpdateBox", "Enable autoupdate", "misc/autoupdate", false, true},
        {&F::VersionMasqBox, Page::Misc, "VersionMasqBox", "Masquerade client version", "misc/versionmasq", true, false},
        {&F::ReconnectBox, Page::Misc, "ReconnectBox", "Automatically reconnect after disconnect", "misc/reconnect", false, true},
        {&F::TrayClickBox, Page::Misc, "TrayClickBox", "Do not hide main window by single click on tray icon", "misc/trayicon", false, false},
        {&F::ASpellBox, Page::Misc, "ASpellBox", "Check messages by ASpell before send", "messages/aspell", false, false},
        {&F::ExitInStateMenuBox, Page::Misc, "ExitInStateMenuBox", "Display \"exit\" in state menu", "misc/exitinstate", false, false},
        {&F::KeepInScreenBox, Page::Misc, "KeepInScreenBox", "Prevent \"offscreen\" windows positions", "lookfeel/inscreen", false, true},
        {&F::ForcevCardNicksBox, Page::Misc, "ForcevCardNicksBox", "Force nicks from vCards", "misc/forcevcnicks", false, false},
        // Groupchat
        {&F::AutoAcceptInvitesBox, Page::Groupchat, "AutoAcceptInvitesBox", "Auto accept groupchat invites", "groupchat/autoinvite", true, false},
        {&F::GroupchatCTTBox, Page::Groupchat, "GroupchatCTTBox", "Minimize to tray", "groupchat/ctt", true, false},
        {&F::DisableCloseButtonBox, Page::Groupchat, "DisableCloseButtonBox", "Disable close button", "groupchat/noclose", true, false},
        {&F::StatusInGroupChatBox, Page::Groupchat, "StatusInGroupChatBox", "Show user status in groupchat", "messages/statusingroupchat", true, true},
        {&F::ServerBlinkingBox, Page::Groupchat, "ServerBlinkingBox", "\"Blink\" server messages", "groupchat/sblinking", true, false},
        {&F::GroupchatNotificationsBox, Page::Groupchat, "GroupchatNotificationsBox", "Show groupchat's notifications", "misc/groupchatriser", true, true},
        // Security
        {&F::OnlyRosterMessagesBox, Page::Security, "OnlyRosterMessagesBox", "Accept messages only from authorized users", "messages/rosteronly", true, false},
        {&F::AutoAuthBox, Page::Security, "AutoAuthBox", "Automatic acceptance of subscriptions", "misc/autoauth", true, false},
        {&F::MaskedAutoAuthBox, Page::Security, "MaskedAutoAuthBox", "Automatic acceptance of subscriptions fulfil folowing regexp", "misc/maskedautoauth", true, false},
        {&F::MaskedAutoRejectBox, Page::Security, "MaskedAutoRejectBox", "Automatic reject of subscriptions fulfil folowing regexp", "misc/maskedautoreject", true, false},
        {&F::EncryptBox, Page::Security, "EncryptBox", "Use encrypted messages storage", "security/msgenc", false, false},
        // Sounds
        {&F::DNDSoundsBox, Page::Sounds, "DNDSoundsBox", "Disble all sounds in DND", "sounds/disableindnd", false, false},
        // Look & Feel
        {&F::AvatarsBox, Page::LookFeel, "AvatarsBox", "Avatar's support", "misc/avatarsupport", false, true},
        {&F::InsideAvatarsBox, Page::LookFeel, "InsideAvatarsBox", "Avatars inside editor/viewer", "misc/insideavatars", false, true},
        {&F::AvatarPerMessageBox, Page::LookFeel, "AvatarPerMessageBox", "Avatar per message in chat", "misc/chatavatars", false, false},
        {&F::PerUserWindowPosBox, Page::LookFeel, "PerUserWindowPosBox", "Per contact window settings", "lookfeel/peruserwin", false, false},
        {&F::ScrollLockLedBox, Page::LookFeel, "ScrollLockLedBox", "Flashing Scrolllock led", "misc/sl", false, false},
    };
    return table;
}

// Lists whose index is stored as a number (IntervalBox and AutoHideBox
// have mappings of their own).
const QList<TIndexSetting>& IndexSettings()
{
    using F = TPreferencesForm;
    // The stored number is the entry's position in the list, so the items given to AddList must
    // keep their order: "roster/dblclick" 1 means "Read message/Chat" only while that text is
    // second. The last column is the Pref flag, as in BoxSettings.
    static const QList<TIndexSetting> table = {
        {&F::MsgCountBox, "messages/msgcount", false},
        {&F::RotationPeriodBox, "messages/rotation", false},
        {&F::DblClickBox, "roster/dblclick", true},
        {&F::MenuBox, "misc/rightclick", false},
    };
    return table;
}

// The group-name edits of the Roster page; their defaults are language
// texts.
const QList<TEditSetting>& EditSettings()
{
    using F = TPreferencesForm;
    // The third column is a language key, not a text: ReadAccountValues looks it up with Msg when
    // the window is filled, so the default follows the language in use at that moment.
    static const QList<TEditSetting> table = {
        {&F::MREdit, "roster/my_own_resources", "preferences_My_own_resources"},
        {&F::BookmarksEdit, "roster/bookmarks", "preferences_Bookmarks"},
        {&F::AgentsEdit, "roster/agents", "preferences_Agents"},
        {&F::NREdit, "roster/not_in_roster", "preferences_Not_in_roster"},
        {&F::DefEdit, "roster/def", "guiutils_def"},
    };
    return table;
}

// Finds the row by object name, the name AddBox also gives the widget. An unknown name gives
// nullptr, which the caller has to handle.
const TBoxSetting* BoxSettingOf(const QByteArray& name)
{
    for (const TBoxSetting& s : BoxSettings()) {
        if (name == s.Name)
            return &s;
    }
    return nullptr;
}

// Makes the page's column of controls on the first call and hands back the same one later, so the
// builders can add to a page in any number of steps. A page must not be given another kind of
// layout: the cast would then fail and Qt refuses a second layout on one widget.
QVBoxLayout* PageLayout(QWidget* page)
{
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    if (!layout) {
        layout = new QVBoxLayout(page);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(3);
    }
    return layout;
}

// Creates a check box from its table row and stores it in the form's member through the row's
// member pointer. A name missing from the table still gives a box, but without a caption and with
// no member set, so the name must match the table exactly.
QCheckBox* AddBox(TPreferencesForm* form, QWidget* page, const char* name)
{
    const TBoxSetting* setting = BoxSettingOf(name);
    auto* box = new QCheckBox(setting ? QString::fromUtf8(setting->Caption) : QString(), page);
    box->setObjectName(QLatin1String(name));
    PageLayout(page)->addWidget(box);
    if (setting)
        form->*(setting->Box) = box;
    return box;
}

// Puts a labelled combo box in a row of its own. Label and box are children of the page itself,
// not of a container, because PrunePages looks at direct children only. Unlike AddBox it sets no
// member: the caller keeps the returned pointer.
QComboBox* AddList(QWidget* page, const char* labelName, const QString& label, const char* name,
                   const QStringList& items)
{
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(label, page);
    l->setObjectName(QLatin1String(labelName));
    auto* box = new QComboBox(page);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    row->addWidget(l);
    row->addWidget(box, 1);
    PageLayout(page)->addLayout(row);
    return box;
}

// The counterpart of AddList for a line of text, with the same rule: the edit is a direct child of
// the page and the caller stores the pointer.
QLineEdit* AddEdit(QWidget* page, const char* labelName, const QString& label, const char* name)
{
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(label, page);
    l->setObjectName(QLatin1String(labelName));
    auto* edit = new TTeTNTEdit(page);
    edit->setObjectName(QLatin1String(name));
    row->addWidget(l);
    row->addWidget(edit, 1);
    PageLayout(page)->addLayout(row);
    return edit;
}

// An empty caption makes a 24 by 24 picture button, a caption one at least 80 wide. The button
// joins the given row, while its parent is passed separately, since a layout cannot be a parent
// widget.
TTeSpeedButtonX* AddButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& caption, int image)
{
    TTeSpeedButtonX* b = MakeButton(parent, name, caption, image);
    b->setMinimumSize(caption.isEmpty() ? QSize(24, 24) : QSize(80, 24));
    row->addWidget(b);
    return b;
}

// Guards against a stored number the list does not have: with two entries, 5 or -1 selects entry
// 0. On an empty list Qt keeps the index at -1, which is why the writers pass the index through
// qMax(0, ...).
void SelectIndex(QComboBox* box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
}

}  // namespace zirk::preferences

namespace {

constexpr int FormIcon = 66;
constexpr int OkImage = 93;
constexpr int CancelImage = 61;
// The entry shown for an "away/interval" outside -1 to 10: "5 min".
constexpr int IntervalFallbackEntry = 3;

// Tabs with half the style's room beside their captions.
class TNarrowTabsStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    // Only the horizontal tab space changes, in whole pixels: 24 becomes 12 and 25 becomes 12 as
    // well. Other metrics pass through as the base style gives them.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

}  // namespace

// ---------------------------------------------------------------- creation

TPreferencesForm::TPreferencesForm(QWidget* parent) : TXForm(parent)
{
    // Naming the title-bar parts one by one leaves out the minimize and maximize buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    SetCaption(QStringLiteral("ZIRK preferences"));
    resize(540, 600);

    auto* layout = new QVBoxLayout(this);
    // Never narrower than the pages' captions need, nor than 450.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // The tab widget comes before the pages: addPage below puts each new page into it, and the tab
    // widget then owns the page.
    Controls = new QTabWidget(this);
    Controls->setObjectName(QStringLiteral("Controls"));
    // Every page's caption shows whole: the row of tabs is never scrolled
    // and widens the window instead, its tabs a little narrower than the
    // style's so that the row fits the screen also at one and a half times.
    Controls->tabBar()->setUsesScrollButtons(false);
    // With eliding off a caption is never cut to dots, so the tab bar asks for its full width and
    // the layout's minimum size passes that on to the window.
    Controls->tabBar()->setElideMode(Qt::ElideNone);
    // QProxyStyle takes ownership of its base style, so it gets a fresh instance of the
    // application's style by name; handed QApplication::style() itself, it would delete the style
    // of the whole program with this window. setStyle takes no ownership, hence the tab bar is
    // made the parent and frees the proxy.
    auto* narrow = new TNarrowTabsStyle(QStyleFactory::create(QApplication::style()->name()));
    narrow->setParent(Controls->tabBar());
    Controls->tabBar()->setStyle(narrow);
    // An item without height that only forces a width. The layout's side margins come on top: with
    // 10 on each side, 430 makes 450.
    layout->addSpacerItem(new QSpacerItem(430, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(Controls, 1);
    const auto addPage = [this](QWidget*& page, const char* name, const char* caption) {
        page = new QWidget;
        page->setObjectName(QLatin1String(name));
        Controls->addTab(page, QString::fromUtf8(caption));
    };
    // The order of these calls is the order of the tabs, and PrunePages falls back to the first
    // visible one.
    addPage(MessagesSheet, "MessagesSheet", "Messages");
    addPage(PopupsSheet, "PopupsSheet", "Popups/Events");
    addPage(PGP, "PGP", "PGP");
    addPage(RosterSheet, "RosterSheet", "Roster");
    addPage(SecuritySheet, "SecuritySheet", "Security");
    addPage(SoundsSheet, "SoundsSheet", "Sounds");
    // A single "&" in a tab's text would mark a shortcut letter; doubled, it shows as one "&".
    addPage(LFSheet, "LFSheet", "Look && Feel");
    addPage(StartupSheet, "StartupSheet", "Startup");
    addPage(MiscSheet, "MiscSheet", "Misc");
    addPage(HiddenTab, "HiddenTab", "Hidden users");
    addPage(GroupchatSheet, "GroupchatSheet", "Groupchat");
    addPage(HotKeysSheet, "HotKeysSheet", "Hot keys");

    BuildGeneralPages();
    BuildSecurityPages();
    BuildSoundPages();
    // Runs after the builders so that the stretch ends up below the controls and pushes them to
    // the top. A row added to a page after this would land beneath the empty space.
    for (QWidget* page : {MessagesSheet, PopupsSheet, PGP, RosterSheet, SecuritySheet, SoundsSheet, LFSheet,
                          StartupSheet, MiscSheet, HiddenTab, GroupchatSheet, HotKeysSheet})
        PageLayout(page)->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkButton = AddButton(this, buttons, "OkButton", QStringLiteral("Ok"), OkImage);
    OkButton->SetDefault(true);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = AddButton(this, buttons, "CancelButton", QStringLiteral("Cancel"), CancelImage);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    layout->addLayout(buttons);
    CenterOnScreen(this);
    // Comes last, when the pages, their controls and the buttons exist: the steps that fill the
    // window follow the member pointers without checking them.
    DoCreate();
}

TPreferencesForm::~TPreferencesForm() = default;

// Creates the controls of Messages, Popups/Events, Roster, Startup, Misc and Groupchat, top to
// bottom as they appear. Check boxes come from the BoxSettings table by name; lists and edits are
// assigned to their members here. No stored value is read yet; FormCreate does that once every
// page is built.
void TPreferencesForm::BuildGeneralPages()
{
    // Messages
    for (const char* name : {"ProcessSmilesBox", "StrictSmilesBox", "ChatAsNormalBox", "NormalAsChatBox",
                             "ShowErrorsBox", "WordWrapBox", "TimeInChatBox", "StatusInChatBox"})
        AddBox(this, MessagesSheet, name);
    // The entry's position is what "messages/msgcount" stores: 0 for "This day", 5 for "All
    // messages", 6 for "None". A new entry belongs at the end, or the numbers already stored
    // change their meaning.
    MsgCountBox = AddList(MessagesSheet, "MsgCountLabel", QStringLiteral("Chat messages loaded by default"),
                          "MsgCountBox",
                          {QStringLiteral("This day"), QStringLiteral("Last 3 days"), QStringLiteral("Last 7 days"),
                           QStringLiteral("Last 30 days"), QStringLiteral("Last year"), QStringLiteral("All messages"),
                           QStringLiteral("None")});
    // Stored by position as well, and 0, the value read when nothing is stored, must stay
    // "Disabled": any other first entry would turn on deletion for users who never chose it.
    RotationPeriodBox = AddList(MessagesSheet, "RotationPeriodLabel", QStringLiteral("Delete messages older than"),
                                "RotationPeriodBox",
                                {QStringLiteral("Disabled"), QStringLiteral("1 day"), QStringLiteral("3 days"),
                                 QStringLiteral("10 days"), QStringLiteral("1 month"), QStringLiteral("2 month"),
                                 QStringLiteral("3 month"), QStringLiteral("1 year")});
    for (const char* name : {"DisableXHTMLBox", "StoreLastFontInfoBox", "PlainTextFormatBox",
                             "DisableReadingConfirmationsBox", "AllowCarriageReturnBox"})
        AddBox(this, MessagesSheet, name);
    // The clicked signal comes from the user's clicks, not from setChecked. So loading values sets
    // off none of these handlers, and FormCreate calls them itself once the boxes are filled.
    connect(ProcessSmilesBox, &QCheckBox::clicked, this, [this] { ProcessSmilesBoxClick(); });
    connect(ChatAsNormalBox, &QCheckBox::clicked, this, [this] { ChatAsNormalBoxClick(); });
    connect(NormalAsChatBox, &QCheckBox::clicked, this, [this] { NormalAsChatBoxClick(); });
    connect(ShowErrorsBox, &QCheckBox::clicked, this, [this] { ShowErrorsBoxClick(); });

    // Popups/Events
    for (const TBoxSetting& s : BoxSettings()) {
        // Taken straight from the table, so a new Popups row appears here without another change.
        // The pages built by name lists need the new name added there as well.
        if (s.PageOf == Page::Popups)
            AddBox(this, PopupsSheet, s.Name);
    }
    connect(ShowRiserWindowBox, &QCheckBox::clicked, this, [this] { ShowRiserWindowBoxClick(); });
    connect(ShowEventsBox, &QCheckBox::clicked, this, [this] { ShowEventsBoxClick(); });

    // Roster
    DblClickBox = AddList(RosterSheet, "DblClickLabel", QStringLiteral("Double click action"), "DblClickBox",
                          {QStringLiteral("Read message/Compose message"), QStringLiteral("Read message/Chat")});
    AddBox(this, RosterSheet, "IMsIconsBox");
    AddBox(this, RosterSheet, "ExpandUnreadedBox");
    MREdit = AddEdit(RosterSheet, "MRLabel", QStringLiteral("My own resources group name"), "MREdit");
    BookmarksEdit = AddEdit(RosterSheet, "BookmarksLabel", QStringLiteral("Bookmarks group name"), "BookmarksEdit");
    AgentsEdit = AddEdit(RosterSheet, "AgentsLabel", QStringLiteral("Agents group name"), "AgentsEdit");
    NREdit = AddEdit(RosterSheet, "NRLabel", QStringLiteral("Not in roster group name"), "NREdit");
    DefEdit = AddEdit(RosterSheet, "DefLabel", QStringLiteral("Default group name"), "DefEdit");
    for (const char* name : {"IncrementalSearchBox", "StatusInRosterBox", "SortByStatusBox"})
        AddBox(this, RosterSheet, name);

    // Startup
    for (const TBoxSetting& s : BoxSettings()) {
        if (s.PageOf == Page::Startup)
            AddBox(this, StartupSheet, s.Name);
    }
    // Hidden but still built, read and written like the others, so pressing OK keeps the stored
    // "misc/invisible" instead of losing it.
    InvisibleBox->hide();

    // Misc
    IntervalBox = AddList(MiscSheet, "IntervalLabel", QStringLiteral("Autoaway"), "IntervalBox",
                          {QStringLiteral("Disabled"), QStringLiteral("1 min"), QStringLiteral("3 min"),
                           QStringLiteral("5 min"), QStringLiteral("10 min"), QStringLiteral("15 min"),
                           QStringLiteral("20 min"), QStringLiteral("30 min"), QStringLiteral("45 min"),
                           QStringLiteral("1 hour"), QStringLiteral("2 hour"), QStringLiteral("5 hour")});
    // Empty for now: its entries depend on the account's own presences and are added by
    // FillAutoAwayStatuses.
    AutoawayStatusBox = AddList(MiscSheet, "AutoawayStatusLabel", QStringLiteral("Autoaway status"),
                                "AutoawayStatusBox", {});
    for (const char* name : {"AATransportsBox", "StayOnTopBox", "AutoUpdateBox", "VersionMasqBox"})
        AddBox(this, MiscSheet, name);
    // Hidden in the same way as InvisibleBox: the stored "misc/autoupdate" passes through the
    // window unchanged.
    AutoUpdateBox->hide();
    MenuBox = AddList(MiscSheet, "MenuLabel", QStringLiteral("RightClick on tray icon raise"), "MenuBox",
                      {QStringLiteral("Main menu"), QStringLiteral("Status menu")});
    // Entry 0 stands for a stored -1, so the number stored is the position less one: "30 sec" is 0
    // and "20 min" is 6. ReadAccountValues checks for exactly this range, so a longer list needs
    // its upper limit raised too.
    AutoHideBox = AddList(MiscSheet, "AutoHideLabel", QStringLiteral("Autohide"), "AutoHideBox",
                          {QStringLiteral("Disabled"), QStringLiteral("30 sec"), QStringLiteral("1 min"),
                           QStringLiteral("3 min"), QStringLiteral("5 min"), QStringLiteral("10 min"),
                           QStringLiteral("15 min"), QStringLiteral("20 min")});
    for (const char* name : {"ReconnectBox", "TrayClickBox", "ASpellBox"})
        AddBox(this, MiscSheet, name);
    // Filled in FormCreate from Dictionaries, since the list comes from outside this window.
    DictBox = AddList(MiscSheet, "DictLabel", QStringLiteral("Default dictionary"), "DictBox", {});
    for (const char* name : {"ExitInStateMenuBox", "KeepInScreenBox", "ForcevCardNicksBox"})
        AddBox(this, MiscSheet, name);
    connect(ASpellBox, &QCheckBox::clicked, this, [this] { ASpellBoxClick(); });

    // Groupchat
    AddBox(this, GroupchatSheet, "AutoAcceptInvitesBox");
    auto* roomsLabel = new QLabel(QStringLiteral("Auto join rooms"), GroupchatSheet);
    roomsLabel->setObjectName(QStringLiteral("AutoJoinRoomsLabel"));
    PageLayout(GroupchatSheet)->addWidget(roomsLabel);
    auto* rooms = new QHBoxLayout;
    // The list and its button column share one row, but both widgets have the page as parent, so
    // PrunePages counts them as controls of the page.
    AutoJoinRoomsBox = new QListWidget(GroupchatSheet);
    AutoJoinRoomsBox->setObjectName(QStringLiteral("AutoJoinRoomsBox"));
    rooms->addWidget(AutoJoinRoomsBox, 1);
    auto* roomButtons = new QVBoxLayout;
    rooms->addLayout(roomButtons);
    PageLayout(GroupchatSheet)->addLayout(rooms);
    GCRemoveButton = AddButton(GroupchatSheet, roomButtons, "GCRemoveButton", QStringLiteral("Remove"), -1);
    roomButtons->addStretch(1);
    GCRemoveButton->OnClick = [this] { GCRemoveButtonClick(); };
    // Unlike clicked, currentRowChanged also fires when the code moves the row, so the Remove
    // button follows the selection however it changes.
    connect(AutoJoinRoomsBox, &QListWidget::currentRowChanged, this, [this] { AutoJoinRoomsBoxClick(); });
    for (const char* name : {"GroupchatCTTBox", "DisableCloseButtonBox", "StatusInGroupChatBox", "ServerBlinkingBox",
                             "GroupchatNotificationsBox"})
        AddBox(this, GroupchatSheet, name);
}

// A log-in still under way does not count as signed in, even if the account already reports itself
// online.
bool TPreferencesForm::SignedIn()
{
    return Account().Online() && !Account().Connecting();
}

// More than a question: it first brings the preferences store in line with "server/local", then
// answers whether preferences can be read and written. Kept locally they are available without a
// connection; kept on the server they need a finished log-in. It is asked when the window is
// filled and again on OK, as the answer can change in between.
bool TPreferencesForm::PreferencesNowAvailable()
{
    // The preferences are read and written where "server/local" says.
    if (TZIPreferences* prefs = ZIRKOptions->Preferences.get()) {
        // Local and the cache are touched only when the place really changed. The cache has to go
        // then, or values read from the old place would be shown, and later written, as those of
        // the new one.
        const bool local = AccountOptions()->ReadBool("server/local", false);
        if (prefs->Local != local) {
            prefs->Local = local;
            prefs->ClearCache();
        }
    }
    return AccountOptions()->ReadBool("server/local", false) || SignedIn();
}

// Fills the finished controls. The order matters: values first, then the click handlers that
// derive which controls are enabled, and PrunePages at the end, because it judges a page by the
// enabled state the earlier steps leave behind.
void TPreferencesForm::FormCreate()
{
    // 1.
    m_wavDialog = new TOpenWavDialog(this);
    SetIconIndex(FormIcon);
    Controls->setCurrentWidget(MessagesSheet);
    // 2.
    m_prefsAvailable = PreferencesNowAvailable();
    // The answer is kept in m_prefsAvailable, because OkButtonClick may write the preference
    // controls only if they were filled here.
    if (m_prefsAvailable) {
        ReadPreferenceValues();
        // Must run before ChatAsNormalBoxClick. If both switches are stored as true, this call
        // clears ChatAsNormalBox, and normal-to-chat wins just as it does in the handling of
        // incoming messages. The other way round the window would show the opposite choice.
        NormalAsChatBoxClick();
        ChatAsNormalBoxClick();
        ShowErrorsBoxClick();
        ShowRiserWindowBoxClick();
        ShowEventsBoxClick();
        BlackListClick();
        VisibleListClick();
        AutoJoinRoomsBoxClick();
    } else {
        // The handlers above are left out on purpose in this branch: NormalAsChatBoxClick, for
        // one, would see an unchecked box and enable PopupNormalBox again.
        DisablePreferenceControls();
    }
    // 3.
    FillAutoAwayStatuses();
    // 4.
    ReadSecurityOptions();
    ReadHiddenUsers();
    // 5.
    ReadAccountValues();
    // Has to follow ReadAccountValues, as "messages/processsmiles" is one of the values kept with
    // the account. It runs with or without preferences.
    ProcessSmilesBoxClick();
    ReadSoundPages();
    ReadPgpPage();
    DictBox->clear();
    if (Dictionaries)
        DictBox->addItems(Dictionaries());
    // findText gives -1 for a dictionary that is not in the list, and the combo box then shows no
    // selection.
    DictBox->setCurrentIndex(
        DictBox->findText(AccountOptions()->ReadValue("messages/aspell/dict", 0, QStringLiteral("en"))));
    // Without a dictionary there is nothing to check against, so the switch is disabled.
    // ASpellBoxClick comes next because it looks at this enabled state to set DictBox.
    ASpellBox->setEnabled(DictBox->count() > 0);
    ASpellBoxClick();
    // 6.
    PrunePages();
}

// Loads the rows whose Pref flag is set, and the few preference values that have no table row. The
// lists are appended to, not replaced, so it is meant to run once for each window.
void TPreferencesForm::ReadPreferenceValues()
{
    for (const TBoxSetting& s : BoxSettings()) {
        if (s.Pref)
            (this->*s.Box)->setChecked(PreferencesOrOptions()->ReadBool(s.Key, s.Default));
    }
    for (const TIndexSetting& s : IndexSettings()) {
        if (s.Pref)
            SelectIndex(this->*s.Box, PreferencesOrOptions()->ReadInt(s.Key, 0));
    }
    // Entry 0, "Disabled", stands for -1, so the entry is the stored number plus one: the default
    // 2 selects entry 3, "5 min", and 10 selects entry 11, "5 hour". A stored 11 is out of range
    // and shows "5 min" too.
    const int interval = PreferencesOrOptions()->ReadInt("away/interval", 2);
    IntervalBox->setCurrentIndex(interval >= -1 && interval <= 10 ? interval + 1 : IntervalFallbackEntry);
    AcceptMaskEdit->setText(PreferencesOrOptions()->ReadValue("misc/acceptmask", 0, QString()));
    RejectMaskEdit->setText(PreferencesOrOptions()->ReadValue("misc/rejectmask", 0, QString()));
    TAccount& account = Account();
    // The block list belongs to the session. With local preferences and no connection there is
    // none, and the list stays empty; WritePreferenceValues likewise writes it back only when a
    // session exists.
    if (account.Session())
        BlackList->addItems(account.Session()->BlockList);
    VisibleList->addItems(account.VisibleList());
    AutoJoinRoomsBox->addItems(account.AutoJoinRooms());
}

// The counterpart of ReadPreferenceValues: it disables what that method would have filled. The
// boxes then show no stored value, which is why OK must not write them. A new preference control
// without a table row has to be added to the list below.
void TPreferencesForm::DisablePreferenceControls()
{
    for (const TBoxSetting& s : BoxSettings()) {
        if (s.Pref)
            (this->*s.Box)->setEnabled(false);
    }
    for (const TIndexSetting& s : IndexSettings()) {
        if (s.Pref)
            (this->*s.Box)->setEnabled(false);
    }
    // The element type is spelled out because the pointers are of different widget classes, from
    // which the compiler could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{
             IntervalBox, AcceptMaskEdit, RejectMaskEdit, BlackList, RemoveBLButton, vCardBLButton, ClearBLButton,
             VisibleList, RemoveVLButton, ClearVLButton, AutoJoinRoomsBox, GCRemoveButton})
        w->setEnabled(false);
}

// Loads the rows without the Pref flag. These live in the account's options, so this works without
// a log-in and runs in both cases. The table loop also covers boxes of the Security, Sounds and
// Look & Feel pages.
void TPreferencesForm::ReadAccountValues()
{
    for (const TBoxSetting& s : BoxSettings()) {
        if (!s.Pref)
            (this->*s.Box)->setChecked(AccountOptions()->ReadBool(s.Key, s.Default));
    }
    for (const TIndexSetting& s : IndexSettings()) {
        if (!s.Pref)
            SelectIndex(this->*s.Box, AccountOptions()->ReadInt(s.Key, 0));
    }
    // The language text serves as the default for a group name. OK writes whatever the edit shows,
    // so from then on the name is a stored one and no longer follows the language.
    for (const TEditSetting& s : EditSettings())
        (this->*s.Edit)->setText(AccountOptions()->ReadValue(s.Key, 0, Msg(s.DefaultKey)));
    // A stored -1 selects "Disabled", 0 selects entry 1, "30 sec", and 6 selects entry 7, "20
    // min". Anything else, such as 7, shows as "Disabled".
    const int autoHide = AccountOptions()->ReadInt("misc/autohide", -1);
    AutoHideBox->setCurrentIndex(autoHide >= 0 && autoHide <= 6 ? autoHide + 1 : 0);
}

// Rebuilds the list as "Default" followed by the names of the account's own presences. The choice
// is stored as text, not as a position, so it survives presences being added or reordered.
void TPreferencesForm::FillAutoAwayStatuses()
{
    AutoawayStatusBox->clear();
    AutoawayStatusBox->addItem(QStringLiteral("Default"));
    for (const QString& entry : Account().CustomPresences())
        AutoawayStatusBox->addItem(ParseCustomPresence(entry).Id);
    const QString stored = AccountOptions()->ReadValue("away/status", 0, QStringLiteral("Default"));
    // Stays 0, "Default", when the stored presence no longer exists; OK then stores "Default". The
    // search runs to the end, so of two entries with the same name the later one is selected.
    int selected = 0;
    for (int i = 0; i < AutoawayStatusBox->count(); ++i) {
        if (AutoawayStatusBox->itemText(i) == stored)
            selected = i;
    }
    AutoawayStatusBox->setCurrentIndex(selected);
}

// Hides the tabs on which nothing can be operated. Without preferences, for example, every control
// BuildGeneralPages puts on Popups/Events is disabled, so that tab goes. Needs the enabled states
// and the hidden-users list to be final.
void TPreferencesForm::PrunePages()
{
    // The controls a user can work: every named component but labels.
    static const char* const controlClasses[] = {"QAbstractButton", "QComboBox", "QLineEdit", "QAbstractItemView",
                                                 "TTeSpeedButtonX"};
    for (int i = 0; i < Controls->count(); ++i) {
        QWidget* page = Controls->widget(i);
        bool usable = false;
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isHidden is true only for a widget hidden explicitly, like AutoUpdateBox; isVisible
            // would be false for everything on a page not on the screen. isEnabledTo(page) leaves
            // out the page's own state, so a page disabled by DisableHiddenPages is still judged
            // by its controls.
            if (w->objectName().isEmpty() || w->isHidden() || !w->isEnabledTo(page))
                continue;
            // inherits works on class names up the whole hierarchy: a check box counts through
            // QAbstractButton, a list widget through QAbstractItemView. Labels match none of the
            // names.
            for (const char* name : controlClasses)
                usable = usable || w->inherits(name);
            if (usable)
                break;
        }
        Controls->setTabVisible(i, usable);
    }
    // Two pages go by rules of their own, overriding the loop: hidden users shows only when the
    // list has entries, even though an empty list is an enabled control, and PGP shows even with
    // nothing usable on it.
    Controls->setTabVisible(Controls->indexOf(HiddenTab), HiddenBox->count() > 0);
    Controls->setTabVisible(Controls->indexOf(PGP), true);
    // Moves off a current page that was just hidden. The search always ends at a page, since PGP
    // is visible at this point.
    if (!Controls->isTabVisible(Controls->currentIndex())) {
        for (int i = 0; i < Controls->count(); ++i) {
            if (Controls->isTabVisible(i)) {
                Controls->setCurrentIndex(i);
                break;
            }
        }
    }
    DisableHiddenPages();
}

// Makes enabled equal to visible in both directions, so a page that is shown again also works
// again. Has to be called after each change of visibility, as PrunePages and ShowOnlyPages do.
void TPreferencesForm::DisableHiddenPages()
{
    // Ctrl+Tab steps over disabled pages only, not over hidden ones.
    for (int i = 0; i < Controls->count(); ++i)
        Controls->setTabEnabled(i, Controls->isTabVisible(i));
}

// Replaces the outcome of PrunePages: a named page is shown even if it was pruned, and the rest
// disappear. With an empty list every tab is hidden.
void TPreferencesForm::ShowOnlyPages(const QList<QWidget*>& pages)
{
    for (int i = 0; i < Controls->count(); ++i)
        Controls->setTabVisible(i, pages.contains(Controls->widget(i)));
    DisableHiddenPages();
    // Comes after DisableHiddenPages, so the page to be selected has been enabled first.
    if (!pages.isEmpty())
        Controls->setCurrentWidget(pages.first());
}

// ---------------------------------------------------------------- dependencies

void TPreferencesForm::ProcessSmilesBoxClick()
{
    // Only the enabled state follows. The check mark of StrictSmilesBox stays and is stored by OK
    // even while the box is disabled.
    StrictSmilesBox->setEnabled(ProcessSmilesBox->isChecked());
}

// The two conversions exclude each other, and the box just clicked wins. A pop-up switch is
// disabled when its kind of message is converted away: with chat treated as normal, no chat
// message is left for PopupChatBox to apply to.
void TPreferencesForm::ChatAsNormalBoxClick()
{
    // setChecked emits no clicked signal, so the other handler does not run and the two cannot
    // call each other in a circle.
    if (ChatAsNormalBox->isChecked())
        NormalAsChatBox->setChecked(false);
    // Both switches are set again, not just one, because clearing NormalAsChatBox above may have
    // freed PopupNormalBox.
    PopupNormalBox->setEnabled(!NormalAsChatBox->isChecked());
    PopupChatBox->setEnabled(!ChatAsNormalBox->isChecked());
}

// The mirror image of ChatAsNormalBoxClick; a change to the rule in one has to be made in the
// other.
void TPreferencesForm::NormalAsChatBoxClick()
{
    if (NormalAsChatBox->isChecked())
        ChatAsNormalBox->setChecked(false);
    PopupNormalBox->setEnabled(!NormalAsChatBox->isChecked());
    PopupChatBox->setEnabled(!ChatAsNormalBox->isChecked());
}

void TPreferencesForm::ShowErrorsBoxClick()
{
    // The enabled state is asked as well, so a ShowErrorsBox that is checked but disabled cannot
    // leave PopupErrorBox open to clicks.
    PopupErrorBox->setEnabled(ShowErrorsBox->isChecked() && ShowErrorsBox->isEnabled());
}

void TPreferencesForm::ShowRiserWindowBoxClick()
{
    SelectiveNotificationsBox->setEnabled(ShowRiserWindowBox->isChecked() && ShowRiserWindowBox->isEnabled());
}

void TPreferencesForm::ShowEventsBoxClick()
{
    // Disabling leaves the check marks alone, so switching events off and on again brings back the
    // same four requests.
    for (QCheckBox* box : {RequestOfflineBox, RequestDeliveredBox, RequestDisplayedBox, RequestComposingBox})
        box->setEnabled(ShowEventsBox->isChecked());
}

void TPreferencesForm::ASpellBoxClick()
{
    // The first condition covers the case without dictionaries, where ASpellBox is disabled but
    // may still be checked from the stored value.
    DictBox->setEnabled(ASpellBox->isEnabled() && ASpellBox->isChecked());
}

void TPreferencesForm::AutoJoinRoomsBoxClick()
{
    // currentRow is -1 when no room is selected or the list is empty.
    GCRemoveButton->setEnabled(AutoJoinRoomsBox->currentRow() >= 0);
}

void TPreferencesForm::GCRemoveButtonClick()
{
    QListWidgetItem* row = AutoJoinRoomsBox->currentItem();
    if (!row)
        return;
    // The text is copied first, because deleting the item takes it out of the list and frees its
    // text as well.
    const QString room = row->text();
    delete row;
    // At once: the main window's list loses the room even when the window
    // is then cancelled; it is stored at the next save of the preferences.
    Account().AutoJoinRooms().removeOne(room);
    // After a deletion Qt moves the current row to a neighbour. Clearing it makes the user choose
    // again, so a second click on Remove cannot take the next room by accident. The handler is
    // then called directly, since no signal comes if the row was -1 already.
    AutoJoinRoomsBox->setCurrentRow(-1);
    AutoJoinRoomsBoxClick();
}

// ---------------------------------------------------------------- OK and Cancel

void TPreferencesForm::CancelButtonClick() { close(); }

// The reverse of ReadPreferenceValues, and only allowed when that method filled the controls;
// OkButtonClick checks this. Disabled boxes are written too, with the check mark they still carry.
void TPreferencesForm::WritePreferenceValues()
{
    for (const TBoxSetting& s : BoxSettings()) {
        if (s.Pref)
            PreferencesOrOptions()->WriteBool(s.Key, (this->*s.Box)->isChecked());
    }
    // A list with nothing selected reports -1; qMax stores that as 0, the first entry.
    for (const TIndexSetting& s : IndexSettings()) {
        if (s.Pref)
            PreferencesOrOptions()->WriteInt(s.Key, qMax(0, (this->*s.Box)->currentIndex()));
    }
    // One list feeds two keys. "Disabled", entry 0, writes enable false and interval -1; "5 min",
    // entry 3, writes enable true and interval 2, which ReadPreferenceValues turns back into entry
    // 3.
    const int interval = IntervalBox->currentIndex();
    PreferencesOrOptions()->WriteBool("away/enable", interval > 0);
    PreferencesOrOptions()->WriteInt("away/interval", interval - 1);
    PreferencesOrOptions()->WriteValue("misc/acceptmask", 0, AcceptMaskEdit->text());
    PreferencesOrOptions()->WriteValue("misc/rejectmask", 0, RejectMaskEdit->text());
    TAccount& account = Account();
    if (account.Session()) {
        QStringList blocked, visible;
        for (int i = 0; i < BlackList->count(); ++i)
            blocked << BlackList->item(i)->text();
        for (int i = 0; i < VisibleList->count(); ++i)
            visible << VisibleList->item(i)->text();
        // Both lists are collected in full before either is copied, so the session and the account
        // receive complete lists in the order shown.
        CopyTntToWideList(blocked, account.Session()->BlockList);
        CopyTntToWideList(visible, account.VisibleList());
    }
}

// The reverse of ReadAccountValues and FillAutoAwayStatuses. It needs no connection, and its table
// loop also stores the account boxes of pages this file does not build.
void TPreferencesForm::WriteAccountValues()
{
    AccountOptions()->WriteValue("away/status", 0, AutoawayStatusBox->currentText());
    for (const TBoxSetting& s : BoxSettings()) {
        if (!s.Pref)
            AccountOptions()->WriteBool(s.Key, (this->*s.Box)->isChecked());
    }
    for (const TIndexSetting& s : IndexSettings()) {
        if (!s.Pref)
            AccountOptions()->WriteInt(s.Key, qMax(0, (this->*s.Box)->currentIndex()));
    }
    for (const TEditSetting& s : EditSettings())
        AccountOptions()->WriteValue(s.Key, 0, (this->*s.Edit)->text());
    // Undoes the shift made on reading: "Disabled", entry 0, is stored as -1 and "5 min", entry 4,
    // as 3.
    AccountOptions()->WriteInt("misc/autohide", AutoHideBox->currentIndex() - 1);
    // With no dictionary selected an empty text is stored, as the combo box has no current entry
    // to name.
    AccountOptions()->WriteValue("messages/aspell/dict", 0,
                                 DictBox->currentIndex() >= 0 ? DictBox->currentText() : QString());
}

// Stores every page, then applies the result. Preferences are written only if they were loaded
// when the window opened, or unread boxes would overwrite the stored values, and only if they are
// still available now, as the connection may have ended meanwhile.
void TPreferencesForm::OkButtonClick()
{
    // 1.
    hide();
    // 2.
    if (m_prefsAvailable && PreferencesNowAvailable())
        WritePreferenceValues();
    // 3.
    WriteAccountValues();
    WriteSecurityOptions();
    WriteSoundPages();
    WritePgpPage();
    // 4.
    if (!StayOnTopBox->isChecked())
        Account().DropOnTop();
    // Reads the option back from the store, so it must stay behind WriteAccountValues, which has
    // just written "misc/windowsstart" from its box.
    zirk::platform::SetAutostart(AccountOptions()->ReadBool("misc/windowsstart", false),
                                 QCoreApplication::applicationFilePath());
    ApplySmileySet();
    // 5. (the switch that keeps windows on the screen is read again too)
    TXForm::CacheInScreenOption();
    // Told only after all pages are stored and the cached screen option is renewed, so whatever
    // reads the options in response finds the new values.
    Account().PreferencesApplied();
    close();
}

// ---------------------------------------------------------------- openers

TPreferencesForm* ShowPreferences()
{
    // No window opens while a log-in is under way, so callers must expect nullptr.
    if (Account().Connecting())
        return nullptr;
    // At most one window is made here: an open one is brought forward with the user's unsaved
    // changes intact, and nothing is read again.
    TPreferencesForm* form = TXForm::FirstForm<TPreferencesForm>();
    if (form) {
        ActivateFormOfClass<TPreferencesForm>();
    } else {
        form = new TPreferencesForm();
        // The window frees itself when closed, by OK or Cancel alike. The returned pointer is
        // therefore not the caller's to delete and must not be used after the window has closed.
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
    }
    form->activateWindow();
    return form;
}

// Shows the window with the Messages page alone, or with Groupchat as well. The other pages are
// built and filled all the same, and OK writes them along with the visible ones.
void ShowPreferencesModal(bool groupchat)
{
    // Lives on the stack and ends with this function, so it must not get WA_DeleteOnClose as the
    // window of ShowPreferences does.
    TPreferencesForm form;
    QList<QWidget*> pages{form.MessagesSheet};
    if (groupchat)
        pages << form.GroupchatSheet;
    form.ShowOnlyPages(pages);
    form.ShowModal();
}

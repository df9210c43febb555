/*
 * Runs the log-in options window: it picks an account, shows the stored settings on three pages,
 * checks them as they are edited and writes them back on OK. The Connection and Proxy pages are
 * built when first shown, so m_kept holds their values until then, and small accessors such as
 * IPChecked and SetIPText choose between widget and m_kept. LoadAccount fills the fields with
 * m_loading set, which holds validation back until UserNameEditChange runs at the end and decides
 * whether OK is enabled. Resolving a server runs a TIPThread under a nested event loop, so code
 * after such a wait must first check that the window still exists. The functions at the end keep a
 * window opened early and hand it over to ShowLoginOptions.
 */
#include "services/loginform.h"

#include "account/account.h"
#include "core/language.h"
#include "core/loginoptions.h"
#include "core/presencepublisher.h"
#include "core/serverslist.h"
#include "core/settings.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/afterfirstwindow.h"
#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"
#include "platform/net.h"
#include "services/serversmenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTimer>

#include <iterator>
#include <utility>

// --- the resolver thread ------------------------------------------------------------

namespace {

// Guards RunningThreads. Being a function-local static, it is built on first use and does not
// depend on the order in which globals are initialised.
QMutex& ThreadsLock()
{
    static QMutex lock;
    return lock;
}

// Holds a TIPThread from its constructor to its destructor, started or not. Touch the set with
// ThreadsLock held.
QSet<TIPThread*>& RunningThreads()
{
    static QSet<TIPThread*> threads;
    return threads;
}

// Takes the first address of the list. An empty result means that nothing was found, and the code
// that receives it treats it so.
QByteArray ResolveFirstIPv4(const QByteArray& hostName)
{
    const QList<QByteArray> addresses = zirk::platform::ResolveHost(hostName, zirk::platform::AddressFamily::IPv4);
    return addresses.isEmpty() ? QByteArray() : addresses.first();
}

}  // namespace

// The look-up is a replaceable function. run() takes an empty function for a failed look-up.
std::function<QByteArray(const QByteArray&)> TIPThread::Resolver = ResolveFirstIPv4;

// Registers the object before it is started, so WaitForAll finds it from here on; waiting for a
// thread that has not started returns at once.
TIPThread::TIPThread(const QByteArray& hostName) : HostName(hostName)
{
    QMutexLocker locker(&ThreadsLock());
    RunningThreads().insert(this);
}

TIPThread::~TIPThread()
{
    // A QThread must not be destroyed while it runs, so the wait comes first. It is done before
    // the lock is taken, so that a slow look-up does not hold up other constructors and
    // destructors.
    wait();
    QMutexLocker locker(&ThreadsLock());
    RunningThreads().remove(this);
}

void TIPThread::run()
{
    QByteArray address;
    try {
        // Calls a copy, so the function object being run belongs to this thread's stack.
        const auto resolver = Resolver;
        if (resolver)
            address = resolver(HostName);
    } catch (...) {
        // An exception that left run() would end the program, so it is turned into the empty
        // address of a failed look-up.
        address.clear();
    }
    // Emitted once per run, on success as on failure, and from the worker thread. A receiver in
    // the GUI thread therefore needs a queued connection, as ServerEditExit makes.
    emit Resolved(address);
}

void TIPThread::WaitForAll()
{
    // The set is copied under the lock and waited for without it, because the destructor needs the
    // same lock to take its entry out. The pointers are used after the lock is gone, so call this
    // where the objects cannot be deleted meanwhile, such as the GUI thread, whose event loop does
    // their deferred deletes.
    QList<TIPThread*> threads;
    {
        QMutexLocker locker(&ThreadsLock());
        threads = RunningThreads().values();
    }
    for (TIPThread* t : threads)
        t->wait();
}

// --- the window -----------------------------------------------------------------

int TLoginForm::ResolveTimeoutMs = 10000;

namespace {

// Texts of the lists.
const char* const DefaultResources[] = {"Zirk desktop messenger", "Home", "Work", "Mobile"};
// The order matters: positions 0 to 4 are saved unchanged as LastStatus, and "Invisible" is
// translated to StatusInvisible.
const char* const StartStates[] = {"Online", "Ready for Chat", "Away", "Ext. away", "Do not disturb", "Invisible"};
// The position in this list is the stored ProxyType, and EnableProxyFields tests it by number, so
// entries cannot be reordered without changing both.
const char* const ConnectionTypes[] = {"Direct connection", "SOCKS4 proxy", "SOCKS4a proxy",
                                       "SOCKS5 proxy",      "HTTPS proxy",  "Use IE settings"};
// Position of "Invisible" in StartStates; it has to move along with that entry.
constexpr int InvisibleItem = 5;
// An exclusive bound: UserNameEditChange accepts port 65499 and refuses 65500.
constexpr int PortLimit = 65500;

// The width is just a lower bound, so a layout may stretch the field. Left() is what fixes a
// width.
TTeTNTEdit* MakeEdit(QWidget* parent, const char* name, int w)
{
    auto* e = Named(new TTeTNTEdit(parent), name);
    e->setMinimumWidth(w);
    return e;
}

// An editable combo box as setEditable(true) makes it, less the two parts
// its first frame does not show: the drop-down list is made when it first
// drops down (with the scroll bar an editable box's list has), and the
// completer when the box first takes the focus (nothing is typed into it
// before), with the settings the toolkit gives an editable box's own.
class TEditableBox final : public QComboBox
{
public:
    explicit TEditableBox(QWidget* parent) : QComboBox(parent)
    {
        auto* edit = new QLineEdit(this);
        edit->setPalette(palette());
        // A line edit that has a completer gets none from setLineEdit.
        // (setCompleter may free the one it replaces.)
        const QPointer<QCompleter> none = new QCompleter(edit);
        none->setCompletionMode(QCompleter::InlineCompletion);
        edit->setCompleter(none);
        setLineEdit(edit);
        // Takes the placeholder out again, so that completer() is null and focusInEvent knows it
        // still has to make the real one.
        setCompleter(nullptr);
        // If setCompleter has already freed the placeholder, the QPointer reads null and this
        // delete does nothing.
        delete none.data();
        // A box that was given an explicit size keeps it; otherwise its size is worked out again
        // now that it holds a line edit.
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
    }

    // Calling view() is what makes the list, so it is put off to this first drop-down. The scroll
    // bar policy must be set before the base class shows the list, and the flag keeps this to one
    // time.
    void showPopup() override
    {
        if (!m_listReady) {
            m_listReady = true;
            QStyleOptionComboBox option;
            initStyleOption(&option);
            if (style()->styleHint(QStyle::SH_ComboBox_Popup, &option, this))
                view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        QComboBox::showPopup();
    }

protected:
    // The completer is made before the base class handles the focus. It works on the box's own
    // model, so entries added since construction are offered too, and a completer that someone
    // else has set by then is kept.
    void focusInEvent(QFocusEvent* event) override
    {
        if (!m_completerMade) {
            m_completerMade = true;
            if (lineEdit() && !completer()) {
                auto* c = new QCompleter(model(), lineEdit());
                c->setCaseSensitivity(Qt::CaseInsensitive);
                c->setCompletionMode(QCompleter::InlineCompletion);
                c->setCompletionColumn(modelColumn());
                setCompleter(c);
            }
        }
        QComboBox::focusInEvent(event);
    }

private:
    bool m_listReady = false;
    bool m_completerMade = false;
};

QCheckBox* MakeBox(QWidget* parent, const char* name, const char* text)
{
    return Named(new QCheckBox(QString::fromLatin1(text), parent), name);
}

// The empty rectangle leaves the placing to the layout. The leading :: selects the global helper
// of that name.
QLabel* FormLabel(QWidget* parent, const char* name, const QString& text)
{
    return ::MakeLabel(parent, name, text, QRect());
}

// A row of w at width and room after it.
QHBoxLayout* Left(QWidget* w, int width)
{
    w->setFixedWidth(width);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(w);
    // The stretch takes the spare width, and callers may insert further items in front of it, as
    // the account row does.
    row->addStretch(1);
    return row;
}

// A grid of label-over-field pairs: a little room between a label and its
// field, more between one pair and the next.
class TPairs
{
public:
    // The grid is installed on the page, which owns it. TPairs itself is a cursor over the rows
    // and can go once the page is filled.
    explicit TPairs(QWidget* page) : m_grid(new QGridLayout(page))
    {
        m_grid->setContentsMargins(8, 8, 8, 8);
        m_grid->setHorizontalSpacing(12);
        m_grid->setVerticalSpacing(1);
    }
    QGridLayout* Grid() const { return m_grid; }
    int Row() const { return m_row; }
    // Puts w in the next row at column, spanning span columns.
    void Add(QWidget* w, int column = 0, int span = 1) { m_grid->addWidget(w, m_row, column, 1, span); }
    void Add(QLayout* l, int column = 0, int span = 1) { m_grid->addLayout(l, m_row, column, 1, span); }
    void Next() { ++m_row; }
    // Ends a pair: the gap before the next one.
    void Gap(int height = 5)
    {
        // The gap is a row of its own: called in row 1, it gives row 2 the minimum height and
        // leaves the next pair to start in row 3.
        ++m_row;
        m_grid->setRowMinimumHeight(m_row, height);
        ++m_row;
    }
    // An empty last row takes all surplus height, which keeps the pairs together at the top of the
    // page.
    void End()
    {
        ++m_row;
        m_grid->setRowStretch(m_row, 1);
    }

private:
    QGridLayout* m_grid;
    int m_row = 0;
};

void MakeRedBold(QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    w->setPalette(p);
}

// An empty caption gives a button with a picture alone. When ResModule is null the button gets no
// image list.
TTeSpeedButtonX* FormButton(QWidget* parent, const char* name, const char* caption, int image)
{
    auto* b = Named(new TTeSpeedButtonX(parent), name);
    b->SetCaption(QString::fromLatin1(caption));
    b->SetFlat(false);
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    b->SetShowCaption(caption[0] != 0);
    return b;
}

}  // namespace

TLoginForm::TLoginForm(QWidget* parent) : TXForm(parent)
{
    // The widgets must exist before FormCreate runs, because it loads the account into them. The
    // size is settled before the window is centred.
    BuildComponents();
    DoCreate();
    adjustSize();
    CenterOnScreen(this);
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::BuildComponents()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    SetCaption(QStringLiteral("Login options"));
    TakeLanguageFont();

    Animation = Named(new QLabel(this), "Animation");
    Animation->setPixmap(QPixmap::fromImage(ProgramLogo(LogoWidth, LogoHeight)));
    Animation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Animation->setMinimumSize(LogoWidth, LogoHeight);

    OkBtn = FormButton(this, "OkBtn", "OK", 93);
    QFont bold = OkBtn->font();
    bold.setBold(true);
    OkBtn->setFont(bold);
    OkBtn->SetDefault(true);
    OkBtn->setMinimumSize(85, 27);
    OkBtn->OnClick = [this] { OkBtnClick(); };
    CancelBtn = FormButton(this, "CancelBtn", "Cancel", Pic::Error);
    CancelBtn->SetCancel(true);
    CancelBtn->SetModalResult(mrCancel);
    CancelBtn->setMinimumSize(85, 27);

    PageControl = Named(new QTabWidget(this), "PageControl");
    PageControl->setMinimumSize(406, 328);
    // The sheets are made without a parent, since addTab hands them to the tab widget.
    AccountSheet = Named(new QWidget(), "AccountSheet");
    ConnectionSheet = Named(new QWidget(), "ConnectionSheet");
    ProxySheet = Named(new QWidget(), "ProxySheet");
    PageControl->addTab(AccountSheet, QStringLiteral("Account"));
    PageControl->addTab(ConnectionSheet, QStringLiteral("Connection"));
    PageControl->addTab(ProxySheet, QStringLiteral("Proxy"));

    auto* window = new QGridLayout(this);
    window->setContentsMargins(8, 8, 7, 7);
    window->setHorizontalSpacing(8);
    window->setVerticalSpacing(6);
    window->addWidget(Animation, 0, 0, 2, 1);
    window->addWidget(PageControl, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(7);
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    window->addLayout(buttons, 1, 1);
    // Ties the window to the size its layout asks for, so it cannot be dragged larger and follows
    // when a page changes its needs.
    window->setSizeConstraint(QLayout::SetFixedSize);

    // Account page.
    QWidget* a = AccountSheet;
    TPairs account(a);
    account.Grid()->setColumnMinimumWidth(0, 180);
    account.Grid()->setColumnMinimumWidth(1, 190);
    account.Grid()->setColumnStretch(2, 1);
    account.Add(FormLabel(a, "AccountLabel", QStringLiteral("Account")), 0, 2);
    account.Next();
    AccountBox = Named(new QComboBox(a), "AccountBox");
    NewAccountButton = FormButton(a, "NewAccountButton", "", 69);
    NewAccountButton->setFixedSize(24, 24);
    RemoveAccountButton = FormButton(a, "RemoveAccountButton", "", Pic::Error);
    RemoveAccountButton->setFixedSize(24, 24);
    QHBoxLayout* accountRow = Left(AccountBox, 300);
    // The box is item 0 and the stretch item 1; the spacing goes in at 1 and the buttons at 2 and
    // 3, which pushes the stretch to the end.
    accountRow->insertSpacing(1, 2);
    accountRow->insertWidget(2, NewAccountButton);
    accountRow->insertWidget(3, RemoveAccountButton);
    account.Add(accountRow, 0, 3);
    account.Gap();
    account.Add(FormLabel(a, "UserNameLabel", QStringLiteral("User name")));
    UserNameEdit = MakeEdit(a, "UserNameEdit", 180);
    SavePasswordBox = MakeBox(a, "SavePasswordBox", "Save password");
    MakeRedBold(SavePasswordBox);
    account.Add(SavePasswordBox, 1);
    account.Next();
    PasswordEdit = MakeEdit(a, "PasswordEdit", 190);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    account.Add(UserNameEdit);
    account.Add(PasswordEdit, 1);
    account.Gap();
    account.Add(FormLabel(a, "ServerLabel", QStringLiteral("Server")));
    account.Next();
    ServerEdit = MakeEdit(a, "ServerEdit", 152);
    // eventFilter watches for the focus leaving this field, which is the moment the server name is
    // resolved.
    ServerEdit->installEventFilter(this);
    ServersButton = FormButton(a, "ServersButton", "", 141);
    ServersButton->setFixedSize(24, 24);
    ServersMenu = Named(new QMenu(this), "ServersMenu");
    ServersButton->SetDropDownMenu(ServersMenu);
    auto* serverRow = new QHBoxLayout;
    serverRow->setSpacing(4);
    serverRow->addWidget(ServerEdit, 1);
    serverRow->addWidget(ServersButton);
    account.Add(serverRow);
    NewAccountBox = MakeBox(a, "NewAccountBox", "Create new account");
    QFont boxBold = NewAccountBox->font();
    boxBold.setBold(true);
    NewAccountBox->setFont(boxBold);
    account.Add(NewAccountBox, 1, 2);
    account.Gap();
    account.Add(FormLabel(a, "ResourceLabel", QStringLiteral("Resource")));
    ResourceEdit = Named(new TEditableBox(a), "ResourceEdit");
    // The first entry has a second use: LoadAccount passes it to Load as the default resource.
    for (const char* r : DefaultResources)
        ResourceEdit->addItem(QString::fromLatin1(r));
    account.Add(FormLabel(a, "PriorityLabel", QStringLiteral("Priority")), 1, 2);
    account.Next();
    PriorityEdit = MakeEdit(a, "PriorityEdit", 80);
    account.Add(ResourceEdit);
    account.Add(Left(PriorityEdit, 80), 1, 2);
    account.Gap(10);
    AutoLoginBox = MakeBox(a, "AutoLoginBox", "Automatically log on");
    account.Add(AutoLoginBox, 0, 3);
    account.Gap();
    account.Add(FormLabel(a, "StartInLabel", QStringLiteral("After connect stay")), 0, 3);
    account.Next();
    StartInBox = Named(new QComboBox(a), "StartInBox");
    for (const char* s : StartStates)
        StartInBox->addItem(QString::fromLatin1(s));
    account.Add(StartInBox);
    account.End();

    // The other two pages wait until they are first shown.
    m_connectionPage.SetBuilder(ConnectionSheet, [this] { BuildConnectionPage(); });
    m_connectionPage.BuildWhenShown(PageControl);
    m_proxyPage.SetBuilder(ProxySheet, [this] { BuildProxyPage(); });
    m_proxyPage.BuildWhenShown(PageControl);

    // Wiring.
    connect(AccountBox, QOverload<int>::of(&QComboBox::activated), this, [this](int) { AccountBoxCloseUp(); });
    NewAccountButton->OnClick = [this] { NewAccountButtonClick(); };
    RemoveAccountButton->OnClick = [this] { RemoveAccountButtonClick(); };
    // These signals also fire when code sets the text. During LoadAccount it is m_loading that
    // keeps them from having an effect.
    for (QLineEdit* e : {static_cast<QLineEdit*>(UserNameEdit), static_cast<QLineEdit*>(PasswordEdit),
                         static_cast<QLineEdit*>(PriorityEdit)})
        connect(e, &QLineEdit::textChanged, this, [this] { UserNameEditChange(false); });
    // Passing true tells the handler that the server name changed, which makes the address found
    // for the former name worthless.
    connect(ServerEdit, &QLineEdit::textChanged, this, [this] { UserNameEditChange(true); });
    connect(ResourceEdit, &QComboBox::editTextChanged, this, [this] { UserNameEditChange(false); });
    // clicked is emitted for the user's clicks and not by setChecked, so loading an account does
    // not run the click handlers by itself.
    connect(SavePasswordBox, &QCheckBox::clicked, this, [this] { SavePasswordBoxClick(true); });
    connect(AutoLoginBox, &QCheckBox::clicked, this, [this] { AutoLoginBoxClick(); });
}

// Builds the page with the texts of the window's language and the values
// kept for it.
void TLoginForm::BuildConnectionPage()
{
    QWidget* c = ConnectionSheet;
    TPairs connection(c);
    ServerIPBox = MakeBox(c, "ServerIPBox", "Connect by IP/hostname");
    connection.Add(ServerIPBox);
    connection.Gap(3);
    UseHTTPPollingBox = MakeBox(c, "UseHTTPPollingBox", "Use HTTP polling");
    connection.Add(UseHTTPPollingBox);
    connection.Gap(6);
    ServerIPLabel = FormLabel(c, "ServerIPLabel", QStringLiteral("Server IP"));
    connection.Add(ServerIPLabel);
    connection.Next();
    ServerIPEdit = MakeEdit(c, "ServerIPEdit", 300);
    connection.Add(Left(ServerIPEdit, 300));
    connection.Gap();
    ServerPortLabel = FormLabel(c, "ServerPortLabel", QStringLiteral("Server port"));
    connection.Add(ServerPortLabel);
    connection.Next();
    ServerPortEdit = MakeEdit(c, "ServerPortEdit", 80);
    connection.Add(Left(ServerPortEdit, 80));
    connection.Gap(9);
    UseSSLBox = MakeBox(c, "UseSSLBox", "Use SSL");
    connection.Add(UseSSLBox);
    connection.Gap(3);
    PlainTextBox = MakeBox(c, "PlainTextBox", "Use plain text passwords");
    MakeRedBold(PlainTextBox);
    connection.Add(PlainTextBox);
    connection.Gap(3);
    UseLocalSettingsBox = MakeBox(c, "UseLocalSettingsBox", "Store all settings locally");
    connection.Add(UseLocalSettingsBox);
    connection.End();

    // A page built after the window was created is translated here on its own. This must come
    // before the kept values, or it could overwrite the label text that one of the check boxes has
    // chosen.
    if (Created())
        TranslateComponents(c, SectionName(), FontName(), this);
    {
        const QSignalBlocker blockIP(ServerIPEdit.Get()), blockPort(ServerPortEdit.Get());
        ServerIPBox->setChecked(m_kept.ByIP);
        UseHTTPPollingBox->setChecked(m_kept.ByPolling);
        ServerIPEdit->setText(m_kept.ServerAddress);
        // Empty means that neither the IP nor the polling handler has set a label, so the text the
        // label was built with stays.
        if (!m_keptIPLabel.isEmpty())
            ServerIPLabel->setText(m_keptIPLabel);
        ServerPortEdit->setText(m_kept.Port);
        UseSSLBox->setChecked(m_kept.UseSSL);
        PlainTextBox->setChecked(m_kept.PlainText);
        UseLocalSettingsBox->setChecked(m_kept.Local);
    }
    // The enabled states are set directly rather than through the click handlers, because those
    // read the address from the stored options again and would replace the one kept in m_kept.
    ServerIPEdit->setEnabled(m_kept.ByIP || m_kept.ByPolling);
    UseSSLBox->setEnabled(!m_kept.ByPolling);
    ServerPortEdit->setEnabled(!m_kept.ByPolling);

    // Connected last, so that filling in the page does not start a check while half of the fields
    // are still empty.
    for (QLineEdit* e : {static_cast<QLineEdit*>(ServerIPEdit), static_cast<QLineEdit*>(ServerPortEdit)})
        connect(e, &QLineEdit::textChanged, this, [this] { UserNameEditChange(false); });
    connect(ServerIPBox, &QCheckBox::clicked, this, [this] { ServerIPBoxClick(); });
    connect(UseHTTPPollingBox, &QCheckBox::clicked, this, [this] { UseHTTPPollingBoxClick(); });
    connect(UseSSLBox, &QCheckBox::clicked, this, [this] { UseSSLBoxClick(); });
}

void TLoginForm::BuildProxyPage()
{
    QWidget* p = ProxySheet;
    TPairs proxy(p);
    proxy.Grid()->setHorizontalSpacing(8);
    proxy.Grid()->setColumnMinimumWidth(0, 220);
    proxy.Grid()->setColumnStretch(2, 1);
    proxy.Add(FormLabel(p, "ConnectionTypeLabel", QStringLiteral("Connection type")), 0, 3);
    proxy.Next();
    ConnectionTypeEdit = Named(new QComboBox(p), "ConnectionTypeEdit");
    for (const char* t : ConnectionTypes)
        ConnectionTypeEdit->addItem(QString::fromLatin1(t));
    proxy.Add(ConnectionTypeEdit);
    proxy.Gap();
    proxy.Add(FormLabel(p, "ProxyHostLabel", QStringLiteral("Proxy server")));
    ProxyHostEdit = MakeEdit(p, "ProxyHostEdit", 220);
    proxy.Add(FormLabel(p, "ProxyPortLabel", QStringLiteral("Proxy port")), 1, 2);
    proxy.Next();
    ProxyPortEdit = MakeEdit(p, "ProxyPortEdit", 80);
    proxy.Add(ProxyHostEdit);
    proxy.Add(Left(ProxyPortEdit, 80), 1, 2);
    proxy.Gap();
    proxy.Add(FormLabel(p, "ProxyUsernameLabel", QStringLiteral("Proxy username")), 0, 3);
    proxy.Next();
    ProxyUsernameEdit = MakeEdit(p, "ProxyUsernameEdit", 220);
    proxy.Add(ProxyUsernameEdit);
    proxy.Gap();
    proxy.Add(FormLabel(p, "ProxyPasswordLabel", QStringLiteral("Proxy password")), 0, 3);
    proxy.Next();
    ProxyPasswordEdit = MakeEdit(p, "ProxyPasswordEdit", 220);
    ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
    proxy.Add(ProxyPasswordEdit);
    proxy.End();

    if (Created())
        TranslateComponents(p, SectionName(), FontName(), this);
    // If the list has just five entries at this point, the sixth is added before the selection, as
    // a kept ProxyType of 5 would otherwise have no item to select.
    if (ConnectionTypeEdit->count() == 5)
        ConnectionTypeEdit->addItem(QStringLiteral("Use IE settings"));
    ConnectionTypeEdit->setCurrentIndex(m_kept.ProxyType);
    ProxyHostEdit->setText(m_kept.ProxyHost);
    ProxyPortEdit->setText(m_kept.ProxyPort);
    ProxyUsernameEdit->setText(m_kept.ProxyUsername);
    ProxyPasswordEdit->setText(m_kept.ProxyPassword);
    EnableProxyFields();
    connect(ConnectionTypeEdit, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { ConnectionTypeEditChange(); });
}

// --- loading ---------------------------------------------------------------------

QStringList TLoginForm::AccountList()
{
    return TLoginOptions(*AccountOptions()).AccountList();
}

// Reads for the account chosen in this window, which need not be the one the program is using.
QString TLoginForm::Read(const QByteArray& path, const QString& def) const
{
    return TLoginOptions(*AccountOptions()).Read(Account, path, def);
}

void TLoginForm::FormCreate()
{
    // 1.
    SetIconIndex(65);
    // AccountAtOpen keeps the program's account as it was, even if empty, for the comparison in
    // OkBtnClick. The fallback to "default" is applied to Account alone.
    AccountAtOpen = ZIRKOptions->Account;
    Account = AccountAtOpen;
    RemovedCurrent = false;
    if (Account.isEmpty())
        Account = QStringLiteral("default");
    // The user and server as stored at opening. OkBtnClick reads both again after saving to notice
    // a change within the same account.
    UserNameAtOpen = Read("user/name", QString());
    ServerAtOpen = Read("server/host", QString());
    // 2. The public servers are nothing the window's first paint shows: the
    // menu is filled once the first window is on screen, or when it opens
    // before that.
    connect(ServersMenu, &QMenu::aboutToShow, this, [this] {
        // Both this handler and the one below test the flag, so whichever comes first fills the
        // menu and the other does nothing.
        if (!m_serversBuilt)
            BuildServersMenu();
    });
    AfterFirstWindow(this, [this] {
        if (!m_serversBuilt)
            BuildServersMenu();
    });
    // 3. and 4.
    LoadAccount();
}

void TLoginForm::BuildServersMenu()
{
    m_serversBuilt = true;
    FillServersMenu(ServersMenu, ProgramServerGroups(), [this](const QString& jid) { ServerItemClick(jid); });
    // Without any server to offer, the button is disabled instead of dropping an empty menu.
    ServersButton->setEnabled(!ServersMenu->isEmpty());
}

void TLoginForm::LoadAccount()
{
    // Setting texts below emits textChanged, and the handler of ServerEdit would empty the
    // address. The flag turns that handler off until everything is in place.
    m_loading = true;
    // 3.
    if (Account.isEmpty())
        Account = QStringLiteral("default");
    AccountBox->clear();
    AccountBox->addItems(AccountList());
    // findText gives -1 for a name that is not in the list, and the box then shows no selection.
    AccountBox->setCurrentIndex(AccountBox->findText(Account));
    // 4. Pages not built yet keep the values until they are.
    const TLoginSettings options = TLoginOptions(*AccountOptions()).Load(Account, ResourceEdit->itemText(0));
    m_kept = options;
    const int type = options.ProxyType;
    // A type outside 0 to 5 becomes 0, "Direct connection": a stored 7 or -1 is kept as 0.
    // OkBtnClick saves this value if the Proxy page is not built.
    m_kept.ProxyType = type >= 0 && type < int(std::size(ConnectionTypes)) ? type : 0;
    if (m_proxyPage.Built()) {
        ConnectionTypeEdit->setCurrentIndex(type >= 0 && type < ConnectionTypeEdit->count() ? type : 0);
        ProxyHostEdit->setText(options.ProxyHost);
        ProxyPortEdit->setText(options.ProxyPort);
        ProxyUsernameEdit->setText(options.ProxyUsername);
        ProxyPasswordEdit->setText(options.ProxyPassword);
    }
    ConnectionTypeEditChange();
    UserNameEdit->setText(options.UserName);
    PasswordEdit->setText(options.Password);
    ServerEdit->setText(options.Server);
    if (m_connectionPage.Built()) {
        ServerIPBox->setChecked(options.ByIP);
        UseHTTPPollingBox->setChecked(options.ByPolling);
    }
    // The order decides which mode wins. With polling on, this loads the polling address and
    // switches IP off, so the next call leaves the address alone; if both were stored as on,
    // polling remains. With IP alone on, the next call loads the IP address. With neither on, the
    // address is emptied.
    UseHTTPPollingBoxClick();
    ServerIPBoxClick();
    if (m_connectionPage.Built()) {
        ServerPortEdit->setText(options.Port);
        // As setChecked does not emit clicked, UseSSLBoxClick does not run here and the port just
        // loaded stays as stored.
        UseSSLBox->setChecked(options.UseSSL);
    }
    NewAccountBox->setChecked(options.NewAccount);
    ResourceEdit->setEditText(options.Resource);
    PriorityEdit->setText(options.Priority);
    SavePasswordBox->setChecked(options.SavePassword);
    if (m_connectionPage.Built())
        PlainTextBox->setChecked(options.PlainText);
    AutoLoginBox->setChecked(options.AutoLogin);
    if (m_connectionPage.Built())
        UseLocalSettingsBox->setChecked(options.Local);
    // Empties and disables the password field if the password is not to be saved. The false leaves
    // the check to the call below.
    SavePasswordBoxClick(false);
    // The flag must be down before the next call, which would otherwise return at once and leave
    // OK in the state of the account shown before.
    m_loading = false;
    UserNameEditChange(false);
    // The "default" account cannot be removed; RemoveAccountButtonClick tests for it as well.
    RemoveAccountButton->setEnabled(Account != u"default");
    // Maps the stored status back to a list position: StatusInvisible gives 5, a value within the
    // list is the position itself, and anything else falls back to 0, "Online".
    const int status = options.LastStatus;
    if (status == StatusInvisible)
        StartInBox->setCurrentIndex(InvisibleItem);
    else
        StartInBox->setCurrentIndex(status >= 0 && status < StartInBox->count() ? status : 0);
    AutoLoginBoxClick();
    if (m_proxyPage.Built() && ConnectionTypeEdit->count() == 5)
        ConnectionTypeEdit->addItem(QStringLiteral("Use IE settings"));
}

void TLoginForm::FormShow()
{
    PageControl->setCurrentWidget(AccountSheet);
    AccountBox->setFocus();
}

bool TLoginForm::eventFilter(QObject* watched, QEvent* e)
{
    // ServerEditExit returns false if the window was destroyed while it waited. The filter then
    // has to return without touching a member or calling the base class.
    if (watched == ServerEdit && e->type() == QEvent::FocusOut && !m_loading && !ServerEditExit())
        return false;
    return TXForm::eventFilter(watched, e);
}

// --- what the pages hold ------------------------------------------------------------

bool TLoginForm::IPChecked() const { return m_connectionPage.Built() ? ServerIPBox->isChecked() : m_kept.ByIP; }

// setChecked does not emit clicked, so the two click handlers can switch each other's box off
// without calling each other in a circle.
void TLoginForm::SetIPChecked(bool checked)
{
    if (m_connectionPage.Built())
        ServerIPBox->setChecked(checked);
    else
        m_kept.ByIP = checked;
}

bool TLoginForm::PollingChecked() const
{
    return m_connectionPage.Built() ? UseHTTPPollingBox->isChecked() : m_kept.ByPolling;
}

void TLoginForm::SetPollingChecked(bool checked)
{
    if (m_connectionPage.Built())
        UseHTTPPollingBox->setChecked(checked);
    else
        m_kept.ByPolling = checked;
}

bool TLoginForm::IPEditEnabled() const
{
    // Without the widget, the same rule as in EnableIPEdit gives the answer: the field counts as
    // enabled if either mode is on.
    return m_connectionPage.Built() ? ServerIPEdit->isEnabled() : m_kept.ByIP || m_kept.ByPolling;
}

QString TLoginForm::IPText() const { return m_connectionPage.Built() ? ServerIPEdit->text() : m_kept.ServerAddress; }

// told says whether the change should lead to a new check of the fields. Callers that pass false
// either run the check themselves afterwards or are part of a larger step that does.
void TLoginForm::SetIPText(const QString& text, bool told)
{
    if (m_connectionPage.Built()) {
        // A blocker on a null pointer does nothing, so with told set textChanged gets through and
        // starts the check. A page not built has no such signal, which is why the check is called
        // directly further down.
        const QSignalBlocker block(told ? nullptr : ServerIPEdit.Get());
        ServerIPEdit->setText(text);
        return;
    }
    m_kept.ServerAddress = text;
    if (told)
        UserNameEditChange(false);
}

void TLoginForm::SetIPLabel(const QString& text)
{
    if (m_connectionPage.Built())
        ServerIPLabel->setText(text);
    else
        m_keptIPLabel = text;
}

QString TLoginForm::PortText() const { return m_connectionPage.Built() ? ServerPortEdit->text() : m_kept.Port; }

// --- validation and the check boxes -----------------------------------------------

void TLoginForm::UserNameEditChange(bool fromServerEdit)
{
    if (m_loading)
        return;
    // Emptying the address is silent because the check follows right here. When connecting by IP,
    // the empty address keeps OK disabled until leaving the field has the new name resolved.
    if (fromServerEdit)
        SetIPText(QString(), false);
    bool portOk = false;
    // Text that is not a number, the empty text included, leaves portOk false.
    const int port = PortText().toInt(&portOk);
    const bool polling = PollingChecked();
    // The password may be empty only if it is not being saved. An address is required as soon as
    // the IP or the polling mode is on. The port has to be a number in either case, but its range
    // of 1 to 65499 counts only without polling, where it is the user's to edit.
    const bool valid = !UserNameEdit->text().isEmpty()
                       && (!PasswordEdit->text().isEmpty() || !SavePasswordBox->isChecked())
                       && !ServerEdit->text().isEmpty()
                       && (!IPText().isEmpty() || (!IPEditEnabled() && !polling))
                       && portOk && ((port >= 1 && port < PortLimit) || polling)
                       && !ResourceEdit->currentText().isEmpty();
    OkBtn->setEnabled(valid);
}

void TLoginForm::SavePasswordBoxClick(bool byUser)
{
    PasswordEdit->setEnabled(SavePasswordBox->isChecked());
    if (!PasswordEdit->isEnabled()) {
        // The clearing is silent, so a check is made below for a user's click, while LoadAccount
        // makes its own once it has finished.
        const QSignalBlocker block(PasswordEdit);
        PasswordEdit->clear();
    }
    if (byUser)
        UserNameEditChange(false);
}

void TLoginForm::AutoLoginBoxClick() { StartInBox->setEnabled(AutoLoginBox->isChecked()); }

void TLoginForm::EnableIPEdit()
{
    // Both modes share one address field. With neither chosen, the address is emptied as well as
    // disabled, so no leftover is saved.
    const bool enabled = IPChecked() || PollingChecked();
    if (m_connectionPage.Built())
        ServerIPEdit->setEnabled(enabled);
    if (!enabled)
        SetIPText(QString(), false);
}

void TLoginForm::EnablePortAndSSL()
{
    // Nothing is lost by returning here, as BuildConnectionPage derives both states from m_kept.
    if (!m_connectionPage.Built())
        return;
    UseSSLBox->setEnabled(!UseHTTPPollingBox->isChecked());
    ServerPortEdit->setEnabled(!UseHTTPPollingBox->isChecked());
}

void TLoginForm::ServerIPBoxClick()
{
    EnableIPEdit();
    if (IPChecked()) {
        // The shared field may hold a polling address, so it is replaced by the stored IP address
        // of this account. Polling is then switched off, since the two modes exclude each other.
        SetIPText(Read("server/ip", QString()), false);
        SetPollingChecked(false);
        SetIPLabel(Msg("login_ServerIP"));
        // The field is the user's: nothing is resolved into it here, so
        // that what they type is all it holds.
    }
    EnablePortAndSSL();
    UserNameEditChange(false);
}

void TLoginForm::UseHTTPPollingBoxClick()
{
    // The mirror image of ServerIPBoxClick, with the address taken from "server/polling" and the
    // IP box switched off.
    EnableIPEdit();
    if (PollingChecked()) {
        SetIPText(Read("server/polling", QString()), false);
        SetIPChecked(false);
        SetIPLabel(Msg("login_PollingServer"));
    }
    EnablePortAndSSL();
    UserNameEditChange(false);
}

void TLoginForm::UseSSLBoxClick()
{
    // Only the two usual ports are exchanged: 5222 becomes 5223 when SSL is switched on and goes
    // back when it is switched off, while a port such as 443 stays. The widgets can be used
    // directly because this is connected when their page is built.
    if (UseSSLBox->isChecked() && ServerPortEdit->text() == u"5222")
        ServerPortEdit->setText(QStringLiteral("5223"));
    else if (!UseSSLBox->isChecked() && ServerPortEdit->text() == u"5223")
        ServerPortEdit->setText(QStringLiteral("5222"));
}

void TLoginForm::EnableProxyFields()
{
    if (!m_proxyPage.Built())
        return;
    // Types 1 to 4 are the proxies and need host and port. Name and password start at 2, so
    // "SOCKS4 proxy" (1) gets host and port alone, "SOCKS4a proxy" (2) gets all four fields, and 0
    // and 5 get none.
    const int type = ConnectionTypeEdit->currentIndex();
    const bool hostPort = type >= 1 && type <= 4;
    const bool credentials = type >= 2 && type <= 4;
    ProxyHostEdit->setEnabled(hostPort);
    ProxyPortEdit->setEnabled(hostPort);
    ProxyUsernameEdit->setEnabled(credentials);
    ProxyPasswordEdit->setEnabled(credentials);
}

void TLoginForm::ConnectionTypeEditChange()
{
    EnableProxyFields();
    UserNameEditChange(false);
}

// --- resolving the server -----------------------------------------------------------

bool TLoginForm::ServerEditExit()
{
    // Returns false only if the window was destroyed during the wait, and the caller must not
    // touch it then. m_resolving stops a second look-up from starting inside the first, as the
    // nested loop goes on delivering focus events.
    if (!IPChecked() || m_resolving)
        return true;
    const QString server = ServerEdit->text().trimmed();
    if (server.isEmpty()) {
        // Told, so that OK is checked again with the address gone.
        SetIPText(QString(), true);
        return true;
    }
    m_resolving = true;
    QPointer<TLoginForm> self(this);
    // 1. A busy window whose Cancel cannot end the wait.
    auto* wait = new TWaitForm();
    wait->CancelButton->setEnabled(false);
    wait->show();
    // The wait window could be gone by the time the loop ends, hence the guarded pointer.
    QPointer<TWaitForm> waitGuard(wait);
    // 2. The thread hands its one result over by a queued signal; the loop
    // waits for it, or gives up after the time-out.
    auto* thread = new TIPThread(server.toUtf8());
    QByteArray address;
    bool answered = false;
    QEventLoop loop;
    // The context object of the connection below. It is declared after the locals that the lambda
    // refers to, so it is destroyed before them and takes the connection along; an answer arriving
    // after the time-out then finds no receiver instead of writing to dead variables.
    QObject receiver;
    connect(thread, &TIPThread::Resolved, &receiver,
            [&address, &answered, &loop](const QByteArray& result) {
                address = result;
                answered = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    // The thread object goes once the thread has ended, answered or not.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A window closed meanwhile ends the wait as well.
    if (self)
        connect(self, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Started after the connections are made, so that neither the result nor the end of the thread
    // can be missed.
    thread->start();
    timeout.start(ResolveTimeoutMs);
    // 3.
    if (!answered)
        loop.exec();
    if (waitGuard)
        waitGuard->Release();
    // The loop may have ended because the window was destroyed. Members can be used only past this
    // point.
    if (!self)
        return false;
    // A failed look-up and a time-out both give an empty address, which leaves OK disabled while
    // connecting by IP is chosen.
    m_resolving = false;
    // 4.
    SetIPText(answered ? QString::fromLatin1(address) : QString(), true);
    return true;
}

void TLoginForm::ServerItemClick(const QString& jid)
{
    // Setting the text empties the address through textChanged. Choosing from the menu need not
    // move the focus out of the field, so the look-up is started here. It has to stay the last
    // step, as the window may be gone afterwards.
    ServerEdit->setText(jid);
    if (IPChecked())
        ServerEditExit();
}

// --- accounts ----------------------------------------------------------------------

void TLoginForm::AccountBoxCloseUp()
{
    // Edits made for the account shown before are not saved: LoadAccount overwrites them with the
    // values of the one chosen.
    Account = AccountBox->currentText();
    LoadAccount();
}

// "home2" passes, while "home 2", a name with a backslash, the empty name and the reserved section
// name are refused.
bool TLoginForm::ValidAccountName(const QString& name)
{
    return !name.isEmpty() && name != QString::fromLatin1(DefaultAccountSection) && !name.contains(u'\\')
           && !name.contains(u' ');
}

// Accepts the codes 33 to 127 except * + < > and |. "user.1" passes; "user 1" fails on the space,
// code 32, and letters beyond ASCII fail too. The empty name passes, but OK is disabled for it
// anyway.
bool TLoginForm::ValidUserName(const QString& name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 33 || u > 127 || u == '*' || u == '+' || u == '<' || u == '>' || u == '|')
            return false;
    }
    return true;
}

void TLoginForm::NewAccountButtonClick()
{
    QString name;
    if (!QueryText(Msg("login_newaccount_caption"), Msg("login_newaccount_prompt"), name, false, false))
        return;
    if (!ValidAccountName(name)) {
        ThemedMessageBox(Msg("login_account_invalidchars"), TMsgDlgType::mtError, mbOK);
        return;
    }
    // The account is added now and not on OK; CancelBtnClick does nothing to take it back.
    Account = name;
    TLoginOptions(*AccountOptions()).AddAccount(Account);
    LoadAccount();
}

void TLoginForm::RemoveAccountButtonClick()
{
    if (Account == u"default" || !AccountList().contains(Account))
        return;
    if (ThemedMessageBox(Msg("login_Are_you_sure_"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // 1.
    TLoginOptions(*AccountOptions()).RemoveAccount(Account);
    // Has to be asked before SetAccount below moves the program to another account.
    if (Account == ZIRKOptions->Account)
        RemovedCurrent = true;
    // 2.
    AccountOptions()->ClearCache();
    if (ZIRKOptions->Preferences)
        ZIRKOptions->Preferences->ClearCache();
    // The program is switched to "default" at once, without waiting for OK, and also when the
    // removed account was not the one in use.
    ZIRKOptions->SetAccount(QStringLiteral("default"));
    Account = QStringLiteral("default");
    LoadAccount();
    // 3.
    if (RemovedCurrent && ::Account().Session() && ::Account().Online())
        ::Account().Disconnect();
}

void TLoginForm::OkBtnClick()
{
    // 1. A new account: the password once more, and a user name the
    // server can take.
    if (NewAccountBox->isChecked()) {
        QString password = PasswordEdit->text();
        // Refusing the prompt returns with the window still open and nothing saved.
        if (!QueryText(Msg("login_New_account_creation"), Msg("login_Password"), password, true, true))
            return;
        PasswordEdit->setText(password);
        // An unsuitable name is a question and not a refusal: with Yes the user goes on with it.
        if (!ValidUserName(UserNameEdit->text())
            && ThemedMessageBox(Msg("login_Invalid_username"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            return;
    }
    // 2.
    // Pages never shown write what they were loaded with.
    TLoginSettings options = m_kept;
    // Starting from m_kept, only a page that was built overrides its values, so the settings of a
    // page nobody opened survive the save.
    if (m_proxyPage.Built()) {
        options.ProxyType = ConnectionTypeEdit->currentIndex();
        options.ProxyHost = ProxyHostEdit->text();
        options.ProxyPort = ProxyPortEdit->text();
        options.ProxyUsername = ProxyUsernameEdit->text();
        options.ProxyPassword = ProxyPasswordEdit->text();
    }
    options.UserName = UserNameEdit->text();
    options.Password = PasswordEdit->text();
    options.SavePassword = SavePasswordBox->isChecked();
    options.Resource = ResourceEdit->currentText();
    options.Priority = PriorityEdit->text();
    options.Server = ServerEdit->text();
    if (m_connectionPage.Built()) {
        options.ByIP = ServerIPBox->isChecked();
        options.ByPolling = UseHTTPPollingBox->isChecked();
        options.ServerAddress = ServerIPEdit->text();
        options.Port = ServerPortEdit->text();
        options.UseSSL = UseSSLBox->isChecked();
        options.PlainText = PlainTextBox->isChecked();
        options.Local = UseLocalSettingsBox->isChecked();
    }
    options.NewAccount = NewAccountBox->isChecked();
    options.AutoLogin = AutoLoginBox->isChecked();
    const int start = StartInBox->currentIndex();
    // The reverse of LoadAccount: position 5 is saved as StatusInvisible, 2 as 2, and -1, no
    // selection, as 0.
    options.LastStatus = start == InvisibleItem ? StatusInvisible : qMax(start, 0);
    TLoginOptions(*AccountOptions()).Save(Account, options);
    // 3.
    AccountOptions()->ClearCache();
    if (ZIRKOptions->Preferences)
        ZIRKOptions->Preferences->ClearCache();
    // 4.
    QPointer<TLoginForm> self(this);
    // The calls from here on can lead to this window being deleted, so the name is copied to a
    // local and self is tested after each of them.
    const QString account = Account;
    ZIRKOptions->SetAccount(account);
    if (!self)
        return;
    // 5.
    if (account == AccountAtOpen) {
        // Both values are read back from the options after the save, so they can be compared with
        // those read at opening. The user name is read with the scramble key of its path, the
        // server with 0.
        const QString user =
            AccountOptions()->ReadValue("user/name", SettingScrambleKey("user/name"), QString(), account);
        const QString server = AccountOptions()->ReadValue("server/host", 0, QString(), account);
        // The account name is the same as before, so it tells listeners nothing. A new user or
        // server is announced here by a call with the same name in both places.
        if ((user != UserNameAtOpen || server != ServerAtOpen) && ZIRKOptions->OnAccountChange)
            ZIRKOptions->OnAccountChange(ZIRKOptions.get(), account, account);
        if (!self)
            return;
    }
    // 6.
    SetModalResult(mrOk);
}

void TLoginForm::CancelBtnClick() { SetModalResult(mrCancel); }

namespace {

// The log-in options the start opened, till a log-in takes them.
QPointer<TLoginForm>& OpenedFirst()
{
    // A QPointer turns null by itself if the form is deleted elsewhere, so the holder does not
    // dangle.
    static QPointer<TLoginForm> form;
    return form;
}

}  // namespace

void OpenLoginOptionsFirst()
{
    if (OpenedFirst())
        return;
    auto* form = new TLoginForm();
    // Stored before the window opens, so that LoginOptionsOpenedFirst already answers true while
    // OpenModal runs.
    OpenedFirst() = form;
    form->OpenModal();
}

bool LoginOptionsOpenedFirst()
{
    return !OpenedFirst().isNull();
}

void DropLoginOptionsOpenedFirst()
{
    // The holder is emptied before the delete, so code run by the destructor finds no form there.
    // With none open this deletes null, which does nothing.
    delete std::exchange(OpenedFirst(), nullptr).data();
}

int ShowLoginOptions()
{
    // Takes the early window over and empties the holder, so DropLoginOptionsOpenedFirst cannot
    // delete it during ShowModal below.
    TLoginForm* form = std::exchange(OpenedFirst(), nullptr).data();
    if (!form)
        form = new TLoginForm();
    // If the form is deleted while it is shown, the guard turns null and the delete below does
    // nothing.
    QPointer<TLoginForm> guard(form);
    const int result = form->ShowModal();
    delete guard.data();
    // Any result other than mrOk counts as a cancel, so callers have two cases to handle.
    return result == mrOk ? mrOk : mrCancel;
}

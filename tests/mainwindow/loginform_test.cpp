// The log-in options window: what it reads and writes, its enabling rules,
// accounts made and removed, the account-change event, the public servers
// menu and the host-name resolution.
#include "services/loginform.h"

#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/afterfirstwindow.h"
#include "gui/builtinpictures.h"
#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/queryform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "gui/waitform.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QSemaphore>
#include <QTest>

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

namespace {

class LoginFormTest : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start({});
        ZIRKOptions->OnAccountChange = [this](TZIRKOptions*, const QString& oldAccount, const QString& newAccount) {
            Changes.append(oldAccount + QStringLiteral("->") + newAccount);
        };
    }
    void TearDown() override
    {
        TIPThread::WaitForAll();
        TIPThread::Resolver = m_resolver;
        GuiWorld::TearDown();
    }

    QString Stored(const QString& account, const QByteArray& path, const QString& def = QString())
    {
        return ZIRKOptions->Options->ReadValue(path, SettingScrambleKey(path), def, account);
    }
    void Store(const QString& account, const QByteArray& path, const QString& value)
    {
        ZIRKOptions->Options->WriteValue(path, SettingScrambleKey(path), value, account);
    }
    // A form whose account can be accepted as it stands.
    std::unique_ptr<TLoginForm> FilledForm()
    {
        Store(QStringLiteral("default"), "user/name", QStringLiteral("romeo"));
        Store(QStringLiteral("default"), "server/host", QStringLiteral("example.org"));
        auto form = std::make_unique<TLoginForm>();
        return form;
    }

    QStringList Changes;
    const std::function<QByteArray(const QByteArray&)> m_resolver = TIPThread::Resolver;
};

TEST_F(LoginFormTest, FreshAccountShowsTheDefaults)
{
    TLoginForm form;
    EXPECT_EQ(form.Account, QStringLiteral("default"));
    ASSERT_EQ(form.AccountBox->count(), 1);
    EXPECT_EQ(form.AccountBox->currentText(), QStringLiteral("default"));
    EXPECT_EQ(form.ServerPortEdit->text(), QStringLiteral("5222"));
    EXPECT_EQ(form.ResourceEdit->currentText(), QStringLiteral("Zirk desktop messenger"));
    EXPECT_EQ(form.PriorityEdit->text(), QStringLiteral("0"));
    EXPECT_TRUE(form.AutoLoginBox->isChecked());
    EXPECT_EQ(form.StartInBox->currentIndex(), 0);
    EXPECT_EQ(form.ConnectionTypeEdit->count(), 6);
    EXPECT_FALSE(form.RemoveAccountButton->isEnabled()) << "the account default is never removed";
    EXPECT_FALSE(form.OkBtn->isEnabled()) << "no user name, no server";
    // Its logo is the one drawn at build time.
    const QImage logo = PreparedProgramLogo(TLoginForm::LogoWidth, TLoginForm::LogoHeight);
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(form.Animation->pixmap().toImage(), logo);
}

// The resource box is editable: once it has the focus, what is typed is
// completed from its items whatever the letter case, and its list drops
// down with a scroll bar when it needs one, as an editable box's does.
TEST_F(LoginFormTest, ResourceBoxCompletesWhatIsTypedAndDropsDownItsItems)
{
    TLoginForm form;
    QComboBox* box = form.ResourceEdit;
    ASSERT_TRUE(box->isEditable());
    ASSERT_TRUE(box->lineEdit());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return box->hasFocus(); }));
    ASSERT_TRUE(box->completer());
    EXPECT_EQ(box->completer()->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(box->completer()->completionMode(), QCompleter::InlineCompletion);

    const struct
    {
        const char* typed;
        const char* shown;
        const char* selected;
    } cases[] = {{"wo", "work", "rk"}, {"MO", "MObile", "bile"}, {"x", "x", ""}};
    for (const auto& c : cases) {
        box->clearEditText();
        QTest::keyClicks(box, QString::fromLatin1(c.typed));
        EXPECT_EQ(box->lineEdit()->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(box->lineEdit()->selectedText(), QString::fromLatin1(c.selected)) << c.typed;
    }

    box->showPopup();
    EXPECT_EQ(box->view()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(box->view()->model()->rowCount(), 4);
    box->hidePopup();
    form.hide();
}

TEST_F(LoginFormTest, StoredTextsReadAsTheBoxesSay)
{
    struct Case
    {
        const char* byip;
        const char* bypolling;
        bool ipChecked;
        bool pollingChecked;
    } cases[] = {
        {"true", "0", true, false},  // "true" counts for most boxes
        {"0", "true", false, false},  // but polling needs "1"
        {"0", "1", false, true},
        {"1", "0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.byip) + "/" + c.bypolling);
        Store(QStringLiteral("default"), "server/byip", QString::fromLatin1(c.byip));
        Store(QStringLiteral("default"), "server/bypolling", QString::fromLatin1(c.bypolling));
        Store(QStringLiteral("default"), "server/ip", QStringLiteral("10.0.0.1"));
        TLoginForm form;
        EXPECT_EQ(form.ServerIPBox->isChecked(), c.ipChecked);
        EXPECT_EQ(form.UseHTTPPollingBox->isChecked(), c.pollingChecked);
    }
}

TEST_F(LoginFormTest, StartStateAndProxyKindFallBackToTheFirstItem)
{
    struct Case
    {
        const char* laststatus;
        const char* proxyType;
        int status;
        int proxy;
    } cases[] = {
        {"84", "3", 5, 3}, {"2", "x", 2, 0}, {"away", "4", 0, 4}, {"99", "17", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.laststatus);
        Store(QStringLiteral("default"), "laststatus", QString::fromLatin1(c.laststatus));
        Store(QStringLiteral("default"), "network/proxyserver/type", QString::fromLatin1(c.proxyType));
        TLoginForm form;
        EXPECT_EQ(form.StartInBox->currentIndex(), c.status);
        EXPECT_EQ(form.ConnectionTypeEdit->currentIndex(), c.proxy);
    }
}

TEST_F(LoginFormTest, SslSwitchesBetweenTheTwoUsualPorts)
{
    struct Case
    {
        const char* port;
        bool check;
        const char* after;
    } cases[] = {{"5222", true, "5223"}, {"5223", false, "5222"}, {"5300", true, "5300"}, {"5222", false, "5222"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        TLoginForm form;
        form.UseSSLBox->setChecked(!c.check);
        form.ServerPortEdit->setText(QString::fromLatin1(c.port));
        form.UseSSLBox->click();
        EXPECT_EQ(form.ServerPortEdit->text(), QString::fromLatin1(c.after));
    }
}

TEST_F(LoginFormTest, OkNeedsACompleteAccountAndAUsablePort)
{
    struct Case
    {
        const char* port;
        bool polling;
        bool ok;
    } cases[] = {{"65499", false, true}, {"65500", false, false}, {"0", false, false}, {"1", false, true},
                 {"70000", true, true},  {"abc", true, false},    {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        auto form = FilledForm();
        form->SavePasswordBox->setChecked(false);
        form->SavePasswordBoxClick(true);
        if (c.polling) {
            form->UseHTTPPollingBox->setChecked(true);
            form->UseHTTPPollingBoxClick();
            form->ServerIPEdit->setText(QStringLiteral("http://example.org/poll"));
        }
        form->ServerPortEdit->setText(QString::fromLatin1(c.port));
        EXPECT_EQ(form->OkBtn->isEnabled(), c.ok);
    }
}

TEST_F(LoginFormTest, SavePasswordDecidesWhetherAPasswordIsNeededAndStored)
{
    auto form = FilledForm();
    form->SavePasswordBox->setChecked(true);
    form->SavePasswordBoxClick(true);
    EXPECT_TRUE(form->PasswordEdit->isEnabled());
    EXPECT_FALSE(form->OkBtn->isEnabled()) << "a saved password must be given";
    form->PasswordEdit->setText(QStringLiteral("secret"));
    EXPECT_TRUE(form->OkBtn->isEnabled());
    form->SavePasswordBox->setChecked(false);
    form->SavePasswordBoxClick(true);
    EXPECT_FALSE(form->PasswordEdit->isEnabled());
    EXPECT_TRUE(form->PasswordEdit->text().isEmpty());
    EXPECT_TRUE(form->OkBtn->isEnabled());
    Store(QStringLiteral("default"), "user/password", QStringLiteral("old"));
    form->OkBtnClick();
    EXPECT_EQ(form->ModalResult(), mrOk);
    EXPECT_TRUE(Stored(QStringLiteral("default"), "user/password").isEmpty());
}

TEST_F(LoginFormTest, AddressAndPollingExcludeEachOther)
{
    Store(QStringLiteral("default"), "server/ip", QStringLiteral("192.0.2.7"));
    Store(QStringLiteral("default"), "server/polling", QStringLiteral("http://example.org/poll"));
    TLoginForm form;
    form.ServerIPBox->setChecked(true);
    form.ServerIPBoxClick();
    EXPECT_EQ(form.ServerIPEdit->text(), QStringLiteral("192.0.2.7"));
    EXPECT_TRUE(form.UseSSLBox->isEnabled());
    form.UseHTTPPollingBox->setChecked(true);
    form.UseHTTPPollingBoxClick();
    EXPECT_FALSE(form.ServerIPBox->isChecked());
    EXPECT_EQ(form.ServerIPEdit->text(), QStringLiteral("http://example.org/poll"));
    EXPECT_FALSE(form.UseSSLBox->isEnabled());
    EXPECT_FALSE(form.ServerPortEdit->isEnabled());
    form.ServerIPBox->setChecked(true);
    form.ServerIPBoxClick();
    EXPECT_FALSE(form.UseHTTPPollingBox->isChecked());
    form.ServerIPBox->setChecked(false);
    form.ServerIPBoxClick();
    EXPECT_FALSE(form.ServerIPEdit->isEnabled());
    EXPECT_TRUE(form.ServerIPEdit->text().isEmpty()) << "a disabled address field is emptied";
}

TEST_F(LoginFormTest, ProxyKindEnablesItsFieldsButAllAreWritten)
{
    struct Case
    {
        int type;
        bool hostPort;
        bool credentials;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}, {4, true, true},
                 {5, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TLoginForm form;
        form.ConnectionTypeEdit->setCurrentIndex(c.type);
        form.ConnectionTypeEditChange();
        EXPECT_EQ(form.ProxyHostEdit->isEnabled(), c.hostPort);
        EXPECT_EQ(form.ProxyPortEdit->isEnabled(), c.hostPort);
        EXPECT_EQ(form.ProxyUsernameEdit->isEnabled(), c.credentials);
        EXPECT_EQ(form.ProxyPasswordEdit->isEnabled(), c.credentials);
    }
    Store(QStringLiteral("default"), "network/proxyserver/username", QStringLiteral("olduser"));
    auto form = FilledForm();
    form->ConnectionTypeEdit->setCurrentIndex(1);
    form->ConnectionTypeEditChange();
    form->OkBtnClick();
    EXPECT_EQ(Stored(QStringLiteral("default"), "network/proxyserver/type"), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "network/proxyserver/username"), QStringLiteral("olduser"));
}

TEST_F(LoginFormTest, OkWritesTheOptionsOfTheAccountShown)
{
    auto form = FilledForm();
    form->UserNameEdit->setText(QStringLiteral("juliet"));
    form->ResourceEdit->setEditText(QStringLiteral("Balcony"));
    form->PriorityEdit->setText(QStringLiteral("5"));
    form->StartInBox->setCurrentIndex(5);
    form->UseSSLBox->setChecked(true);
    form->AutoLoginBox->setChecked(false);
    form->OkBtnClick();
    EXPECT_EQ(form->ModalResult(), mrOk);
    EXPECT_EQ(Stored(QStringLiteral("default"), "user/name"), QStringLiteral("juliet"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "user/resource"), QStringLiteral("Balcony"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "user/priority"), QStringLiteral("5"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "laststatus"), QStringLiteral("84")) << "Invisible is 84";
    EXPECT_EQ(Stored(QStringLiteral("default"), "server/usessl"), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "server/autologin"), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("default"), "server/ip"), QString()) << "not written while unchecked";
    // Read back, the form shows the same.
    TLoginForm again;
    EXPECT_EQ(again.StartInBox->currentIndex(), 5);
    EXPECT_EQ(again.UserNameEdit->text(), QStringLiteral("juliet"));
    EXPECT_EQ(Changes, QStringList{QStringLiteral("default->default")}) << "the user name changed";
}

TEST_F(LoginFormTest, OkFiresTheAccountChangeOnlyWhenUserOrServerChanged)
{
    struct Case
    {
        const char* name;
        const char* server;
        int events;
    } cases[] = {{"unchanged", "example.org", 0}, {"other server", "example.net", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Changes.clear();
        auto form = FilledForm();
        form->ServerEdit->setText(QString::fromLatin1(c.server));
        form->OkBtnClick();
        EXPECT_EQ(form->ModalResult(), mrOk);
        EXPECT_EQ(Changes.size(), c.events);
        if (c.events) {
            EXPECT_EQ(Changes.first(), QStringLiteral("default->default"));
        }
    }
}

TEST_F(LoginFormTest, NewAccountNamesAreChecked)
{
    struct Case
    {
        const char* name;
        bool refused;
    } cases[] = {{"two words", true}, {"back\\slash", true}, {"default_account_name", true}, {"work", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoginForm form;
        TWhenShown<TQueryForm> prompt([&](TQueryForm* q) {
            q->Edit->setText(QString::fromLatin1(c.name));
            q->OkBtn->Click();
        });
        TAnswerMessageBox box(QMessageBox::Ok);
        form.NewAccountButtonClick();
        ASSERT_TRUE(prompt.Seen());
        WaitUntil([&] { return !c.refused || box.Seen(); }, 5000);
        EXPECT_EQ(box.Seen(), c.refused);
        EXPECT_EQ(form.Account, c.refused ? QStringLiteral("default") : QString::fromLatin1(c.name));
        EXPECT_EQ(TLoginForm::AccountList().contains(QString::fromLatin1(c.name)), !c.refused);
    }
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("default")) << "making an account does not switch to it";
}

TEST_F(LoginFormTest, ANewAccountNamedLikeAnExistingOneShowsItsOptions)
{
    Store(QStringLiteral("home"), "user/name", QStringLiteral("mercutio"));
    TLoginForm form;
    TWhenShown<TQueryForm> prompt([](TQueryForm* q) {
        q->Edit->setText(QStringLiteral("home"));
        q->OkBtn->Click();
    });
    form.NewAccountButtonClick();
    EXPECT_EQ(form.UserNameEdit->text(), QStringLiteral("mercutio"));
    EXPECT_TRUE(form.RemoveAccountButton->isEnabled());
}

TEST_F(LoginFormTest, RemovingAnAccountMakesDefaultCurrent)
{
    Store(QStringLiteral("home"), "user/name", QStringLiteral("a"));
    Store(QStringLiteral("work"), "user/name", QStringLiteral("b"));
    ZIRKOptions->SetAccount(QStringLiteral("work"));
    Changes.clear();
    TLoginForm form;
    form.AccountBox->setCurrentIndex(form.AccountBox->findText(QStringLiteral("home")));
    form.AccountBoxCloseUp();
    EXPECT_EQ(form.UserNameEdit->text(), QStringLiteral("a"));
    {
        TAnswerMessageBox no(QMessageBox::No);
        form.RemoveAccountButtonClick();
        EXPECT_TRUE(no.Seen());
    }
    EXPECT_TRUE(TLoginForm::AccountList().contains(QStringLiteral("home"))) << "No keeps it";
    TAnswerMessageBox yes(QMessageBox::Yes);
    form.RemoveAccountButtonClick();
    EXPECT_FALSE(TLoginForm::AccountList().contains(QStringLiteral("home")));
    EXPECT_FALSE(form.RemovedCurrent);
    EXPECT_EQ(ZIRKOptions->Account, QStringLiteral("default"));
    EXPECT_EQ(Changes, QStringList{QStringLiteral("work->default")});
    EXPECT_EQ(form.Account, QStringLiteral("default"));
}

TEST_F(LoginFormTest, NewAccountCreationAsksThePasswordTwiceAndChecksTheUserName)
{
    struct Case
    {
        const char* user;
        QMessageBox::StandardButton answer;
        bool accepted;
    } cases[] = {{"romeo", QMessageBox::NoButton, true},
                 {"ro meo", QMessageBox::No, false},
                 {"r\xc3\xb6meo", QMessageBox::Yes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto form = FilledForm();
        form->UserNameEdit->setText(QString::fromUtf8(c.user));
        form->NewAccountBox->setChecked(true);
        form->SavePasswordBox->setChecked(true);
        form->SavePasswordBoxClick(true);
        form->PasswordEdit->setText(QStringLiteral("first"));
        bool verifyShown = false;
        TWhenShown<TQueryForm> prompt([&](TQueryForm* q) {
            verifyShown = q->VerifyEdit->isVisible();
            EXPECT_EQ(q->Edit->text(), QStringLiteral("first"));
            q->Edit->setText(QStringLiteral("second"));
            q->VerifyEdit->setText(QStringLiteral("second"));
            q->OkBtn->Click();
        });
        std::unique_ptr<TAnswerMessageBox> box;
        if (c.answer != QMessageBox::NoButton)
            box = std::make_unique<TAnswerMessageBox>(c.answer);
        form->OkBtnClick();
        EXPECT_TRUE(verifyShown);
        EXPECT_EQ(form->ModalResult() == mrOk, c.accepted);
        if (box) {
            EXPECT_TRUE(box->Seen());
        }
        if (c.accepted) {
            EXPECT_EQ(Stored(QStringLiteral("default"), "user/password"), QStringLiteral("second"));
            EXPECT_EQ(Stored(QStringLiteral("default"), "server/newaccount"), QStringLiteral("1"));
        }
    }
}

TEST_F(LoginFormTest, PublicServersMenuByCountry)
{
    WriteProgramFile(QStringLiteral("servers.xml"),
                     "<servers><server jid='jabber.de' name='German'/><server jid='im.example.org'/>"
                     "<server name='no jid'/><server jid='chat.de'/></servers>");
    WriteProgramFile(QStringLiteral("countries"), "de=Germany\nfr=France\n");
    TLoginForm form;
    EXPECT_TRUE(form.ServersButton->isEnabled());
    const QList<QAction*> domains = form.ServersMenu->actions();
    ASSERT_EQ(domains.size(), 2);
    EXPECT_EQ(domains[0]->text(), QStringLiteral("Germany"));
    EXPECT_EQ(domains[1]->text(), QStringLiteral("org"));
    const QList<QAction*> german = domains[0]->menu()->actions();
    ASSERT_EQ(german.size(), 2);
    EXPECT_EQ(german[0]->text(), QStringLiteral("jabber.de - German"));
    EXPECT_EQ(german[1]->text(), QStringLiteral("chat.de"));
    german[1]->trigger();
    EXPECT_EQ(form.ServerEdit->text(), QStringLiteral("chat.de"));
}

// At the program's start the public servers wait for the first window; a
// menu opened earlier fills itself, and the held work then leaves it as it
// is.
TEST_F(LoginFormTest, PublicServersWaitForTheFirstWindowUnlessTheMenuOpens)
{
    WriteProgramFile(QStringLiteral("servers.xml"), "<servers><server jid='jabber.de'/><server jid='chat.org'/></servers>");
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened early" : "left alone");
        HoldStartWork();
        TLoginForm form;
        EXPECT_TRUE(form.ServersMenu->isEmpty()) << "held";
        if (opened) {
            emit form.ServersMenu->aboutToShow();
            EXPECT_EQ(form.ServersMenu->actions().size(), 2);
            form.ServersMenu->actions().constFirst()->menu()->setTitle(QStringLiteral("kept"));
        }
        RunStartWorkNow();
        ASSERT_EQ(form.ServersMenu->actions().size(), 2);
        EXPECT_EQ(form.ServersMenu->actions().constFirst()->text(), opened ? QStringLiteral("kept") : QStringLiteral("de"));
        EXPECT_TRUE(form.ServersButton->isEnabled());
    }
    ResetStartWork();
}

TEST_F(LoginFormTest, NoServersFileLeavesTheMenuButtonDisabled)
{
    TLoginForm form;
    EXPECT_FALSE(form.ServersButton->isEnabled());
}

TEST_F(LoginFormTest, TickingConnectByAddressLeavesTheFieldToTheUser)
{
    int asked = 0;
    TIPThread::Resolver = [&asked](const QByteArray&) {
        ++asked;
        return QByteArray("127.0.0.1");
    };
    auto form = FilledForm();
    form->show();
    form->ServerEdit->setText(QStringLiteral("localhost"));
    form->ServerIPBox->click();
    ASSERT_TRUE(form->ServerIPEdit->isEnabled());
    EXPECT_TRUE(form->ServerIPEdit->text().isEmpty()) << "nothing is put into the field";
    form->ServerIPEdit->setFocus();
    QTest::keyClicks(form->ServerIPEdit, QStringLiteral("192.0.2.5"));
    EXPECT_EQ(form->ServerIPEdit->text(), QStringLiteral("192.0.2.5"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(form->OkBtn->isEnabled());
}

TEST_F(LoginFormTest, ServerNameIsResolvedOffTheGuiThread)
{
    struct Case
    {
        const char* name;
        QByteArray answer;
        const char* shown;
    } cases[] = {{"known", "192.0.2.10", "192.0.2.10"}, {"unknown", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Qt::HANDLE resolverThread = nullptr;
        TIPThread::Resolver = [&](const QByteArray& host) {
            resolverThread = QThread::currentThreadId();
            return host == "xmpp.example.org" ? c.answer : QByteArray();
        };
        auto form = FilledForm();
        form->ServerEdit->setText(QStringLiteral("xmpp.example.org"));
        form->ServerIPBox->setChecked(true);
        form->ServerIPBoxClick();
        form->ServerEditExit();
        EXPECT_EQ(form->ServerIPEdit->text(), QString::fromLatin1(c.shown));
        EXPECT_NE(resolverThread, QThread::currentThreadId());
        EXPECT_EQ(form->OkBtn->isEnabled(), !c.answer.isEmpty()) << "no address keeps OK disabled";
        TIPThread::WaitForAll();
    }
}

TEST_F(LoginFormTest, ResolutionThatHangsEndsAtTheTimeOut)
{
    QSemaphore release;
    TIPThread::Resolver = [&release](const QByteArray&) {
        release.acquire();
        return QByteArray("192.0.2.99");
    };
    const int saved = TLoginForm::ResolveTimeoutMs;
    TLoginForm::ResolveTimeoutMs = 100;
    auto form = FilledForm();
    form->ServerIPBox->setChecked(true);
    form->ServerIPBoxClick();
    form->ServerEditExit();
    EXPECT_TRUE(form->ServerIPEdit->text().isEmpty());
    EXPECT_FALSE(form->OkBtn->isEnabled());
    // The late answer reaches nobody, even once the window is gone.
    form.reset();
    release.release();
    TIPThread::WaitForAll();
    QApplication::processEvents();
    TLoginForm::ResolveTimeoutMs = saved;
}

TEST_F(LoginFormTest, WindowClosedDuringTheResolutionIsLeftAlone)
{
    QSemaphore release;
    TIPThread::Resolver = [&release](const QByteArray&) {
        release.acquire();
        return QByteArray("192.0.2.1");
    };
    auto* form = FilledForm().release();
    QPointer<TLoginForm> guard(form);
    form->ServerIPBox->setChecked(true);
    // The window goes while its resolution waits.
    TWhenShown<TWaitForm> busy([form](TWaitForm* wait) {
        EXPECT_FALSE(wait->CancelButton->isEnabled());
        delete form;
    });
    form->ServerIPBoxClick();
    EXPECT_FALSE(form->ServerEditExit());
    EXPECT_TRUE(guard.isNull());
    release.release();
    TIPThread::WaitForAll();
    QApplication::processEvents();
}


// The Connection and Proxy pages are built when first shown: until then
// they hold no component, and then they show what the account stores, in
// the window's language, as a page built with the window would.
TEST_F(LoginFormTest, PagesShownLaterShowTheStoredValues)
{
    LoadLanguageText("[messages]\nlogin_ServerIP=Adresse\nlogin_PollingServer=Sondage\n"
                     "[TLoginForm]\nServerPortLabel.Caption=Port du serveur\nUseSSLBox.Caption=SSL\n"
                     "ProxyHostLabel.Caption=Serveur mandataire\n");
    struct Case
    {
        const char* name;
        const char* byip;
        const char* bypolling;
        const char* port;
        const char* ssl;
        const char* plain;
        const char* local;
        const char* proxyType;
        // What the Connection page shows.
        const char* address;
        const char* addressLabel;
        bool addressEnabled;
        bool portAndSslEnabled;
        // And the Proxy page.
        int proxyItem;
        bool hostEnabled;
        bool credentialsEnabled;
    } cases[] = {
        {"by address", "1", "0", "5223", "1", "1", "0", "3", "192.0.2.7", "Adresse", true, true, 3, true, true},
        {"by polling", "0", "1", "80", "0", "0", "1", "1", "http://example.org/poll", "Sondage", true, false, 1, true,
         false},
        {"direct", "0", "0", "5222", "0", "0", "0", "x", "", "Server IP", false, true, 0, false, false},
        // Both stored: polling wins.
        {"both", "1", "1", "5222", "0", "0", "0", "2", "http://example.org/poll", "Sondage", true, false, 2, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString d = QStringLiteral("default");
        Store(d, "server/byip", QString::fromLatin1(c.byip));
        Store(d, "server/bypolling", QString::fromLatin1(c.bypolling));
        Store(d, "server/ip", QStringLiteral("192.0.2.7"));
        Store(d, "server/polling", QStringLiteral("http://example.org/poll"));
        Store(d, "server/port", QString::fromLatin1(c.port));
        Store(d, "server/usessl", QString::fromLatin1(c.ssl));
        Store(d, "server/plaintext", QString::fromLatin1(c.plain));
        Store(d, "server/local", QString::fromLatin1(c.local));
        Store(d, "network/proxyserver/type", QString::fromLatin1(c.proxyType));
        Store(d, "network/proxyserver/host", QStringLiteral("proxy.example.org"));
        Store(d, "network/proxyserver/port", QStringLiteral("1080"));
        Store(d, "network/proxyserver/username", QStringLiteral("pu"));
        Store(d, "network/proxyserver/password", QStringLiteral("pp"));
        TLoginForm form;
        form.show();
        QApplication::processEvents();
        EXPECT_EQ(form.PageControl->currentWidget(), form.AccountSheet);
        EXPECT_TRUE(form.ConnectionSheet->findChildren<QWidget*>().isEmpty()) << "built before it was shown";
        EXPECT_TRUE(form.ProxySheet->findChildren<QWidget*>().isEmpty()) << "built before it was shown";

        form.PageControl->setCurrentWidget(form.ConnectionSheet);
        auto* box = form.ConnectionSheet->findChild<QCheckBox*>(QStringLiteral("ServerIPBox"));
        ASSERT_TRUE(box) << "the page shown is built";
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(form.UseHTTPPollingBox->isChecked(), *c.bypolling == '1');
        EXPECT_EQ(form.ServerIPBox->isChecked(), *c.byip == '1' && *c.bypolling != '1');
        EXPECT_EQ(form.ServerIPEdit->text(), QString::fromLatin1(c.address));
        EXPECT_EQ(form.ServerIPEdit->isEnabled(), c.addressEnabled);
        EXPECT_EQ(form.ServerIPLabel->text(), QString::fromLatin1(c.addressLabel));
        EXPECT_EQ(form.ServerPortEdit->text(), QString::fromLatin1(c.port));
        EXPECT_EQ(form.ServerPortEdit->isEnabled(), c.portAndSslEnabled);
        EXPECT_EQ(form.UseSSLBox->isChecked(), *c.ssl == '1');
        EXPECT_EQ(form.UseSSLBox->isEnabled(), c.portAndSslEnabled);
        EXPECT_EQ(form.PlainTextBox->isChecked(), *c.plain == '1');
        EXPECT_EQ(form.UseLocalSettingsBox->isChecked(), *c.local == '1');
        EXPECT_EQ(form.ServerPortLabel->text(), QStringLiteral("Port du serveur"));
        EXPECT_EQ(form.UseSSLBox->text(), QStringLiteral("SSL"));
        EXPECT_TRUE(form.ProxySheet->findChildren<QWidget*>().isEmpty());

        form.PageControl->setCurrentWidget(form.ProxySheet);
        ASSERT_TRUE(form.ProxySheet->findChild<QComboBox*>(QStringLiteral("ConnectionTypeEdit")));
        EXPECT_EQ(form.ConnectionTypeEdit->count(), 6);
        EXPECT_EQ(form.ConnectionTypeEdit->currentIndex(), c.proxyItem);
        EXPECT_EQ(form.ProxyHostEdit->text(), QStringLiteral("proxy.example.org"));
        EXPECT_EQ(form.ProxyPortEdit->text(), QStringLiteral("1080"));
        EXPECT_EQ(form.ProxyUsernameEdit->text(), QStringLiteral("pu"));
        EXPECT_EQ(form.ProxyPasswordEdit->text(), QStringLiteral("pp"));
        EXPECT_EQ(form.ProxyHostEdit->isEnabled(), c.hostEnabled);
        EXPECT_EQ(form.ProxyUsernameEdit->isEnabled(), c.credentialsEnabled);
        EXPECT_EQ(form.ProxySheet->findChild<QLabel*>(QStringLiteral("ProxyHostLabel"))->text(),
                  QStringLiteral("Serveur mandataire"));
    }
}

// OK writes the options of pages never shown as they were loaded, and as
// they were changed where the window changed them unseen (a public server
// chosen while "Connect by IP/hostname" is on resolves into the address).
TEST_F(LoginFormTest, OkKeepsTheOptionsOfPagesNeverShown)
{
    TIPThread::Resolver = [](const QByteArray& host) {
        return host == "chat.example.org" ? QByteArray("192.0.2.44") : QByteArray();
    };
    const QString d = QStringLiteral("default");
    const struct
    {
        const char* path;
        const char* value;
    } stored[] = {{"server/byip", "1"},
                  {"server/ip", "192.0.2.7"},
                  {"server/bypolling", "0"},
                  {"server/port", "5223"},
                  {"server/usessl", "1"},
                  {"server/plaintext", "1"},
                  {"server/local", "1"},
                  {"network/proxyserver/type", "4"},
                  {"network/proxyserver/host", "proxy.example.org"},
                  {"network/proxyserver/port", "3128"},
                  {"network/proxyserver/username", "pu"},
                  {"network/proxyserver/password", "pp"}};
    for (const bool resolved : {false, true}) {
        SCOPED_TRACE(resolved ? "a server chosen" : "as loaded");
        for (const auto& o : stored)
            Store(d, o.path, QString::fromLatin1(o.value));
        auto form = FilledForm();
        if (resolved)
            form->ServerItemClick(QStringLiteral("chat.example.org"));
        EXPECT_TRUE(form->OkBtn->isEnabled());
        form->OkBtnClick();
        EXPECT_EQ(form->ModalResult(), mrOk);
        EXPECT_TRUE(form->ConnectionSheet->findChildren<QWidget*>().isEmpty()) << "OK built the page";
        for (const auto& o : stored) {
            SCOPED_TRACE(o.path);
            const bool address = std::string(o.path) == "server/ip";
            EXPECT_EQ(Stored(d, o.path), QString::fromLatin1(resolved && address ? "192.0.2.44" : o.value));
        }
        EXPECT_EQ(Stored(d, "server/host"), QString::fromLatin1(resolved ? "chat.example.org" : "example.org"));
    }
}

// The pages built later need no more room than the window has: it keeps
// the size it was shown with, the size it has with every page built.
TEST_F(LoginFormTest, TheWindowKeepsItsSizeWhenItsPagesAreFirstShown)
{
    const QFont font = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont big = font;
        big.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(big);
        TLoginForm whole;
        // Reaching a component builds its page.
        whole.ServerIPBox->isChecked();
        whole.ConnectionTypeEdit->count();
        whole.show();
        QApplication::processEvents();
        TLoginForm form;
        form.show();
        QApplication::processEvents();
        const QSize shown = form.size();
        EXPECT_EQ(shown, whole.size());
        const QImage first = form.grab().toImage();
        for (QWidget* page : {form.ConnectionSheet, form.ProxySheet}) {
            form.PageControl->setCurrentWidget(page);
            QApplication::processEvents();
            EXPECT_EQ(form.size(), shown) << page->objectName().toStdString();
        }
        // Back on the first page, the window looks as it did.
        form.PageControl->setCurrentWidget(form.AccountSheet);
        QApplication::processEvents();
        EXPECT_TRUE(form.grab().toImage() == first);
    }
    QApplication::setFont(font);
}

}  // namespace

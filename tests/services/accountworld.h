#pragma once
// The service windows and contact dialogs on a small account, without a
// main window: the settings of romeo@example.org, desktop folders in the
// temporary folder, a language with the dialogs' texts, a roster filled by
// pushes, and a session that records what the windows send.
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/resmodule.h"
#include "gui/waitform.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "support/testaccount.h"
#include "support/xdgfolders.h"

#include "dialogsupport.h"

class AccountDialogWorld : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        m_xdg = std::make_unique<TXdgFolders>(m_root);
        CreateBrowseList();
        CreatePendingFormList();
        Unexpected = std::make_unique<zirk::test::TUnexpectedWindows>();
        Unexpected->Countdown = [] { return false; };
        Unexpected->StopCountdown = [] {};
        Start();
        SetOption("server/autologin", QStringLiteral("0"));
        SetScrambled("user/name", QStringLiteral("romeo"));
        SetOption("server/host", QStringLiteral("example.org"));
        SetScrambled("user/password", QString());
        SetOption("user/resource", QStringLiteral("Test"));
        LoadLanguageText(DialogLanguageText);
        if (!ResModule)
            new TResModule(qApp);
        Out.Own = QStringLiteral("romeo@example.org/home");
    }

    void TearDown() override
    {
        Unexpected.reset();
        FreeWaitForms();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete ResModule;
        FreePendingFormList();
        FreeBrowseList();
        m_xdg.reset();
        GuiWorld::TearDown();
    }

    void SetScrambled(const QByteArray& path, const QString& value)
    {
        ZIRKOptions->Options->WriteValue(path, SettingScrambleKey(path), value);
    }

    // A roster push of one item.
    void Push(const QString& jid, const QString& subscription = QStringLiteral("none"),
              const QString& group = QStringLiteral("Verona"), bool autoAuth = false)
    {
        auto push = RosterPush(jid, subscription, group, autoAuth);
        ASSERT_TRUE(push);
        ASSERT_TRUE(Account.Contacts.HandleRosterIq(*push));
    }

    void Wait(const QString& line) { Account.Waiting.append(line); }

    std::unique_ptr<TXMLTag> Sent(int index) const { return SentStanza(Out, index); }
    QStringList SentTypes() const { return SentStanzaTypes(Out); }

    TTestAccount Account;
    TFakeSession& Out = Account.Out;
    // Fails the test on a modal window that no watch of the test waits for.
    std::unique_ptr<zirk::test::TUnexpectedWindows> Unexpected;
    std::unique_ptr<TXdgFolders> m_xdg;
};

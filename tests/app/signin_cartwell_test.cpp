// Cartwell in two clients on ejabberd: the main window loads the built
// library and receives (its settings start downloads at once); a second
// client sends with its own plug-in object over a bare session. Files go
// in-band and over HTTP and arrive byte for byte; an offer naming
// "../escape" lands inside the download folder; a stranger's offer opens
// nothing and is answered "not authorized". A transfer from the main window is cut, and the peer told, when
// the user goes offline or the connection is lost. A transfer to the main
// window whose sender vanishes or hangs ends in its receive window.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferprotocol.h"
#include "plugins/cartwell/xferservform.h"
#include "plugins/cartwell/xfersettings.h"
#include "support/sessionhost.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QProgressBar>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The host side of a bare session for the sending plug-in: stanzas out,
// and the answers routed to the callbacks by namespace and id.
class TSenderHost final : public zirk::test::TBareSessionHost
{
public:
    using TBareSessionHost::TBareSessionHost;
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override
    {
        Handler = handler;
        Paths[++NextId] = QString::fromUtf16(xpath.Data(), xpath.Length());
        return NextId;
    }
    void UnregisterCallback(std::int32_t id) override { Paths.remove(id); }

    void Deliver(const QString& xml)
    {
        for (auto it = Paths.begin(); it != Paths.end(); ++it) {
            const bool ibb = it.value().contains(u"zirk:iq:ibb") && xml.contains(u"zirk:iq:ibb");
            const bool refusal = it.value().contains(u"code=\"406\"") && xml.contains(u"code=\"406\"");
            if ((ibb || refusal) && Handler) {
                Handler->Callback(it.key(), zirk::test::Wide(xml));
                return;
            }
        }
    }

    IZIRKCallbackPlugin* Handler = nullptr;
    QMap<std::int32_t, QString> Paths;
    std::int32_t NextId = 0;
};

class CartwellOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        TZIRKMainForm::SetPluginsFolderOverride(QStringLiteral(ZIRK_PLUGINS_FOLDER));
        // The loaded plug-in refuses downloads that would eat into its
        // reserve; a nearly full test disk is named here rather than
        // showing up as transfers that never arrive.
        const QStorageInfo disk(m_root);
        const qint64 needed = TCartwellPlugin::DiskReserve(disk.bytesTotal()) + (qint64(256) << 20);
        ASSERT_GE(disk.bytesAvailable(), needed)
            << "the disk of " << qPrintable(m_root) << " has too little free space for the plug-in to take files";
    }
    void TearDown() override
    {
        LeaveServer(sender);
        SigninWorld::TearDown();
    }
    QByteArray WriteFile(const QString& name, qint64 size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            data[i] = char(QRandomGenerator::global()->bounded(256));
        QFile f(m_root + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return data;
    }
    static QByteArray Sum(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }
    QByteArray Arrived(const QString& name)
    {
        QFile f(downloads + u'/' + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TZIRS sender;
    QString downloads;

    // The sender signs in as user/desk, approves every subscription and,
    // when it announces itself, sends its presence; its answers go to host.
    void SenderSignsIn(const QByteArray& user, const QByteArray& password, bool announce, TSenderHost& host)
    {
        AimAtServer(sender, ejabberd, user, password, QStringLiteral("desk"));
        sender.ConnectTimeoutMs = kWaitMs;
        bool online = false;
        sender.OnLogin = [&online](TZIRS*) { online = true; };
        sender.OnSubscription = [this](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
            sender.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
        };
        sender.OnIQ = [&host](TZIRS*, TXMLTag& tag) { host.Deliver(tag.ToXml()); };
        sender.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));
        sender.OnLogin = nullptr;
        if (announce)
            sender.SendText(QStringLiteral("<presence/>"));
    }
    // The main window signs in with downloads started at once and makes
    // the sender its contact; what reaches its handlers of presence and
    // of answers nobody took is kept.
    void MainTakesFilesFrom(const QString& senderJid, const QByteArray& password, bool seesPresence)
    {
        downloads = m_root + QStringLiteral("/downloads");
        QDir().mkpath(downloads);
        TCartwellSettings settings;
        settings.DefaultDir = downloads;
        settings.AutoStart = true;
        ASSERT_TRUE(settings.Save());
        StartAccount();
        UseServerAccount(UniqueName("filemain"), password);
        SetOption("server/newaccount", QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(SignInMain());
        Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(senderJid));
        ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(senderJid) != nullptr; }, kWaitMs));
        if (seesPresence) {
            ASSERT_TRUE(WaitUntil(
                [&] { return Main->ContactKind(senderJid + QStringLiteral("/desk")) == KindOneResource; }, kWaitMs));
        }
        const auto presence = Main->Session->OnPresence;
        Main->Session->OnPresence = [this, presence](TZIRS* s, TXMLTag& tag) {
            presences << tag.GetAttribute("from") + u'|' + tag.GetAttribute("type");
            if (presence)
                presence(s, tag);
        };
        const auto iq = Main->Session->OnIQ;
        Main->Session->OnIQ = [this, iq](TZIRS* s, TXMLTag& tag) {
            untaken << tag.GetAttribute("type") + u'|' + tag.GetAttribute("id") + u'|' + tag.ToXml();
            if (iq)
                iq(s, tag);
        };
    }
    // The main window's receive window, and a control of it.
    static QWidget* ReceiveWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle().startsWith(u"File from: "))
                return w;
        }
        return nullptr;
    }
    static QPushButton* Button(QWidget* window, const QString& text)
    {
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // Sends a file from the sender's plug-in and waits for 16K of it.
    void SendAndWaitForPart(TCartwellPlugin& plugin, const QString& name, const QByteArray& data)
    {
        Q_UNUSED(data);
        TXFerServForm* form = plugin.OpenSendWindow(Main->Session->GetMyJid());
        form->FilenameEdit->setText(m_root + u'/' + name);
        form->BytestreamButton->setChecked(true);
        ASSERT_TRUE(form->SendFile());
        const QString part = downloads + u'/' + name + QStringLiteral(".part");
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(part).size() >= 16 * 1024; }, kWaitMs));
    }
    // The sender's process ends at once: nothing more from it, and the
    // server notices the connection gone.
    void SenderKilled(TCartwellPlugin& plugin)
    {
        for (TXFerServForm* w : plugin.SendWindows())
            delete w;
        sender.DropConnection(QStringLiteral("killed"));
    }

    // "from|type" of each presence, "type|id|stanza" of each answer.
    QStringList presences;
    QStringList untaken;
};

TEST_F(CartwellOnServer, FilesSentByOneClientArriveWholeAtTheOther)
{
    const QByteArray password = "pw-file";
    const QByteArray user = UniqueName("filesnd");
    const QByteArray receiver = UniqueName("filercv");
    const QString senderJid = QString::fromUtf8(user + "@" + ejabberd.Domain());

    AimAtServer(sender, ejabberd, user, password, QStringLiteral("desk"));
    sender.ConnectTimeoutMs = kWaitMs;
    bool online = false;
    sender.OnLogin = [&](TZIRS*) { online = true; };
    sender.OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        sender.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
    };
    QStringList answers;
    TSenderHost host(sender);
    sender.OnIQ = [&](TZIRS*, TXMLTag& tag) {
        answers << tag.ToXml();
        host.Deliver(tag.ToXml());
    };
    sender.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));
    sender.SendText(QStringLiteral("<presence/>"));

    // The receiving window downloads into its folder as soon as an offer comes.
    downloads = m_root + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    TCartwellSettings settings;
    settings.DefaultDir = downloads;
    settings.AutoStart = true;
    ASSERT_TRUE(settings.Save());

    StartAccount();
    UseServerAccount(receiver, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    ASSERT_GE(Main->Plugins().Plugins->Count(), 1);
    const QString mainJid = Main->Session->GetMyJid();

    // Not a contact yet: the offer opens nothing and is never accepted.
    const QString strangerSid = NewSid();
    sender.SendText(InBandOfferStanza(mainJid, QStringLiteral("s0"), QStringLiteral("stranger.bin"), 3, strangerSid,
                                      QString()));

    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(senderJid));
    ASSERT_TRUE(WaitUntil([&] { return Main->ContactKind(senderJid + QStringLiteral("/desk")) == KindOneResource; },
                          kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(senderJid) != nullptr; }, kWaitMs));

    TCartwellPlugin plugin;
    plugin.AddRef();
    plugin.BlockIntervalMs = 0;
    QStringList errors;
    plugin.ShowError = [&](const QString& text) { errors << text; };
    plugin.Init(&host);

    // A hand-made offer that names a file outside the folder.
    const QString escapeSid = NewSid();
    sender.SendText(InBandOfferStanza(mainJid, QStringLiteral("e1"), QStringLiteral("../escape"), 3, escapeSid,
                                      QString()));
    ASSERT_TRUE(WaitUntil([&] { return answers.join(QString()).contains(escapeSid); }, kWaitMs))
        << answers.join(u'\n').toStdString();
    sender.SendText(BlockStanza(mainJid, QStringLiteral("b1"), escapeSid, 0, "abc"));
    ASSERT_TRUE(WaitUntil([&] { return Arrived(QStringLiteral("escape")) == "abc"; }, kWaitMs));
    EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/escape")));

    struct Case
    {
        const char* name;
        qint64 size;
        bool http;
    };
    const Case cases[] = {{"inband.bin", 2 << 20, false}, {"http.bin", 50 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = WriteFile(QLatin1String(c.name), c.size);
        TXFerServForm* form = plugin.OpenSendWindow(mainJid);
        form->FilenameEdit->setText(m_root + u'/' + QLatin1String(c.name));
        (c.http ? form->PeerButton : form->BytestreamButton)->setChecked(true);
        int lastProgress = 0;
        QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, [&](int v) { lastProgress = v; });
        ASSERT_TRUE(form->SendFile());
        // The file takes its name only once it is whole.
        const QString target = downloads + u'/' + QLatin1String(c.name);
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(target); }, 150000))
            << answers.join(u'\n').right(2000).toStdString();
        EXPECT_EQ(Sum(Arrived(QLatin1String(c.name))), Sum(data));
        ASSERT_TRUE(WaitUntil([&] { return plugin.SendWindows().isEmpty(); }, kWaitMs));
        EXPECT_EQ(lastProgress, int(c.size)) << "the progress reached the end";
        EXPECT_FALSE(QFile::exists(downloads + u'/' + QLatin1String(c.name) + QStringLiteral(".part")));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(downloads + QStringLiteral("/stranger.bin")));
    // The stranger was told why, and nothing was accepted.
    const QStringList strangerAnswers = answers.filter(strangerSid);
    ASSERT_EQ(strangerAnswers.size(), 1);
    EXPECT_TRUE(strangerAnswers.first().contains(u"<not-authorized")) << strangerAnswers.first().toStdString();
}

TEST_F(CartwellOnServer, GoingOfflineCutsTheMainWindowsTransferAndSaysSo)
{
    const QByteArray password = "pw-cut";
    const QByteArray peerUser = UniqueName("filepeer");
    const QString peerJid = QString::fromUtf8(peerUser + "@" + ejabberd.Domain()) + QStringLiteral("/desk");

    // The peer takes the offer and counts what arrives, as any client would.
    AimAtServer(sender, ejabberd, peerUser, password, QStringLiteral("desk"));
    sender.ConnectTimeoutMs = kWaitMs;
    bool online = false;
    sender.OnLogin = [&](TZIRS*) { online = true; };
    qint64 held = 0;
    QStringList cancels;
    sender.OnIQ = [&](TZIRS*, TXMLTag& tag) {
        const auto tags = ParseXmlTags(tag.ToXml());
        const TXferXmlTag* query = tags.isEmpty() ? nullptr : tags.first()->Child(QStringLiteral("query"));
        if (!query || query->Children.isEmpty() || tags.first()->GetAttribute(QStringLiteral("type")) != u"set")
            return;
        const TXferXmlTag& child = *query->Children.first();
        const QString from = tags.first()->GetAttribute(QStringLiteral("from"));
        const QString sid = child.GetAttribute(QStringLiteral("sid"));
        if (child.Name == u"file") {
            sender.SendText(AcceptStanza(from, tags.first()->GetAttribute(QStringLiteral("id")), sid));
        } else if (child.Name == u"block") {
            held += QByteArray::fromBase64(child.Text.toLatin1()).size();
            sender.SendText(BlockAckStanza(from, tags.first()->GetAttribute(QStringLiteral("id")), sid));
        } else if (child.Name == u"cancel") {
            cancels << child.Text;
        }
    };
    sender.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));
    sender.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(UniqueName("filemain"), password);
    SetOption("server/newaccount", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    // The library the main window loaded, reached as the host reaches it.
    ZRef<IZIRKPlugin> cartwell;
    for (int i = 0; i < Main->Plugins().Plugins->Count(); ++i) {
        const ZRef<IZIRKPlugin> plugin = Main->Plugins().Plugins->Item(i)->Plugin;
        if (zirk::test::Text(plugin->GetName()) == u"Cartwell plugin")
            cartwell = plugin;
    }
    ASSERT_TRUE(cartwell);
    const auto drops = ZQuery<IZIRKDragDropPlugin>(cartwell.Get());
    ASSERT_TRUE(drops);
    const auto cutMessages = [] {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text().contains(u"cut off")) {
                texts << box->text();
                box->close();
            }
        }
        return texts;
    };
    const auto sendWindowsShown = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() && w->windowTitle().startsWith(u"File to: ");
        return n;
    };

    struct Case
    {
        const char* how;
        bool peerTold;  // a lost connection can tell nobody
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"Offline chosen", true, [&] { Main->StatusOfflineItemClick(); }},
        {"connection lost", false,
         [&] {
             Main->Connection().AutoReconnect = true;
             Unexpected->CountdownExpected = true;  // a lost connection is tried again
             Main->Session->DropConnection(QStringLiteral("gone"));
         }},
    };
    const QByteArray data = WriteFile(QStringLiteral("cut.bin"), 300000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (!Main->Online) {
            Main->Components().IdleTimer->stop();
            Main->PostMessage(WM_ZIRKLOGIN);
            ASSERT_TRUE(SignedIn());
        }
        held = 0;
        cancels.clear();
        ASSERT_TRUE(drops->DropFiles(zirk::test::Wide(peerJid), zirk::test::Wide(m_root + QStringLiteral("/cut.bin"))));
        ASSERT_TRUE(WaitUntil([&] { return held >= 4096; }, kWaitMs));
        c.leave();
        // The notice is taken as soon as it shows: on a busy machine the
        // send window can take longer to go than a notice may stand unseen.
        QStringList cut;
        ASSERT_TRUE(WaitUntil([&] {
            cut += cutMessages();
            return !Main->Online && sendWindowsShown() == 0;
        }, kWaitMs)) << "the send window does not count on to the end";
        cut += cutMessages();
        EXPECT_EQ(cut, QStringList{QStringLiteral("Sending \"cut.bin\" was cut off: offline")});
        if (c.peerTold) {
            EXPECT_TRUE(WaitUntil([&] { return cancels == QStringList{QStringLiteral("Went offline")}; }, kWaitMs))
                << cancels.join(u',').toStdString();
        }
        EXPECT_LT(held, data.size());
    }
}

// A file of 117K whose sender vanishes after 16K: the main window's receive
// window ends the transfer, removes what came and says so; closing it sends
// nothing and opens nothing. Another resource of the sender coming and
// going leaves a transfer running to its end.
TEST_F(CartwellOnServer, AFileWhoseSenderVanishesEndsInTheReceiveWindow)
{
    const QByteArray password = "pw-gone";
    const QByteArray user = UniqueName("filegone");
    const QString senderJid = QString::fromUtf8(user + "@" + ejabberd.Domain());
    TSenderHost host(sender);
    ASSERT_NO_FATAL_FAILURE(SenderSignsIn(user, password, true, host));
    ASSERT_NO_FATAL_FAILURE(MainTakesFilesFrom(senderJid, password, true));
    TCartwellPlugin plugin;
    plugin.AddRef();
    plugin.BlockIntervalMs = 50;
    plugin.Init(&host);
    const auto sawPresence = [&](const QString& resource, bool gone) {
        return presences.contains(senderJid + u'/' + resource + (gone ? QStringLiteral("|unavailable") : QStringLiteral("|")));
    };

    struct Case
    {
        const char* name;
        bool senderGoes;
    };
    for (const Case& c : {Case{"stays.bin", false}, Case{"gone.bin", true}}) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        const QByteArray data = WriteFile(name, 117 * 1024 + 300);
        ASSERT_NO_FATAL_FAILURE(SendAndWaitForPart(plugin, name, data));
        QPointer<QWidget> window = ReceiveWindow();
        ASSERT_TRUE(window);
        auto* status = window->findChild<QLabel*>(QStringLiteral("StatusLabel"));
        ASSERT_TRUE(status);
        const QString part = downloads + u'/' + name + QStringLiteral(".part");
        if (!c.senderGoes) {
            TZIRS phone;
            AimAtServer(phone, ejabberd, user, password, QStringLiteral("phone"));
            phone.ConnectTimeoutMs = kWaitMs;
            bool online = false;
            phone.OnLogin = [&](TZIRS*) { online = true; };
            phone.Connect(false);
            ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));
            phone.SendText(QStringLiteral("<presence/>"));
            ASSERT_TRUE(WaitUntil([&] { return sawPresence(QStringLiteral("phone"), false); }, kWaitMs));
            LeaveServer(phone);
            ASSERT_TRUE(WaitUntil([&] { return sawPresence(QStringLiteral("phone"), true); }, kWaitMs));
            EXPECT_TRUE(QFile::exists(part) || QFile::exists(downloads + u'/' + name)) << "still arriving";
            EXPECT_FALSE(window && status->isVisible());
            ASSERT_TRUE(WaitUntil([&] { return Arrived(name) == data; }, 60000)) << "the file arrives whole";
            ASSERT_TRUE(WaitUntil([&] { return plugin.SendWindows().isEmpty(); }, kWaitMs));
            continue;
        }
        SenderKilled(plugin);
        ASSERT_TRUE(WaitUntil([&] { return window && status->isVisible(); }, kWaitMs));
        EXPECT_TRUE(sawPresence(QStringLiteral("desk"), true));
        EXPECT_EQ(status->text(),
                  QStringLiteral("The sender went offline: the transfer has ended and the part received was removed."));
        EXPECT_FALSE(QFile::exists(part));
        EXPECT_FALSE(QFile::exists(downloads + u'/' + name));
        QPushButton* close = Button(window, QStringLiteral("Close"));
        ASSERT_TRUE(close);
        close->click();
        ASSERT_TRUE(WaitUntil([&] { return !window; }, kWaitMs));
        EXPECT_TRUE(untaken.filter(QRegularExpression(QStringLiteral("^error\\|"))).isEmpty()) << untaken.join(u'\n').toStdString();
    }
}

// A sender that hangs after 16K and stays online: when nothing arrives for
// a while the receive window ends the transfer, tells the sender and says
// so; the sender going later changes nothing, and nothing is left to the
// main window's handlers.
TEST_F(CartwellOnServer, AStalledTransferEndsInTheReceiveWindow)
{
    const QByteArray password = "pw-stall";
    const QByteArray user = UniqueName("filestall");
    const QString senderJid = QString::fromUtf8(user + "@" + ejabberd.Domain());
    TSenderHost host(sender);
    ASSERT_NO_FATAL_FAILURE(SenderSignsIn(user, password, true, host));
    ASSERT_NO_FATAL_FAILURE(MainTakesFilesFrom(senderJid, password, true));
    TCartwellPlugin plugin;
    plugin.AddRef();
    plugin.BlockIntervalMs = 50;
    plugin.Init(&host);
    QStringList cancels;
    const auto deliver = sender.OnIQ;
    sender.OnIQ = [&](TZIRS* s, TXMLTag& tag) {
        const auto tags = ParseXmlTags(tag.ToXml());
        const TXferXmlTag* query = tags.isEmpty() ? nullptr : tags.first()->Child(QStringLiteral("query"));
        if (const TXferXmlTag* cancel = query ? query->Child(QStringLiteral("cancel")) : nullptr)
            cancels << cancel->Text;
        deliver(s, tag);
    };
    const QString name = QStringLiteral("stall.bin");
    const QByteArray data = WriteFile(name, 117 * 1024 + 300);
    ASSERT_NO_FATAL_FAILURE(SendAndWaitForPart(plugin, name, data));
    QPointer<QWidget> window = ReceiveWindow();
    ASSERT_TRUE(window);
    auto* status = window->findChild<QLabel*>(QStringLiteral("StatusLabel"));
    auto* stall = window->findChild<QTimer*>(QStringLiteral("StallTimer"));
    ASSERT_TRUE(status && stall);
    EXPECT_TRUE(stall->isActive());
    // Hung: no more blocks, still online.
    for (TXFerServForm* w : plugin.SendWindows())
        delete w;
    ASSERT_TRUE(QMetaObject::invokeMethod(stall, "timeout"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().startsWith(u"Nothing arrived for ")) << status->text().toStdString();
    EXPECT_FALSE(QFile::exists(downloads + u'/' + name + QStringLiteral(".part")));
    ASSERT_TRUE(WaitUntil([&] { return cancels.size() == 1; }, kWaitMs)) << "the sender is told";
    EXPECT_TRUE(cancels.first().startsWith(u"Nothing arrived for ")) << cancels.first().toStdString();
    // Then it goes: the window keeps saying why it ended.
    sender.DropConnection(QStringLiteral("killed"));
    ASSERT_TRUE(WaitUntil([&] { return presences.contains(senderJid + QStringLiteral("/desk|unavailable")); }, kWaitMs));
    EXPECT_TRUE(status->text().startsWith(u"Nothing arrived for ")) << status->text().toStdString();
    QPushButton* close = Button(window, QStringLiteral("Close"));
    ASSERT_TRUE(close);
    close->click();
    ASSERT_TRUE(WaitUntil([&] { return !window; }, kWaitMs));
    EXPECT_TRUE(untaken.filter(QRegularExpression(QStringLiteral("^error\\|"))).isEmpty()) << untaken.join(u'\n').toStdString();
}

}  // namespace

// Every top-level window of the program and of the plug-ins, opened as the
// user meets it: it fits a 1280x800 screen, no label or button text is
// cut off, and every button that shows only a picture says what it does,
// at the default font and at one and a half times its size. Built with
// ZIRK_CENSUS_ON_DESKTOP it runs on a real X server with a window manager,
// and each window's frame, as the window manager reports it, lies wholly in
// the screen's available area.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/createmessage.h"
#include "conversations/customconfform.h"
#include "conversations/gcjidlistform.h"
#include "conversations/groupchatform.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "conversations/printform.h"
#include "conversations/readmessage.h"
#include "conversations/roomrouting.h"
#include "conversations/rmsgutils.h"
#include "conversations/singlemessage.h"
#include "conversations/smilesform.h"
#include "conversations/spool.h"
#include "core/language.h"
#include "core/lastresponder.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "gui/guiutils.h"
#include "gui/hintwindow.h"
#include "gui/jidqueryform.h"
#include "gui/queryform.h"
#include "gui/radlg.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/riser.h"
#include "plugins/antispam/aboutform.h"
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamplugin.h"
#include "plugins/antispam/filteritemform.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/optionsform.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferreceiveform.h"
#include "plugins/cartwell/xfersetupform.h"
#include "plugins/cartwell/xferservform.h"
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/mailserverform.h"
#include "plugins/larkbell/mailserversform.h"
#include "services/aboutform.h"
#include "services/accimport.h"
#include "services/addcontact.h"
#include "services/authreq.h"
#include "services/avatarform.h"
#include "services/browser.h"
#include "services/chpasswd.h"
#include "services/clbimport.h"
#include "services/comments.h"
#include "services/correspondents.h"
#include "services/cpform.h"
#include "services/dataform.h"
#include "services/dataresult.h"
#include "services/discoform.h"
#include "services/doublequery.h"
#include "services/headlines.h"
#include "services/hotkeyedit.h"
#include "services/icqimport.h"
#include "services/infoanswer.h"
#include "services/languageform.h"
#include "services/loginform.h"
#include "services/preferences.h"
#include "services/quicksearch.h"
#include "services/reconnectform.h"
#include "services/registersevice.h"
#include "services/search.h"
#include "services/smssend.h"
#include "services/statform.h"
#include "services/stickyform.h"
#include "services/transcode.h"
#include "services/unused.h"
#include "services/vcardform.h"
#include "services/xmlinput.h"
#include "plugins/cartwell/cartwellhost.h"
#include "plugins/cartwell/xfersettings.h"
#include "support/barehost.h"
#ifdef ZIRK_CENSUS_ON_DESKTOP
#include "desktop/desktopworld.h"
#endif

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <QScreen>

namespace {

constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 800;

QString Shown(QString text)
{
    // A single ampersand marks the mnemonic; two show one.
    text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
    return text;
}

int TextWidth(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

QString Describe(const QWidget* w)
{
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(w->metaObject()->className());
    return name;
}

// The widest line of a plain-text label's text wrapped at word boundaries
// in width, as the label lays it out.
int WidestWrappedLine(const QLabel* label, int width)
{
    QString text = label->text();
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return int(std::ceil(widest));
}

// How much of w's width shows: a part inside a scrolled panel is cut
// where the panel's view ends.
int ShownWidth(const QWidget* w, const QWidget* window)
{
    int left = 0;
    int right = w->width();
    int x = 0;
    for (const QWidget* child = w; child != window && child->parentWidget(); child = child->parentWidget()) {
        x += child->x();
        left = std::max(left, -x);
        right = std::min(right, child->parentWidget()->width() - x);
    }
    return std::max(0, right - left);
}

// What is wrong with the parts of window that show now.
void CheckShownParts(QWidget* window, QStringList& problems)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->width() <= 0)
            continue;
        // A picture shows whole.
        if (!label->pixmap().isNull() && !label->hasScaledContents()) {
            const QSize picture = label->pixmap().deviceIndependentSize().toSize();
            const QSize room = label->contentsRect().size();
            if (picture.width() > room.width() || picture.height() > room.height())
                problems << QStringLiteral("picture %1: %2 x %3 shown in %4 x %5")
                                .arg(Describe(label))
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(room.width())
                                .arg(room.height());
            continue;
        }
        if (label->text().isEmpty())
            continue;
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 1)
                problems << QStringLiteral("label %1 \"%2\": wrapped text needs %3 px of height, has %4")
                                .arg(Describe(label), label->text().left(60))
                                .arg(label->heightForWidth(label->width()))
                                .arg(label->height());
            // A word too long for the width runs past the edge.
            if (!rich && WidestWrappedLine(label, room.width()) > room.width())
                problems << QStringLiteral("label %1 \"%2\": a wrapped line needs %3 px, has %4")
                                .arg(Describe(label), label->text().left(60))
                                .arg(WidestWrappedLine(label, room.width()))
                                .arg(room.width());
            continue;
        }
        int needed = 0;
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(label->text());
            needed = int(std::ceil(doc.idealWidth()));
        } else {
            needed = TextWidth(label->fontMetrics(), label->text());
        }
        if (needed > room.width())
            problems << QStringLiteral("label %1 \"%2\": text needs %3 px, has %4")
                            .arg(Describe(label), label->text().left(60))
                            .arg(needed)
                            .arg(room.width());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->width() <= 0)
            continue;
        // The buttons of tab bars and scroll bars belong to those.
        if (button->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QString text = Shown(button->text());
        if (text.isEmpty()) {
            if (button->toolTip().isEmpty())
                problems << QStringLiteral("button %1 shows only a picture and has no tool tip").arg(Describe(button));
            continue;
        }
        int needed = TextWidth(button->fontMetrics(), text);
        // A picture above the caption needs no width beside it.
        const auto* tool = qobject_cast<QToolButton*>(button);
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon && !button->icon().isNull())
            needed = std::max(needed, button->iconSize().width());
        else if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            const QStyle* style = button->style();
            needed += style->pixelMetric(qobject_cast<QCheckBox*>(button) ? QStyle::PM_IndicatorWidth
                                                                         : QStyle::PM_ExclusiveIndicatorWidth,
                                         nullptr, button) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        } else {
            needed += 4;
        }
        const int shown = ShownWidth(button, window);
        if (needed > shown)
            problems << QStringLiteral("button %1 \"%2\": text needs %3 px, has %4")
                            .arg(Describe(button), text)
                            .arg(needed)
                            .arg(shown);
    }
    // The rows of lists show their texts whole (the last column may scroll).
    for (QTreeWidget* tree : window->findChildren<QTreeWidget*>()) {
        if (!tree->isVisibleTo(window) || tree->width() <= 0)
            continue;
        for (int c = 0; c + 1 < tree->columnCount(); ++c) {
            if (tree->isColumnHidden(c))
                continue;
            // The widest row's text, check box and picture of the column.
            const int needed = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c);
            if (needed > tree->columnWidth(c))
                problems << QStringLiteral("list %1 column \"%2\": rows need %3 px, column has %4")
                                .arg(Describe(tree), tree->headerItem()->text(c))
                                .arg(needed)
                                .arg(tree->columnWidth(c));
        }
    }
    // A row of tabs shows every caption whole, without scrolling.
    for (QTabBar* bar : window->findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(window) || bar->width() <= 0)
            continue;
        const int needed = bar->sizeHint().width();
        if (needed > bar->width())
            problems << QStringLiteral("tabs %1: captions need %2 px, the row has %3")
                            .arg(Describe(bar->parentWidget() ? bar->parentWidget() : bar))
                            .arg(needed)
                            .arg(bar->width());
    }
    for (TTeSpeedButtonX* button : window->findChildren<TTeSpeedButtonX*>()) {
        if (!button->isVisibleTo(window) || button->width() <= 0)
            continue;
        const QString text = Shown(button->Caption());
        if (text.isEmpty() || !button->ShowCaption()) {
            if (button->toolTip().isEmpty())
                problems << QStringLiteral("button %1 shows only a picture and has no tool tip").arg(Describe(button));
            continue;
        }
        const int needed = button->sizeHint().width();
        if (needed > button->width())
            problems << QStringLiteral("button %1 \"%2\": needs %3 px, has %4")
                            .arg(Describe(button), text)
                            .arg(needed)
                            .arg(button->width());
    }
}


// Everything wrong with a shown window, each of its tab pages in turn.
QStringList Census(QWidget* window)
{
    QStringList problems;
    QApplication::processEvents();
#ifdef ZIRK_CENSUS_ON_DESKTOP
    // The frame as the window manager reports it (in the screen's pixels).
    // A window that is not shown has none; on a loaded machine the window
    // manager can take seconds to frame one: the wait is as long as the one
    // for modal windows and ends as soon as the frame is there.
    const auto pumpUntil = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    // Pop-ups, hints and frameless windows get no frame.
    const Qt::WindowFlags flags = window->windowFlags();
    const Qt::WindowType type = window->windowType();
    const bool frameless = (flags & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)) || type == Qt::Popup
                           || type == Qt::ToolTip || type == Qt::SplashScreen;
    const QRect area = zirk::test::XWorkArea();
    zirk::test::TXWindow shown;
    const auto read = [&] {
        shown = zirk::test::ReadXWindow(QString::number(window->winId()));
        if (frameless && !shown.Client.isEmpty())
            shown.Frame = shown.Client;
        return !shown.Frame.isEmpty();
    };
    // A window that has just changed its size (a part of it opened) is
    // looked at once the window manager has given it that size.
    const auto sized = [&] {
        const QSize wanted = window->size() * window->devicePixelRatioF();
        return read() && qAbs(shown.Client.width() - wanted.width()) <= 1
               && qAbs(shown.Client.height() - wanted.height()) <= 1;
    };
    if (window->isVisible()) {
        pumpUntil(read, 20000);
        pumpUntil(sized, 3000);
        pumpUntil([&] { return read() && area.contains(shown.Frame); }, 1500);
        const QRect frame = shown.Frame;
        if (frame.isEmpty())
            problems << QStringLiteral("the window manager framed no window within 20 s");
        else if (!area.contains(frame))
            problems << QStringLiteral("frame %1 x %2 at %3,%4 is not within %5 x %6 at %7,%8")
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(area.width())
                            .arg(area.height())
                            .arg(area.x())
                            .arg(area.y());
        // The window manager writes the window's own title, with nothing
        // (an account, the program) after it to crowd it out of the bar.
        QString own = window->windowTitle();
        own.remove(QStringLiteral("[*]"));
        if (!frame.isEmpty() && !frameless && !own.isEmpty() && shown.Title != own)
            problems << QStringLiteral("title shown as \"%1\", the window's own is \"%2\"").arg(shown.Title, own);
        // With ZIRK_CENSUS_SHOTS naming a folder, the frame as the screen
        // shows it is kept there for a person to look at.
        const QString shots = qEnvironmentVariable("ZIRK_CENSUS_SHOTS");
        if (!shots.isEmpty() && !frame.isEmpty()) {
            static int shot = 0;
            QString name = own.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : own;
            name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
            // The picture waits for the window to be painted where the
            // window manager put it.
            window->repaint();
            pumpUntil([] { return false; }, 400);
            read();
            if (QScreen* screen = QGuiApplication::primaryScreen())
                screen->grabWindow(0)
                    .copy(shown.Frame)
                    .save(QStringLiteral("%1/%2-%3-%4pt.png")
                              .arg(shots)
                              .arg(++shot, 3, 10, QLatin1Char('0'))
                              .arg(name.left(40))
                              .arg(QApplication::font().pointSizeF()));
        }
    }
#endif
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    if (size.width() > ScreenWidth || size.height() > ScreenHeight)
        problems << QStringLiteral("window is %1 x %2").arg(size.width()).arg(size.height());
    const QSize least = window->minimumSize();
    if (least.width() > ScreenWidth || least.height() > ScreenHeight)
        problems << QStringLiteral("window needs at least %1 x %2").arg(least.width()).arg(least.height());
    CheckShownParts(window, problems);
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        if (!tabs->isVisibleTo(window))
            continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == current || !tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            CheckShownParts(tabs->widget(i), problems);
        }
        tabs->setCurrentIndex(current);
    }
    problems.removeDuplicates();
    return problems;
}

// ---- the plug-ins' hosts ------------------------------------------------------------

class TCensusHost final : public zirk::test::TBareHost
{
public:
    ZWideString GetOwnJid() override { return ZWideString(u"romeo@example.org/Test"); }
    void SendXml(const ZWideString&) override {}
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return ++m_ids; }
    void UnregisterCallback(std::int32_t) override {}

private:
    std::int32_t m_ids = 40;
};

// ---- the windows ----------------------------------------------------------------------

class CensusTest;

struct TWindowMaker
{
    const char* Name;
    // Opens the window as the user meets it; returns it shown.
    std::function<QWidget*(class CensusTest&)> Open;
};

class CensusTest : public MessageWorld, public ::testing::WithParamInterface<double>
{
protected:
    void SetUp() override
    {
#ifdef ZIRK_CENSUS_ON_DESKTOP
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
#endif
        m_font = QApplication::font();
        QFont big = m_font;
        big.setPointSizeF(m_font.pointSizeF() * GetParam());
        QApplication::setFont(big);
        MessageWorld::SetUp();
#ifdef ZIRK_CENSUS_ON_DESKTOP
        // A modal window stays while the window manager frames it.
        auto patient = std::make_unique<zirk::test::TUnexpectedWindows>(20000);
        patient->Countdown = Unexpected->Countdown;
        patient->StopCountdown = Unexpected->StopCountdown;
        Unexpected = std::move(patient);
#endif
        LoadLanguageFrom(QStringLiteral(ZIRK_SOURCE_DIR "/data"), QStringLiteral("english"));
        AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
        // The file-transfer plug-ins of two people, linked.
        ASSERT_TRUE(PluginDir.isValid());
        TCartwellSettings settings;
        settings.DefaultDir = PluginDir.path();
        settings.Host = QString();
        ASSERT_TRUE(settings.Save());
        Romeo.Roster() = {QStringLiteral("juliet@example.org")};
        Juliet.Roster() = {QStringLiteral("romeo@example.org")};
        for (TCartwellPlugin* side : {&Sender, &Receiver}) {
            side->AddRef();
            side->BlockIntervalMs = 0;
            side->ShowError = [](const QString&) {};
        }
        Sender.Init(&Romeo);
        Receiver.Init(&Juliet);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != Main && !qobject_cast<TXForm*>(w) && w->isVisible())
                w->close();
        if (Quarantine)
            Quarantine->Release();
        MessageWorld::TearDown();
        QApplication::setFont(m_font);
    }

public:
    void OpenMain()
    {
        StartAccount();
        MakeMain();
        Main->show();
    }
    static std::unique_ptr<TXMLTag> Xml(const QString& text) { return ParseXmlString(text.toUtf8()); }

    // What arrives from others, handed over as the session does.
    void Arrive(const QString& xml) { Receive(xml); }
    void Contact(const QString& jid, const QString& name) { AddContact(jid, name); }
    void Preference(const QByteArray& path, const QString& value) { SetPref(path, value); }
    void Option(const QByteArray& path, const QString& value) { SetOption(path, value); }
    // A room window the server answered: the user and one more are in.
    TGroupChatForm* RoomJoined(const QString& room)
    {
        TGroupChatForm* w = JoinRoomWindow(room, QStringLiteral("romeo"), QString(), false);
        for (const char* nick : {"juliet", "romeo"}) {
            auto tag = Xml(QStringLiteral("<presence from='%1/%2'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                          "<item affiliation='none' role='participant'/></x></presence>")
                               .arg(room, QLatin1String(nick)));
            w->HandleRoomPresence(*tag);
        }
        return w;
    }

    TCensusHost Host;
    antispam::TAntiSpamPlugin* Quarantine = nullptr;
    QTemporaryDir PluginDir;
    cartwelltest::TLinkedHost Romeo{QStringLiteral("romeo@example.org/Orchard")};
    cartwelltest::TLinkedHost Juliet{QStringLiteral("juliet@example.org/Balcony")};
    TCartwellPlugin Sender;
    TCartwellPlugin Receiver;
    QPointer<TXFerServForm> Sending;
    std::unique_ptr<zirk::test::TWhenShown<QFileDialog>> Dismiss;

    // Romeo offers a file in band; Juliet's receive window opens.
    QWidget* OfferInBand()
    {
        const QString path = PluginDir.path() + QStringLiteral("/a rather long file name of the holiday pictures.zip");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return nullptr;
        f.write(QByteArray(5000, 'x'));
        f.close();
        Sending = Sender.OpenSendWindow(QStringLiteral("juliet@example.org"));
        Sending->FilenameEdit->setText(path);
        Sending->BytestreamButton->setChecked(true);
        if (!Sending->SendFile())
            return nullptr;
        Romeo.DeliverTo(Juliet);
        QCoreApplication::processEvents();
        return Receiver.ReceiveWindows().value(0);
    }

private:
    QFont m_font;
};

template <typename T>
QWidget* Show(T* w)
{
    w->show();
    return w;
}

const std::vector<TWindowMaker>& Makers()
{
    static const std::vector<TWindowMaker> makers = {
        {"main window", [](CensusTest&) -> QWidget* { return Show(static_cast<QWidget*>(ZIRKMainForm)); }},
        {"log-in options", [](CensusTest&) -> QWidget* { return Show(new TLoginForm()); }},
        {"reconnect", [](CensusTest&) -> QWidget* { return Show(new TReconnectForm()); }},
        {"splash", [](CensusTest&) -> QWidget* { return Show(new TStartupForm()); }},
        {"text prompt", [](CensusTest&) -> QWidget* { return Show(new TQueryForm()); }},
        {"ban reason prompt",
         [](CensusTest&) -> QWidget* {
             auto* w = new TQueryForm();
             w->SetCaption(Msg("groupchat_Kicking"));
             w->SetPrompt(Msg("groupchat_Reason"));
             w->VerifyEdit->hide();
             w->VerifyLabel->hide();
             return Show(w);
         }},
        {"JID prompt", [](CensusTest&) -> QWidget* { return Show(new TJidQueryForm()); }},
        {"chat", [](CensusTest&) -> QWidget* { return OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr); }},
        {"message composer", [](CensusTest&) -> QWidget* { return OpenComposer(QStringLiteral("juliet@example.org")); }},
        {"message reader",
         [](CensusTest&) -> QWidget* { return Show(new TReadMessageForm()); }},
        {"single message", [](CensusTest&) -> QWidget* { return Show(new TSingleMessageForm()); }},
        {"join room", [](CensusTest&) -> QWidget* { return ShowJoinDialog(QString(), QString()); }},
        {"room", [](CensusTest&) -> QWidget* { return Show(new TGroupChatForm()); }},
        {"room member list",
         [](CensusTest&) -> QWidget* {
             auto* w = new TGCJidListForm();
             // The rows a room's answer fills it with: members often have no nick.
             w->List.OnList({{QStringLiteral("benvolio.montague@verona.example.org"), QString()},
                             {QStringLiteral("mercutio@example.org"), QStringLiteral("Mercutio")}});
             return Show(w);
         }},
        {"OpenPGP key picker", [](CensusTest&) -> QWidget* { return Show(new TPGPKeyForm()); }},
        {"OpenPGP keys", [](CensusTest&) -> QWidget* { return Show(new TPGPKeysForm()); }},
        {"print preview", [](CensusTest&) -> QWidget* { return Show(new TPrintForm()); }},
        {"history",
         [](CensusTest&) -> QWidget* {
             TSpoolForm* w = OpenHistoryWindow(QStringLiteral("juliet@example.org"));
             // A row as a stored message fills it.
             auto* row = new QTreeWidgetItem(w->MessagesList);
             row->setText(0, QStringLiteral("Good night"));
             row->setText(1, QLocale().toString(QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)), QLocale::ShortFormat));
             return w;
         }},
        {"service browser",
         [](CensusTest&) -> QWidget* {
             TBrowserForm* w = OpenBrowser(QStringLiteral("example.org"));
             // The rows a server's items fill it with.
             for (const char* jid : {"conference.example.org", "pubsub.example.org", "proxy.example.org"})
                 (new QTreeWidgetItem(w->ObjectsView))->setText(0, QLatin1String(jid));
             return w;
         }},
        {"data form",
         [](CensusTest&) -> QWidget* {
             auto stanza = CensusTest::Xml(QStringLiteral(
                 "<message from='example.org' id='m1'>"
                 "<x xmlns='jabber:x:data' type='form'><title>Sign up</title><instructions>Fill in the form."
                 "</instructions><field var='name' type='text-single' label='Name'/>"
                 "<field var='agree' type='boolean' label='I agree to the rules'/></x></message>"));
             return OpenDataForm(*stanza, false);
         }},
        {"room configuration",
         [](CensusTest&) -> QWidget* {
             // A room's configuration form as a server sends it.
             auto stanza = CensusTest::Xml(QStringLiteral(
                 "<iq from='lobby@conference.example.org' id='c1' type='result'>"
                 "<query xmlns='http://jabber.org/protocol/muc#owner'>"
                 "<x xmlns='jabber:x:data' type='form'><title>Configuration for lobby@conference.example.org</title>"
                 "<instructions>Complete and submit this form to configure the room.</instructions>"
                 "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                 "<field var='muc#roomconfig_roomname' type='text-single' label='Title'/>"
                 "<field var='muc#roomconfig_persistentroom' type='boolean' "
                 "label='Persistent (room should remain even when it is empty)'/>"
                 "<field var='muc#roomconfig_publicroom' type='boolean' label='Include room information in public lists'/>"
                 "<field var='muc#roomconfig_allowinvites' type='boolean' label='Allow members to invite new members'/>"
                 "<field var='muc#roomconfig_changesubject' type='boolean' label='Allow anyone to set the room&apos;s subject'/>"
                 "</x></query></iq>"));
             return OpenDataForm(*stanza, true);
         }},
        {"data form results", [](CensusTest&) -> QWidget* { return Show(new TDataResultForm()); }},
        {"discovery information",
         [](CensusTest&) -> QWidget* { return ShowDiscoInfo(QStringLiteral("example.org"), QString()); }},
        {"statistics", [](CensusTest&) -> QWidget* { return ShowStatistics(QStringLiteral("example.org"), QString()); }},
        {"registration",
         [](CensusTest&) -> QWidget* { return StartRegistration(QStringLiteral("icq.example.org"), QStringLiteral("ICQ")); }},
        {"add contact",
         [](CensusTest&) -> QWidget* {
             TAddContactForm* w = NewAddContactForm();
             w->StartAddContact(QString(), QString(), QString(), false);
             return Show(w);
         }},
        {"search", [](CensusTest&) -> QWidget* { return StartSearch(QStringLiteral("users.example.org"), QStringLiteral("Users")); }},
        {"subscription request",
         [](CensusTest&) -> QWidget* { return OpenAuthReqForm(QStringLiteral("nurse@example.org")); }},
        {"password change", [](CensusTest&) -> QWidget* { return ShowPasswordChange(); }},
        {"comments",
         [](CensusTest&) -> QWidget* { return ShowComments(QStringLiteral("juliet@example.org"), QStringLiteral("x")); }},
        {"transcoding",
         [](CensusTest&) -> QWidget* { return ShowTranscoding(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet")); }},
        {"SMS", [](CensusTest&) -> QWidget* { return ShowSmsSend(QStringLiteral("juliet@example.org")); }},
        {"correspondents", [](CensusTest&) -> QWidget* { return ShowCorrespondentsForm(); }},
        {"unused contacts", [](CensusTest&) -> QWidget* { return ShowUnusedForm(); }},
        {"XML console", [](CensusTest&) -> QWidget* { return ShowXmlConsole(); }},
        {"vCard",
         [](CensusTest&) -> QWidget* {
             ShowVCard(QStringLiteral("juliet@example.org"));
             return FindVCardForm(QStringLiteral("juliet@example.org"), false);
         }},
        {"vCard e-mail", [](CensusTest&) -> QWidget* { return Show(new TEmailAddrForm()); }},
        {"vCard phone", [](CensusTest&) -> QWidget* { return Show(new TPhoneNumberForm()); }},
        {"own avatar", [](CensusTest&) -> QWidget* { return ShowAvatarForm(); }},
        {"sticky note", [](CensusTest&) -> QWidget* { return Show(new TStickyForm()); }},
        {"headlines", [](CensusTest&) -> QWidget* { return OpenHeadlinesWindow(); }},
        {"language", [](CensusTest&) -> QWidget* { return ShowLanguageForm(); }},
        {"about", [](CensusTest&) -> QWidget* { return ShowAboutForm(QStringLiteral("1.0")); }},
        {"preferences", [](CensusTest&) -> QWidget* { return ShowPreferences(); }},
        {"preferences kept here",
         [](CensusTest& t) -> QWidget* {
             // Kept in the account rather than on the server, the
             // preferences show every page while signed out.
             t.Option("server/local", QStringLiteral("1"));
             QWidget* w = ShowPreferences();
             t.Option("server/local", QStringLiteral("0"));
             return w;
         }},
        {"custom presences", [](CensusTest&) -> QWidget* { return Show(new TCPForm()); }},
        {"hot key", [](CensusTest&) -> QWidget* { return Show(new THotKeyEditForm()); }},
        {"two-line prompt", [](CensusTest&) -> QWidget* { return Show(new TDoubleQueryForm()); }},
        {"ICQ import",
         [](CensusTest& t) -> QWidget* {
             // It asks for the file at once: the user cancels.
             t.Dismiss = std::make_unique<zirk::test::TWhenShown<QFileDialog>>([](QFileDialog* d) { d->reject(); });
             return Show(new TIcqImportForm());
         }},
        {"contact list import", [](CensusTest&) -> QWidget* { return ShowCLBImport(); }},
        {"account import", [](CensusTest&) -> QWidget* { return Show(new TAccImportForm()); }},
        {"information answer",
         [](CensusTest& t) -> QWidget* {
             auto answer = t.Xml(QStringLiteral("<iq type='result' from='juliet@example.org/balcony'>"
                                                "<query xmlns='jabber:iq:version'>"
                                                "<name>Client ( https://example.org/client )</name>"
                                                "<os>Linux 6.1.0-18-amd64</os><version>2.0.1.17 (27.01.2004)</version>"
                                                "</query></iq>"));
             ShowInfoAnswer(TInfoKind::Version, *answer, SystemTickCount());
             for (TXForm* f : TXForm::Forms())
                 if (auto* viewer = qobject_cast<TAdvMsgForm*>(f); viewer && viewer->isVisible())
                     return viewer;
             return nullptr;
         }},
        {"notification", [](CensusTest&) -> QWidget* { return Show(new TRiserForm()); }},
        {"spell check", [](CensusTest&) -> QWidget* { return Show(new TfrmRVSpell()); }},
        {"notice of a link to a long address that is not valid",
         [](CensusTest&) -> QWidget* {
             const QString host = QStringLiteral("verona").repeated(30) + QStringLiteral("..example.org");
             ZIRKMainForm->HandOffReceived(QStringLiteral("xmpp:juliet@") + host);
             return ZIRKMainForm->findChild<QMessageBox*>(QStringLiteral("BadLinkNotice"));
         }},
        // The plug-ins.
        {"quarantine",
         [](CensusTest& t) -> QWidget* {
             t.Quarantine = new antispam::TAntiSpamPlugin();
             t.Quarantine->AddRef();
             t.Quarantine->Init(&t.Host);
             t.Quarantine->ToolButtonClick(nullptr, 1);
             return t.Quarantine->Form();
         }},
        {"quarantine options",
         [](CensusTest&) -> QWidget* {
             static antispam::TAntiSpamSettings settings;
             return Show(new antispam::TOptionsForm(settings, [] {}));
         }},
        {"quarantine about", [](CensusTest&) -> QWidget* { return Show(new antispam::TAboutForm(QStringLiteral("antispam"))); }},
        {"filter item", [](CensusTest&) -> QWidget* { return Show(new antispam::TFilterItemForm()); }},
        {"file transfer: send",
         [](CensusTest& t) -> QWidget* { return t.Sender.OpenSendWindow(QStringLiteral("juliet@example.org")); }},
        {"file transfer: receive", [](CensusTest& t) -> QWidget* { return t.OfferInBand(); }},
        {"file transfer: receive, the sender went offline",
         [](CensusTest& t) -> QWidget* {
             auto* w = dynamic_cast<TXFerCliForm*>(t.OfferInBand());
             if (w)
                 w->SenderGone();
             return w;
         }},
        {"file transfer: sending", [](CensusTest& t) -> QWidget* { return t.Sending.data(); }},
        {"file transfer: receive, beside one in the bottom right corner",
         [](CensusTest& t) -> QWidget* {
             const auto offer = [&t](const char* sid) -> QWidget* {
                 t.Juliet.Receive(QStringLiteral("romeo@example.org/Orchard"),
                                  QStringLiteral("<iq type=\"set\" id=\"%1\"><query xmlns=\"zirk:iq:ibb\"><file "
                                                 "name=\"%1.zip\" size=\"3\" sid=\"%1\">a</file></query></iq>")
                                      .arg(QLatin1String(sid)));
                 QCoreApplication::processEvents();
                 return t.Receiver.ReceiveWindows().isEmpty() ? nullptr : t.Receiver.ReceiveWindows().last();
             };
             // The user puts one in the corner, where another offer finds
             // no room below and right of it; the first stays meanwhile.
             QWidget* first = offer("corner");
             if (!first)
                 return nullptr;
             const QRect area = first->screen()->availableGeometry();
             const auto corner = [&] {
                 const QSize outer = first->frameGeometry().size();
                 return QPoint(area.right() + 1 - outer.width() - 10, area.bottom() + 1 - outer.height() - 10);
             };
             QElapsedTimer clock;
             clock.start();
             // Framed first: the frame's coming places it again.
             while (clock.elapsed() < 20000 && first->frameGeometry().size() == first->size())
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
             clock.restart();
             while (clock.elapsed() < 10000 && first->frameGeometry().topLeft() != corner()) {
                 first->move(corner());
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
             }
             return offer("next");
         }},
        {"file transfer setup", [](CensusTest&) -> QWidget* { return Show(new TSetupForm(QStringLiteral("127.0.0.1"))); }},
        {"mail accounts",
         [](CensusTest& t) -> QWidget* {
             static larkbell::TMailSecrets secrets{nullptr, t.PluginDir.path() + QStringLiteral("/passwords")};
             return Show(new larkbell::TMailServersForm(QStringLiteral("romeo@example.org"), secrets));
         }},
        {"mail account", [](CensusTest&) -> QWidget* { return Show(new larkbell::TMailServerForm()); }},
    };
    return makers;
}

}  // namespace

TEST_P(CensusTest, EveryWindowFitsTheScreenAndShowsItsTextsWhole)
{
    OpenMain();
    QStringList all;
    for (const TWindowMaker& maker : Makers()) {
        SCOPED_TRACE(maker.Name);
        QPointer<QWidget> window = maker.Open(*this);
        if (!window) {
            all << QStringLiteral("%1: did not open").arg(QLatin1String(maker.Name));
            continue;
        }
        window->show();
        for (const QString& problem : Census(window))
            all << QStringLiteral("%1: %2").arg(QLatin1String(maker.Name), problem);
        if (window && window != Main)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
}

// A window's native window is made at the size the window opens with. One
// made at another size and shrunk as it is shown asks the window manager for
// the new size while it is mapping the window: on a loaded machine it can
// keep the first size, and the window opens that large, off its place.
TEST_P(CensusTest, EveryWindowIsMadeAtTheSizeItOpensWith)
{
    OpenMain();
    struct TSizes : QObject
    {
        QHash<QObject*, QSize> Made;
        QHash<QObject*, QSize> Opened;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->isWindow()) {
                if (e->type() == QEvent::WinIdChange && !Made.contains(o))
                    Made.insert(o, w->size());
                else if (e->type() == QEvent::Show && !Opened.contains(o))
                    Opened.insert(o, w->size());
            }
            return false;
        }
    } sizes;
    qApp->installEventFilter(&sizes);
    QStringList all;
    for (const TWindowMaker& maker : Makers()) {
        if (QLatin1String(maker.Name) == QLatin1String("main window"))
            continue;
        SCOPED_TRACE(maker.Name);
        sizes.Made.clear();
        sizes.Opened.clear();
        QPointer<QWidget> window = maker.Open(*this);
        if (!window)
            continue;
        window->show();
        QApplication::processEvents();
        const QSize made = sizes.Made.value(window.data());
        const QSize opened = sizes.Opened.value(window.data());
        // Qt's message box reckons its size in its show event, after its
        // native window is made: it is left out.
        if (made.isValid() && opened.isValid() && made != opened && !qobject_cast<QMessageBox*>(window.data()))
            all << QStringLiteral("%1: made %2 x %3, opened %4 x %5")
                       .arg(QLatin1String(maker.Name))
                       .arg(made.width())
                       .arg(made.height())
                       .arg(opened.width())
                       .arg(opened.height());
        if (window && window != Main)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    qApp->removeEventFilter(&sizes);
    EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
}

// The job window of a long task (the ICQ import's) while its job runs.
TEST_P(CensusTest, TheJobWindowShowsWhileItsJobRuns)
{
    OpenMain();
    TRAProgressForm job;
    job.SetCaption(QStringLiteral("Importing from ICQ....."));
    QStringList problems;
    bool ran = false;
    job.OnShow = [&](QObject* sender) {
        ran = true;
        if (auto* window = qobject_cast<QWidget*>(sender))
            problems = Census(window);
    };
    job.Execute();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// The page set-up of the print preview, Qt's dialog with the panel for the
// PDF file above it when no printer is set up: it fits the screen and shows
// its texts whole.
TEST_P(CensusTest, PageSetupFitsTheScreen)
{
    OpenMain();
    QPointer<TPrintForm> form = new TPrintForm();
    OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr)->PreviewTranscript(*form);
    form->show();
    if (!form->PrintSetupButton->isEnabled())
        GTEST_SKIP() << "no print support here";
    QStringList problems;
    zirk::test::TWhenShown<QDialog> shown([&](QDialog* d) {
        problems = Census(d);
        d->reject();
    });
    form->PrintSetupButton->Click();
    EXPECT_TRUE(shown.Seen());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    if (form)
        form->close();
}

// A message box with a short text (the contact list's measure on F5) is
// as wide as its title needs.
TEST_P(CensusTest, AShortMessageBoxShowsItsTitleWhole)
{
    OpenMain();
    auto* tree = Main->findChild<QWidget*>(QStringLiteral("Roster"));
    ASSERT_TRUE(tree);
    int width = 0;
    int titleWidth = 0;
    QString title;
    zirk::test::TWhenShown<QMessageBox> shown([&](QMessageBox* box) {
        QApplication::processEvents();
        width = box->width();
        titleWidth = TitleBarWidth(box);
        title = box->windowTitle();
        box->accept();
    });
    QTest::keyClick(tree, Qt::Key_F5);
    ASSERT_TRUE(shown.Seen());
    EXPECT_GE(width, titleWidth) << "\"" << title.toStdString() << "\"";
}

#ifndef ZIRK_CENSUS_ON_DESKTOP
// Escape closes the windows that have a Close or Cancel button, and the
// ones that are closed only by their close box.
TEST_P(CensusTest, EscapeClosesTheWindow)
{
    if (GetParam() != 1.0)
        GTEST_SKIP() << "the font does not matter here";
    StartAccount();
    MakeMain();
    const QStringList names = {"message reader", "message composer", "join room", "correspondents",
                               "unused contacts", "room member list", "ICQ import", "contact list import",
                               "service browser", "headlines", "sticky note", "file transfer: send", "history",
                               "print preview", "file transfer: receive", "registration", "search"};
    QStringList stayed;
    for (const TWindowMaker& maker : Makers()) {
        if (!names.contains(QLatin1String(maker.Name)))
            continue;
        SCOPED_TRACE(maker.Name);
        QPointer<QWidget> window = maker.Open(*this);
        ASSERT_TRUE(window);
        window->show();
        window->activateWindow();
        QApplication::processEvents();
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.data();
        QTest::keyClick(target, Qt::Key_Escape);
        QApplication::processEvents();
        if (window && window->isVisible()) {
            stayed << QLatin1String(maker.Name);
            window->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The reconnect question, asked as the program asks it (modally):
    // Escape is its Cancel.
    bool reconnectStayed = false;
    zirk::test::TWhenShown<TReconnectForm> question([&](TReconnectForm* f) {
        QTest::keyClick(f->focusWidget() ? f->focusWidget() : f, Qt::Key_Escape);
        reconnectStayed = f->isVisible();
        if (reconnectStayed)
            f->RetryBtn->Click();
    });
    EXPECT_EQ(ShowReconnectDialog("Connection lost", true), ReconnectCancel);
    EXPECT_TRUE(question.Seen());
    if (reconnectStayed)
        stayed << QStringLiteral("reconnect");
    EXPECT_TRUE(stayed.isEmpty()) << stayed.join(QStringLiteral(", ")).toStdString();
}
#endif

#ifdef ZIRK_CENSUS_ON_DESKTOP
// Windows the user opens again (their kept placement restored) and a second
// one of a kind beside the first.
TEST_P(CensusTest, WindowsOpenedAgainAndSideBySideFitTheScreen)
{
    OpenMain();
    QStringList all;
    for (const TWindowMaker& maker : Makers()) {
        SCOPED_TRACE(maker.Name);
        if (QLatin1String(maker.Name) == QLatin1String("main window"))
            continue;
        QPointer<QWidget> first = maker.Open(*this);
        if (!first)
            continue;
        first->show();
        Census(first);
        // Moved by the user to the bottom right corner, closed, opened again.
        first->move(first->screen()->availableGeometry().bottomRight() - QPoint(first->width() / 2, 40));
        PumpUntil([&] { return false; }, 100);
        first->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QPointer<QWidget> again = maker.Open(*this);
        if (!again)
            continue;
        again->show();
        for (const QString& problem : Census(again))
            all << QStringLiteral("%1 opened again: %2").arg(QLatin1String(maker.Name), problem);
        QPointer<QWidget> second = maker.Open(*this);
        if (second && second != again) {
            second->show();
            for (const QString& problem : Census(second))
                all << QStringLiteral("second %1: %2").arg(QLatin1String(maker.Name), problem);
            second->close();
        }
        if (again)
            again->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
}
#endif

#ifdef ZIRK_CENSUS_ON_DESKTOP
// Windows opened by what arrives rather than by the user, windows whose
// content comes once they are shown and a window that grows where it
// stands as a part of it opens: their frames fit the screen too, also
// where the user had left one of their kind at the bottom of the screen.
TEST_P(CensusTest, WindowsThatArriveOrFillUpFitTheScreen)
{
    OpenMain();
    Contact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    Preference("popup/chat", QStringLiteral("1"));
    Preference("popup/headline", QStringLiteral("1"));
    const QString juliet = QStringLiteral("juliet@example.org/balcony");
    const auto chatLine = [&](const QString& body) {
        Arrive(QStringLiteral("<message from='%1' to='romeo@example.org/Test' type='chat'><body>%2</body></message>")
                   .arg(juliet, body));
    };
    const auto headline = [&](int i) {
        Arrive(QStringLiteral("<message from='news.example.org' to='romeo@example.org/Test' type='headline'>"
                              "<subject>Headline %1</subject><body>News of the day, number %1.</body>"
                              "<x xmlns='jabber:x:oob'><url>http://news.example.org/%1</url></x></message>")
                   .arg(i));
    };
    const std::vector<TWindowMaker> arrivals = {
        {"chat opened by a message",
         [&](CensusTest&) -> QWidget* {
             chatLine(QStringLiteral("Are you there?"));
             return ChatWindowOf(juliet);
         }},
        {"second room window",
         [&](CensusTest& t) -> QWidget* {
             t.RoomJoined(QStringLiteral("lobby@conference.example.org"));
             return t.RoomJoined(QStringLiteral("garden@conference.example.org"));
         }},
        {"print preview",
         [&](CensusTest&) -> QWidget* {
             TChatForm* chat = OpenChat(juliet, nullptr);
             auto* form = new TPrintForm();
             chat->PreviewTranscript(*form);
             form->show();
             return form;
         }},
        {"headlines opened by a headline",
         [&](CensusTest&) -> QWidget* {
             headline(1);
             return TXForm::FirstForm<THeadlinesForm>();
         }},
        {"custom presences with the full list opened", [](CensusTest&) -> QWidget* { return Show(new TCPForm()); }},
        {"service browser with a server's namespaces",
         [](CensusTest&) -> QWidget* {
             TBrowserForm* w = OpenBrowser(QStringLiteral("example.org"));
             QStringList features;
             for (int i = 0; i < 60; ++i)
                 features << QStringLiteral("urn:xmpp:feature:%1").arg(i);
             w->DetailsLabel->setText(BrowserDetailsHtml(QStringLiteral("example.org"), QStringLiteral("im"),
                                                         QStringLiteral("server"), features, 106));
             return w;
         }},
    };
    QStringList all;
    for (const TWindowMaker& maker : arrivals) {
        SCOPED_TRACE(maker.Name);
        for (const bool keptLow : {false, true}) {
            QPointer<QWidget> window = maker.Open(*this);
            if (!window) {
                all << QStringLiteral("%1: did not open").arg(QLatin1String(maker.Name));
                break;
            }
            Census(window);
            // The main window is where the user works; more arrives.
            Main->activateWindow();
            if (QLatin1String(maker.Name).startsWith(QLatin1String("chat")))
                chatLine(QStringLiteral("A second line that comes once the window is there."));
            if (QLatin1String(maker.Name).startsWith(QLatin1String("headlines")))
                for (int i = 2; i < 30; ++i)
                    headline(i);
            // The window grows where it stands.
            if (auto* presences = qobject_cast<TCPForm*>(window.data()))
                presences->ListButton->Click();
            for (const QString& problem : Census(window))
                all << QStringLiteral("%1%2: %3")
                           .arg(QLatin1String(maker.Name), keptLow ? QStringLiteral(", kept low") : QString(), problem);
            if (!keptLow) {
                // The user leaves it at the bottom of the screen and closes it.
                window->move(window->x(), window->screen()->availableGeometry().bottom() - window->frameGeometry().height());
                PumpUntil([] { return false; }, 100);
            }
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != Main && qobject_cast<TXForm*>(w) && w->isVisible())
                    w->close();
            FreeRoomWindows();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
}
#endif

#ifdef ZIRK_CENSUS_ON_DESKTOP
// Windows that open in the middle of the screen when no place of theirs is
// kept: their frames, as the window manager has them, are centred in the
// available area, also with other windows open before them.
TEST_P(CensusTest, WindowsWithoutAKeptPlaceOpenCentred)
{
    OpenMain();
    // Other windows are open, the last one at the top left.
    QPointer<QWidget> chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
    ASSERT_TRUE(chat);
    chat->move(chat->screen()->availableGeometry().topLeft());
    Census(chat);
    const QRect area = zirk::test::XWorkArea();
    ASSERT_FALSE(area.isEmpty());
    // The frame Qt places by and the one the window manager reports may
    // differ by a few pixels of border: near the middle is within a
    // fortieth of the area.
    const QPoint near(area.width() / 40, area.height() / 40);
    const auto centred = [&](const QPoint& off) { return qAbs(off.x()) <= near.x() && qAbs(off.y()) <= near.y(); };
    // Where the window's frame stands off the middle of the area, once the
    // window manager framed it; empty when it never did.
    const auto offCentre = [&](QWidget* window, QRect& frame) {
        PumpUntil(
            [&] {
                frame = zirk::test::ReadXWindow(QString::number(window->winId())).Frame;
                return !frame.isEmpty() && frame.size() != window->size() * window->devicePixelRatioF();
            },
            20000);
        // The frame settles.
        QPoint off;
        PumpUntil(
            [&] {
                frame = zirk::test::ReadXWindow(QString::number(window->winId())).Frame;
                off = frame.center() - area.center();
                return centred(off);
            },
            3000);
        return off;
    };
    const std::vector<TWindowMaker> windows = {
        // Windows whose layout gives them their size as they are shown.
        {"preferences", [](CensusTest&) -> QWidget* { return ShowPreferences(); }},
        {"custom presences", [](CensusTest&) -> QWidget* { return Show(new TCPForm()); }},
        {"log-in options", [](CensusTest&) -> QWidget* { return Show(new TLoginForm()); }},
        {"text prompt", [](CensusTest&) -> QWidget* { return Show(new TQueryForm()); }},
        {"JID prompt", [](CensusTest&) -> QWidget* { return Show(new TJidQueryForm()); }},
        {"add contact",
         [](CensusTest&) -> QWidget* {
             TAddContactForm* w = NewAddContactForm();
             w->StartAddContact(QString(), QString(), QString(), false);
             return Show(w);
         }},
        {"discovery information",
         [](CensusTest&) -> QWidget* { return ShowDiscoInfo(QStringLiteral("example.org"), QString()); }},
        {"data form results", [](CensusTest&) -> QWidget* { return Show(new TDataResultForm()); }},
        {"subscription request",
         [](CensusTest&) -> QWidget* { return OpenAuthReqForm(QStringLiteral("nurse@example.org")); }},
        {"hot key", [](CensusTest&) -> QWidget* { return Show(new THotKeyEditForm()); }},
        {"server mapping prompt",
         [](CensusTest&) -> QWidget* {
             auto* w = new TDoubleQueryForm();
             w->setWindowTitle(Msg("Server_mapping"));
             w->PromptLabel1->setText(Msg("accimport_Old"));
             w->PromptLabel2->setText(Msg("accimport_New"));
             return Show(w);
         }},
        {"spell check", [](CensusTest&) -> QWidget* { return Show(new TfrmRVSpell()); }},
        {"service browser", [](CensusTest&) -> QWidget* { return OpenBrowser(QStringLiteral("example.org")); }},
        {"ICQ import",
         [](CensusTest& t) -> QWidget* {
             t.Dismiss = std::make_unique<zirk::test::TWhenShown<QFileDialog>>([](QFileDialog* d) { d->reject(); });
             return Show(new TIcqImportForm());
         }},
        {"contact list import", [](CensusTest&) -> QWidget* { return ShowCLBImport(); }},
        {"quarantine",
         [](CensusTest& t) -> QWidget* {
             t.Quarantine = new antispam::TAntiSpamPlugin();
             t.Quarantine->AddRef();
             t.Quarantine->Init(&t.Host);
             t.Quarantine->ToolButtonClick(nullptr, 1);
             return t.Quarantine->Form();
         }},
        {"mail composer",
         [](CensusTest& t) -> QWidget* {
             antispam::TAntiSpamForm* quarantine = t.Quarantine ? t.Quarantine->Form() : nullptr;
             if (!quarantine)
                 return nullptr;
             quarantine->NewMailButtonClick();
             return quarantine->LastComposer.data();
         }},
    };
    QStringList all;
    for (const TWindowMaker& maker : windows) {
        SCOPED_TRACE(maker.Name);
        QPointer<QWidget> window = maker.Open(*this);
        if (!window) {
            all << QStringLiteral("%1: did not open").arg(QLatin1String(maker.Name));
            continue;
        }
        QRect frame;
        const QPoint off = offCentre(window, frame);
        if (frame.isEmpty() || !centred(off))
            all << QStringLiteral("%1: frame %2 x %3 at %4,%5, not centred in %6 x %7 at %8,%9")
                       .arg(QLatin1String(maker.Name))
                       .arg(frame.width())
                       .arg(frame.height())
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(area.width())
                       .arg(area.height())
                       .arg(area.x())
                       .arg(area.y());
    }
    // The reconnect question, asked after a lost connection.
    {
        SCOPED_TRACE("reconnect");
        QPoint off(9999, 9999);
        QRect frame;
        zirk::test::TWhenShown<TReconnectForm> answer([&](TReconnectForm* form) {
            off = offCentre(form, frame);
            form->CancelBtn->Click();
        });
        EXPECT_EQ(ShowReconnectDialog("Connection lost", true), ReconnectCancel);
        EXPECT_TRUE(answer.Seen());
        if (frame.isEmpty() || !centred(off))
            all << QStringLiteral("reconnect: frame %1 x %2 at %3,%4, not centred in %5 x %6 at %7,%8")
                       .arg(frame.width())
                       .arg(frame.height())
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(area.width())
                       .arg(area.height())
                       .arg(area.x())
                       .arg(area.y());
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != Main && w->isVisible())
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
}
#endif

#ifdef ZIRK_CENSUS_ON_DESKTOP
// After a switch to another account the main window's title, as the window
// manager shows it, names the new account and nothing else; the windows
// opened then carry no account name either.
TEST_P(CensusTest, TheTitleNamesTheAccountInUseAfterASwitch)
{
    OpenMain();
    const auto shownTitle = [](QWidget* w) { return zirk::test::ReadXWindow(QString::number(w->winId())).Title; };
    const QString romeo = QStringLiteral("romeo@example.org");
    EXPECT_TRUE(PumpUntil([&] { return shownTitle(Main) == romeo; }, 20000)) << shownTitle(Main).toStdString();

    // The second account is written while the first is in use, then taken.
    auto changed = std::exchange(ZIRKOptions->OnAccountChange, nullptr);
    ZIRKOptions->Options->ClearCache();
    ASSERT_TRUE(ZIRKOptions->SetAccount(QStringLiteral("ghost")));
    SetAccountOf(QStringLiteral("ghost"), QStringLiteral("nosuchhost.invalid"), QStringLiteral("pw"));
    SetOption("server/autologin", QStringLiteral("0"));
    ZIRKOptions->OnAccountChange = std::move(changed);
    Main->HandleAccountChange(QStringLiteral("acc"), QStringLiteral("ghost"));
    Main->show();
    const QString ghost = QStringLiteral("ghost@nosuchhost.invalid");
    EXPECT_TRUE(PumpUntil([&] { return shownTitle(Main) == ghost; }, 20000)) << shownTitle(Main).toStdString();
    EXPECT_EQ(Main->windowTitle(), ghost);

    QPointer<QWidget> about = ShowAboutForm(QStringLiteral("1.0"));
    ASSERT_TRUE(about);
    PumpUntil([&] { return !shownTitle(about).isEmpty(); }, 20000);
    EXPECT_EQ(shownTitle(about), about->windowTitle());
    about->close();
}

// The screen's scale, not the font, is what changes there.
INSTANTIATE_TEST_SUITE_P(Fonts, CensusTest, ::testing::Values(1.0),
#else
INSTANTIATE_TEST_SUITE_P(Fonts, CensusTest, ::testing::Values(1.0, 1.5),
#endif
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("DefaultFont") : std::string("LargerFont");
                         });

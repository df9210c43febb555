// A link clicked in a chat on a desktop where no web browser can be found
// (nothing on the search path, no BROWSER): a box says so on the screen.
// Where a browser takes the link, no box comes.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "core/language.h"
#include "desktop/desktopworld.h"
#include "gui/richviewwidget.h"
#include "platform/richview.h"
#include "mainwindow/messageworld.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

class TLinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened << url; }
};

class LinkWithoutBrowser : public MessageWorld
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        m_made = true;
        MessageWorld::SetUp();
        QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        LoadLanguageText(lng.readAll(), QStringLiteral("english"));
        MakeMain();
        // A search path with no program on it, and no browser named.
        ASSERT_TRUE(m_nothing.isValid());
        for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER"})
            m_saved.append({name, qgetenv(name)});
        qputenv("PATH", QFile::encodeName(m_nothing.path()));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        if (m_made)
            MessageWorld::TearDown();
    }

    // Clicks the first link of the chat's view, as the user does.
    static void ClickLink(TChatForm* chat, const QString& part)
    {
        chat->ChatView->Format();
        QTextCursor c(chat->ChatView->document());
        c.setPosition(chat->ChatView->document()->find(part).selectionStart());
        const QRect r = chat->ChatView->cursorRect(c);
        const QPoint link(r.left() + 3, r.center().y());
        QTest::mouseMove(chat->ChatView->viewport(), link);
        QTest::mouseClick(chat->ChatView->viewport(), Qt::LeftButton, {}, link);
    }

    static QMessageBox* ShownBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private:
    bool m_made = false;
    QTemporaryDir m_nothing;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

}  // namespace

TEST_F(LinkWithoutBrowser, AClickedLinkThatNothingOpensIsToldOnTheScreen)
{
    const QString juliet = QStringLiteral("juliet@example.org/balcony");
    AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
    QPointer<TChatForm> chat = OpenChat(juliet, nullptr);
    ASSERT_TRUE(chat);
    chat->resize(600, 400);
    chat->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chat));
    ReceiveChat(juliet, QStringLiteral("see http://example.org/garden now"));

    // A browser that takes the link: nothing to tell.
    {
        TLinkCatcher browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
        ClickLink(chat, QStringLiteral("example.org"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        EXPECT_EQ(browser.Opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/garden"))});
        PumpUntil([] { return ShownBox() != nullptr; }, 500);
        EXPECT_EQ(ShownBox(), nullptr);
    }

    // None: the box names the link, over the chat.
    ClickLink(chat, QStringLiteral("example.org"));
    ASSERT_TRUE(PumpUntil([] { return ShownBox() != nullptr; }, 5000)) << "a box says the link could not be opened";
    QMessageBox* box = ShownBox();
    EXPECT_TRUE(box->text().contains(QStringLiteral("http://example.org/garden"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("web browser"))) << box->text().toStdString();
    EXPECT_EQ(box->parentWidget(), chat.data());
    // The chat goes on meanwhile: the box waits for nobody.
    EXPECT_FALSE(box->isModal());
    box->close();
    delete chat.data();
}

#include "linkbrowser_test.moc"

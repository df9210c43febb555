// The XML console over a recording session: the Send rule, text sent as
// typed, keys, and how traffic is shown.
#include "services/xmlinput.h"

#include "accountworld.h"
#include "core/xmlconsolefeed.h"
#include "gui/te_controlsx.h"

#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

class XmlInputTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        Console = ShowXmlConsole(&Out);
    }
    void TearDown() override
    {
        delete Console.data();
        AccountDialogWorld::TearDown();
    }
    void SetOnline(bool online)
    {
        Account.IsOnline = online;
        Console->OwnStatusChanged();
    }

    QPointer<TXMLInputForm> Console;
};

TEST_F(XmlInputTest, SendNeedsTextAndTheOnLineState)
{
    EXPECT_EQ(ShowXmlConsole(&Out), Console.data()) << "one console";
    const struct
    {
        bool Online;
        const char* Text;
        bool Enabled;
    } cases[] = {{false, "", false}, {false, "<a/>", false}, {true, "", false}, {true, "<a/>", true}};
    for (const auto& c : cases) {
        SetOnline(c.Online);
        Console->Memo->setPlainText(QString::fromUtf8(c.Text));
        EXPECT_EQ(Console->SendButton->isEnabled(), c.Enabled) << c.Online << " " << c.Text;
    }
    SetOnline(false);
    EXPECT_FALSE(Console->SendButton->isEnabled()) << "off line at once";
}

TEST_F(XmlInputTest, TypedTextGoesAsItStands)
{
    SetOnline(true);
    const QString typed = QStringLiteral("<message to='juliet@example.org'>\n<body>unclosed &amp; <b>");
    Console->Memo->setPlainText(typed);
    Console->SendButton->Click();
    EXPECT_EQ(Out.Sent, QStringList{typed});
    EXPECT_EQ(Console->Memo->toPlainText(), typed) << "the editor keeps it";

    // Ctrl+Enter sends; Enter alone or with Shift as well does not.
    QTest::keyClick(Console->Memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(Console->Memo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(Out.Sent.size(), 2);
    QTest::keyClick(Console->Memo, Qt::Key_Escape);
    EXPECT_FALSE(Console->isVisible());
}

TEST_F(XmlInputTest, TrafficKeepsItsLinesAndColours)
{
    XmlConsoleFeed().Feed(QStringLiteral("<message>\n<body>hi</body>\n</message>"), false);
    XmlConsoleFeed().Feed(QStringLiteral("<presence/>"), true);
    EXPECT_TRUE(Console->Log->document()->isEmpty()) << "a turn's entries are written when it is over, at once";
    QCoreApplication::processEvents();
    EXPECT_FALSE(Console->Log->document()->isUndoAvailable()) << "a log keeps no undo steps";
    EXPECT_EQ(Console->Log->toPlainText(),
              QStringLiteral("RECV: <message>\n      <body>hi</body>\n      </message>\nSEND: <presence/>"));
    const QTextDocument* doc = Console->Log->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QColor expected = b.text().startsWith(QLatin1String("SEND")) ? QColor(0xFF, 0, 0) : QColor(0, 0, 0x80);
        EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(), expected) << b.text();
    }
    delete Console.data();
    EXPECT_TRUE(XmlConsoleFeed().Empty()) << "a closed console is fed no more";
}

TEST_F(XmlInputTest, TheLockKeepsTheView)
{
    Console->resize(400, 300);
    for (int i = 0; i < 60; ++i)
        XmlConsoleFeed().Feed(QStringLiteral("<a n='%1'/>").arg(i), false);
    QCoreApplication::processEvents();
    QScrollBar* bar = Console->Log->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "follows the end";
    Console->LockButton->SetDown(true);
    bar->setValue(0);
    XmlConsoleFeed().Feed(QStringLiteral("<b/>"), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace


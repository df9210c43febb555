// The contact list's rows on a real X server with a window manager: a list
// whose rows keep the sizes they were measured at looks, pixel for pixel,
// as the same list whose rows are all measured anew (at one and at one and
// a half times the scale). ZIRK_ROWS_SHOTS=DIR keeps both pictures there.
#include "desktop/xdisplay.h"
#include "gui/resmodule.h"
#include "mainwindow/contactworld.h"

#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ContactRowsOnDesktop : public ContactWorld
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        ContactWorld::SetUp();
        if (!ResModule)
            new TResModule(qApp);
    }

    void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        Tree.viewport()->repaint();
        QCoreApplication::processEvents();
    }

    // The list as the X server shows it.
    QImage Shot()
    {
        Settle();
        return Tree.screen()->grabWindow(Tree.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(ContactRowsOnDesktop, RowsThatKeepTheirSizesLookAsRowsMeasuredAnew)
{
    SetRoster("<item jid='alice@example.org' name='Alice'><group>Friends</group></item>"
              "<item jid='bob@example.org' name='Bob with a name too long for the list'><group>Friends</group></item>"
              "<item jid='carol@example.org' name='Carol'><group>Friends</group></item>"
              "<item jid='zed@example.org' name='Zed'><group>Work</group></item>"
              "<item jid='news.example.org' name='News'/>");
    Presence("<presence from='alice@example.org/pc'><status>out for lunch</status></presence>");
    Presence("<presence from='zed@example.org/pc'/>");
    Presence("<presence from='zed@example.org/phone'><show>away</show></presence>");
    List.BuildRosterTree();
    for (int i = 0; i < 40; ++i) {
        const QString jid = QStringLiteral("s%1@strangers.example").arg(i, 2, 10, QLatin1Char('0'));
        AddUnread(jid);
        List.AddPseudoEntry(jid, false);
    }
    for (const char* key : {"Friends", "Work", "not_in_roster", "agents"}) {
        if (TRosterNode* group = List.GroupNode(QString::fromLatin1(key)))
            group->setExpanded(true);
    }
    if (TRosterNode* zed = NodeOf(QStringLiteral("zed@example.org")))
        zed->setExpanded(true);
    Tree.resize(260, 420);
    Tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Tree));
    // Rows that change after they were measured: a status line comes and
    // goes, a name grows, strangers come.
    Settle();
    NodeOf(QStringLiteral("carol@example.org"))->SetText(QStringLiteral("Carol\nback at five"));
    Settle();
    NodeOf(QStringLiteral("alice@example.org"))->SetText(QStringLiteral("Alice\naway from the desk"));
    NodeOf(QStringLiteral("carol@example.org"))->SetText(QStringLiteral("Carol Carolsdottir"));
    // A selected row; a picture as a blink shows it.
    Tree.selectionModel()->select(Tree.indexFromItem(NodeOf(QStringLiteral("zed@example.org"))),
                                  QItemSelectionModel::Select);
    NodeOf(QStringLiteral("s01@strangers.example"))->SetImageIndex(2);
    for (const char* jid : {"s005@strangers.example", "a@strangers.example"}) {
        AddUnread(QString::fromLatin1(jid));
        List.AddPseudoEntry(QString::fromLatin1(jid), false);
    }
    const QImage kept = Shot();

    Tree.RowDelegate().SetKeepSizes(false);
    Tree.doItemsLayout();
    const QImage fresh = Shot();
    Tree.RowDelegate().SetKeepSizes(true);

    const QString dir = qEnvironmentVariable("ZIRK_ROWS_SHOTS");
    if (!dir.isEmpty()) {
        const QString scale = QString::number(qApp->devicePixelRatio());
        QDir().mkpath(dir);
        kept.save(dir + QStringLiteral("/kept-") + scale + QStringLiteral(".png"));
        fresh.save(dir + QStringLiteral("/fresh-") + scale + QStringLiteral(".png"));
    }
    ASSERT_FALSE(kept.isNull());
    ASSERT_EQ(kept.size(), fresh.size());
    int differ = 0;
    for (int y = 0; y < kept.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(kept.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(fresh.constScanLine(y));
        for (int x = 0; x < kept.width(); ++x)
            differ += a[x] != b[x];
    }
    EXPECT_EQ(differ, 0) << "pixels of " << kept.width() << "x" << kept.height();
}

}  // namespace

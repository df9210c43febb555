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
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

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

    // Kept in the folder ZIRK_ROWS_SHOTS names, when it is set.
    static void Keep(const QImage& shot, const QString& name)
    {
        const QString dir = qEnvironmentVariable("ZIRK_ROWS_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        shot.save(dir + u'/' + name + u'-' + QString::number(qApp->devicePixelRatio()) + QStringLiteral(".png"));
    }

    // Pixels of a row in a shot of the list that have one of the colours,
    // each part of them off by at most tolerance.
    int RowPixels(const QImage& shot, const TRosterNode* node, std::initializer_list<QRgb> colours,
                  int tolerance = 0) const
    {
        const auto near = [tolerance](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
                   std::abs(qBlue(a) - qBlue(b)) <= tolerance;
        };
        const QRect row = Tree.visualItemRect(node).translated(Tree.viewport()->mapTo(&Tree, QPoint(0, 0)));
        const qreal scale = shot.devicePixelRatio();
        const QRect part = QRect(QPoint(qRound(row.left() * scale), qRound(row.top() * scale)),
                                 QPoint(qRound((row.right() + 1) * scale) - 1, qRound((row.bottom() + 1) * scale) - 1))
                               .intersected(QRect(QPoint(0, 0), shot.size()));
        int count = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = part.left(); x <= part.right(); ++x)
                count += std::any_of(colours.begin(), colours.end(), [&](QRgb c) { return near(line[x], c); });
        }
        return count;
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
    // Rows that blink: the blink picture comes beside the status picture.
    NodeOf(QStringLiteral("s02@strangers.example"))->SetBlinkImage(Pic::Blink);
    NodeOf(QStringLiteral("s03@strangers.example"))->SetBlinkImage(Pic::UnreadChat);
    NodeOf(QStringLiteral("s03@strangers.example"))->SetBlinkImage(-1);
    for (const char* jid : {"s005@strangers.example", "a@strangers.example"}) {
        AddUnread(QString::fromLatin1(jid));
        List.AddPseudoEntry(QString::fromLatin1(jid), false);
    }
    const QImage kept = Shot();

    Tree.RowDelegate().SetKeepSizes(false);
    Tree.doItemsLayout();
    const QImage fresh = Shot();
    Tree.RowDelegate().SetKeepSizes(true);

    Keep(kept, QStringLiteral("kept"));
    Keep(fresh, QStringLiteral("fresh"));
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

// A contact whose messages wait shows the blink picture and, beside it,
// its status picture, in both phases of the blink; once read, the status
// picture alone.
TEST_F(ContactRowsOnDesktop, ABlinkingRowShowsItsStatusPictureBesideTheBlink)
{
    // Pictures of one colour each, told apart on screen at any scale.
    const QRgb online = qRgb(0x10, 0xC0, 0x20);
    const QRgb unread = qRgb(0xD0, 0x10, 0x30);
    TImageList& images = *ResModule->Images;
    const QPixmap formerOnline = images.Pixmap(Pic::StatusOnline);
    const QPixmap formerUnread = images.Pixmap(Pic::UnreadChat);
    const auto restore = qScopeGuard([&] {
        images.Replace(Pic::StatusOnline, formerOnline);
        images.Replace(Pic::UnreadChat, formerUnread);
    });
    for (const auto& [picture, colour] : {std::pair{Pic::StatusOnline, online}, std::pair{Pic::UnreadChat, unread}}) {
        QPixmap solid(images.Width(), images.Height());
        solid.fill(QColor(colour));
        images.Replace(picture, solid);
    }
    SetRoster("<item jid='alice@example.org' name='Alice'><group>Friends</group></item>"
              "<item jid='bob@example.org' name='Bob'><group>Friends</group></item>");
    Presence("<presence from='alice@example.org/pc'/>");
    Presence("<presence from='bob@example.org/pc'/>");
    List.BuildRosterTree();
    List.GroupNode(QStringLiteral("Friends"))->setExpanded(true);
    Tree.resize(260, 200);
    Tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Tree));
    TRosterNode* alice = NodeOf(QStringLiteral("alice@example.org"));
    TRosterNode* bob = NodeOf(QStringLiteral("bob@example.org"));
    ASSERT_TRUE(alice && bob);

    for (const int blink : {Pic::Blink, Pic::UnreadChat, Pic::Blink}) {
        SCOPED_TRACE(blink);
        alice->SetBlinkImage(blink);
        const QImage shot = Shot();
        Keep(shot, QStringLiteral("blink-%1").arg(blink));
        // The status picture whole, as beside the contact that does not
        // blink (within a line of pixels of a scaled row).
        const int shown = RowPixels(shot, bob, {online});
        ASSERT_GT(shown, 0);
        EXPECT_GE(RowPixels(shot, alice, {online}) * 4, shown * 3) << "the status picture stays";
        EXPECT_EQ(RowPixels(shot, alice, {unread}) > 0, blink == Pic::UnreadChat);
        EXPECT_EQ(RowPixels(shot, bob, {unread}), 0);
    }
    alice->SetBlinkImage(-1);
    const QImage read = Shot();
    EXPECT_GE(RowPixels(read, alice, {online}) * 4, RowPixels(read, bob, {online}) * 3);
    EXPECT_EQ(RowPixels(read, alice, {unread}), 0);
}

// A contact moved to another group by a roster push stays the focused row:
// drawn selected, in its new group, which opens.
TEST_F(ContactRowsOnDesktop, AMovedContactStaysSelectedInItsOpenedGroup)
{
    SetRoster("<item jid='alice@example.org' name='Alice'><group>Friends</group></item>"
              "<item jid='bob@example.org' name='Bob'><group>Friends</group></item>"
              "<item jid='dave@example.org' name='Dave'><group>Work</group></item>");
    List.BuildRosterTree();
    List.GroupNode(QStringLiteral("Friends"))->setExpanded(true);
    Tree.resize(260, 260);
    Tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Tree));
    Tree.setCurrentItem(NodeOf(QStringLiteral("bob@example.org")));
    Settle();
    ASSERT_FALSE(List.GroupNode(QStringLiteral("Work"))->isExpanded());

    Push("<item jid='bob@example.org' name='Bob'><group>Work</group></item>");
    List.FlushChanges();
    const QImage shot = Shot();
    Keep(shot, QStringLiteral("moved"));
    TRosterNode* bob = NodeOf(QStringLiteral("bob@example.org"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(Tree.currentItem(), bob);
    EXPECT_EQ(bob->parent(), List.GroupNode(QStringLiteral("Work")));
    EXPECT_TRUE(bob->parent()->isExpanded());
    const QRect row = Tree.visualItemRect(bob);
    EXPECT_TRUE(Tree.viewport()->rect().contains(row)) << "on show";
    // Most of the row in the colour of a selection (as the style shades it).
    const QPalette palette = Tree.palette();
    const int selected = RowPixels(shot, bob, {palette.color(QPalette::Active, QPalette::Highlight).rgb(),
                                               palette.color(QPalette::Inactive, QPalette::Highlight).rgb()},
                                   8);
    const qreal scale = shot.devicePixelRatio();
    EXPECT_GT(selected, int(row.width() * row.height() * scale * scale / 2));
}

}  // namespace

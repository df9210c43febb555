// The contact list's hint on a real X server with a window manager: the
// mouse resting on a contact shows its avatar in the hint, in a window of
// the size of its own text whatever hint came before.
#include "core/avatarfixture.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "desktop/xdisplay.h"
#include "gui/hintwindow.h"
#include "mainwindow/contactlist.h"
#include "desktop/desktopworld.h"
#include "mainwindow/contacttreeview.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QProcess>
#include <QTest>
#include <QTextBlock>

namespace {

// Runs xdotool and is true only when it ends by itself within ten seconds with exit code 0; a tool
// that cannot start, hangs or crashes gives false. The test's own events are not handled during
// the wait, so callers pump them afterwards to see the effect.
bool Xdo(const QStringList& args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    return xdo.waitForFinished(10000) && xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
}

// The first picture of a shown hint window; null without one.
QImage HintPicture(THintForm* hint)
{
    THintDocument* doc = hint->HintLabel->Document();
    // Looks through the blocks, then the fragments of each, in reading order. The text holds a
    // picture only by name, so the pixmap itself is asked of the document under that name; a name
    // without a resource gives a null image too.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat())
                return doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()))
                    .value<QPixmap>()
                    .toImage();
        }
    return {};
}

// Moves the real pointer over the contact list and compares the hint that comes up with one made
// afresh from the same text. Sizes are compared in the X server's pixels, while positions are
// worked out in Qt's logical ones and converted just before xdotool gets them.
class RosterHintOnDesktop : public DesktopWorld
{
protected:
    void SetUp() override
    {
        DesktopWorld::SetUp();
        // A skip in the base's SetUp leaves only that function, so it has to be asked for here
        // before Main is touched.
        if (IsSkipped())
            return;
        Main->Components().Timer->stop();
    }

    // The contact list shown and active.
    void ShowList()
    {
        Main->Contacts().FlushChanges();
        Main->WMShowMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Main));
        ASSERT_TRUE(Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(Main->winId())}));
        // xdotool's --sync waits for the X server's side only. Qt learns of the activation from an
        // event, which is handled here.
        PumpUntil([&] { return Main->isActiveWindow(); }, 5000);
    }

    // The mouse leaves the list, then rests on the contact: its hint, shown;
    // null when none came up.
    THintForm* RestOn(const QString& jid)
    {
        THintForm* hint = TXForm::FirstForm<THintForm>();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The resting place is 40 pixels right of the window if that is still on the screen, else
        // near the lower left corner. On a 1280 x 900 screen a window ending at x 1000 gives x
        // 1040 at mid height; one ending at 1250 gives 5,894.
        const QPoint away = Main->frameGeometry().right() + 40 < screen.right()
                                ? QPoint(Main->frameGeometry().right() + 40, screen.center().y())
                                : QPoint(screen.left() + 5, screen.bottom() - 5);
        if (!Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(XPixels(away.x())),
                  QString::number(XPixels(away.y()))}))
            return nullptr;
        // The hint of an earlier rest must be gone first, or the wait further down would take it
        // for the new one. Without any hint form yet this ends at once.
        PumpUntil([&] { return !hint || !hint->isVisible(); }, 5000);
        TContactTreeView* tree = Main->Components().Roster;
        TRosterNode* node = Main->FindContactNode(jid);
        if (!node)
            return nullptr;
        // visualItemRect is in viewport coordinates and changes with scrolling, so the row is
        // brought into view and pending events are handled before its place is read.
        tree->scrollToItem(node);
        QApplication::processEvents();
        // Never twice on the same spot: a pointer back where it was last seen
        // is no move.
        const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(node).center())
                          + QPoint(m_rests++ % 2 * 8, 0);
        if (!Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(XPixels(at.x())),
                  QString::number(XPixels(at.y()))}))
            return nullptr;
        // The form is looked up anew on each try, because the first hint's form may not exist
        // before the pointer rests.
        PumpUntil(
            [&] {
                hint = TXForm::FirstForm<THintForm>();
                return hint && hint->isVisible();
            },
            5000);
        return hint && hint->isVisible() ? hint : nullptr;
    }

    // The size of a hint window that never showed another text, as the X
    // server has it.
    QSize FreshHintSize(const QString& jid)
    {
        QString html;
        TRosterNode* node = Main->FindContactNode(jid);
        // The text comes from the same call on the main form whichever contact is asked for.
        // Without a node or a hint the size returned is empty, which the test asserts against.
        if (!node || !Main->RosterShowLineHint(node, html))
            return {};
        QPointer<TZIRKMainForm> form(Main);
        // The picture callback holds the main form through a QPointer and gives a null pixmap once
        // that is gone. The form is local, so it no longer exists when the next RestOn looks for
        // the first THintForm.
        THintForm fresh([form](const QString& src) { return form ? form->RosterHTMLImageNeeded(src) : QPixmap(); });
        fresh.ShowHint(html, QPoint(20, 20));
        const QSize size = XSizeOf(&fresh, fresh.size());
        fresh.hide();
        return size;
    }

    // The window's size on the X server once it is the one Qt gave it.
    static QSize XSizeOf(QWidget* window, QSize expected)
    {
        // Qt's size is logical and the server's is in device pixels: 200 x 50 at a ratio of 1.5 is
        // awaited as 300 x 75. If the two never agree, the last size read is returned after three
        // seconds, so the caller's comparison shows the real one.
        const QSize device = (QSizeF(expected) * window->devicePixelRatioF()).toSize();
        QSize shown;
        PumpUntil(
            [&] {
                shown = zirk::test::ReadXWindow(QString::number(window->winId())).Client.size();
                return shown == device;
            },
            3000);
        return shown;
    }

    // From Qt's logical pixels to those xdotool counts in: at a ratio of 1.5, 101 becomes 151.5
    // and is rounded to 152.
    static int XPixels(int logical) { return qRound(logical * qApp->devicePixelRatio()); }

private:
    // Counts the rests within one test. Its parity shifts the pointer: rests 0, 2 and 4 go to the
    // middle of the row, 1 and 3 eight pixels to the right of it.
    int m_rests = 0;
};

}  // namespace

TEST_F(RosterHintOnDesktop, RestingOnAContactShowsItsAvatar)
{
    auto query = ParseXmlString(
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
        "</query>");
    ASSERT_TRUE(query);
    // The roster has to hold the contact before the tree is built, as the node looked up later
    // comes from that tree.
    Main->Session->Roster->ParseQuery(*query);
    Main->BuildRosterTree();
    const QByteArray face = PngBytes(64, 64, qRgb(200, 20, 20));
    {
        // The file is named after the hash of its bytes, and the presence below carries the same
        // hash; that ties the picture to the contact. The inner block closes the file, so its
        // bytes are written out before the folder is scanned.
        QFile file(Main->Avatars->Folder + AvatarFileHash(face) + QStringLiteral(".png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(face);
    }
    Main->Avatars->ScanFolder();
    const std::unique_ptr<TXMLTag> presence = ParseXmlString(
        QStringLiteral("<presence from='juliet@example.org/balcony'><x xmlns='jabber:x:avatar'><hash>%1</hash></x>"
                       "</presence>")
            .arg(AvatarFileHash(face))
            .toUtf8());
    Main->Session->OnPresence(Main->Session, *presence);
    Main->Contacts().FlushChanges();
    Main->WMShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main));
    ASSERT_TRUE(Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(Main->winId())}));
    PumpUntil([&] { return Main->isActiveWindow(); }, 5000);

    TContactTreeView* tree = Main->Components().Roster;
    TRosterNode* node = Main->FindContactNode(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(node);
    tree->scrollToItem(node);
    QApplication::processEvents();
    const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(node).center());
    ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                     QString::number(at.y())}));
    THintForm* hint = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            hint = TXForm::FirstForm<THintForm>();
            return hint && hint->isVisible();
        },
        5000))
        << "the hint comes up";
    const QImage picture = HintPicture(hint);
    ASSERT_FALSE(picture.isNull()) << "with the contact's avatar";
    // The 64 x 64 picture is expected scaled down to 24 x 24, which makes 12,12 its middle. Red
    // may lie between 196 and 204, green and blue at most at 24.
    EXPECT_EQ(picture.size(), QSize(24, 24));
    // Scaled, the plain red stays within a few steps of itself.
    const QColor centre = picture.pixelColor(12, 12);
    EXPECT_TRUE(qAbs(centre.red() - 200) <= 4 && centre.green() <= 24 && centre.blue() <= 24)
        << centre.name().toStdString();
}

TEST_F(RosterHintOnDesktop, EachHintTakesTheSizeOfItsOwnTextAndPicture)
{
    auto query = ParseXmlString(
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
        "<item jid='nurse@example.org' name='Nurse' subscription='both'><group>Verona</group></item>"
        "</query>");
    ASSERT_TRUE(query);
    Main->Session->Roster->ParseQuery(*query);
    // The nurse's hint runs to many lines.
    TZIRosterItem* nurse = Main->Session->Roster->Find(QStringLiteral("nurse@example.org"));
    ASSERT_TRUE(nurse);
    nurse->SetComments(QStringLiteral("Keeps the keys\nKnows the friar\nTalks a great deal\nAnd then some more\n"
                                      "A line long enough to make this hint the widest of all"));
    Main->BuildRosterTree();
    ShowList();

    struct Step
    {
        const char* jid;
        // Names what the hint window showed before, for the failure trace. The text "her new
        // avatar" also selects the avatar step in the loop, so both places must be spelled alike.
        const char* after;
    };
    // A long hint, then a short one, then a long one again, then the
    // contact whose avatar has just come.
    const Step steps[] = {{"nurse@example.org", "the first hint"},
                          {"juliet@example.org", "a longer hint"},
                          {"nurse@example.org", "a shorter hint"},
                          {"juliet@example.org", "a longer hint"},
                          {"juliet@example.org", "her new avatar"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.jid) + " after " + step.after);
        const QString jid = QString::fromLatin1(step.jid);
        if (QLatin1String(step.after) == QLatin1String("her new avatar")) {
            // Only the last step comes here. Juliet's hint was shown just before without this
            // picture, so the same contact now needs another size or at least another content in
            // the same window.
            const QByteArray face = PngBytes(64, 64, qRgb(20, 160, 20));
            {
                QFile file(Main->Avatars->Folder + AvatarFileHash(face) + QStringLiteral(".png"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(face);
            }
            Main->Avatars->ScanFolder();
            const std::unique_ptr<TXMLTag> presence = ParseXmlString(
                QStringLiteral("<presence from='juliet@example.org/balcony'><x xmlns='jabber:x:avatar'>"
                               "<hash>%1</hash></x></presence>")
                    .arg(AvatarFileHash(face))
                    .toUtf8());
            Main->Session->OnPresence(Main->Session, *presence);
            Main->Contacts().FlushChanges();
            // The notice of her coming closes; the list is where the user is.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != Main && !qobject_cast<THintForm*>(w) && w->isVisible())
                    w->close();
            // Closing the other windows may leave the main one inactive, so it is activated again
            // before the pointer moves.
            ShowList();
        }
        THintForm* hint = RestOn(jid);
        ASSERT_TRUE(hint) << "the hint comes up";
        const QSize shown = XSizeOf(hint, hint->size());
        const QSize own = FreshHintSize(jid);
        ASSERT_FALSE(own.isEmpty());
        const QSize text = hint->HintLabel->Document()->size().toSize();
        EXPECT_GE(hint->HintLabel->width(), text.width()) << "the text shows whole";
        EXPECT_GE(hint->HintLabel->height(), text.height()) << "the text shows whole";
        // A size left over from an earlier hint shows up here: if Juliet's window kept the width
        // of the nurse's long line, it would be larger than the fresh one. The two checks above
        // catch the opposite case, a window too small for its text.
        EXPECT_EQ(shown, own) << "shown " << shown.width() << "x" << shown.height() << ", its own text needs "
                              << own.width() << "x" << own.height();
    }
}

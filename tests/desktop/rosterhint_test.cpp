// The contact list's hint on a real X server with a window manager: the
// mouse resting on a contact shows its avatar in the hint.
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
#include <QProcess>
#include <QTest>
#include <QTextBlock>

namespace {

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

class RosterHintOnDesktop : public DesktopWorld
{
protected:
    void SetUp() override
    {
        DesktopWorld::SetUp();
        if (IsSkipped())
            return;
        Main->Components().Timer->stop();
    }
};

}  // namespace

TEST_F(RosterHintOnDesktop, RestingOnAContactShowsItsAvatar)
{
    auto query = ParseXmlString(
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
        "</query>");
    ASSERT_TRUE(query);
    Main->Session->Roster->ParseQuery(*query);
    Main->BuildRosterTree();
    const QByteArray face = PngBytes(64, 64, qRgb(200, 20, 20));
    {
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
    EXPECT_EQ(picture.size(), QSize(24, 24));
    // Scaled, the plain red stays within a few steps of itself.
    const QColor centre = picture.pixelColor(12, 12);
    EXPECT_TRUE(qAbs(centre.red() - 200) <= 4 && centre.green() <= 24 && centre.blue() <= 24)
        << centre.name().toStdString();
}

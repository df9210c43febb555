// File dialogs on a real X server with a window manager, driven by typed
// input: a path typed into the dialog and Enter leave nothing of the dialog
// (its completion list) on the screen, and the next click reaches the
// window below.
#include "desktop/xdisplay.h"
#include "gui/te_controlsx.h"
#include "desktop/desktopworld.h"
#include "services/avatarform.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

using zirk::test::TWhenShown;

namespace {

// Runs xdotool; true when it did what it was told.
bool Xdo(const QStringList& args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    return xdo.waitForFinished(10000) && xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
}

// The shown completion list of a dialog's typed path, or null.
QWidget* ShownCompletions(QFileDialog* dialog)
{
    for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
        if (completer->popup() && completer->popup()->isVisible())
            return completer->popup();
    }
    return nullptr;
}

// Every pop-up window of the program that is on the screen.
QList<QWidget*> ShownPopups()
{
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowType() == Qt::Popup)
            shown << w;
    }
    return shown;
}

class FileDialogOnDesktop : public DesktopWorld
{
protected:
    void SetUp() override
    {
        DesktopWorld::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_files.isValid());
    }

    // A picture file in a folder of its own.
    QString WritePicture(const QString& name)
    {
        QImage picture(24, 24, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString path = m_files.path() + u'/' + name;
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }

    QTemporaryDir m_files;
};

}  // namespace

TEST_F(FileDialogOnDesktop, ATypedPathLeavesNoPopUpAndTheNextClickSaves)
{
    const QString path = WritePicture(QStringLiteral("portrait.png"));
    // A second name with the same start, so the completion list has a choice.
    WritePicture(QStringLiteral("portfolio.png"));
    QPointer<TAvatarForm> form = ShowAvatarForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    QFileDialog* dialog = form->OpenAvatarDialog;

    // Typed as a user types: the folder and the start of the name, then the
    // rest once the completion list shows, then Enter.
    bool listShown = false;
    TWhenShown<QFileDialog> typing([&](QFileDialog* d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        ASSERT_TRUE(Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(d->winId())}));
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        PumpUntil([&] { return name->hasFocus(); }, 5000);
        ASSERT_TRUE(Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         path.left(path.size() - QStringLiteral("trait.png").size())}));
        listShown = PumpUntil([&] { return ShownCompletions(d) != nullptr; }, 5000);
        ASSERT_TRUE(Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("trait.png")}));
        PumpUntil([&] { return name->text().endsWith(QStringLiteral("portrait.png")); }, 5000);
        // Enter, again while the dialog is still there (the first may only
        // take the completion).
        for (int i = 0; i < 3 && d->isVisible(); ++i) {
            ASSERT_TRUE(Xdo({QStringLiteral("key"), QStringLiteral("Return")}));
            PumpUntil([&] { return !d->isVisible(); }, 2000);
        }
    });
    form->LoadAvatarButton->Click();
    ASSERT_TRUE(typing.Seen());
    EXPECT_TRUE(listShown) << "the typed path showed its completion list";
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(form->Picture().isNull()) << "the typed file was taken";

    // Nothing of the dialog is left over the window...
    QApplication::processEvents();
    EXPECT_EQ(ShownCompletions(dialog), nullptr);
    EXPECT_TRUE(ShownPopups().isEmpty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // ... so the first click on Save saves.
    const QPoint at = form->OkButton->mapToGlobal(form->OkButton->rect().center());
    ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                     QString::number(at.y())}));
    ASSERT_TRUE(Xdo({QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(PumpUntil([&] { return !form || !form->isVisible(); }, 5000)) << "the click reached Save";
    EXPECT_FALSE(ZIRKOptions->Preferences->ReadValue("avatar/hash", 0, QString()).isEmpty());
}

// The program is started from another folder than the home folder: the
// first file dialog opens in the home folder, the next ones (of any window)
// in the folder the user took a file from.
TEST_F(FileDialogOnDesktop, DialogsOpenAtHomeThenWhereTheLastFileWasTaken)
{
    ASSERT_NE(QDir::currentPath(), QDir::homePath()) << "started from the build folder";
    const QString path = WritePicture(QStringLiteral("portrait.png"));
    QPointer<TAvatarForm> form = ShowAvatarForm();
    ASSERT_TRUE(form);
    QString openedIn;
    TWhenShown<QFileDialog> first([&](QFileDialog* d) {
        openedIn = d->directory().absolutePath();
        d->selectFile(path);
        QMetaObject::invokeMethod(d, "accept");
    });
    form->LoadAvatarButton->Click();
    ASSERT_TRUE(first.Seen());
    EXPECT_EQ(openedIn, QDir::homePath());
    EXPECT_FALSE(form->Picture().isNull()) << "the file was taken";
    form->close();

    // Saving a chat: where the picture came from.
    QPointer<TChatForm> chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
    ASSERT_TRUE(chat);
    TWhenShown<QFileDialog> second([&](QFileDialog* d) {
        openedIn = d->directory().absolutePath();
        d->reject();
    });
    chat->SaveAsItemClick();
    ASSERT_TRUE(second.Seen());
    EXPECT_EQ(openedIn, QFileInfo(path).absolutePath());
    delete chat.data();
}

/*
 * Checks how the startup window looks when created and how it goes away. A new form puts itself
 * into the global StartupForm, and its button, ReleaseStartupForm or plain deletion clears that
 * pointer again. After the button or a release the pointer is null at once but the object is
 * deleted later, so tests hold the form in a QPointer and call Flush before expecting it gone.
 */
#include "gui/startupform.h"

#include "gui/builtinpictures.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "guiworld.h"

#include <QLabel>
#include <QPointer>

namespace {

class StartupFormTest : public GuiWorld
{
protected:
    void Flush()
    {
        QApplication::processEvents();
        // processEvents leaves deferred deletions alone, so they are sent explicitly; without this
        // line a form released with deleteLater would still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(StartupFormTest, LampsStartHiddenAndTextsComeFromTheLanguage)
{
    Start();
    // Loaded before the form is created, so that its texts are there to be picked up. Only
    // InitLabel gets a caption here, so SSLLabel below shows the text it has without one.
    LoadLanguageText("[messages]\nstartup_Version=Version\n[TStartupForm]\nInitLabel.Caption=Started\n");
    TResModule res;
    QPointer<TStartupForm> form = new TStartupForm;
    EXPECT_EQ(StartupForm, form.data());
    EXPECT_EQ(form->size(), QSize(439, 166));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(form->Lamp(i), nullptr);
        EXPECT_TRUE(form->Lamp(i)->isHidden()) << i;
        EXPECT_EQ(form->Lamp(i)->pixmap().size(), QSize(16, 16)) << i;
    }
    EXPECT_EQ(form->Lamp(0), form->InitImage);
    EXPECT_EQ(form->Lamp(5), form->PrefsImage);
    // The lamps are numbered 0 to 5; an index past them gives null.
    EXPECT_EQ(form->Lamp(6), nullptr);
    EXPECT_EQ(form->InitLabel->text(), QStringLiteral("Started"));
    EXPECT_EQ(form->SSLLabel->text(), QStringLiteral("SSL:"));
    EXPECT_TRUE(form->InitLabel->font().bold());
    EXPECT_EQ(form->VersionLabel->text(),
              QStringLiteral("Version ") + ExeFileVersion() + QStringLiteral(" (27.01.2004)"));
    EXPECT_FALSE(form->VersionLabel->isEnabled());
    // Its logo is the one drawn at build time.
    const QImage logo = PreparedProgramLogo(200, 72);
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(form->ZIRKImage->pixmap().toImage(), logo);

    // A lamp can show another picture on the window colour.
    form->SetLampPicture(form->AgentsImage, Pic::Error);
    const QImage lamp = form->AgentsImage->pixmap().toImage();
    EXPECT_EQ(lamp.pixel(0, 0), form->palette().color(QPalette::Window).rgb());
    delete form;
    EXPECT_EQ(StartupForm, nullptr);
}

TEST_F(StartupFormTest, OnlyItsButtonClosesIt)
{
    Start();
    QPointer<TStartupForm> form = new TStartupForm;
    form->show();
    // An ordinary close request must be refused entirely: the form stays visible, alive and
    // registered even after deferred deletions have run.
    form->close();  // Alt+F4 and the like
    Flush();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(StartupForm, form.data());

    form->CloseButton->Click();
    EXPECT_EQ(StartupForm, nullptr);
    EXPECT_FALSE(form->isVisible());
    Flush();
    EXPECT_FALSE(form);
}

TEST_F(StartupFormTest, ReleaseClearsTheReference)
{
    Start();
    QPointer<TStartupForm> form = new TStartupForm;
    form->show();
    ReleaseStartupForm();
    EXPECT_EQ(StartupForm, nullptr);
    Flush();
    EXPECT_FALSE(form);
    ReleaseStartupForm();  // nothing left: nothing happens

    QPointer<TStartupForm> other = new TStartupForm;
    ResetStartupForm();
    EXPECT_EQ(StartupForm, nullptr);
    // Reset only forgets the form without deleting it, so the test has to delete it itself.
    EXPECT_TRUE(other);
    delete other;
}

}  // namespace

// The key pickers open over the window that asks for a key, where the
// window manager puts them, and wide enough for their titles.
#include "conversations/createmessage.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "core/language.h"
#include "desktop/desktopworld.h"
#include "gui/guiutils.h"
#include "gui/modaldriver.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

class KeyPickerOnDesktop : public DesktopWorld
{
protected:
    void SetUp() override
    {
        DesktopWorld::SetUp();
        if (IsSkipped())
            return;
        QFile lng(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        LoadLanguageText(lng.readAll(), QStringLiteral("english"));
    }
};

}  // namespace

// Opens the picker T modally as the program does, after a question when
// askedFirst, and gives the frame the window manager put it in.
template <class T> QRect PickerFrame(bool askedFirst, int& width, int& titleWidth)
{
    if (askedFirst) {
        zirk::test::TAnswerMessageBox no(QMessageBox::No, 5000);
        ThemedMessageBox(QStringLiteral("Encrypt with the kept key?"), TMsgDlgType::mtConfirmation, mbYes | mbNo);
        EXPECT_TRUE(no.Seen());
    }
    T picker;
    picker.SetCaption(Msg("createmessage_Select_key_s__for_encrypt"));
    QRect frame;
    zirk::test::TWhenShown<T> shown([&](T* w) {
        PumpUntil([&] { return w->frameGeometry().size() != w->size(); }, 10000);
        // The frame settles once the window manager has taken the window.
        PumpUntil([&] { return false; }, 200);
        frame = w->frameGeometry();
        width = w->width();
        titleWidth = TitleBarWidth(w);
        w->SetModalResult(mrCancel);
    });
    picker.ShowModal();
    EXPECT_TRUE(shown.Seen());
    return frame;
}

TEST_F(KeyPickerOnDesktop, EachPickerOpensOverTheAskingWindow)
{
    QPointer<TNewMessageForm> asking = OpenComposer(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(asking);
    asking->move(700, 380);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(asking));
    // The window manager may take a while to hand over the focus.
    const auto activate = [&] {
        return PumpUntil(
            [&] {
                if (QApplication::activeWindow() == asking)
                    return true;
                asking->raise();
                asking->activateWindow();
                return false;
            },
            10000);
    };
    const struct
    {
        const char* name;
        QRect (*open)(bool, int&, int&);
    } pickers[] = {{"single picker", &PickerFrame<TPGPKeyForm>}, {"multiple picker", &PickerFrame<TPGPKeysForm>}};
    // The program asks a question before the picker at times (whether to
    // use the key kept for the contact): the picker then comes while the
    // focus is still on its way back from the question.
    for (const bool askedFirst : {false, true}) {
        for (const auto& picker : pickers) {
            SCOPED_TRACE(std::string(picker.name) + (askedFirst ? " after a question" : ""));
            ASSERT_TRUE(activate());
            int width = 0;
            int titleWidth = 0;
            const QRect frame = picker.open(askedFirst, width, titleWidth);
            EXPECT_NE(frame.width(), width) << "the window manager framed it";
            EXPECT_TRUE(asking->frameGeometry().contains(frame.center()))
                << "picker's frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                << frame.height() << ", asking window at " << asking->frameGeometry().x() << ","
                << asking->frameGeometry().y() << " " << asking->frameGeometry().width() << "x"
                << asking->frameGeometry().height();
            // The title bar holds the whole title beside the icon and buttons.
            EXPECT_GE(width, titleWidth);
        }
    }
    delete asking;
}

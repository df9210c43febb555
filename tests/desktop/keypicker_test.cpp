// The key pickers open over the window that asks for a key.
#include "conversations/createmessage.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "desktop/desktopworld.h"

#include <QPointer>
#include <QTest>

namespace {

class KeyPickerOnDesktop : public DesktopWorld
{
};

}  // namespace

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
    ASSERT_TRUE(activate());
    const std::function<TXForm*()> pickers[] = {[] { return new TPGPKeyForm(); }, [] { return new TPGPKeysForm(); }};
    for (const auto& make : pickers) {
        ASSERT_TRUE(activate());
        std::unique_ptr<TXForm> picker(make());
        SCOPED_TRACE(picker->metaObject()->className());
        // Where it asks to be put, before the window manager has it.
        const QPoint centre = picker->geometry().center();
        EXPECT_TRUE(asking->frameGeometry().contains(centre))
            << "picker centred at " << centre.x() << "," << centre.y() << ", asking window at "
            << asking->frameGeometry().x() << "," << asking->frameGeometry().y();
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
        picker->hide();
    }
    delete asking;
}

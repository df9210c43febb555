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
    asking->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == asking; }, 10000));
    const std::function<TXForm*()> pickers[] = {[] { return new TPGPKeyForm(); }, [] { return new TPGPKeysForm(); }};
    for (const auto& make : pickers) {
        std::unique_ptr<TXForm> picker(make());
        SCOPED_TRACE(picker->metaObject()->className());
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
        PumpUntil([&] { return picker->frameGeometry().size() != picker->size(); }, 5000);
        const QPoint centre = picker->frameGeometry().center();
        EXPECT_TRUE(asking->frameGeometry().contains(centre))
            << "picker centred at " << centre.x() << "," << centre.y() << ", asking window at "
            << asking->frameGeometry().x() << "," << asking->frameGeometry().y();
        picker->hide();
        asking->activateWindow();
        PumpUntil([&] { return QApplication::activeWindow() == asking; }, 5000);
    }
    delete asking;
}

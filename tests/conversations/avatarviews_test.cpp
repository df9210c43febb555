// The contact's avatar in the chat window and the reader, as the view's
// picture: it stands in a column of its own and no line of text runs over
// it.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "core/avatarfixture.h"
#include "core/ziavatars.h"
#include "gui/avatarpictures.h"
#include "gui/richviewwidget.h"

#include "conversationworld.h"

#include <QApplication>
#include <QFile>

namespace {

// Feeds a chat window and a message reader the same long text and checks the picture's place in
// each with one shared geometry test. SetUp writes a 64 by 64 image to disk under its hash, has
// the store scan the folder and tells the account which hash is Juliet's, so the views find the
// picture locally. The file must exist before the scan. TearDown deletes the windows first and the
// store after them.
class AvatarViewsTest : public ConversationWorld
{
protected:
    void SetUp() override
    {
        ConversationWorld::SetUp();
        AddContact(QStringLiteral("juliet@example.org"), QStringLiteral("Juliet"));
        // Juliet's picture is in the store, and the account knows its hash.
        Store = std::make_unique<TZIAvatars>(&Account.Link, HomeDir + QStringLiteral("/Avatars"), &AvatarPictures());
        Account.AvatarStore = Store.get();
        const QByteArray face = PngBytes(64, 64, qRgb(20, 20, 200));
        ASSERT_TRUE(QDir().mkpath(Store->Folder));
        QFile file(Store->Folder + AvatarFileHash(face) + QStringLiteral(".png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(face);
        // Closing writes out what QFile still buffers; a scan before that could meet an empty
        // file.
        file.close();
        Store->ScanFolder();
        Account.RememberAvatarHash(QStringLiteral("juliet@example.org"), AvatarFileHash(face));
    }
    void TearDown() override
    {
        for (TXForm* f : TXForm::Forms())
            delete f;
        // The account holds a plain pointer, so it is cleared before the store is freed.
        Account.AvatarStore = nullptr;
        Store.reset();
        ConversationWorld::TearDown();
    }

    // The only blank is in the middle, so a run of 400 wide letters fits only if the view breaks
    // inside a word.
    static QString LongText() { return QString(400, u'W') + u' ' + QString(400, u'M'); }

    // The picture shows, beside the text and not under it.
    static void ExpectBesideTheText(RichViewBase* view)
    {
        QApplication::processEvents();
        const QRect picture = view->BackgroundPictureRect();
        ASSERT_FALSE(picture.isEmpty()) << "the contact's avatar shows";
        // An empty rectangle intersects nothing, so this check means something only after the one
        // above.
        EXPECT_FALSE(picture.intersects(view->viewport()->geometry())) << "no text runs over it";
        EXPECT_LE(view->document()->idealWidth(), view->viewport()->width()) << "the text wraps beside it";
    }

    std::unique_ptr<TZIAvatars> Store;
};

}  // namespace

TEST_F(AvatarViewsTest, ChatAndReaderShowTheAvatarBesideTheText)
{
    TChatForm* chat = OpenChat(QStringLiteral("juliet@example.org/balcony"), nullptr);
    ASSERT_TRUE(chat);
    ReceiveChat(QStringLiteral("juliet@example.org/balcony"), LongText());
    ExpectBesideTheText(chat->ChatView);

    // Without a type attribute this is a normal message, which waits in the unread queue although
    // a chat window is open.
    Receive(QStringLiteral("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'><body>%1</body>"
                           "</message>")
                .arg(LongText()));
    TZIMessages* queue = Account.UnreadQueue(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(queue);
    Account.OpenMessageQueue(queue);
    TReadMessageForm* reader = FindMessageReader(queue);
    ASSERT_TRUE(reader);
    ExpectBesideTheText(reader->MsgReader->MessageViewer);
}

/*
 * Lets the user pick, clear and publish their own avatar. FormCreate fills the picture, its bytes,
 * MIME type and extension from the stored avatar or the vCard's photo, and LoadFile replaces all
 * four together once a file has passed its checks. Nothing is published until OkButtonClick, which
 * updates the avatar and the vCard's photo alike and then saves the preferences and sends the
 * presence again. ShowAvatarForm reuses a window that is already open.
 */
#include "services/avatarform.h"

#include "account/account.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/avatarpictures.h"
#include "gui/filedialogs.h"
#include "gui/grutils.h"
#include "gui/guiutils.h"
#include "gui/rowbutton.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The buttons of the window's row, all of one size.
const TRowButtonSize RowButton{QSize(75, 25)};

// The match is exact: "image/jpg" or a type in capitals gives None.
TAvatarKind KindOf(const QString& mimeType)
{
    if (mimeType == u"image/jpeg")
        return TAvatarKind::Jpeg;
    if (mimeType == u"image/gif")
        return TAvatarKind::Gif;
    if (mimeType == u"image/png")
        return TAvatarKind::Png;
    return TAvatarKind::None;
}

}  // namespace

TAvatarForm::TAvatarForm(IZISession* session, QWidget* parent)
    : TXForm(parent),
      m_avatar(session ? session : Account().ProtocolSession(), ProgramPreferences(), Account().Avatars())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    SetCaption(QStringLiteral("Avatar"));
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    AvatarImage = new QLabel(this);
    AvatarImage->setObjectName(QStringLiteral("AvatarImage"));
    // As large as the largest picture that LoadFile keeps unshrunk.
    AvatarImage->setFixedSize(MaxOwnAvatarSide, MaxOwnAvatarSide);
    AvatarImage->setAlignment(Qt::AlignCenter);
    AvatarImage->setFrameShape(QFrame::StyledPanel);
    top->addWidget(AvatarImage);
    auto* side = new QVBoxLayout();
    LoadAvatarButton = MakeRowButton(this, "LoadAvatarButton", QStringLiteral("Load"), RowButton);
    LoadAvatarButton->OnClick = [this] { LoadAvatarButtonClick(); };
    ClearAvatarButton = MakeRowButton(this, "ClearAvatarButton", QStringLiteral("Clear"), RowButton);
    ClearAvatarButton->OnClick = [this] { ClearAvatarButtonClick(); };
    side->addWidget(LoadAvatarButton);
    side->addWidget(ClearAvatarButton);
    side->addStretch(1);
    top->addLayout(side);
    column->addLayout(top);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    OkButton = MakeRowButton(this, "OkButton", QStringLiteral("Save"), RowButton);
    OkButton->SetDefault(true);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = MakeRowButton(this, "CancelButton", QStringLiteral("Cancel"), RowButton);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    bottom->addWidget(OkButton);
    bottom->addWidget(CancelButton);
    column->addLayout(bottom);

    OpenAvatarDialog = NewFileDialog(this, "OpenAvatarDialog");
    OpenAvatarDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenAvatarDialog->setFileMode(QFileDialog::ExistingFile);
    OpenAvatarDialog->setNameFilter(QStringLiteral(
        "All (*.gif *.png *.jpg *.jpeg);;CompuServe GIF Image (*.gif);;Portable Network Graphics (*.png);;"
        "JPEG Image File (*.jpg);;JPEG Image File (*.jpeg)"));

    // Set before DoCreate, because FormCreate already works with m_avatar. The callback captures
    // nothing and looks the account up when it runs.
    m_avatar.OnOwnHash = [](const QString& jid, const QString& hash) { Account().RememberAvatarHash(jid, hash); };
    DoCreate();
}

// Starts from empty fields and fills them only when the stored bytes decode. The vCard's photo is
// asked for only when Load finds no avatar.
void TAvatarForm::FormCreate()
{
    m_picture = QImage();
    m_bytes.clear();
    m_mimeType.clear();
    m_extension.clear();
    QByteArray bytes;
    QString mime;
    // The one own picture: kept as the avatar, or else the vCard's photo.
    if (m_avatar.Load(bytes, mime) || m_avatar.CardPhoto(bytes, mime)) {
        const QImage picture = DecodeAvatarPicture(bytes, KindOf(mime));
        if (!picture.isNull()) {
            m_picture = picture;
            m_bytes = bytes;
            m_mimeType = mime;
            m_extension = AvatarExtensionOfMimeType(mime);
        }
    }
    ShowPicture(m_picture);
}

// Also sets the buttons to match the picture. LoadFile calls it with the old m_picture when it
// gives up, which brings the previous view back.
void TAvatarForm::ShowPicture(const QImage& picture)
{
    if (picture.isNull())
        AvatarImage->clear();
    else
        AvatarImage->setPixmap(QPixmap::fromImage(picture));
    LoadAvatarButton->setEnabled(true);
    ClearAvatarButton->setEnabled(!picture.isNull());
}

void TAvatarForm::LoadAvatarButtonClick()
{
    const QString file = RunFileDialog(OpenAvatarDialog);
    if (!file.isEmpty())
        LoadFile(file);
}

// Works on local values and assigns the fields at the very end, so an early return leaves the
// former picture with its own bytes and type.
void TAvatarForm::LoadFile(const QString& fileName)
{
    QString extension;
    QString mime = AvatarMimeTypeOfFile(fileName, &extension);
    if (mime.isEmpty()) {
        ThemedMessageBox(Msg("avatar_Unsupported_file_format"), TMsgDlgType::mtError, mbOK);
        return;
    }
    QFile file(fileName);
    // The size is tested before readAll(), so a file over the limit is not read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxAvatarBytes) {
        ShowPicture(m_picture);
        return;
    }
    QByteArray bytes = file.readAll();
    QImage picture = DecodeAvatarPicture(bytes, KindOf(mime));
    if (picture.isNull()) {
        ShowPicture(m_picture);
        return;
    }
    // One limit exceeded is enough: a 64x64 picture of 9000 bytes is fitted to the 52 square, and
    // so is a 100x50 one of 3000 bytes. A 60x40 picture of exactly 8192 bytes is kept byte for
    // byte.
    if (picture.width() > MaxOwnAvatarSide || picture.height() > MaxOwnAvatarSide
        || bytes.size() > MaxOwnAvatarFile) {
        if (!FitGraphicToSquare(FittedAvatarSide, picture)) {
            ShowPicture(m_picture);
            return;
        }
        // Qt writes no GIF: a shrunk GIF is kept as PNG.
        if (mime == u"image/gif") {
            // Type and extension change together, so both describe the bytes encoded below.
            mime = QStringLiteral("image/png");
            extension = QStringLiteral(".png");
        }
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, mime == u"image/jpeg" ? "JPEG" : "PNG")) {
            ShowPicture(m_picture);
            return;
        }
        // Publish sends the bytes and not the QImage, so the shrunk picture has to replace the
        // file's content here.
        bytes = encoded;
    }
    m_picture = picture;
    m_bytes = bytes;
    m_mimeType = mime;
    m_extension = extension;
    ShowPicture(m_picture);
}

// Empties only the picture. The old bytes and type remain, but OkButtonClick needs all three, so a
// later Save takes the clearing branch.
void TAvatarForm::ClearAvatarButtonClick()
{
    m_picture = QImage();
    AvatarImage->clear();
    ClearAvatarButton->setEnabled(false);
}

// A missing picture, type or byte array means "no avatar", and the vCard's photo is then published
// empty too. The presence goes out last, after the avatar has changed.
void TAvatarForm::OkButtonClick()
{
    // The vCard's photo is the same picture, so contacts see one.
    if (!m_picture.isNull() && !m_mimeType.isEmpty() && !m_bytes.isEmpty()) {
        m_avatar.Publish(m_bytes, m_mimeType, m_extension);
        m_avatar.PublishCardPhoto(m_bytes, m_mimeType);
    } else {
        m_avatar.Clear();
        m_avatar.PublishCardPhoto(QByteArray(), QString());
    }
    Account().SavePreferences();
    Account().ResendPresence();
    close();
}

// An open window keeps the session it was made with; the argument counts only for a new one.
TAvatarForm* ShowAvatarForm(IZISession* session)
{
    for (TXForm* form : TXForm::Forms()) {
        if (auto* open = qobject_cast<TAvatarForm*>(form)) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* form = new TAvatarForm(session);
    form->show();
    return form;
}

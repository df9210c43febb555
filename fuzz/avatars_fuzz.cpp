// Fuzz entry of the avatar file store (no picture decoding: a stand-in
// takes every picture as 16 by 16). Byte 0 chooses: even, the rest stands
// as a picture file in the folder (named by the hash of its bytes when bit
// 1 is set, else by another name); a scan knows it by the hash of its
// bytes and hands a file named so out byte for byte (one named otherwise
// comes out empty, to be dropped and asked for); odd, the rest is received text
// whose stanzas answer a stored-avatar request, and every file the store
// then knows must be named by the hash of its bytes.

#include "core/ziavatars.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>

using namespace zirk::fuzz;

namespace {

class TAnySize : public IAvatarPictures
{
public:
    QSize PictureSize(const QByteArray&, TAvatarKind) const override { return QSize(16, 16); }
    bool Decodes(const QByteArray&, TAvatarKind) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    static const TAnySize pictures;
    if (size == 0)
        return 0;
    const QString folder = scratch + QStringLiteral("/avatars/");
    QDir(folder).removeRecursively();
    Require(QDir().mkpath(folder));
    const QByteArray rest = Bytes(data + 1, size - 1);
    const QString jid = QStringLiteral("bob@example.org");
    if (data[0] % 2 == 0) {
        const QString hash = AvatarFileHash(rest);
        const bool named = data[0] & 2;
        WriteAll(folder + (named ? hash : QStringLiteral("picture")) + QStringLiteral(".png"), rest);
        TZIAvatars avatars(nullptr, folder, &pictures);
        QByteArray bytes;
        TAvatarKind kind = TAvatarKind::None;
        Require(avatars.ReadAvatarFile(jid, hash, true, bytes, kind));
        Require(kind == TAvatarKind::Png);
        Require(bytes == (named ? rest : QByteArray()));
        return 0;
    }
    TZIAvatars avatars(nullptr, folder, &pictures);
    avatars.RequestStoredAvatar(jid, QString(40, u'0'));
    for (auto& tag : Stanzas(rest)) {
        if (tag->GetAttribute("from").isEmpty())
            tag->SetAttribute("from", jid);
        avatars.HandleReply(*tag);
    }
    for (auto it = avatars.Known.cbegin(); it != avatars.Known.cend(); ++it)
        Require(AvatarFileHash(ReadAll(folder + it.key() + it.value())) == it.key());
    return 0;
}

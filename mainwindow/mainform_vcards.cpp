// The vCard cache: one file per bare JID in the "vCards" folder of the
// home folder, asked for when missing and replaced by every vCard result.
#include "mainwindow/mainform.h"

#include "core/jid.h"
#include "core/jidfiles.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "platform/instancelock.h"

#include <QFile>
#include <QFileInfo>

namespace {

const auto CachingId = QStringLiteral("vcard-caching");

}  // namespace

QString TZIRKMainForm::VCardCacheFile(const QString& jid)
{
    if (HomeDir.isEmpty() || BareJid(jid).isEmpty())
        return {};
    return HomeDir + QStringLiteral("/vCards/") + JidFileName(jid) + QStringLiteral(".xml");
}

void TZIRKMainForm::RequestCachedVCard(const QString& jid)
{
    if (!Session || IsRoomOccupant(jid) || IsRoom(jid))
        return;
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty() || QFileInfo::exists(file))
        return;
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("to", BareJid(jid));
    iq->SetAttribute("id", CachingId);
    iq->AddChild("vCard")->SetAttribute("xmlns", QStringLiteral("vcard-temp"));
    Session->SendTag(std::move(iq));
}

bool TZIRKMainForm::StoreCachedVCard(TXMLTag& tag)
{
    const QString from = tag.GetAttribute("from");
    // A result without "from" comes from the own account.
    const QString jid = BareJid(from.isEmpty() && Session ? Session->GetMyJid() : from);
    if (jid.isEmpty() || IsRoomOccupant(from) || IsRoom(jid))
        return false;
    const TXMLTag* card = nullptr;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        if (tag.Child(i)->Name().toUpper() == "VCARD") {
            card = tag.Child(i);
            break;
        }
    }
    const QString file = VCardCacheFile(jid);
    if (file.isEmpty())
        return false;
    if (!card || card->ChildCount() == 0) {
        if (QFile::exists(file))
            QFile::remove(file);
    } else {
        EnsureFolder(HomeDir + QStringLiteral("/vCards"), HomeDir);
        const QByteArray text = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>")
                                + card->ToXml().toUtf8();
        WriteStringToFile(text, file);
    }
    return false;
}

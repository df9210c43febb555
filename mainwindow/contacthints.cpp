/*
 * Writes the HTML hint of a contact-list node and supplies the pictures that the hint names.
 * RosterShowLineHint picks the form: a contact gets the full ContactHint, a group gets a line for
 * each child with a presence. Pictures appear in the HTML only as short sources, a letter followed
 * by a hash or a number. RosterHTMLImageNeeded later resolves such a source through the cache or
 * LoadPicture, so the letters written here and those read there must stay the same.
 */
#include "mainwindow/contacthints.h"

#include "core/jid.h"
#include "core/language.h"
#include "core/ziavatars.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/ziutil.h"
#include "gui/avatarpictures.h"
#include "gui/grutils.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "mainwindow/contactlist.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>

namespace {

const QString Br = QStringLiteral("<br>");
// Side of the square an avatar is fitted into in a hint.
constexpr int HintAvatarSide = 24;

// The source is escaped, so a quote in a hash cannot end the attribute early.
QString Img(const QString& src) { return QStringLiteral("<img src=\"%1\">").arg(src.toHtmlEscaped()); }

// Takes finished HTML: the caller must have passed peer text through HintText already.
QString RedBold(const QString& text)
{
    return QStringLiteral("<font color=\"red\"><b>%1</b></font>").arg(text);
}

// The picture number after the source's letter; -1 when malformed or not in
// the shared list.
int PictureNumber(const QString& src)
{
    bool ok = false;
    // Skips the letter: "i12" gives 12, while "i" alone or "i12b" does not parse and ends as -1.
    const int n = src.mid(1).toInt(&ok);
    if (!ok || n < 0 || !ResModule || !ResModule->Images || n >= ResModule->Images->Count())
        return -1;
    return n;
}

}  // namespace

QString HintText(const QString& text)
{
    // Escaping comes first, or it would also escape the <br> tags put in below.
    QString escaped = text.toHtmlEscaped();
    // Pairs are joined before single carriage returns are replaced; otherwise "a\r\nb" would get
    // two breaks instead of one.
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    escaped.replace(u'\r', u'\n');
    return escaped.replace(u'\n', Br);
}

bool TContactHints::RosterShowLineHint(const TRosterNode* node, QString& html) const
{
    const TRosterNode* record = TContactList::Node(node);
    html.clear();
    if (!record)
        return false;
    const QString& jid = record->Data.Jid;
    // Notifier entries have JIDs such as "#0#". They fail this test and the next one, and so have
    // no hint.
    if (!jid.isEmpty() && !jid.startsWith(u'#')) {
        html = ContactHint(jid);
        return true;
    }
    // A contact with several resources has a GroupKey too, but its JID has already sent it to
    // ContactHint; only real groups get here.
    if (jid.isEmpty() && !record->Data.GroupKey.isEmpty()) {
        TContactModel& model = m_list.Model();
        html = QStringLiteral("<b>%1</b>").arg(HintText(record->Text()));
        for (int i = 0; i < node->childCount(); ++i) {
            const TRosterNode* child = TContactList::Node(node->child(i));
            // Children without a presence are left out, so the hint of a group may be its name
            // alone.
            if (!child || child->Data.Jid.isEmpty() || !model.PresenceOf(child->Data.Jid))
                continue;
            html += Br + Img(QStringLiteral("i%1").arg(child->ImageIndex)) + u' ' + HintText(child->Text());
        }
        return true;
    }
    return false;
}

// Builds the hint from top to bottom: avatar, name and JID, status, subscription and comments,
// then the error. Parts without data leave no line.
QString TContactHints::ContactHint(const QString& nodeJid) const
{
    TContactModel& model = m_list.Model();
    IContactListHost& host = m_list.Host();
    // 1.
    const QString jid = model.ResolveJid(nodeJid);
    const TZIRosterItem* item = model.RosterFind(jid);
    const TZIPresence* presence = model.PresenceOf(jid);
    TZIPresences* presences = host.ContactPresences();
    const TZIResource* resource = presences ? presences->FindResource(jid) : nullptr;
    // Also true when there is no presence at all. Where it is false, presence is therefore not
    // null, and the avatar step relies on that when it reads IsError.
    const bool fewResources = !presence || presence->Resources.size() <= 1;
    QString html;
    // 2.
    if (!item || item->ItemType.isEmpty()) {
        // Roster items with an ItemType skip this step and show no avatar.
        const bool hasUser = !JidUser(jid).isEmpty();
        QString offlineHash;
        // Entries read as bare JID, "=" and hash. The "=" belongs to the key, so anna@host does
        // not match an entry for anna@hostel.
        const QString key = BareJid(jid).toLower() + u'=';
        for (const QString& entry : model.OfflineAvatars())
            if (entry.startsWith(key)) {
                offlineHash = entry.mid(key.size());
                break;
            }
        if (hasUser && model.HasKnownAvatar(jid)) {
            // The resource's own avatar when it has one, else the first known.
            const TZIAvatars* avatars = host.ContactAvatars();
            QString hash;
            for (const auto& r : presence->Resources) {
                const QString h = r->GetAvatarHash();
                // A hash whose picture the store does not hold is passed over, so another
                // resource's avatar can be shown instead.
                if (h.isEmpty() || !avatars || !avatars->Holds(h))
                    continue;
                if (hash.isEmpty() || r.get() == resource)
                    hash = h;
            }
            if (!hash.isEmpty())
                html += Img(u'a' + hash) + Br;
        } else if ((fewResources || presence->IsError) && hasUser && !offlineHash.isEmpty()) {
            // The "g" source shows the remembered avatar in grey, for a contact with no avatar
            // known from its presence.
            html += Img(u'g' + offlineHash) + Br;
        }
    }
    // 3.
    html += HintText(model.DisplayName(jid, false)) + Br + HintText(jid);
    // 4.
    if (resource) {
        html += Br + HintText(ShowName(resource->Show));
        if (resource->Stamp.isValid())
            html += Br + HintText(Msg("main_Date__")) + u' '
                    + HintText(QLocale().toString(resource->Stamp.toLocalTime(), QLocale::ShortFormat));
        if (!resource->Status.isEmpty())
            html += Br + HintText(Msg("main_Status__")) + u' ' + HintText(resource->Status);
    } else if (fewResources && !WideSameText(jid, host.ServerHost())) {
        // Written only when at most one resource is known and the JID is not the server's. With
        // several resources and none of them matched, no single status would be true.
        html += Br + HintText(ShowName(ShowUnavailable));
    }
    // 5.
    if (item) {
        if (item->Subscription != SubscriptionNone)
            html += Br + HintText(Msg("main_Subscription__")) + u' ' + HintText(SubscriptionName(item->Subscription));
        if (item->Ask != AskNone)
            html += Br + HintText(Msg("main_Ask__")) + u' ' + HintText(PresenceTypeName(item->Ask));
        if (!item->GetComments().isEmpty())
            html += QStringLiteral("<br>------------<br>") + HintText(item->GetComments());
    }
    // 6.
    if (presence && presence->IsError) {
        if (!presence->ErrorText.isEmpty())
            html += Br + RedBold(HintText(presence->ErrorText));
        if (!presence->ErrorCode.isEmpty())
            html += Br + RedBold(HintText(Msg("main_Error_code")) + u' ' + HintText(presence->ErrorCode));
    }
    return html;
}

QPixmap TContactHints::RosterHTMLImageNeeded(const QString& src)
{
    const auto cached = m_pictures.constFind(src);
    if (cached != m_pictures.constEnd())
        return *cached;
    const QPixmap picture = LoadPicture(src);
    // A null picture is not cached, so an avatar that arrives later is found the next time the
    // hint asks.
    if (!picture.isNull())
        m_pictures.insert(src, picture);
    return picture;
}

QPixmap TContactHints::LoadPicture(const QString& src) const
{
    if (src.size() < 2)
        return {};
    const QChar kind = src.at(0);
    if (kind == u'a' || kind == u'g') {
        TZIAvatars* avatars = m_list.Host().ContactAvatars();
        if (!avatars)
            return {};
        // The source has only a hash, so the JID stays empty, and nothing is asked to be fetched
        // while a hint is shown.
        const QImage image = GetAvatarBitmap(*avatars, QString(), src.mid(1), false);
        if (image.isNull())
            return {};
        // Fitted into 24 by 24 once, here: the cache keeps the small one.
        QImage fitted = kind == u'a' ? image : Greyed(image);
        FitGraphicToSquare(HintAvatarSide, fitted);
        return QPixmap::fromImage(fitted);
    }
    if (kind == u'i') {
        const int n = PictureNumber(src);
        // A number of 0 or more also proves that ResModule and its picture list exist, since
        // PictureNumber tests both.
        return n < 0 ? QPixmap() : ResModule->Images->Pixmap(n);
    }
    if (kind == u'x') {
        const int n = PictureNumber(src);
        if (n < 0)
            return {};
        // The same button colour goes to the picture and to the fitting step, so that both use one
        // background.
        const QColor face = QApplication::palette().color(QPalette::Button);
        QImage image = ResModule->ImageBitmap(n, face).toImage();
        FitGraphicToSquare(24, image, face);
        return QPixmap::fromImage(image);
    }
    return {};
}

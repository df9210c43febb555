/*
 * Links the host program to the plug-in's send and receive windows. Init registers the stanza
 * callbacks whose ids Callback later uses to pick a handler. Incoming offers, by web address or
 * in-band, are checked in their handlers and end in TakeOffer, which opens a receive window, parks
 * them in FWaiting until a window goes, or refuses them. FWindows holds guarded pointers to
 * windows of both kinds, and stanzas find their transfer by searching it for an id or sid together
 * with the sender. CutAll ends the transfers when the host goes offline, and the destructor takes
 * everything down in a fixed order.
 */
#include "plugins/cartwell/cartwellplugin.h"

#include "plugins/cartwell/xferprotocol.h"
#include "plugins/cartwell/xferreceiveform.h"
#include "plugins/cartwell/xferservform.h"
#include "plugins/cartwell/xfersettings.h"
#include "plugins/cartwell/xfersetupform.h"
#include "plugins/zirki/boxtitle.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStorageInfo>

#include <optional>

namespace {

constexpr auto PluginName = "Cartwell plugin";
constexpr int SendMenuFlags = 0xE1;  // contact menu, signed in, with presence, occupants
constexpr int SendMenuImage = 71;
constexpr int DropFlags = 5;         // files, onto contacts with a presence

// Contact-list groups whose entries are no contacts of the roster.
bool NotRosterGroup(const QString& key)
{
    for (const char* name : {"my_own_resources", "bookmarks", "agents", "not_in_roster"}) {
        if (key == QLatin1String(name))
            return true;
    }
    return false;
}

void ShowDoneBox(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, QLatin1String(PluginName), text, QMessageBox::Ok);
    // A note that blocks nothing.
    box->setWindowModality(Qt::NonModal);
    box->setTextFormat(Qt::PlainText);
    zirki::FitBoxToTitle(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// One note at a time: while it is on the screen, a new one is not shown.
void ShowNoteOnce(const QString& text)
{
    // The box deletes itself on closing, which turns this guarded pointer null and lets the next
    // note through.
    static QPointer<QMessageBox> open;
    if (open)
        return;
    auto* box = new QMessageBox(QMessageBox::Information, QLatin1String(PluginName), text, QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setTextFormat(Qt::PlainText);
    zirki::FitBoxToTitle(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    open = box;
}

void ShowBox(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QLatin1String(PluginName), text, QMessageBox::Ok);
    // The text can contain what a peer wrote, and QMessageBox would otherwise guess the format and
    // might show it as rich text.
    box->setTextFormat(Qt::PlainText);
    zirki::FitBoxToTitle(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// What a peer's cancel says to the user.
QString CancelMessage(const QString& reason)
{
    // Both no reason and the stock one give a fixed sentence. Any other comes from the peer's
    // side, so at most 200 characters are used and control characters, line breaks among them, are
    // left out: "disk", a newline and "full" are shown as "diskfull".
    const QString text = reason.trimmed();
    if (text.isEmpty() || text == u"User cancelled")
        return QStringLiteral("Cancelled by user");
    QString shown;
    for (const QChar c : text.left(200)) {
        if (c.unicode() >= 32)
            shown += c;
    }
    return QStringLiteral("Cancelled by the other side: ") + shown;
}

// Presence from `from` concerns `jid`: the same resource, or the whole
// contact when it names none. Domain and user are compared without case.
bool PresenceConcerns(const QString& from, const QString& jid)
{
    const QString bare = XferBareJid(from);
    if (bare.compare(XferBareJid(jid), Qt::CaseInsensitive) != 0)
        return false;
    // Equal lengths mean that the sender named no resource. Otherwise the parts after the bare
    // address must match, and these are compared with case.
    return bare.size() == from.size() || from.mid(bare.size()) == jid.mid(XferBareJid(jid).size());
}

}  // namespace

void AskOverwriteBox(QWidget* window, const QString& path, std::function<void(bool yes)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Question, QLatin1String(PluginName), QStringLiteral("File exists, overwrite?"),
                                QMessageBox::Yes | QMessageBox::No, window);
    box->setInformativeText(path);
    box->setTextFormat(Qt::PlainText);
    zirki::FitBoxToTitle(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(window);
    // The answer comes after this function has returned. Closing the box without pressing Yes
    // counts as no, and if the window is gone the answer is dropped, because the handler may refer
    // to that window.
    QObject::connect(box, &QMessageBox::finished, box, [box, guard, answer = std::move(answer)](int) {
        if (guard)
            answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

TCartwellPlugin::TCartwellPlugin()
{
    AskOverwrite = AskOverwriteBox;
    ShowError = ShowBox;
    ShowDone = ShowDoneBox;
    ShowNote = ShowNoteOnce;
    DiskSpace = [](const QString& folder) {
        const QStorageInfo info(folder);
        return info.isValid() ? TDiskSpace{info.bytesAvailable(), info.bytesTotal()} : TDiskSpace{};
    };
}

qint64 TCartwellPlugin::DiskReserve(qint64 total)
{
    constexpr qint64 GiB = qint64(1) << 30;
    // A twentieth of the disk, held between 1 and 4 GiB: 10 GiB gives 0.5 and is raised to 1, 40
    // GiB gives 2, and 500 GiB gives 25 and is lowered to 4. An unknown size, zero or less, gives
    // 1 GiB.
    return qMax(GiB, total > 0 ? qMin(total / 20, 4 * GiB) : 0);
}

TCartwellPlugin::~TCartwellPlugin()
{
    // FQueue is the context of the handlers that react to a closed receive window. It has to go
    // first, so that the deletions in CloseAll no longer post calls into a plug-in that is being
    // destroyed.
    FQueue.reset();
    // The windows join their threads as they go, before the library does.
    CloseAll();
    DropCancelWatchers();
    if (FHost) {
        if (FOobCallbackId >= 0)
            FHost->UnregisterCallback(FOobCallbackId);
        if (FIbbCallbackId >= 0)
            FHost->UnregisterCallback(FIbbCallbackId);
        if (FPresenceCallbackId >= 0)
            FHost->UnregisterCallback(FPresenceCallbackId);
    }
}

ZWideString TCartwellPlugin::GetName() { return ToWide(QLatin1String(PluginName)); }
ZWideString TCartwellPlugin::GetVersion() { return ZWideString(u"0.0.0.5"); }
ZWideString TCartwellPlugin::GetAuthor() { return ZWideString(u"Quorvel Software"); }

bool TCartwellPlugin::Init(IZIRK* host)
{
    return Guarded(true, [&] {
        FHost = host;
        // Starting without a host still succeeds; the methods that talk to it check FHost
        // themselves.
        if (!FHost)
            return true;
        FHost->AddMenuItem(SendMenuFlags, SendMenuImage, ToWide(QStringLiteral("Send file")),
                           static_cast<IZIRKMenuItemPlugin*>(this));
        FOobCallbackId = FHost->RegisterCallback(ToWide(QLatin1String(OobOfferPath)),
                                                 static_cast<IZIRKCallbackPlugin*>(this));
        FIbbCallbackId = FHost->RegisterCallback(ToWide(QLatin1String(IbbPath)),
                                                 static_cast<IZIRKCallbackPlugin*>(this));
        // Read, never taken: the host handles the presence as ever.
        FPresenceCallbackId = FHost->RegisterCallback(ToWide(QLatin1String(UnavailablePath)),
                                                      static_cast<IZIRKCallbackPlugin*>(this));
        if (auto extras = ZQuery<IZIRKHostExtras>(FHost))
            extras->RegisterDropHandler(static_cast<IZIRKDragDropPlugin*>(this), DropFlags);
        return true;
    });
}

void TCartwellPlugin::StatusChanged()
{
    Guarded(0, [&] {
        if (FHost && FHost->GetStatus() == 5)
            CutAll();
        return 0;
    });
}

void TCartwellPlugin::CutAll()
{
    // Emptied first, so that windows closing below leave no waiting offer to open. FWindows is
    // emptied too, which takes the windows out of reach of later stanzas, while the local copy's
    // guarded pointers turn null if a window disappears during the loop. The transfers for which
    // Cut returns true are reported together in one box.
    FWaiting.clear();
    const auto windows = FWindows;
    FWindows.clear();
    QStringList cut;
    for (const QPointer<QWidget>& w : windows) {
        if (auto* send = dynamic_cast<TXFerServForm*>(w.data())) {
            if (send->Cut())
                cut << QStringLiteral("Sending \"%1\" was cut off: offline").arg(send->FileName);
        } else if (auto* receive = dynamic_cast<TXFerCliForm*>(w.data())) {
            if (receive->Cut())
                cut << QStringLiteral("Receiving \"%1\" was cut off: offline").arg(receive->TargetName());
        } else if (w) {
            delete w.data();
        }
    }
    if (!cut.isEmpty())
        ShowError(cut.join(u'\n'));
    // Nothing answers on this connection any more.
    DropCancelWatchers();
}

void TCartwellPlugin::SendCancel(const QString& to, const QString& sid, const QString& reason)
{
    const QString id = NewRequestId();
    // The watcher must be in place before the stanza leaves, or an early error reply would find
    // nobody. Without a host or an id no watcher is set; the cancel itself still goes to Send.
    if (FHost && !id.isEmpty()) {
        // A peer that takes the cancel says nothing, so the oldest watchers
        // make room for new ones.
        while (FCancelWatchers.size() >= MaxCancelWatchers)
            FHost->UnregisterCallback(FCancelWatchers.takeFirst());
        const std::int32_t watcher = FHost->RegisterCallback(
            ToWide(QStringLiteral("/iq[@type=\"error\"][@id=\"") + id + QStringLiteral("\"]")),
            static_cast<IZIRKCallbackPlugin*>(this));
        if (watcher >= 0)
            FCancelWatchers.append(watcher);
    }
    Send(CancelStanza(to, id, sid, reason));
}

void TCartwellPlugin::DropCancelWatchers()
{
    const auto watchers = FCancelWatchers;
    FCancelWatchers.clear();
    for (const std::int32_t id : watchers)
        UnregisterCallback(id);
}

void TCartwellPlugin::CloseAll()
{
    FWaiting.clear();
    const auto windows = FWindows;
    FWindows.clear();
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

void TCartwellPlugin::Send(const QString& xml)
{
    if (FHost)
        FHost->SendXml(ToWide(xml));
}

QString TCartwellPlugin::NewRequestId()
{
    return FHost ? FromWide(FHost->NewRequestId()) : QString();
}

QString TCartwellPlugin::LocalAddress()
{
    return FHost ? FromWide(FHost->GetLocalAddress()) : QString();
}

QString TCartwellPlugin::DisplayName(const QString& jid)
{
    return FHost ? FromWide(FHost->DisplayName(ToWide(jid), true)) : jid;
}

QList<TXFerServForm*> TCartwellPlugin::SendWindows() const
{
    // A closed window leaves a null pointer in FWindows, which the cast passes over. Callers get a
    // list of their own, so a change to FWindows does not disturb their loop.
    QList<TXFerServForm*> result;
    for (const QPointer<QWidget>& w : FWindows) {
        if (auto* form = dynamic_cast<TXFerServForm*>(w.data()))
            result.append(form);
    }
    return result;
}

QList<TXFerCliForm*> TCartwellPlugin::ReceiveWindows() const
{
    QList<TXFerCliForm*> result;
    for (const QPointer<QWidget>& w : FWindows) {
        if (auto* form = dynamic_cast<TXFerCliForm*>(w.data()))
            result.append(form);
    }
    return result;
}

TXFerServForm* TCartwellPlugin::SendWindowFor(const QString& jid) const
{
    for (TXFerServForm* form : SendWindows()) {
        // The full address is compared, resource and case included, so two resources of a contact
        // can each have a window.
        if (form->Jid == jid)
            return form;
    }
    return nullptr;
}

TXFerServForm* TCartwellPlugin::OpenSendWindow(const QString& jid)
{
    if (TXFerServForm* open = SendWindowFor(jid)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* form = new TXFerServForm(this, jid);
    FWindows.append(form);
    form->show();
    return form;
}

void TCartwellPlugin::MenuItemClick(IZUnknown*, const ZWideString& jid, std::int32_t)
{
    Guarded(0, [&] {
        OpenSendWindow(FromWide(jid));
        return 0;
    });
}

bool TCartwellPlugin::DropFiles(const ZWideString& jid, const ZWideString& files)
{
    return Guarded(false, [&] {
        const QString contact = FromWide(jid);
        // An address that already has a window refuses the drop and only brings that window
        // forward, so a transfer under way keeps its file name.
        if (TXFerServForm* open = SendWindowFor(contact)) {
            open->show();
            open->raise();
            return false;
        }
        // The list is separated by "|" and just its first entry is sent: "a.txt|b.txt" sends
        // a.txt. A folder is turned down by isFile.
        const QString first = FromWide(files).section(u'|', 0, 0);
        if (first.isEmpty() || !QFileInfo(first).isFile())
            return false;
        TXFerServForm* form = OpenSendWindow(contact);
        form->FilenameEdit->setText(first);
        form->SendFile();
        return true;
    });
}

void TCartwellPlugin::Setup()
{
    Guarded(0, [&] {
        TSetupForm form(LocalAddress());
        form.exec();
        return 0;
    });
}

std::int32_t TCartwellPlugin::RegisterRefusalWatcher(const QString& requestId)
{
    if (!FHost)
        return -1;
    // Callback finds this id among neither its fixed ids nor the cancel watchers, so a match ends
    // up in HandleRefusal.
    return FHost->RegisterCallback(
        ToWide(QStringLiteral("/iq[@type=\"error\"][@id=\"") + requestId + QStringLiteral("\"]/error")),
        static_cast<IZIRKCallbackPlugin*>(this));
}

void TCartwellPlugin::UnregisterCallback(std::int32_t id)
{
    if (FHost)
        FHost->UnregisterCallback(id);
}

bool TCartwellPlugin::Callback(std::int32_t id, const ZWideString& xml)
{
    return Guarded(false, [&] {
        const QString text = FromWide(xml);
        // True takes the stanza and false leaves it to others, which is why presence is read and
        // then answered with false. An id that matches none of the earlier cases is treated as a
        // refusal watcher's.
        if (id == FIbbCallbackId)
            return HandleInBand(text);
        if (id == FOobCallbackId)
            return HandleHttpOffer(text);
        if (id == FPresenceCallbackId) {
            HandleUnavailable(text);
            return false;
        }
        // removeOne both tests and forgets the id, so a watcher serves for one answer.
        if (FCancelWatchers.removeOne(id)) {
            // The answer to our own cancel: the transfer is over anyway.
            UnregisterCallback(id);
            return true;
        }
        HandleRefusal(text);
        return true;
    });
}

bool TCartwellPlugin::IsRosterContact(const QString& jid)
{
    // The address must contain an "@", have a ContactKind other than 0 and stand in a group that
    // NotRosterGroup does not exclude. The entries are compared by bare address, so each resource
    // of a contact passes.
    const QString bare = XferBareJid(jid);
    if (!FHost || bare.isEmpty() || !bare.contains(u'@'))
        return false;
    if (FHost->ContactKind(ToWide(jid)) == 0)
        return false;
    const std::int32_t roots = FHost->GetRootNodeCount();
    for (std::int32_t i = 0; i < roots; ++i) {
        ZWideString key, text;
        FHost->GetRootNode(i, key, text);
        if (NotRosterGroup(FromWide(key)))
            continue;
        const std::int32_t children = FHost->GetChildNodeCount(i);
        for (std::int32_t j = 0; j < children; ++j) {
            ZWideString child;
            std::int32_t status = 0;
            FHost->GetChildNode(i, j, child, text, status);
            if (XferBareJid(FromWide(child)) == bare)
                return true;
        }
    }
    return false;
}

void TCartwellPlugin::HandleRefusal(const QString& xml)
{
    const auto tags = ParseXmlTags(xml);
    if (tags.isEmpty())
        return;
    const QString id = tags.first()->GetAttribute(QStringLiteral("id"));
    const QString from = tags.first()->GetAttribute(QStringLiteral("from"));
    const TXferXmlTag* error = tags.first()->Child(QStringLiteral("error"));
    for (TXFerServForm* form : SendWindows()) {
        // The id alone is not enough: the answer must also come from the peer of this window, so a
        // stranger's error does not end the transfer.
        if (!form->Released() && form->RequestId == id && form->IsPeer(from)) {
            form->CloseFile();
            form->Release();
            // A refusal of a web offer closes silently; any other error
            // says why (an in-band offer knows no refusal).
            if (!form->Sid.isEmpty() || (error && error->GetAttribute(QStringLiteral("code")) != u"406"))
                ShowError(ErrorMessage(error));
            return;
        }
    }
}

void TCartwellPlugin::HandleUnavailable(const QString& xml)
{
    const auto tags = ParseXmlTags(xml);
    if (tags.isEmpty())
        return;
    const QString from = tags.first()->GetAttribute(QStringLiteral("from"));
    if (from.isEmpty())
        return;
    // No early return, since one sender may have several receive windows open.
    for (TXFerCliForm* form : ReceiveWindows()) {
        if (PresenceConcerns(from, form->FromJid))
            form->SenderGone();
    }
}

bool TCartwellPlugin::HandleHttpOffer(const QString& xml)
{
    const auto tags = ParseXmlTags(xml);
    if (tags.isEmpty())
        return false;
    const TXferXmlTag& iq = *tags.first();
    const TXferXmlTag* query = iq.Child(QStringLiteral("query"));
    if (!query)
        return false;
    QString url, desc;
    for (const auto& child : query->Children) {
        if (child->Name == u"url")
            url = child->Text;
        else if (child->Name == u"desc")
            desc = child->Text;
    }
    // This test comes before the roster check, so an offer with some other scheme is handed on
    // instead of being refused here. Case and outer blanks are ignored in the test, though the
    // address itself is kept as it came.
    if (url.isEmpty() || !url.trimmed().toLower().startsWith(u"http://"))
        return false;  // another plug-in's offer
    const QString from = iq.GetAttribute(QStringLiteral("from"));
    if (!IsRosterContact(from)) {
        // Without a sender there is nowhere to send the refusal, but the offer still counts as
        // taken.
        if (!from.isEmpty())
            Send(OfferErrorStanza(from, iq.GetAttribute(QStringLiteral("id")), QString(), TOfferRefusal::NotAuthorized));
        return true;
    }
    TOffer offer;
    offer.From = from;
    offer.Id = iq.GetAttribute(QStringLiteral("id"));
    offer.Url = url;
    offer.Desc = desc;
    TakeOffer(std::move(offer));
    return true;
}

bool TCartwellPlugin::MayOpenReceiveWindow(const QString& from) const
{
    // Lower-casing keeps one contact from getting extra windows by varying the spelling of the
    // address. A new window is allowed only while the sender, the sender's domain and the total
    // are each below their cap.
    const QString bare = XferBareJid(from).toLower();
    const QString domain = bare.section(u'@', -1);
    int sameJid = 0, sameDomain = 0, all = 0;
    for (const TXFerCliForm* form : ReceiveWindows()) {
        const QString other = XferBareJid(form->FromJid).toLower();
        ++all;
        sameJid += other == bare;
        sameDomain += other.section(u'@', -1) == domain;
    }
    return sameJid < MaxReceivePerJid && sameDomain < MaxReceivePerDomain && all < MaxReceiveWindows;
}

void TCartwellPlugin::TakeOffer(TOffer offer)
{
    // A new offer may open at once only if nobody is waiting; otherwise it would overtake older
    // ones. A full queue refuses it, and for an in-band offer the sid is repeated so that the
    // sender can match the answer.
    if (FWaiting.isEmpty() && MayOpenReceiveWindow(offer.From)) {
        OpenReceiveWindow(offer);
        return;
    }
    if (FWaiting.size() >= MaxWaitingOffers) {
        const QString echo = offer.InBand ? QStringLiteral("<query xmlns=\"zirk:iq:ibb\"><file sid=\"") + XmlEscape(offer.Sid)
                                                + QStringLiteral("\"/></query>")
                                          : QString();
        Send(OfferErrorStanza(offer.From, offer.Id, echo, TOfferRefusal::TooMany));
        return;
    }
    // Only the first offer to wait brings the note; those that join it stay quiet.
    if (FWaiting.isEmpty())
        ShowNote(QStringLiteral("Many files are offered to you at once. They wait, and a receive window opens for "
                                "each as you close the others."));
    FWaiting.append(std::move(offer));
}

void TCartwellPlugin::OpenWaitingOffers()
{
    // In order; one whose sender is at its cap holds up those behind it.
    while (!FWaiting.isEmpty() && MayOpenReceiveWindow(FWaiting.front().From))
        OpenReceiveWindow(FWaiting.takeFirst());
}

void TCartwellPlugin::OpenReceiveWindow(const TOffer& offer)
{
    const TCartwellSettings settings = TCartwellSettings::Load(LocalAddress());
    auto* form = new TXFerCliForm(this);
    FWindows.append(form);
    form->InBand = offer.InBand;
    form->OfferId = offer.Id;
    form->FromJid = offer.From;
    form->DescEdit->setText(offer.Desc);
    form->AutoStart = settings.AutoStart;
    if (offer.InBand) {
        form->Sid = offer.Sid;
        form->ExpectedSize = offer.Size;
        form->URLEdit->setText(QStringLiteral("xmpp://") + offer.From);
        form->ProposeName(settings.DownloadFolder(), offer.Name);
    } else {
        form->URLEdit->setText(offer.Url);
        form->ProposeName(settings.DownloadFolder(), NameFromUrl(offer.Url.trimmed()));
    }
    // A waiting offer takes the place of a window that goes.
    QObject::connect(form, &QObject::destroyed, FQueue.get(), [this] {
        // The signal comes while the window is still being destroyed, so the work is posted to the
        // event loop. With FQueue as context, both the connection and a posted call lapse once the
        // destructor has reset it.
        QMetaObject::invokeMethod(FQueue.get(), [this] { OpenWaitingOffers(); }, Qt::QueuedConnection);
    });
    // Started after this stanza is through: the host's dispatch is not re-entered.
    QPointer<TXFerCliForm> later(form);
    QMetaObject::invokeMethod(form, [later] { if (later) later->Open(); }, Qt::QueuedConnection);
}

bool TCartwellPlugin::HandleInBand(const QString& xml)
{
    const auto tags = ParseXmlTags(xml);
    if (tags.isEmpty())
        return true;
    const TXferXmlTag& iq = *tags.first();
    const QString type = iq.GetAttribute(QStringLiteral("type"));
    const QString from = iq.GetAttribute(QStringLiteral("from"));
    // A stanza reaches a receive window only with both the sid and the exact sender of the offer,
    // resource included, so a sid that someone else happens to use does not disturb the transfer.
    const auto receiveWindowFor = [&](const QString& sid) -> TXFerCliForm* {
        for (TXFerCliForm* form : ReceiveWindows()) {
            if (form->InBand && form->Sid == sid && form->FromJid == from)
                return form;
        }
        return nullptr;
    };
    const auto sendWindowFor = [&](const QString& sid) -> TXFerServForm* {
        for (TXFerServForm* form : SendWindows()) {
            // Web offers have an empty Sid and are left out here; their errors come through
            // HandleRefusal.
            if (!form->Released() && !form->Sid.isEmpty() && form->Sid == sid && form->IsPeer(from))
                return form;
        }
        return nullptr;
    };
    for (const auto& query : iq.Children) {
        if (query->Name != u"query")
            continue;
        for (const auto& child : query->Children) {
            const QString sid = child->GetAttribute(QStringLiteral("sid"));
            // Each way through this branch ends in break, so one query yields at most one offer,
            // however many file elements it has.
            if (type == u"set" && child->Name == u"file") {
                const QString offerId = iq.GetAttribute(QStringLiteral("id"));
                const auto refuse = [&](TOfferRefusal why) {
                    const QString echo = QStringLiteral("<query xmlns=\"zirk:iq:ibb\"><file sid=\"") + XmlEscape(sid)
                                         + QStringLiteral("\"/></query>");
                    if (!from.isEmpty())
                        Send(OfferErrorStanza(from, offerId, echo, why));
                };
                if (!IsRosterContact(from)) {
                    refuse(TOfferRefusal::NotAuthorized);
                    break;
                }
                // The size is a decimal number, nothing else.
                const QString sizeText = child->GetAttribute(QStringLiteral("size"));
                // Digits are checked by hand because toLongLong would also accept a sign or
                // blanks. "-5" and an empty size are bad requests, while twenty nines are digits
                // that do not fit a qint64 and so count as too large. Zero is accepted.
                bool digits = !sizeText.isEmpty();
                for (const QChar c : sizeText)
                    digits = digits && c >= u'0' && c <= u'9';
                bool fits = false;
                const qint64 size = digits ? sizeText.toLongLong(&fits) : -1;
                if (sid.isEmpty() || !digits) {
                    refuse(TOfferRefusal::BadRequest);
                    break;
                }
                if (!fits || size > MaxInBandSize) {
                    refuse(TOfferRefusal::TooLarge);
                    break;
                }
                TOffer offer;
                offer.InBand = true;
                offer.From = from;
                offer.Id = offerId;
                offer.Sid = sid;
                offer.Size = size;
                offer.Desc = child->Text;
                offer.Name = child->GetAttribute(QStringLiteral("name"));
                TakeOffer(std::move(offer));
                break;
            }
            if (type == u"set" && child->Name == u"block") {
                if (TXFerCliForm* form = receiveWindowFor(sid)) {
                    // An optional keeps a missing seq apart from an empty one, and ReceiveBlock is
                    // given that difference.
                    std::optional<QString> seq;
                    if (child->HasAttribute(QStringLiteral("seq")))
                        seq = child->GetAttribute(QStringLiteral("seq"));
                    form->ReceiveBlock(child->Text, iq.GetAttribute(QStringLiteral("id")), seq);
                }
            } else if ((type == u"set" || type == u"result") && child->Name == u"cancel") {
                // Either side may cancel, so both kinds of window are searched; the send window
                // comes first and at most one transfer is ended per element.
                if (TXFerServForm* send = sendWindowFor(sid)) {
                    send->CloseFile();
                    send->Release();
                    ShowError(CancelMessage(child->Text));
                } else if (TXFerCliForm* receive = receiveWindowFor(sid)) {
                    receive->CloseFile();
                    receive->Release();
                    ShowError(CancelMessage(child->Text));
                }
            } else if (type == u"result" && (child->Name == u"file" || child->Name == u"block")) {
                // The peer's result to the offer and to a block alike drives the sending on
                // through StartBlocks; a result that fits no open transfer is ignored.
                if (TXFerServForm* send = sendWindowFor(sid))
                    send->StartBlocks();
            } else if (type == u"error" && (child->Name == u"file" || child->Name == u"block")) {
                const QString message = ErrorMessage(iq.Child(QStringLiteral("error")));
                // An error ends the transfer on whichever side is ours, but the box appears only
                // if a window matched, so stray errors stay silent.
                if (TXFerServForm* send = sendWindowFor(sid)) {
                    send->CloseFile();
                    send->Release();
                    ShowError(message);
                } else if (TXFerCliForm* receive = receiveWindowFor(sid)) {
                    receive->CloseFile();
                    receive->Release();
                    ShowError(message);
                }
            }
        }
    }
    // Stanzas on this path are taken even when nothing in them matched.
    return true;
}

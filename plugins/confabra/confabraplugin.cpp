#include "plugins/confabra/confabraplugin.h"

#include "plugins/confabra/calloffer.h"
#include "platform/desktop.h"
#include "platform/registry.h"

#include "plugins/zirki/questions.h"

#include <QMessageBox>
#include <QWidget>

namespace {

constexpr auto PluginName = "NetMeeting plugin";
constexpr auto CallCaption = "NetMeeting call";
constexpr int CallMenuFlags = 0x61;  // contact menu, signed in, with presence
constexpr auto CallQuestionKind = "confabra/call";
// The bare JID of the caller a call question asks about.
constexpr auto CallerProperty = "zirkCaller";
// The offers a call question answers: "<jid>\n<id>" each.
constexpr auto OffersProperty = "zirkOffers";
// Offers of the user's own whose refusal is still looked for, and offers
// of a caller that one question answers.
constexpr qsizetype MaxOffersKept = 16;

// Contact-list groups whose entries are no contacts of the roster.
bool NotRosterGroup(const QString& key)
{
    for (const char* name : {"my_own_resources", "bookmarks", "agents", "not_in_roster"}) {
        if (key == QLatin1String(name))
            return true;
    }
    return false;
}

}  // namespace

TConfabraPlugin::TConfabraPlugin() = default;
TConfabraPlugin::~TConfabraPlugin() = default;

ZWideString TConfabraPlugin::GetName() { return ToWide(QLatin1String(PluginName)); }
ZWideString TConfabraPlugin::GetVersion() { return ZWideString(u"0.0.0.1"); }
ZWideString TConfabraPlugin::GetAuthor() { return ZWideString(u"Quorvel Software"); }

bool TConfabraPlugin::Init(IZIRK* host)
{
    return Guarded(true, [&] {
        FHost = host;
        if (!FHost)
            return true;
        const QByteArray picture = MenuPicture();
        ZVariant image;
        if (!picture.isEmpty()) {
            image.Type = ZVariant::ByteArray;
            image.Bytes = reinterpret_cast<const std::uint8_t*>(picture.constData());
            image.Count = std::int32_t(picture.size());
        }
        const std::int32_t imageIndex = FHost->AddImage(image);
        FHost->AddMenuItem(CallMenuFlags, imageIndex, ToWide(QLatin1String(CallCaption)), this);
        // Refusals of the user's own offers are told here, not by the host.
        FHost->RegisterCallback(ToWide(QLatin1String(CallAnswerPath)), this);
        FCallbackId = FHost->RegisterCallback(ToWide(QLatin1String(CallOfferPath)), this);
        return true;
    });
}

void TConfabraPlugin::MenuItemClick(IZUnknown*, const ZWideString& jid, std::int32_t)
{
    Guarded(0, [&] {
        if (!FHost)
            return 0;
        const QString to = FromWide(jid);
        const QString id = FromWide(FHost->NewRequestId());
        // The offer goes out whether the call program starts or not.
        FHost->SendXml(ToWide(BuildCallOffer(to, FromWide(FHost->GetLocalAddress()), id)));
        if (!id.isEmpty()) {
            FOffers.append({id, to});
            // Refusals come at once or never: a few calls are enough to keep.
            while (FOffers.size() > MaxOffersKept)
                FOffers.removeFirst();
        }
        if (!StartCallProgram(QString()))
            TellAboutCall(id, QStringLiteral("Could not start a call program. Make sure one is set up "
                                             "for callto: links."));
        return 0;
    });
}

bool TConfabraPlugin::Callback(std::int32_t, const ZWideString& xml)
{
    return Guarded(false, [&] {
        if (TakeRefusal(FromWide(xml)))
            return true;
        const TCallOffer offer = ParseCallOffer(FromWide(xml));
        if (offer.Url.isEmpty() || !IsCallUrl(offer.Url))
            return false;  // another plug-in's offer
        if (!FHost)
            return true;
        // Offers with a URL that could not be handed on safely, or from
        // anyone but a contact, are refused.
        if (!CheckCallUrl(offer.Url) || !IsRosterContact(offer.From)) {
            Answer(offer.From, offer.Id, false);
            return true;
        }
        // One call question at a time, opened once this stanza is through.
        // Later offers from the caller asked about fold into it; anyone
        // else is told the offer was not accepted.
        if (QMessageBox* open = zirki::OpenQuestion(QLatin1String(CallQuestionKind))) {
            if (open->property(CallerProperty).toString() != CallerBareJid(offer.From)) {
                Answer(offer.From, offer.Id, false);
            } else if (!offer.Id.isEmpty()) {
                // The question answers this offer too; the oldest beyond
                // the bound is refused now.
                QStringList offers = open->property(OffersProperty).toStringList();
                offers << offer.From + u'\n' + offer.Id;
                while (offers.size() > MaxOffersKept) {
                    const QString oldest = offers.takeFirst();
                    Answer(oldest.section(u'\n', 0, 0), oldest.section(u'\n', 1), false);
                }
                open->setProperty(OffersProperty, offers);
            }
            return true;
        }
        ConfirmCall(offer.From, offer.Url.trimmed(), offer.Id);
        return true;
    });
}

void TConfabraPlugin::Answer(const QString& to, const QString& id, bool taken)
{
    const QString answer = taken ? BuildCallAcceptance(to, id) : BuildCallRefusal(to, id);
    if (FHost && !answer.isEmpty())
        FHost->SendXml(ToWide(answer));
}

void TConfabraPlugin::ConfirmCall(const QString& from, const QString& url, const QString& id)
{
    const QString bare = CallerBareJid(from);
    const QString name = FHost ? FromWide(FHost->DisplayName(ToWide(bare), false)) : QString();
    const QString caller = name.isEmpty() || name.compare(bare, Qt::CaseInsensitive) == 0
                               ? from
                               : name + QStringLiteral(" (") + from + u')';
    auto* box = new QMessageBox(QMessageBox::Question, QLatin1String(PluginName),
                                QStringLiteral("NetMeeting call received from %1, would you like to answer?").arg(caller),
                                QMessageBox::Yes | QMessageBox::No, OwnerWindow());
    box->setTextFormat(Qt::PlainText);
    box->setProperty(CallerProperty, bare);
    if (!id.isEmpty())
        box->setProperty(OffersProperty, QStringList{from + u'\n' + id});
    zirki::AskLater(
        QLatin1String(CallQuestionKind), box,
        [this, url](QMessageBox& answered) {
            Guarded(0, [&] {
                // Every offer the question stood for ends: taken or refused.
                const bool taken = zirki::Answer(answered) == QMessageBox::Yes;
                for (const QString& offer : answered.property(OffersProperty).toStringList())
                    Answer(offer.section(u'\n', 0, 0), offer.section(u'\n', 1), taken);
                if (taken && !StartCallProgram(url))
                    WarnLater(QStringLiteral("Could not start a call program. Make sure one is set up "
                                             "for callto: links."));
                return 0;
            });
        },
        &FLater);
}

bool TConfabraPlugin::TakeRefusal(const QString& xml)
{
    const TCallRefusal refusal = ParseCallRefusal(xml);
    if (refusal.Id.isEmpty())
        return false;
    for (qsizetype i = 0; i < FOffers.size(); ++i) {
        const auto [id, to] = FOffers.at(i);
        // Only the callee (or its server, which answers for it) refuses.
        const QString by = CallerBareJid(refusal.From);
        if (id != refusal.Id || (by != CallerBareJid(to) && by != CallerBareJid(to).section(u'@', 1)))
            continue;
        FOffers.removeAt(i);
        TellAboutCall(id, QStringLiteral("%1 did not take the call: %2").arg(to, refusal.Reason));
        return true;
    }
    return false;
}

void TConfabraPlugin::TellAboutCall(const QString& id, const QString& text)
{
    // One box per call: what comes later about it is added to the open one.
    const QString kind = QStringLiteral("confabra/call-notice/") + id;
    if (QMessageBox* open = zirki::OpenQuestion(kind)) {
        open->setText(open->text() + QStringLiteral("\n\n") + text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QLatin1String(PluginName), text, QMessageBox::Ok, OwnerWindow());
    box->setTextFormat(Qt::PlainText);
    zirki::AskLater(kind, box, nullptr, &FLater);
}

void TConfabraPlugin::WarnLater(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QLatin1String(PluginName), text, QMessageBox::Ok, OwnerWindow());
    zirki::AskLater(QStringLiteral("confabra/warning"), box, nullptr, &FLater);
}

bool TConfabraPlugin::StartCallProgram(const QString& url)
{
    zirk::platform::Registry reg;
    QString command;
    if (reg.OpenKeyReadOnly(QLatin1String(ConfabraCommandKey)))
        command = reg.ReadString(QLatin1String(ConfabraCommandValue)).trimmed();
    if (!command.isEmpty())
        return zirk::platform::StartExecCommand(command, url);
    return zirk::platform::StartUrlHandler(QStringLiteral("callto"), url);
}

bool TConfabraPlugin::IsRosterContact(const QString& jid)
{
    const QString bare = CallerBareJid(jid);
    if (bare.isEmpty() || !bare.contains(u'@'))
        return false;
    // Waiting requests, room occupants and JIDs without presence: kind 0.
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
            if (CallerBareJid(FromWide(child)) == bare)
                return true;
        }
    }
    return false;
}

QWidget* TConfabraPlugin::OwnerWindow()
{
    return FHost ? QWidget::find(WId(FHost->GetAppHandle())) : nullptr;
}

QByteArray TConfabraPlugin::MenuPicture()
{
    // A handset over a screen; '.' is the fuchsia background.
    static const char* const rows[16] = {
        "................", "..############..", "..#..........#..", "..#.oooooooo.#..",
        "..#.oooooooo.#..", "..#.oooooooo.#..", "..#..........#..", "..############..",
        "......####......", "....########....", "................", ".##..........##.",
        ".###########.##.", ".#..........##..", "..##########....", "................"};
    // Blue, green, red of each mark; fuchsia is masked by the host, so it
    // is written exactly (24 bits per pixel).
    const auto colour = [](char c) -> quint32 {
        switch (c) {
        case '#': return 0x000000;  // black
        case 'o': return 0x4040ff;  // red 0x40, green 0x40, blue 0xff
        default: return 0xff00ff;   // fuchsia
        }
    };
    QByteArray bmp;
    const auto put16 = [&](quint16 v) { bmp.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    const quint32 pixels = 16 * 16 * 3;  // rows of 48 bytes, no padding
    bmp.append("BM");
    put32(14 + 40 + pixels);
    put32(0);
    put32(14 + 40);
    put32(40);       // header size
    put32(16);       // width
    put32(16);       // height, bottom-up
    put16(1);        // planes
    put16(24);       // bits per pixel
    put32(0);        // no compression
    put32(pixels);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = 15; y >= 0; --y) {
        for (int x = 0; x < 16; ++x) {
            const quint32 rgb = colour(rows[y][x]);
            bmp.append(char(rgb & 0xff)).append(char((rgb >> 8) & 0xff)).append(char((rgb >> 16) & 0xff));
        }
    }
    return bmp;
}

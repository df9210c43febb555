/*
 * Answers a version query with three texts, name, os and version, in a reply from NewQueryAnswer.
 * The setting misc/versionmasq decides whether they are the real ones or a set that
 * MasqueradeVersion draws from the two tables. Preferences and session are fetched anew for each
 * query, so a change takes effect with the next one. The session function must be set; the other
 * callbacks may be empty.
 */
#include "core/versionresponder.h"

#include "core/queryanswer.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "core/osversion.h"

#include <QRandomGenerator>

namespace {

const auto HomePageAddress = QStringLiteral("https://zirk.example.org/");

}  // namespace

// The draw range follows the list's size, so names can be added or taken out, but one must be left
// for at() to find.
const QStringList TVersionResponder::MasqueradeClients = {
    QStringLiteral("ZIRK"),     QStringLiteral("Quillon"),   QStringLiteral("Parlette"),
    QStringLiteral("Chirrup"),  QStringLiteral("Wirewren"),  QStringLiteral("Talkabout"),
    QStringLiteral("Jotter"),   QStringLiteral("Murmel"),    QStringLiteral("Banterbox"),
    QStringLiteral("Pingwise"), QStringLiteral("Relayra"),   QStringLiteral("Chatterly")};

const QStringList TVersionResponder::MasqueradeSystems = {
    QStringLiteral("Win3.1"),  QStringLiteral("Win95"),   QStringLiteral("Win98"),   QStringLiteral("WinNT"),
    QStringLiteral("Win2k"),   QStringLiteral("WinXP"),   QStringLiteral("WinCE"),   QStringLiteral("FreeBSD"),
    QStringLiteral("Linux"),   QStringLiteral("Solaris"), QStringLiteral("MacOS"),   QStringLiteral("MacOSX"),
    QStringLiteral("AIX"),     QStringLiteral("OS/2"),    QStringLiteral("BeOS"),    QStringLiteral("DOS"),
    QStringLiteral("QNX"),     QStringLiteral("PalmOS"),  QStringLiteral("HURD"),    QStringLiteral("Xenix")};

TVersionResponder::TVersionResponder(std::function<IZISession*()> session) : m_session(std::move(session)) {}

QStringList TVersionResponder::MasqueradeVersion(const std::function<int(int)>& draw)
{
    // Clamps a draw outside the range, so that it cannot index past a table: with 12 clients a
    // draw of 12 becomes 11, and -3 becomes 0.
    const auto pick = [&](int n) { return qBound(0, draw(n), n - 1); };
    // The order of the draws is fixed: client, system, then the four numbers. Draws of 0, 8, 1, 2,
    // 3, 40 give ZIRK, Linux and 1.2.3.40.
    const QString name = MasqueradeClients.at(pick(int(MasqueradeClients.size())));
    const QString os = MasqueradeSystems.at(pick(int(MasqueradeSystems.size())));
    const int a = pick(10);
    const int b = pick(10);
    const int c = pick(10);
    const int d = pick(4096);
    return {name, os, QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d)};
}

bool TVersionResponder::AnswerVersionRequest(TXMLTag& tag)
{
    TXMLTag* query = nullptr;
    std::unique_ptr<TXMLTag> iq = NewQueryAnswer(tag, VersionNamespace, query);
    TZISettings* prefs = Preferences ? Preferences() : nullptr;
    QStringList parts;
    if (prefs && prefs->ReadBool("misc/versionmasq", false)) {
        parts = MasqueradeVersion(
            VersionDraw ? VersionDraw : [](int n) { return int(QRandomGenerator::global()->bounded(n)); });
    } else {
        QString os;
        OsVersion(os);
        parts = {QStringLiteral("ZIRK ( ") + HomePageAddress + QStringLiteral(" )"), os,
                 ClientVersion ? ClientVersion() : QString()};
    }
    // The texts must go in before iq is moved to the session, since query must not be used after
    // that.
    query->AddTextChild("name", parts.value(0));
    query->AddTextChild("os", parts.value(1));
    query->AddTextChild("version", parts.value(2));
    const QString from = tag.GetAttribute("from");
    if (IZISession* session = m_session())
        session->SendTag(std::move(iq));
    if (OnAnswered)
        OnAnswered(from, VersionNamespace);
    return true;
}

#include "gui/windowcap.h"

#include "core/jid.h"
#include "gui/guiutils.h"
#include "gui/xform.h"

namespace {

QStringView BareView(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    return slash < 0 ? QStringView(jid) : QStringView(jid).left(slash);
}

// Equal but for case. Texts equal but for case have the same length, and
// most are equal as they stand or differ in length.
bool SameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && (a == b || a.compare(b, Qt::CaseInsensitive) == 0);
}

}  // namespace

bool WindowCapAllows(const TWindowCap& cap, const QString& jid, const TWindowJid& jidOf)
{
    // Asked for every message of a flood: no copies of the JIDs.
    const QStringView bare = BareView(jid);
    const QStringView host = JidHostView(jid);
    int sameBare = 0, sameHost = 0, total = 0;
    const auto within = [&] { return sameBare < cap.PerBareJid && sameHost < cap.PerDomain && total < cap.Total; };
    for (TXForm* form : TXForm::Forms()) {
        // The counts only grow: one at its limit decides.
        if (!within())
            return false;
        if (!form->isVisible())
            continue;
        const QString other = jidOf(form);
        if (other.isEmpty())
            continue;
        ++total;
        if (SameText(BareView(other), bare))
            ++sameBare;
        if (SameText(JidHostView(other), host))
            ++sameHost;
    }
    return within();
}

void NoteWindowsHeldBack(const QString& kind, const QString& text)
{
    ThemedNote(QStringLiteral("heldback/") + kind, text);
}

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

}  // namespace

bool WindowCapAllows(const TWindowCap& cap, const QString& jid, const TWindowJid& jidOf)
{
    // Asked for every message of a flood: no copies of the JIDs.
    const QStringView bare = BareView(jid);
    const QStringView host = JidHostView(jid);
    int sameBare = 0, sameHost = 0, total = 0;
    for (TXForm* form : TXForm::Forms()) {
        if (!form->isVisible())
            continue;
        const QString other = jidOf(form);
        if (other.isEmpty())
            continue;
        ++total;
        if (BareView(other).compare(bare, Qt::CaseInsensitive) == 0)
            ++sameBare;
        if (JidHostView(other).compare(host, Qt::CaseInsensitive) == 0)
            ++sameHost;
    }
    return sameBare < cap.PerBareJid && sameHost < cap.PerDomain && total < cap.Total;
}

void NoteWindowsHeldBack(const QString& kind, const QString& text)
{
    ThemedNote(QStringLiteral("heldback/") + kind, text);
}

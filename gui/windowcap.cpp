#include "gui/windowcap.h"

#include "core/jid.h"
#include "gui/guiutils.h"
#include "gui/xform.h"

bool WindowCapAllows(const TWindowCap& cap, const QString& jid, const TWindowJid& jidOf)
{
    const QString bare = BareJid(jid);
    const QString host = JidHost(jid);
    int sameBare = 0, sameHost = 0, total = 0;
    for (TXForm* form : TXForm::Forms()) {
        if (!form->isVisible())
            continue;
        const QString other = jidOf(form);
        if (other.isEmpty())
            continue;
        ++total;
        if (BareJid(other).compare(bare, Qt::CaseInsensitive) == 0)
            ++sameBare;
        if (JidHost(other).compare(host, Qt::CaseInsensitive) == 0)
            ++sameHost;
    }
    return sameBare < cap.PerBareJid && sameHost < cap.PerDomain && total < cap.Total;
}

void NoteWindowsHeldBack(const QString& kind, const QString& text)
{
    ThemedNote(QStringLiteral("heldback/") + kind, text);
}

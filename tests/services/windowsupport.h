#pragma once
// What the service window tests share with the main window's tests of the
// same windows: a note window on its stored note, the subscription dialogs
// shown, OK of the preferences, and values read back from the store.
#include "core/modelsupport.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "gui/te_controlsx.h"
#include "services/authreq.h"
#include "services/preferences.h"
#include "services/stickyform.h"

#include <QCoreApplication>

// A window of note number whose stored note is element, answered through out.
inline TStickyForm* OpenStoredNote(TFakeSession& out, int number, const QString& element)
{
    auto* form = new TStickyForm(&out);
    form->OpenNote(number);
    const QString id = ParseXmlString(out.Sent.value(out.Sent.size() - 1).toUtf8())->GetAttribute("id");
    out.Dispatch(*ParseXmlString(
        QStringLiteral("<iq type='result' id='%1'><query xmlns='jabber:iq:private'>%2</query></iq>")
            .arg(id, element)
            .toUtf8()));
    return form;
}

inline int VisibleAuthReqDialogs()
{
    int n = 0;
    for (TXForm* f : TXForm::Forms())
        n += qobject_cast<TAuthReqForm*>(f) && f->isVisible() ? 1 : 0;
    return n;
}

// OK of the preferences; the store is read again afterwards.
inline void PressPreferencesOk(TPreferencesForm* form)
{
    form->OkButton->Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ZIRKOptions->Options->ClearCache();
    ZIRKOptions->Preferences->ClearCache();
}

// A stored account option or preference; "-" when there is none.
inline QString StoredOption(const QByteArray& key) { return ZIRKOptions->Options->ReadValue(key, 0, QStringLiteral("-")); }
inline QString StoredPref(const QByteArray& key) { return ZIRKOptions->Preferences->ReadValue(key, 0, QStringLiteral("-")); }

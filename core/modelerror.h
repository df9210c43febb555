#pragma once
// TODO: give way to ParseJabberError once the session's error unit is in.

#include "core/xmltag.h"

#include <QString>

// Code and text of the stanza's error element (the last one wins).
inline void ReadStanzaError(const TXMLTag& stanza, QString& code, QString& text)
{
    for (const TXMLTag* error : stanza.ChildrenNamed("error")) {
        code = error->GetAttribute("code");
        text = error->GetText();
    }
}

// Fuzz entry of the server-stored preferences: the input is received text;
// the preferences element of an answer (the ZIRK element of namespace
// "preferences:general" in a query, as the main window picks it) becomes
// the preferences tree, and the values the program reads at log-in are
// read from it. A value written then reads back as written. Picking the
// element and applying the values are the window library's; this drives
// the core store it hands the tree to.

#include "core/settings.h"
#include "fuzz/fuzzsupport.h"

#include <QStringList>

using namespace zirk::fuzz;

namespace {

// The text as a UTF-8 file gives it back: each surrogate that is not half
// of a pair as "?".
QString AsUtf8Holds(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isSurrogate())
            continue;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else
            text[i] = u'?';
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (auto& tag : Stanzas(Bytes(data, size))) {
        const TXMLTag* found = nullptr;
        for (const TXMLTag* query : tag->ChildrenNamed("query")) {
            for (const TXMLTag* element : query->ChildrenNamed("ZIRK")) {
                if (!found && element->GetAttribute("xmlns") == u"preferences:general")
                    found = element;
            }
        }
        TZIPreferences prefs;
        prefs.Tree = std::make_unique<TXMLTag>();
        if (found)
            prefs.Tree->CopyFrom(*found);
        else
            prefs.Tree->SetName("ZIRK");
        QStringList list;
        for (const char* path : {"blacklist", "visiblelist", "notifylist", "noteslist", "autologin"})
            prefs.ReadStrings(path, list);
        const QString hash = prefs.ReadValue("avatar/hash", 0, QString());
        prefs.ReadBool("roster/sbs", false);
        prefs.ReadInt("roster/def", 0);
        // What was read is written elsewhere and reads back the same (an
        // empty value written where there was none reads as the default).
        Require(prefs.WriteValue("fuzz/copy", 0, hash));
        Require(prefs.ReadValue("fuzz/copy", 0, QString()) == hash);
        const QString text = tag->GetText();
        Require(prefs.WriteValue("fuzz/text", 7, text));
        prefs.ClearCache();
        // Read again from the stored UTF-8: a lone surrogate (a reference
        // to one is kept as it stands) comes back as the "?" UTF-8 holds
        // in its place.
        Require(prefs.ReadValue("fuzz/text", 7, QString()) == AsUtf8Holds(text));
    }
    return 0;
}

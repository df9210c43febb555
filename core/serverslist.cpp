/*
 * Builds the server groups of the menus from an XML file. Each child of the root that has a JID
 * joins the group of its address's last label, and a std::map keyed by that label does the
 * sorting. The groups are then moved into a vector. ProgramServerGroups runs the same steps on the
 * files of the program folder.
 */
#include "core/serverslist.h"

#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"

#include <map>

QString TServerEntry::Caption() const { return Name.isEmpty() ? Jid : Jid + QStringLiteral(" - ") + Name; }

QString CountryName(const QStringList& countries, const QString& label)
{
    if (label.isEmpty())
        return {};
    for (const QString& line : countries) {
        const qsizetype eq = line.indexOf(u'=');
        // Lines without "=" or with nothing before it are passed over, and the first match wins. "
        // DE = Germany" gives "Germany" for the label "de".
        if (eq > 0 && line.left(eq).trimmed().compare(label, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

std::vector<TServerGroup> LoadServerGroups(const QString& serversFile, const QStringList& countries)
{
    const std::unique_ptr<TXMLTag> root = LoadXmlFile(serversFile);
    if (!root)
        return {};
    // Labels sorted; a label's servers in file order.
    std::map<QString, TServerGroup> groups;
    int count = 0;
    // The limit counts accepted servers; children without a JID do not use it up.
    for (int i = 0; i < root->ChildCount() && count < MaxServerEntries; ++i) {
        const TXMLTag* element = root->Child(i);
        const QString jid = element->GetAttribute("jid").trimmed();
        if (jid.isEmpty())
            continue;
        ++count;
        const QString label = LastDomainLabel(jid);
        // operator[] creates a missing group, whose empty Label then shows that the label and
        // country name are still to be filled in.
        TServerGroup& group = groups[label];
        if (group.Label.isEmpty()) {
            group.Label = label;
            group.CountryName = CountryName(countries, label);
        }
        group.Servers.push_back({jid, element->GetAttribute("name")});
    }
    std::vector<TServerGroup> list;
    for (auto& [label, group] : groups)
        list.push_back(std::move(group));
    return list;
}

std::vector<TServerGroup> ProgramServerGroups()
{
    QStringList countries;
    LoadWideStringsFromFile(ProgramDir() + QStringLiteral("/countries"), countries);
    return LoadServerGroups(ProgramDir() + QStringLiteral("/servers.xml"), countries);
}

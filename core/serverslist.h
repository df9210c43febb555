#pragma once
// The public servers offered by the servers menus: "servers.xml" of the
// program folder, grouped by the last label of each address, with the
// country names of the "countries" list ("code=name" lines).
#include <QString>
#include <QStringList>

#include <vector>

struct TServerEntry
{
    QString Jid;
    // Empty when the file gives none.
    QString Name;
    // "jid - name", or the jid alone.
    QString Caption() const;
};

struct TServerGroup
{
    // The last label of the addresses ("de", "org").
    QString Label;
    // From the countries list; empty when it has none for the label.
    QString CountryName;
    // In file order.
    std::vector<TServerEntry> Servers;
};

// Bound against a huge file.
constexpr int MaxServerEntries = 2000;

// The country name of a label ("code=name" lines, the code compared
// ignoring case); empty when not listed.
QString CountryName(const QStringList& countries, const QString& label);

// The groups in label order; empty when the servers file is missing or
// unreadable. The countries list may be empty.
std::vector<TServerGroup> LoadServerGroups(const QString& serversFile, const QStringList& countries);
// The same from the program folder's "servers.xml" and "countries".
std::vector<TServerGroup> ProgramServerGroups();

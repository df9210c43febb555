#pragma once
// Data form results ("jabber:x:data" of type result two levels down):
// the reported columns and the item rows.
#include <QString>
#include <QStringList>

#include <vector>

class TXMLTag;

constexpr int MaxResultColumns = 64;
constexpr int MaxResultRows = 5000;

struct TResultColumn
{
    QString Var;
    QString Label;
};

struct TResultColumns
{
    bool HasTitle = false;
    QString Title;
    std::vector<TResultColumn> Columns;
    // The column of JIDs and of nicknames; -1 when none.
    int JidColumn = -1;
    int NickColumn = -1;
};

// The title and reported fields of the stanza's results.
TResultColumns ParseResultColumns(const TXMLTag& stanza);
// One row per item: a cell per column (at least one), from the first value
// of the item's field with the column's var; others stay empty.
std::vector<QStringList> ParseResultRows(const TXMLTag& stanza, const std::vector<TResultColumn>& columns);
// Rows sorted by a column's text (UTF-16 code units).
void SortResultRows(std::vector<QStringList>& rows, int column, bool descending);

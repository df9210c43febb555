/*
 * Turns the result forms found exactly two levels below a stanza into a column description and
 * rows of text cells, and sorts such rows. The columns are parsed first, because the row reader
 * matches each item's fields against their Var. Several forms in one stanza are merged: columns
 * and rows add up across them, and a later title replaces an earlier one.
 */
#include "core/xdataresult.h"

#include "core/xdata.h"
#include "core/xmltag.h"

#include <algorithm>
#include <functional>

namespace {

// Every result form two levels down.
void ForEachResult(const TXMLTag& stanza, const std::function<void(const TXMLTag&)>& fn)
{
    for (int i = 0; i < stanza.ChildCount(); ++i) {
        const TXMLTag& child = *stanza.Child(i);
        for (int k = 0; k < child.ChildCount(); ++k) {
            const TXMLTag& x = *child.Child(k);
            if (x.Name() == "x" && x.GetAttribute("type") == QLatin1String("result") &&
                x.GetAttribute("xmlns") == XDataNamespace)
                fn(x);
        }
    }
}

}  // namespace

TResultColumns ParseResultColumns(const TXMLTag& stanza)
{
    TResultColumns result;
    ForEachResult(stanza, [&](const TXMLTag& x) {
        for (int i = 0; i < x.ChildCount(); ++i) {
            const TXMLTag& child = *x.Child(i);
            if (child.Name() == "title") {
                result.HasTitle = true;
                result.Title = child.GetText();
            } else if (child.Name() == "reported") {
                for (const TXMLTag* field : child.ChildrenNamed("field")) {
                    // The limit counts the columns of all forms together, not those of one
                    // "reported" element.
                    if (int(result.Columns.size()) >= MaxResultColumns)
                        break;
                    const QString var = field->GetAttribute("var");
                    const QString type = field->GetAttribute("type");
                    const int index = int(result.Columns.size());
                    result.Columns.push_back({var, field->GetAttribute("label")});
                    if (type == QLatin1String("jid-single") || type == QLatin1String("jid") ||
                        var == QLatin1String("jid"))
                        result.JidColumn = index;
                    if (var == QLatin1String("nick"))
                        result.NickColumn = index;
                }
            }
        }
    });
    return result;
}

std::vector<QStringList> ParseResultRows(const TXMLTag& stanza, const std::vector<TResultColumn>& columns)
{
    std::vector<QStringList> rows;
    ForEachResult(stanza, [&](const TXMLTag& x) {
        for (const TXMLTag* item : x.ChildrenNamed("item")) {
            // Leaves only the callback; a further form enters it again and returns at its first
            // item.
            if (int(rows.size()) >= MaxResultRows)
                return;
            QStringList row;
            for (size_t c = 0; c < std::max<size_t>(columns.size(), 1); ++c)
                row << QString();
            for (const TXMLTag* field : item->ChildrenNamed("field")) {
                const QString var = field->GetAttribute("var");
                // No break on a match: columns that share a Var all get the value, and a later
                // field with the same var overwrites the cell.
                for (size_t c = 0; c < columns.size(); ++c) {
                    if (columns[c].Var == var)
                        row[qsizetype(c)] = field->ChildText("value");
                }
            }
            rows.push_back(row);
        }
    });
    return rows;
}

void SortResultRows(std::vector<QStringList>& rows, int column, bool descending)
{
    // Text order puts "10" before "9". Equal rows keep their order in both directions, and a
    // column outside a row counts as empty text.
    std::stable_sort(rows.begin(), rows.end(), [column, descending](const QStringList& a, const QStringList& b) {
        const int order = a.value(column).compare(b.value(column));
        return descending ? order > 0 : order < 0;
    });
}

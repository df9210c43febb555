/*
 * Reads filter lines in stages and writes new ones. ClassifyFilterLine settles which list a line
 * belongs to and removes the list prefix, then DecodeFilterCondition consumes the operator prefix,
 * leaving the text of the condition. ParseFilterItems keeps whole lines, and FilterRowOf runs both
 * stages on them later to get a header and a value. The section number belongs to the caller and
 * has to be passed from line to line in order, since a line without a prefix inherits it.
 */
#include "plugins/antispam/filterlines.h"

#include "plugins/antispam/asprotocol.h"
#include "plugins/antispam/textutil.h"

namespace antispam {

namespace {

bool IsOperator(char c)
{
    switch (c) {
    case '!': case '#': case '$': case '&': case '=': case '^': case '{': case '}': case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

int HasFilterOperator(const QByteArray& line)
{
    for (int i = 0; i < 4 && i < line.size(); ++i) {
        if (IsOperator(line[i]))
            return i + 1;
    }
    return 0;
}

int ClassifyFilterLine(QByteArray& line, int& section, int& listType)
{
    // A lone digit opens a section: after "3", a line "~From: x" belongs to list 3. The digit line
    // itself is left unchanged.
    if (line.size() == 1 && line[0] >= '0' && line[0] <= '3') {
        section = line[0] - '0';
        listType = section;
        return FilterSection;
    }
    // A prefix such as "1:" counts for this line only; section keeps its value for the lines that
    // follow.
    if (line.size() >= 2 && line[0] >= '0' && line[0] <= '3' && line[1] == ':') {
        listType = line[0] - '0';
        line = Trim(line.mid(2));
    } else {
        listType = section;
    }
    return HasFilterOperator(line) ? FilterCondition : FilterPlain;
}

TFilterCondition DecodeFilterCondition(QByteArray& line)
{
    TFilterCondition c;
    int read = 0;
    bool ended = false;
    // Letters, "$", "#" and "!" may come before the operator, which ends the loop. For "S!~spam"
    // the class becomes 10, Negated is set, "~" gives operator 8 and read ends at 3, leaving
    // "spam".
    for (; read < 5 && read < line.size() && !ended; ++read) {
        switch (line[read]) {
        case 'A': c.HeaderClass = 8; break;
        case 'B': c.HeaderClass = 6; break;
        case 'H': c.HeaderClass = 11; break;
        case 'I': c.HeaderClass = 15; break;
        case 'P': c.HeaderClass = 19; break;
        case 'R': c.HeaderClass = 9; break;
        case 'S': c.HeaderClass = 10; break;
        case 'T': c.HeaderClass = 23; break;
        case 'Y': c.HeaderClass = 12; break;
        case '$': c.Flags |= 1; break;
        case '#': c.Flags |= 2; break;
        case '!': c.Negated = true; break;
        case '=': c.Operator = 0; ended = true; break;
        case '{': c.Operator = 2; ended = true; break;
        case '}': c.Operator = 3; ended = true; break;
        case '~': c.Operator = 8; ended = true; break;
        case '^': c.Operator = 10; ended = true; break;
        case '&': c.Operator = 12; ended = true; break;
        default: break;
        }
    }
    line = Trim(line.mid(ended ? read : 6));
    // Applied after the loop, since "!" is read before the operator is known. The pairs are not
    // evenly spaced (0 to 1, but 2 to 6), so they are listed one by one: "!~" turns 8 into 9.
    if (c.Negated) {
        switch (c.Operator) {
        case 0: c.Operator = 1; break;
        case 2: c.Operator = 6; break;
        case 3: c.Operator = 7; break;
        case 8: c.Operator = 9; break;
        case 10: c.Operator = 11; break;
        case 12: c.Operator = 13; break;
        default: break;
        }
    }
    return c;
}

QList<TFilterItem> ParseFilterItems(const QByteArray& filters)
{
    QList<TFilterItem> items;
    int section = 0;
    const QList<QByteArray> lines = (Trim(filters) + '\n').split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = Trim(StripComments(raw));
        if (line.isEmpty())
            continue;
        // A copy is classified, so the stored item keeps the list prefix that FilterRowOf needs to
        // read again.
        QByteArray work = line;
        int listType = 0;
        ClassifyFilterLine(work, section, listType);
        // Stops instead of skipping, so white or black list lines that follow another list are not
        // collected.
        if (listType != FilterWhiteList && listType != FilterBlackList)
            break;
        // Section lines such as "3" are stored too; FilterRowOf shows no row for them but picks up
        // their section.
        items.append({CutShortText(line), listType == FilterBlackList});
    }
    return items;
}

// On false, header and value are untouched, yet section may have changed, so the items must be
// passed in order.
bool FilterRowOf(const TFilterItem& item, int& section, QByteArray& header, QByteArray& value)
{
    QByteArray line = item.Line;
    int listType = 0;
    if (ClassifyFilterLine(line, section, listType) != FilterCondition)
        return false;
    if (DecodeFilterCondition(line).HeaderClass != FilterAnyHeader)
        return false;
    header = GetFieldSqueezed(line, 0, ':', false, false);
    value = GetFieldSqueezed(line, 1, ':', false, false);
    return true;
}

QByteArray NewFilterLine(bool black, const QByteArray& header, const QByteArray& value)
{
    const QByteArray name = GetFieldSqueezed(header, 0, ':', false, false);
    if (name.isEmpty() || value.isEmpty())
        return {};
    // Black, "Subject:" and "win" give "3:~Subject: win". No header letter is written, so the line
    // decodes to FilterAnyHeader and FilterRowOf can show it.
    return CutShortText(QByteArray(black ? "3" : "1") + ":~" + name + ": " + value);
}

} // namespace antispam

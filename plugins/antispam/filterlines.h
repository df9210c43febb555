#pragma once
// The server's filter lines as far as the quarantine window reads them:
// list types (1 white list, 3 black list), condition prefixes and the
// black and white list items taken from a full refresh.

#include <QByteArray>
#include <QList>

namespace antispam {

enum : int { FilterSection = 0, FilterPlain = 1, FilterCondition = 2 };
enum : int { FilterWhiteList = 1, FilterBlackList = 3 };
// The header class of a condition without header letter.
inline constexpr int FilterAnyHeader = 11;

struct TFilterItem
{
    QByteArray Line; // at most 255 characters
    bool Black = false;
};

struct TFilterCondition
{
    int HeaderClass = FilterAnyHeader;
    int Operator = 8;
    bool Negated = false;
    int Flags = 0;
};

// Position (1 to 4) of the first operator character among the first four
// characters, 0 when none.
int HasFilterOperator(const QByteArray& line);
// Strips the list prefix ("d:") from line, returns its kind; section
// carries the list type of the last section line, listType gets the line's.
int ClassifyFilterLine(QByteArray& line, int& section, int& listType);
// Reads and removes the condition prefix.
TFilterCondition DecodeFilterCondition(QByteArray& line);
// The black and white list items of the filters text, up to the first line
// of another list.
QList<TFilterItem> ParseFilterItems(const QByteArray& filters);

// A row of the filter list: the header and value an item shows, false when
// it shows none. section carries from item to item.
bool FilterRowOf(const TFilterItem& item, int& section, QByteArray& header, QByteArray& value);
// The line an addition sends: "1" or "3", ":", "~", the header up to its
// first ":", ":", " ", the value. Empty when header or value is empty.
QByteArray NewFilterLine(bool black, const QByteArray& header, const QByteArray& value);

} // namespace antispam

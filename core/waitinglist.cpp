/*
 * Keeps the lines in arrival order, with a hash from bare JID to the numbers its lines got on
 * arrival. IndexOf turns the oldest of these into a position by binary search in m_numbers, which
 * runs parallel to m_lines and must stay ascending. A change to one of the three containers has to
 * be matched in the others.
 */
#include "core/waitinglist.h"

#include "core/jid.h"
#include "core/jidentry.h"

#include <algorithm>

namespace {

// The bare JID with each unit in lower case: equal keys are the bare JIDs
// SameBareJid takes for the same.
QString Key(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    QString key = slash < 0 ? jid : jid.left(slash);
    for (QChar& c : key)
        c = c.toLower();
    return key;
}

}  // namespace

int TWaitingList::IndexOf(const QString& jid) const
{
    const auto it = m_at.constFind(Key(jid));
    if (it == m_at.cend() || it->empty())
        return -1;
    // With m_numbers 3, 5, 9 and an oldest number of 5 the position is 1.
    const auto at = std::lower_bound(m_numbers.begin(), m_numbers.end(), it->front());
    return int(at - m_numbers.begin());
}

void TWaitingList::append(const QString& line)
{
    m_at[Key(JidEntryJid(line))].push_back(m_next);
    m_numbers.push_back(m_next++);
    m_lines.append(line);
}

void TWaitingList::removeAt(qsizetype i)
{
    if (i < 0 || i >= m_lines.size())
        return;
    const auto it = m_at.find(Key(JidEntryJid(m_lines.at(i))));
    if (it != m_at.end()) {
        std::deque<qint64>& numbers = it.value();
        const auto found = std::find(numbers.begin(), numbers.end(), m_numbers[size_t(i)]);
        if (found != numbers.end())
            numbers.erase(found);
        if (numbers.empty())
            m_at.erase(it);
    }
    m_numbers.erase(m_numbers.begin() + i);
    m_lines.removeAt(i);
}

void TWaitingList::clear()
{
    m_lines.clear();
    m_numbers.clear();
    m_at.clear();
}

void TWaitingList::Reindex()
{
    // m_next is not reset, so the renumbered lines still ascend and later ones follow them.
    m_at.clear();
    m_numbers.clear();
    m_at.reserve(m_lines.size());
    for (const QString& line : m_lines) {
        m_at[Key(JidEntryJid(line))].push_back(m_next);
        m_numbers.push_back(m_next++);
    }
}

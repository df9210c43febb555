#include "core/waitinglist.h"

#include "core/jid.h"
#include "core/jidentry.h"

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
    return it == m_at.cend() ? -1 : int(it.value());
}

void TWaitingList::append(const QString& line)
{
    // The first line of a JID is the one found.
    const QString key = Key(JidEntryJid(line));
    if (!m_at.contains(key))
        m_at.insert(key, m_lines.size());
    m_lines.append(line);
}

void TWaitingList::removeAt(qsizetype i)
{
    m_lines.removeAt(i);
    Reindex();
}

void TWaitingList::clear()
{
    m_lines.clear();
    m_at.clear();
}

void TWaitingList::Reindex()
{
    m_at.clear();
    m_at.reserve(m_lines.size());
    for (qsizetype i = 0; i < m_lines.size(); ++i)
    {
        const QString key = Key(JidEntryJid(m_lines.at(i)));
        if (!m_at.contains(key))
            m_at.insert(key, i);
    }
}

#pragma once
// Subscription requests waiting for the user: "bare JID=request text"
// lines in arrival order, found by bare JID (any case) through an index,
// so that a look-up costs the same however many wait.

#include <QHash>
#include <QStringList>

#include <deque>
#include <vector>

class TWaitingList
{
public:
    // The first line of jid's bare JID (case ignored); -1 when none.
    int IndexOf(const QString& jid) const;

    const QStringList& Lines() const { return m_lines; }
    operator const QStringList&() const { return m_lines; }
    bool isEmpty() const { return m_lines.isEmpty(); }
    qsizetype size() const { return m_lines.size(); }
    const QString& at(qsizetype i) const { return m_lines.at(i); }
    QString value(qsizetype i) const { return m_lines.value(i); }
    QStringList::const_iterator begin() const { return m_lines.cbegin(); }
    QStringList::const_iterator end() const { return m_lines.cend(); }

    void append(const QString& line);
    void removeAt(qsizetype i);
    void clear();
    template <class Pred> qsizetype removeIf(Pred pred)
    {
        const qsizetype removed = m_lines.removeIf(pred);
        if (removed > 0)
            Reindex();
        return removed;
    }

    friend bool operator==(const TWaitingList& a, const QStringList& b) { return a.m_lines == b; }

private:
    void Reindex();

    QStringList m_lines;
    // The number each line got when it came, in the order of the lines: a
    // removal moves no number, so the index stays right without a rebuild.
    std::vector<qint64> m_numbers;
    qint64 m_next = 0;
    // Key of the bare JID -> the numbers of its lines, oldest first.
    QHash<QString, std::deque<qint64>> m_at;
};

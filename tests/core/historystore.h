#pragma once
// The history store tests' fixture: a fresh root (see support/historyroot.h)
// with day files written through the store, and the stored message form.

#include "core/history.h"
#include "core/historykey.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "support/historyroot.h"

#include <QDate>
#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace zirk::test {

// A stored message element as the writer produces it.
inline QString Message(const QString& body, const QString& from = QStringLiteral("bob@example.org"),
                       const QString& stamp = QStringLiteral("20040301T10:00:00"))
{
    return QStringLiteral("<message to=\"me@example.org\" type=\"chat\" from=\"") + from
           + QStringLiteral("\" datetime=\"") + stamp + QStringLiteral("\"><body>")
           + XmlEscapeWithApos(body) + QStringLiteral("</body></message>");
}

inline QStringList Bodies(const THistoryEntries& entries)
{
    QStringList bodies;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry->Name(), QByteArray("message"));
        bodies << entry->ChildText("body");
    }
    return bodies;
}

inline const QString Bob = QStringLiteral("bob@example.org");
inline const QString Carol = QStringLiteral("carol@example.org");

class HistoryStore : public HistoryRootTest
{
protected:
    void Write(const QString& jid, const QDate& day, const QStringList& entries)
    {
        ASSERT_TRUE(RewriteHistoryDay(jid, day, entries));
    }

    void UseNewKey()
    {
        SetHistoryKey(NewHistoryKey());
        InitHistoryCipher();
    }

    QStringList RootEntries() const
    {
        QStringList names = QDir(FRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
};

} // namespace zirk::test

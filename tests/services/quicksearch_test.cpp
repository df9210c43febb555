// The quick search's match over the contact list's nodes in tree order.
#include "services/quicksearch.h"

#include <gtest/gtest.h>

TEST(QuickSearchMatch, FirstNodeWhoseNameOrJidBeginsWithTheText)
{
    const QList<TQuickSearchRow> rows = {
        {QString(), QStringLiteral("Alpha group")},  // a group: never matches
        {QStringLiteral("Romeo@Example.org"), QStringLiteral("Romeo\nAway")},
        {QStringLiteral("juliet@example.org"), QStringLiteral("Juliet")},
        {QStringLiteral("jules@example.org"), QStringLiteral("Jules")},
        {QStringLiteral("alice@example.org"), QStringLiteral("Зоя")},
    };
    struct Case {
        const char* Typed;
        bool ByJid;
        int Expected;
    } const cases[] = {
        {"jul", false, 2},    // the first in tree order wins
        {"JULE", false, 3},   // case ignored on both sides by name
        {"alp", false, -1},   // group nodes never match
        {"", false, -1},
        {"ro", false, 1},
        {"rom", true, -1},    // by JID the stored JID keeps its case
        {"ROM", true, -1},    // and the typed text is lowered
        {"alice@", true, 4},
        {"example", true, -1},  // a prefix, not a part
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuickSearchMatch(rows, QString::fromUtf8(c.Typed), c.ByJid), c.Expected) << c.Typed;
    EXPECT_EQ(QuickSearchMatch(rows, QStringLiteral("ЗО"), false), 4);
}

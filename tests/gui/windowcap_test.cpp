/*
 * Checks WindowCapAllows against a table of open windows. For each row, real TXForm objects are
 * made, those marked as shown are shown, and a map records which JID each one stands for. The
 * callback passed to WindowCapAllows looks the form up in that map, so the forms themselves carry
 * no JID. The forms must stay alive until the answer is in, and they go at the end of the row so
 * that the next one starts with none.
 */
#include "gui/windowcap.h"

#include "gui/xform.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// Windows standing for JIDs (shown or not) and the cap asked against them.
struct Case
{
    const char* name;
    // Pairs in a vector, since one row may hold the same JID several times and the windows are
    // made in this order.
    std::vector<std::pair<const char*, bool>> windows;  // JID, shown
    const char* jid;
    TWindowCap cap;
    bool allowed;
};

TEST(WindowCapTest, CountsShownWindowsPerBareJidDomainAndInAll)
{
    const TWindowCap loose{3, 3, 5};
    const Case cases[] = {
        {"none open", {}, "a@x.example/r", loose, true},
        {"bare JID at its limit, resources and case aside",
         {{"a@x.example/1", true}, {"A@X.example/2", true}, {"a@x.EXAMPLE", true}},
         "a@x.example/r", loose, false},
        {"a longer or shorter JID is another", {{"aa@x.example", true}, {"a@xx.example", true}, {"b@x.example", true}},
         "a@x.example", {1, 3, 5}, true},
        {"the same length in another case is the same", {{"Ab@x.example", true}}, "aB@x.example", {1, 3, 5}, false},
        {"the same length and other letters is another", {{"ac@x.example", true}}, "ab@x.example", {1, 3, 5}, true},
        {"domain at its limit", {{"b@x.example", true}, {"c@X.Example/r", true}, {"d@x.example", true}},
         "a@x.example", loose, false},
        {"a hidden window does not count",
         {{"b@x.example", true}, {"c@x.example", false}, {"d@x.example", true}}, "a@x.example", loose, true},
        {"total at its limit",
         {{"a@p.example", true}, {"b@q.example", true}, {"c@r.example", true}, {"d@s.example", true},
          {"e@t.example", true}},
         "f@u.example", loose, false},
        {"one below every limit",
         {{"a@x.example", true}, {"a@x.example/2", true}, {"b@q.example", true}, {"c@q.example", true}},
         "a@x.example", loose, true},
        // The limit reached by the first windows decides, whatever follows.
        {"limit reached early",
         {{"a@x.example", true}, {"z@y.example", true}, {"y@y.example", true}, {"w@y.example", false}},
         "a@x.example/r", {1, 3, 5}, false},
        {"a window of another kind does not count", {{"", true}, {"", true}, {"", true}}, "a@x.example", {1, 1, 1},
         true},
        {"a domain without a user", {{"x.example", true}, {"a@x.example", true}}, "x.example/r", {1, 2, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TXForm>> forms;
        std::map<TXForm*, QString> jids;
        for (const auto& [jid, shown] : c.windows) {
            auto form = std::make_unique<TXForm>();
            if (shown)
                form->show();
            // Hidden windows are recorded too, so only their visibility can keep them out of the
            // count.
            jids[form.get()] = QString::fromUtf8(jid);
            forms.push_back(std::move(form));
        }
        const bool allowed = WindowCapAllows(c.cap, QString::fromUtf8(c.jid), [&](TXForm* form) {
            const auto it = jids.find(form);
            // A form missing from the map gets an empty JID, just like the window of another kind
            // in the table.
            return it == jids.end() ? QString() : it->second;
        });
        EXPECT_EQ(allowed, c.allowed);
    }
}

}  // namespace

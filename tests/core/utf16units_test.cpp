// Texts read four units at a time agree with QString at every place of a
// word and its tail.
#include "core/utf16units.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

using namespace zirk::utf16;

namespace {

TEST(Utf16Units, AsciiAndLowerCaseAtEveryPlaceOfTheWord)
{
    // One unit in a text of plain lower case letters, at every place of
    // texts of every length across two words and a tail.
    struct TUnitCase
    {
        char16_t unit;
        bool ascii;
        bool lower;
    };
    const TUnitCase units[] = {
        {u'a', true, true},       {u'@', true, true},       {u'A', true, false},      {u'Z', true, false},
        {u'[', true, true},       {u'`', true, true},       {u'\x7f', true, true},   {u'\x80', false, false},
        {u'\xc0', false, false}, {u'\x141', false, false}, {u'\xffff', false, false},
    };
    for (const TUnitCase& c : units) {
        for (int length = 1; length <= 11; ++length) {
            for (int at = 0; at < length; ++at) {
                QString text(length, u'q');
                text[at] = QChar(c.unit);
                SCOPED_TRACE(testing::Message() << "unit " << int(c.unit) << " at " << at << " of " << length);
                EXPECT_EQ(IsPlainAscii(text), c.ascii);
                EXPECT_EQ(IsLowerAscii(text), c.lower);
            }
        }
    }
    EXPECT_TRUE(IsPlainAscii(QString()));
    EXPECT_TRUE(IsLowerAscii(QString()));
}

TEST(Utf16Units, UnitOrderAndSamenessAsQString)
{
    // Every pair of texts that differ at some place of two words and a
    // tail, by a unit below or above, or by their length alone.
    std::vector<QString> texts = {QString()};
    for (int length = 1; length <= 10; ++length) {
        texts.push_back(QString(length, u'm'));
        for (int at = 0; at < length; ++at) {
            for (const char16_t unit : {u'A', u'z', u'\xe9', u'\xffff'}) {
                QString text(length, u'm');
                text[at] = QChar(unit);
                texts.push_back(text);
            }
        }
    }
    for (const QString& a : texts) {
        for (const QString& b : texts) {
            SCOPED_TRACE(testing::Message() << a.toStdString() << " / " << b.toStdString());
            ASSERT_EQ(CompareUnits(a, b) < 0, a < b);
            ASSERT_EQ(SameUnits(a, b), a == b);
        }
    }
}

// The first unit found is the first in the range, whichever lane of a word
// it stands in, and a unit outside the range is never found.
TEST(Utf16Units, FindUnitStopsAtTheFirstInTheRange)
{
    for (int length = 0; length <= 11; ++length) {
        for (int at = 0; at < length; ++at) {
            QString text(length, u'x');
            text[at] = u'/';
            if (at + 1 < length)
                text[at + 1] = u'/';
            const char16_t* p = QStringView(text).utf16();
            SCOPED_TRACE(testing::Message() << at << " of " << length);
            EXPECT_EQ(FindUnit(p, 0, length, u'/'), at);
            EXPECT_EQ(FindUnit(p, 0, at, u'/'), at);
            EXPECT_EQ(FindUnit(p, at, length, u'y'), length);
        }
    }
}

}  // namespace

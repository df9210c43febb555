/*
 * Checks that text scrambled with a 16-bit key and two constants comes back only when the same
 * values are used again.
 */
#include "core/scramble.h"

#include <gtest/gtest.h>

namespace {

TEST(ScrambleTest, RoundTripsAnyText)
{
    QString longText;
    for (int i = 0; i < 300; ++i)
        longText.append(QChar(u'a' + i % 26));
    // The last text mixes two-, three- and four-byte UTF-8 characters, and the first is empty.
    const QString texts[] = {QString(), u"x"_qs, u"secret password"_qs, longText,
                             u"p\u00E4ss \u4E2D\u6587 \U0001F600"_qs};
    const quint16 keys[] = {0, 1, 0x1234, 0xFFFF};
    for (const QString& text : texts) {
        for (const quint16 key : keys) {
            const QByteArray scrambled = ScrambleText(text, key);
            // One byte comes out for each UTF-8 byte, so the size follows the encoded length, not
            // the number of characters.
            EXPECT_EQ(scrambled.size(), text.toUtf8().size());
            EXPECT_EQ(UnscrambleText(scrambled, key), text) << key;
            EXPECT_EQ(UnscrambleText(ScrambleText(text, key, 3, 5), key, 3, 5), text);
        }
    }
}

TEST(ScrambleTest, KeyAndConstantsMatter)
{
    const QString text = u"a password of some length"_qs;
    const QByteArray scrambled = ScrambleText(text, 0x4321);
    EXPECT_NE(scrambled, text.toUtf8());
    EXPECT_NE(UnscrambleText(scrambled, 0x4322), text);
    // With the same key, other constants still give other bytes, so both sides must agree on them.
    EXPECT_NE(ScrambleText(text, 0x4321, 7, 9), scrambled);
    // Each output byte depends on the earlier ones: the key runs on.
    EXPECT_NE(ScrambleText(u"aaaa"_qs, 7).at(1), ScrambleText(u"aaaa"_qs, 7).at(2));
    // The first byte is the text's XOR the key's high byte.
    EXPECT_EQ(quint8(ScrambleText(u"A"_qs, 0x1200).at(0)), quint8('A' ^ 0x12));
}

} // namespace

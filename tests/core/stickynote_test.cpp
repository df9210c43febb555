// Sticky notes as stored on the server: the element of each note, the
// answers read back, and the note cipher against an independent build of
// the same scheme.
#include "core/stickynote.h"

#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <crypto++/blowfish.h>
#include <crypto++/modes.h>
#include <crypto++/ripemd.h>
#include <crypto++/sha.h>
#include <gtest/gtest.h>

// Pins down the note format from three sides: the exact XML of requests, which answers are
// accepted, and what encryption yields. Reference computes the expected cipher bytes with Crypto++
// alone, so EncryptNote is compared with a separate calculation and not merely with its own
// inverse. The cipher test then feeds each result to DecryptNote, using the right and a wrong
// password. This operator lets the assertions print a QString when they fail.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// Blowfish CFB-8 keyed by RIPEMD-256, IV = E(FF x 8), straight from the
// library's own mode.
QByteArray Reference(const QString& password, const QByteArray& plain)
{
    // The key depends on the UTF-8 bytes, not the characters: "pässword" has 8 characters but
    // hashes as 9 bytes.
    const QByteArray pw = password.toUtf8();
    CryptoPP::byte key[32];
    CryptoPP::RIPEMD256().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(pw.data()), size_t(pw.size()));
    CryptoPP::Blowfish::Encryption block(key, sizeof key);
    CryptoPP::byte ones[8];
    std::fill(std::begin(ones), std::end(ones), 0xff);
    CryptoPP::byte iv[8];
    block.ProcessBlock(ones, iv);
    // The last argument is the feedback size in bytes. With 1, each cipher byte is fed back before
    // the next is made; leaving it out would select whole-block feedback and give different
    // output.
    CryptoPP::CFB_Mode<CryptoPP::Blowfish>::Encryption mode(key, sizeof key, iv, 1);
    // CFB needs no padding, so the output is exactly as long as the input, even for a single byte
    // or none.
    QByteArray out(plain.size(), '\0');
    mode.ProcessData(reinterpret_cast<CryptoPP::byte*>(out.data()),
                     reinterpret_cast<const CryptoPP::byte*>(plain.data()), size_t(plain.size()));
    return out;
}

TEST(StickyNote, StorageElementsOfEachNote)
{
    // Note 0 carries no number in its namespace; the others append theirs.
    EXPECT_EQ(StickyNoteNamespace(0), "sticky:notes");
    EXPECT_EQ(StickyNoteNamespace(1), "sticky:notes1");
    EXPECT_EQ(StickyNoteNamespace(12), "sticky:notes12");
    EXPECT_EQ(BuildNoteGet(0, QStringLiteral("n7"))->ToXml(),
              "<iq type=\"get\" id=\"n7\"><query xmlns=\"jabber:iq:private\">"
              "<ZIRK xmlns=\"sticky:notes\"/></query></iq>");
    // An empty id and an empty hash each leave their attribute out altogether, and markup in the
    // text is escaped.
    EXPECT_EQ(BuildNoteSet(3, QString(), QStringLiteral("a <b> & c"))->ToXml(),
              "<iq type=\"set\"><query xmlns=\"jabber:iq:private\">"
              "<ZIRK xmlns=\"sticky:notes3\">a &lt;b&gt; &amp; c</ZIRK></query></iq>");
    const QString hash(40, u'a');
    EXPECT_EQ(BuildNoteSet(1, hash, QStringLiteral("QUJD"))->ToXml(),
              "<iq type=\"set\"><query xmlns=\"jabber:iq:private\">"
              "<ZIRK xmlns=\"sticky:notes1\" hash=\"" + hash + "\">QUJD</ZIRK></query></iq>");
}

TEST(StickyNote, AnswersAreReadForTheirNoteAndDamagedOnesRefused)
{
    // A check value is 40 lower-case hex digits. The case built from it with 40 capital A's must
    // be refused.
    const QString good(40, u'0');
    struct Case
    {
        QString Xml;
        bool Found;
        QString Hash;
        QString Text;
    } const cases[] = {
        {"<iq type='result' id='x'><query xmlns='jabber:iq:private'><ZIRK xmlns='sticky:notes2'>two</ZIRK>"
         "</query></iq>", true, "", "two"},
        {"<iq type='result' id='x'><query xmlns='jabber:iq:private'><ZIRK xmlns='sticky:notes'>zero</ZIRK>"
         "<ZIRK xmlns='sticky:notes2' hash='" + good + "'>QUJD</ZIRK></query></iq>", true, good, "QUJD"},
        // Another note only.
        {"<iq type='result'><query xmlns='jabber:iq:private'><ZIRK xmlns='sticky:notes12'>x</ZIRK></query></iq>",
         false, "", ""},
        // Not a check value: refused.
        {"<iq type='result'><query><ZIRK xmlns='sticky:notes2' hash='../../etc'>x</ZIRK></query></iq>", false, "", ""},
        {"<iq type='result'><query><ZIRK xmlns='sticky:notes2' hash='" + good.toUpper().replace(u'0', u'A') +
             "'>x</ZIRK></query></iq>", false, "", ""},
        {"<iq type='result'><query><ZIRK xmlns='sticky:notes2'>" + QString(MaxNoteText + 1, u'x') +
             "</ZIRK></query></iq>", false, "", ""},
        {"<iq type='error'/>", false, "", ""},
    };
    for (const Case& c : cases) {
        auto tag = ParseXmlString(c.Xml.toUtf8());
        ASSERT_TRUE(tag) << c.Xml.left(120);
        // The marker values show whether the call wrote to its outputs, which an empty string
        // could not, since an empty hash is a valid result.
        QString hash = QStringLiteral("untouched");
        QString text = QStringLiteral("untouched");
        EXPECT_EQ(ReadNoteAnswer(*tag, 2, hash, text), c.Found) << c.Xml.left(120);
        if (c.Found) {
            EXPECT_EQ(hash, c.Hash);
            EXPECT_EQ(text, c.Text);
        } else {
            EXPECT_EQ(text, "untouched") << "a refused answer changes nothing";
        }
    }
}

TEST(StickyNote, CipherMatchesTheSchemeAndChecksThePassword)
{
    for (const QString& plain : {QStringLiteral("x"), QStringLiteral("Hello, Ünïcode ✓ world\nsecond line"),
                                 QStringLiteral("trailing breaks\r\n\r\n"), QString()}) {
        QString cipherText;
        QString hash;
        EncryptNote(QStringLiteral("pässword"), plain, cipherText, hash);
        QString stripped = plain;
        // Line breaks at the end are dropped before encrypting, in whatever mix: "\r\n\r\n" loses
        // all four characters. The text read back is therefore the stripped one.
        while (stripped.endsWith(u'\n') || stripped.endsWith(u'\r'))
            stripped.chop(1);
        const QByteArray bytes = stripped.toUtf8();
        EXPECT_EQ(cipherText, QString::fromLatin1(Reference(QStringLiteral("pässword"), bytes).toBase64())) << plain;
        CryptoPP::byte digest[20];
        // The hash covers the stripped plain text, not the cipher text, so it can tell whether a
        // decryption gave the right result.
        CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                         size_t(bytes.size()));
        EXPECT_EQ(hash, QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 20).toHex()));

        QString back;
        // A line break after the base64 text must not count as damage.
        EXPECT_EQ(DecryptNote(QStringLiteral("pässword"), cipherText + QStringLiteral("\r\n"), hash, back),
                  TNoteCipherResult::Ok);
        EXPECT_EQ(back, stripped);
        // An empty note has no bytes to decrypt wrongly: its hash matches under every password, so
        // a wrong one cannot be noticed.
        if (!bytes.isEmpty()) {
            back = QStringLiteral("kept");
            EXPECT_EQ(DecryptNote(QStringLiteral("password"), cipherText, hash, back), TNoteCipherResult::WrongPassword);
            EXPECT_EQ(back, "kept");
        }
    }
    QString back = QStringLiteral("kept");
    // Foreign characters, a length of three, and padding before the last character. Each must be
    // reported as damaged, not as a wrong password, although the zero hash would not match either.
    for (const char* damaged : {"not base64!", "QUJ", "QU=D"})
        EXPECT_EQ(DecryptNote(QStringLiteral("p"), QString::fromLatin1(damaged), QString(40, u'0'), back),
                  TNoteCipherResult::Damaged) << damaged;
    EXPECT_EQ(back, "kept");
}

}  // namespace

/*
 * Checks the life of the history key: it is made, saved under a password, loaded again and used to
 * encrypt and decrypt single entries. The current key, the session password, the cipher and the
 * kept password derivation are reached through free functions, so they are shared state and the
 * order of calls matters. A key must be set before it is saved, and a load that fails leaves no
 * key behind. The key file has two lines, the SHA-1 digest of the key and the key itself,
 * encrypted and in base64. Several tests cut the file at bytes 40 and 42 on the strength of that
 * layout.
 */
#include "core/historykey.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "support/historyroot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class KeyFileTest : public HistoryRootTest
{
protected:
    void SetSessionPassword(const QString& password)
    {
        // What is registered is a function and not the text. It captures the password by value,
        // because the caller's string may be gone by the time it is called.
        SetHistorySessionPassword([password] { return password; });
    }

    // A fresh key saved under password and keyed into the cipher.
    QByteArray MakeKey(const QString& password)
    {
        // The order matters: making a key does not make it the current one, and saving takes just
        // a password and writes whatever key is current.
        const QByteArray key = NewHistoryKey();
        SetHistoryKey(key);
        EXPECT_EQ(SaveHistoryKey(password), HistoryKeyOk);
        InitHistoryCipher();
        return key;
    }
};

TEST(Sha1HexTest, StandardDigestOfTrimmedText)
{
    struct Case
    {
        QByteArray text;
        // Null where the digest itself is not checked and it is enough that it differs from that
        // of "abc". In that case the literal is written in two pieces, because a and b are hex
        // digits and would otherwise be read as part of the \xa0 escape.
        const char* digest;
    };
    // Bytes up to 0x20 are trimmed at both ends, control characters included, so " abc " gives the
    // digest of "abc" and three blanks give that of the empty text.
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {" abc ", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"\t\r\nabc\x01\x1f ", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"   ", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Inner blanks stay; bytes above 0x20 are not trimmed.
        {"a b", "7dbde93504122a707f849f2c12bdd9de71b41929"},
        {"\xa0" "abc", nullptr},
    };
    for (const Case& c : cases) {
        const QByteArray digest = Sha1Hex(c.text);
        EXPECT_EQ(digest.size(), 40) << c.text.toHex().constData();
        if (c.digest)
            EXPECT_EQ(digest, QByteArray(c.digest)) << c.text.toHex().constData();
        else
            EXPECT_NE(digest, Sha1Hex("abc"));
    }
}

TEST_F(KeyFileTest, NewKeysAreRandomHexOfFortyDigits)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{40}$"));
    const QByteArray a = NewHistoryKey();
    const QByteArray b = NewHistoryKey();
    EXPECT_TRUE(form.match(QString::fromLatin1(a)).hasMatch()) << a.constData();
    EXPECT_TRUE(form.match(QString::fromLatin1(b)).hasMatch()) << b.constData();
    // Forty hex digits are 160 bits, so two random keys will not be equal by chance.
    EXPECT_NE(a, b);
    EXPECT_TRUE(HistoryKey().isEmpty()) << "a new key is not kept by itself";
}

TEST_F(KeyFileTest, MissingKeyFileGives255AndNoKey)
{
    // A key from an earlier load must not stay in use when there is no file to read, so the load
    // has to clear it.
    SetHistoryKey("left over");
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyNotFound);
    EXPECT_TRUE(HistoryKey().isEmpty());
}

TEST_F(KeyFileTest, SessionSaveThenLoadReadsTheKeyBack)
{
    // Must come before the save below, which takes no password and relies on the session's.
    SetSessionPassword(QStringLiteral("secret"));
    const QByteArray key = NewHistoryKey();
    SetHistoryKey(key);
    ASSERT_EQ(SaveHistoryKeyForSession(), HistoryKeyOk);

    const QByteArray content = ReadFile(HistoryKeyFile());
    const qsizetype eol = content.indexOf("\r\n");
    // The first line is the 40 digits of the hash. With CR LF at 40 and 41, the second line starts
    // at 42.
    ASSERT_EQ(eol, 40);
    // The digest is taken of the key in its hex form. It lets a load tell whether the decrypted
    // key is the right one.
    EXPECT_EQ(content.left(40), Sha1Hex(key));
    const QByteArray encoded = content.mid(42);
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+=*$"));
    EXPECT_TRUE(base64.match(QString::fromLatin1(encoded)).hasMatch()) << encoded.constData();
    // Others on the machine may neither read nor write the file, since it holds the key.
    const QFileDevice::Permissions mode = QFile(HistoryKeyFile()).permissions();
    EXPECT_TRUE(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                         | QFileDevice::WriteOther));
    // Only the key file: the temporary file is gone.
    EXPECT_EQ(QDir(FRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("keyring")});

    // Without this the key set above would still be current, and the comparison below would prove
    // nothing about the file.
    ClearHistoryKey();
    EXPECT_EQ(LoadHistoryKey(QString()), HistoryKeyOk);
    EXPECT_EQ(HistoryKey(), key);
}

TEST_F(KeyFileTest, PasswordCases)
{
    const QString longPassword(300, QChar(u'x'));
    // The two long passwords differ at index 299, their last character. If the password were cut
    // at any shorter length both would count as the same, and the wrong one would open the file.
    QString longPasswordVariant = longPassword;
    longPasswordVariant[299] = u'y';
    struct Case
    {
        const char* name;
        QString saveWith;
        QString loadWith;
        // The session's password during the load. It stands in when the given password is empty
        // and is ignored when one is given.
        QString session;
        int code;
    };
    const Case cases[] = {
        {"same password", "pw", "pw", "", HistoryKeyOk},
        {"other password", "pw", "pW", "", HistoryKeyWrongPassword},
        {"empty uses the session's", "pw", "", "pw", HistoryKeyOk},
        {"empty, session differs", "pw", "", "other", HistoryKeyWrongPassword},
        {"empty without session", "pw", "", "", HistoryKeyWrongPassword},
        {"given wins over session", "pw", "pw", "other", HistoryKeyOk},
        {"one character", "x", "x", "", HistoryKeyOk},
        {"non-Latin", QStringLiteral(u"пароль✓"), QStringLiteral(u"пароль✓"), "", HistoryKeyOk},
        {"long", longPassword, longPassword, "", HistoryKeyOk},
        {"long, last character differs", longPassword, longPasswordVariant, "",
         HistoryKeyWrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before has set, so the save depends on its own password alone.
        SetSessionPassword(QString());
        // A fresh key for each case, so one left over from the case before cannot pass for the one
        // loaded.
        const QByteArray key = NewHistoryKey();
        SetHistoryKey(key);
        ASSERT_EQ(SaveHistoryKey(c.saveWith), HistoryKeyOk);
        const QByteArray before = ReadFile(HistoryKeyFile());
        SetSessionPassword(c.session);
        EXPECT_EQ(LoadHistoryKey(c.loadWith), c.code);
        // Any failure must leave the key empty, not the one that was current before the load.
        EXPECT_EQ(HistoryKey(), c.code == HistoryKeyOk ? key : QByteArray());
        EXPECT_EQ(ReadFile(HistoryKeyFile()), before) << "loading never changes the file";
    }
}

TEST_F(KeyFileTest, DamagedKeyFiles)
{
    MakeKey(QStringLiteral("pw"));
    const QByteArray good = ReadFile(HistoryKeyFile());
    const QByteArray hash = good.left(40);
    const QByteArray encoded = good.mid(42);
    QByteArray flipped = encoded;
    // Swaps in another valid base64 character, and the choice between A and B makes sure it really
    // changes. The text still decodes, so the damage first shows when the key is decrypted and
    // checked.
    flipped[30] = flipped[30] == 'A' ? 'B' : 'A';

    struct Case
    {
        const char* name;
        QByteArray content;
        int code;
    };
    // A file of the wrong form gives a file error. One of the right form whose key does not match
    // its hash gives a wrong password, as the two causes cannot be told apart. A single line end
    // after the second line is accepted, two are not. The sixteen A's are valid base64 but decode
    // to 12 bytes, too few for a key of 40 digits.
    const Case cases[] = {
        {"intact", good, HistoryKeyOk},
        {"empty file", "", HistoryKeyFileError},
        {"no line break", hash + encoded, HistoryKeyFileError},
        {"not base64", hash + "\r\n" + "!!!!" + encoded, HistoryKeyFileError},
        {"base64 cut short", hash + "\r\n" + encoded.left(encoded.size() - 3),
         HistoryKeyFileError},
        {"too short to hold a key", hash + "\r\n" + QByteArray("AAAAAAAAAAAAAAAA"),
         HistoryKeyFileError},
        {"CR LF at the end", good + "\r\n", HistoryKeyOk},
        {"LF at the end", good + "\n", HistoryKeyOk},
        {"LF line ends", hash + "\n" + encoded + "\n", HistoryKeyOk},
        {"two line ends at the end", good + "\r\n\r\n", HistoryKeyFileError},
        {"no second line", hash + "\r\n", HistoryKeyFileError},
        {"one character changed", hash + "\r\n" + flipped, HistoryKeyWrongPassword},
        {"other hash", Sha1Hex("other") + "\r\n" + encoded, HistoryKeyWrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(HistoryKeyFile(), c.content);
        // Gives each failing load something to clear; with no key set, the check for an empty one
        // would pass by itself.
        SetHistoryKey("stale");
        EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), c.code);
        if (c.code != HistoryKeyOk) {
            EXPECT_TRUE(HistoryKey().isEmpty());
        }
    }
}

TEST_F(KeyFileTest, NoHistoryRootMeansNoKeyFile)
{
    // Without a root there is no place for the file: saving fails with a file error, while loading
    // reports the file as not found.
    SetHistoryRoot(QString());
    SetHistoryKey(NewHistoryKey());
    EXPECT_EQ(SaveHistoryKey(QStringLiteral("pw")), HistoryKeyFileError);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyNotFound);
}

TEST_F(KeyFileTest, UnreadableKeyFileGives254)
{
    // A folder with the name of the key file: something is there but it cannot be read, which must
    // be told apart from a missing file.
    ASSERT_TRUE(QDir(FRoot.path()).mkdir(QStringLiteral("keyring")));
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyFileError);
}

TEST_F(KeyFileTest, FailedSavesLeaveTheOldFile)
{
    MakeKey(QStringLiteral("pw"));
    const QByteArray before = ReadFile(HistoryKeyFile());

    // An empty password falls back on the session's, and none is set here. The save is refused
    // before it touches the file.
    EXPECT_EQ(SaveHistoryKey(QString()), HistoryKeyWrongPassword);
    EXPECT_EQ(ReadFile(HistoryKeyFile()), before);

    EXPECT_EQ(SaveHistoryKeyForSession(), HistoryKeyWrongPassword) << "no session password";
    EXPECT_EQ(ReadFile(HistoryKeyFile()), before);

    // After a failed load there is no key; saving must not replace the file
    // with one that holds none.
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("wrong")), HistoryKeyWrongPassword);
    // Here the password is fine and the key is missing, so the code is a file error and not a
    // wrong password.
    EXPECT_EQ(SaveHistoryKey(QStringLiteral("new")), HistoryKeyFileError);
    EXPECT_EQ(ReadFile(HistoryKeyFile()), before);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
}

TEST_F(KeyFileTest, SaveIntoAFolderThatCannotBeWrittenGives254)
{
    // The root is an ordinary file, so nothing can be created beneath it.
    const QString notAFolder = FRoot.filePath(QStringLiteral("plain-file"));
    WriteFile(notAFolder, "x");
    SetHistoryRoot(notAFolder);
    SetHistoryKey(NewHistoryKey());
    EXPECT_EQ(SaveHistoryKey(QStringLiteral("pw")), HistoryKeyFileError);
}

TEST_F(KeyFileTest, EverySaveIsFreshlySalted)
{
    MakeKey(QStringLiteral("pw"));
    const QByteArray first = ReadFile(HistoryKeyFile());
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    const QByteArray second = ReadFile(HistoryKeyFile());
    // The first 42 bytes are the hash and its CR LF. They depend on the key alone and stay the
    // same; the rest changes with the salt although key and password are equal.
    EXPECT_EQ(first.left(42), second.left(42));
    EXPECT_NE(first.mid(42), second.mid(42));
}

TEST_F(KeyFileTest, ResavingUnderANewPassword)
{
    const QByteArray key = MakeKey(QStringLiteral("old"));
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("old")), HistoryKeyWrongPassword);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    // A new password wraps the same key. Entries are encrypted with the key and not with the
    // password, so those already stored stay readable.
    EXPECT_EQ(HistoryKey(), key);
}

// Every log-in and every end of a connection reads the key file again: under
// the same password and salt the cipher key is derived once; another
// password or a new salt is derived afresh, and a wrong password stays wrong.
TEST_F(KeyFileTest, ReadingAgainUnderTheSamePasswordDerivesOnce)
{
    const QByteArray key = MakeKey(QStringLiteral("pw"));
    // Taken after MakeKey, whose save has already derived once. The checks below compare
    // differences, so derivations made by other tests do not matter.
    const quint64 before = HistoryKeyDerivations();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk) << round;
        EXPECT_EQ(HistoryKey(), key);
    }
    EXPECT_EQ(HistoryKeyDerivations() - before, 0u) << "the save's derivation serves the reads";

    // One derivation is kept at a time. The attempt with "other" costs one and pushes out that of
    // "pw", so going back to "pw" costs another and the count reaches 2.
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("other")), HistoryKeyWrongPassword);
    EXPECT_TRUE(HistoryKey().isEmpty());
    EXPECT_EQ(HistoryKeyDerivations() - before, 1u);
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    EXPECT_EQ(HistoryKeyDerivations() - before, 2u);

    // A save salts afresh: the file's new salt is derived once.
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    EXPECT_EQ(HistoryKey(), key);
    // The save adds one to the 2 so far and the load after it uses that one, which gives 3.
    EXPECT_EQ(HistoryKeyDerivations() - before, 3u);
}

// A changed password replaces the kept derivation; an account change or the
// program's end forgets it, so the next reading derives again.
TEST_F(KeyFileTest, TheKeptDerivationGoesWithAChangedPasswordAndTheAccount)
{
    const QByteArray key = MakeKey(QStringLiteral("old"));
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    // Counted from after both saves, so what is kept at this point belongs to "new".
    const quint64 before = HistoryKeyDerivations();
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("old")), HistoryKeyWrongPassword);
    EXPECT_EQ(HistoryKeyDerivations() - before, 1u) << "the old password is not kept";
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    EXPECT_EQ(HistoryKey(), key);
    EXPECT_EQ(HistoryKeyDerivations() - before, 2u);

    // Drops the derivation and leaves the key file alone: the next load still succeeds and pays
    // for one more derivation, and the load after that is free again.
    ForgetHistoryKeyDerivation();
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    EXPECT_EQ(HistoryKey(), key);
    EXPECT_EQ(HistoryKeyDerivations() - before, 3u) << "forgotten: derived again";
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("new")), HistoryKeyOk);
    EXPECT_EQ(HistoryKeyDerivations() - before, 3u);
}

// ---- Entries --------------------------------------------------------------

const QString SampleMessage = QStringLiteral(
    "<message to=\"bob@example.org\" type=\"chat\" from=\"me@example.org/home\" "
    "datetime=\"20040127T10:11:12\"><subject>Hi &amp; bye</subject>"
    "<body>Grüße, &lt;b&gt; &apos;quoted&apos; ✓</body></message>");

TEST_F(KeyFileTest, NothingIsEncryptedOrDecryptedWithoutAKey)
{
    InitHistoryCipher();
    // An empty string is the sign that nothing was encrypted. A caller has to check for it, or it
    // would store an empty entry.
    EXPECT_TRUE(EncryptHistoryEntry(SampleMessage).isEmpty());

    MakeKey(QStringLiteral("pw"));
    // Made while there is a key, so the failure further down is due to the missing key and not to
    // a bad entry.
    const QString entry = EncryptHistoryEntry(SampleMessage);
    ASSERT_FALSE(entry.isEmpty());
    std::unique_ptr<TXMLTag> tag = ParseXmlString(entry.toUtf8());
    ASSERT_TRUE(tag);

    ClearHistoryKey();
    EXPECT_TRUE(EncryptHistoryEntry(SampleMessage).isEmpty());
    EXPECT_FALSE(DecryptHistoryEntry(*tag));
    // A failed decryption leaves the element under its old name, still encrypted.
    EXPECT_EQ(tag->Name(), QByteArray("encrypted"));
}

TEST_F(KeyFileTest, EntryRoundTrip)
{
    MakeKey(QStringLiteral("pw"));
    const QString entry = EncryptHistoryEntry(SampleMessage);
    static const QRegularExpression form(
        QStringLiteral("^<encrypted hash=\"([0-9a-f]{40})\">[A-Za-z0-9+/]+=*</encrypted>$"));
    const QRegularExpressionMatch match = form.match(entry);
    ASSERT_TRUE(match.hasMatch()) << entry.toStdString();
    // The hash is that of the plain message in UTF-8, not of the cipher text, so it can confirm
    // the result after decryption.
    EXPECT_EQ(match.captured(1).toLatin1(), Sha1Hex(SampleMessage.toUtf8()));
    EXPECT_NE(EncryptHistoryEntry(SampleMessage), entry) << "each entry has its own IV";

    TXMLTag parent("messages");
    TXMLTag* tag = parent.AppendChild(ParseXmlString(entry.toUtf8()));
    // Decryption replaces the contents of the tag in place. The parent is set here so that the
    // check below can show the link survives.
    tag->SetParent(&parent);
    ASSERT_TRUE(DecryptHistoryEntry(*tag));
    EXPECT_EQ(tag->Name(), QByteArray("message"));
    EXPECT_EQ(tag->Parent(), &parent);
    // Both sides are written out by the same code, so differences in how the source text was
    // escaped do not count.
    EXPECT_EQ(tag->ToXml(), ParseXmlString(SampleMessage.toUtf8())->ToXml());
    EXPECT_EQ(tag->ChildText("body"), QStringLiteral(u"Grüße, <b> 'quoted' ✓"));
}

TEST_F(KeyFileTest, DamagedOrForeignEntriesDoNotDecrypt)
{
    MakeKey(QStringLiteral("pw"));
    const QString entry = EncryptHistoryEntry(SampleMessage);
    // The base64 text runs from behind the first '>' up to the last '<', which opens the closing
    // tag.
    const qsizetype textStart = entry.indexOf(u'>') + 1;
    const qsizetype textEnd = entry.lastIndexOf(u'<');

    auto changedAt = [&](qsizetype at) {
        QString changed = entry;
        // Both a and b are valid as hex digits and as base64 characters, so the entry keeps its
        // form and just its value is wrong.
        changed[at] = changed[at] == u'a' ? u'b' : u'a';
        return changed;
    };
    QString cut = entry;
    // Four characters are one whole base64 group, so what remains still decodes and it is the
    // cipher text that is too short.
    cut.remove(textEnd - 4, 4);
    QString renamed = entry;
    // Changes the opening and the closing tag alike. The XML stays well-formed, and the element
    // name is the one thing left to refuse.
    renamed.replace(QStringLiteral("encrypted"), QStringLiteral("encryptet"));

    struct Case
    {
        const char* name;
        QString text;
    };
    // The opening tag has 17 characters before the first digit of the hash, so position 20 is its
    // fourth digit.
    const Case cases[] = {
        {"hash changed", changedAt(20)},
        {"cipher text changed", changedAt(textStart + 20)},
        {"IV changed", changedAt(textStart + 2)},
        {"cipher text cut", cut},
        {"other element name", renamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TXMLTag> tag = ParseXmlString(c.text.toUtf8());
        ASSERT_TRUE(tag);
        // The whole element is compared, not just its name, so a half-finished decryption would
        // show.
        const QString before = tag->ToXml();
        EXPECT_FALSE(DecryptHistoryEntry(*tag));
        EXPECT_EQ(tag->ToXml(), before);
    }

    // Another account's key.
    std::unique_ptr<TXMLTag> tag = ParseXmlString(entry.toUtf8());
    // Makes a new random key under the same password. The entry still belongs to the old key, so
    // an equal password does not help.
    MakeKey(QStringLiteral("pw"));
    EXPECT_FALSE(DecryptHistoryEntry(*tag));
}

TEST_F(KeyFileTest, FailedLoadStopsEncryption)
{
    MakeKey(QStringLiteral("pw"));
    ASSERT_FALSE(EncryptHistoryEntry(SampleMessage).isEmpty());
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("wrong")), HistoryKeyWrongPassword);
    EXPECT_TRUE(EncryptHistoryEntry(SampleMessage).isEmpty());
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    // The wrong password dropped the key, so after the good load the cipher is keyed again before
    // anything is encrypted.
    InitHistoryCipher();
    EXPECT_FALSE(EncryptHistoryEntry(SampleMessage).isEmpty());
}

} // namespace

/*
 * Builds and reads the stanzas that carry a note, and turns its text into cipher text and back.
 * The two halves meet only in a pair of strings: EncryptNote gives the hash and text that
 * BuildNoteSet takes, and ReadNoteAnswer yields those that DecryptNote takes. Nothing is kept
 * between calls; key and IV are derived anew from the password each time.
 */
#include "core/stickynote.h"

#include "core/xmltag.h"
#include "platform/crypto.h"

namespace {

using zirk::platform::BlowfishCipher;

constexpr auto PrivateNamespace = "jabber:iq:private";

TXMLTag* AddNoteElement(TXMLTag& iq, int number)
{
    TXMLTag* query = iq.AddChild("query");
    query->SetAttribute("xmlns", QString::fromLatin1(PrivateNamespace));
    TXMLTag* note = query->AddChild("ZIRK");
    note->SetAttribute("xmlns", StickyNoteNamespace(number));
    return note;
}

bool IsHash(const QString& hash)
{
    // A SHA-1 has 20 bytes, hence 40 digits. Capitals fail because DecryptNote compares the hash
    // as a string with lower-case hex.
    if (hash.size() != 40)
        return false;
    for (const QChar c : hash) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString WithoutTrailingLineBreaks(QString text)
{
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Keyed by the RIPEMD-256 of the password; the IV is the encrypted
// all-ones block.
bool KeyCipher(BlowfishCipher& cipher, const QString& password, QByteArray& iv)
{
    if (!cipher.SetKey(zirk::platform::Ripemd256(password.toUtf8())))
        return false;
    iv = cipher.EncryptBlock(QByteArray(BlowfishCipher::BlockSize, '\xff'));
    // Cfb8 uses the IV as its register, so a block of another size counts as a failed key.
    return iv.size() == BlowfishCipher::BlockSize;
}

// 8-bit cipher feedback: the register takes the cipher bytes.
QByteArray Cfb8(const BlowfishCipher& cipher, QByteArray reg, const QByteArray& in, bool encrypt)
{
    QByteArray out(in.size(), '\0');
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char k = cipher.EncryptBlock(reg).at(0);
        // The register takes the cipher byte both ways: the output when encrypting, the input when
        // decrypting. With k 0x5A, plain 0x41 gives 0x1B and 0x1B gives 0x41 again; 0x1B is fed
        // back each time.
        const char c = encrypt ? char(in[i] ^ k) : in[i];
        out[i] = char(in[i] ^ k);
        reg.remove(0, 1);
        reg.append(c);
    }
    return out;
}

}  // namespace

QString StickyNoteNamespace(int number)
{
    return number == 0 ? QStringLiteral("sticky:notes") : QStringLiteral("sticky:notes%1").arg(number);
}

std::unique_ptr<TXMLTag> BuildNoteGet(int number, const QString& id)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("get"));
    iq->SetAttribute("id", id);
    AddNoteElement(*iq, number);
    return iq;
}

std::unique_ptr<TXMLTag> BuildNoteSet(int number, const QString& hash, const QString& text)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* note = AddNoteElement(*iq, number);
    note->SetAttribute("hash", hash);
    note->SetText(text);
    return iq;
}

bool ReadNoteAnswer(const TXMLTag& answer, int number, QString& hash, QString& text)
{
    const QString ns = StickyNoteNamespace(number);
    const TXMLTags queries = answer.ChildrenNamed("query");
    for (int q = 0; q < queries.Count(); ++q) {
        const TXMLTags notes = queries.Tag(q)->ChildrenNamed("ZIRK");
        for (int n = 0; n < notes.Count(); ++n) {
            const TXMLTag* note = notes.Tag(n);
            if (note->GetAttribute("xmlns") != ns)
                continue;
            const QString h = note->GetAttribute("hash");
            // The first element of the right namespace decides, even if another follows. An empty
            // hash passes; on false, hash and text stay untouched.
            if ((!h.isEmpty() && !IsHash(h)) || note->GetText().size() > MaxNoteText)
                return false;
            hash = h;
            text = note->GetText();
            return true;
        }
    }
    return false;
}

void EncryptNote(const QString& password, const QString& text, QString& cipherText, QString& hash)
{
    const QByteArray plain = WithoutTrailingLineBreaks(text).toUtf8();
    BlowfishCipher cipher;
    QByteArray iv;
    // Both stay empty when the key cannot be set. An empty note still gets a hash, so an empty
    // hash tells the failure.
    cipherText.clear();
    hash.clear();
    if (!KeyCipher(cipher, password, iv))
        return;
    hash = QString::fromLatin1(zirk::platform::HexLower(zirk::platform::Sha1(plain)));
    cipherText = QString::fromLatin1(zirk::platform::Base64Encode(Cfb8(cipher, iv, plain, true)));
}

TNoteCipherResult DecryptNote(const QString& password, const QString& cipherText, const QString& hash,
                              QString& text)
{
    QByteArray data;
    if (!zirk::platform::Base64Decode(WithoutTrailingLineBreaks(cipherText).toLatin1(), data))
        return TNoteCipherResult::Damaged;
    BlowfishCipher cipher;
    QByteArray iv;
    // A key that cannot be set is reported as Damaged too.
    if (!KeyCipher(cipher, password, iv))
        return TNoteCipherResult::Damaged;
    const QByteArray plain = Cfb8(cipher, iv, data, false);
    // Decryption accepts any bytes, so only the hash tells a wrong password; cipher text altered
    // but still base64 ends here as well. text is set only on Ok.
    if (QString::fromLatin1(zirk::platform::HexLower(zirk::platform::Sha1(plain))) != hash)
        return TNoteCipherResult::WrongPassword;
    text = QString::fromUtf8(plain);
    return TNoteCipherResult::Ok;
}

#pragma once
// A sticky note as the server's private storage keeps it: the element of
// note N, the get and set requests, reading the answer, and the note
// cipher (Blowfish, 8-bit cipher feedback, keyed by the RIPEMD-256 of the
// password; a SHA-1 of the plain text checks the password).
//
// The cipher is kept because stored notes rely on it. It is weak: the key
// check value is an unsalted SHA-1 of the plain text, and the IV is fixed
// for a password, so equal notes give equal cipher text.

#include <QByteArray>
#include <QString>

#include <memory>

class TXMLTag;

// Bounds of what a stored note may hold (characters of its text).
inline constexpr int MaxNoteText = 1 << 20;

// "sticky:notes" followed by N; no number for note 0.
QString StickyNoteNamespace(int number);
// <iq type="get" id=id><query xmlns="jabber:iq:private"><ZIRK xmlns=.../></query></iq>
std::unique_ptr<TXMLTag> BuildNoteGet(int number, const QString& id);
// The same with type "set" (no id), the hash (left out when empty) and the
// text; an empty text and hash replace the stored note by an empty one.
std::unique_ptr<TXMLTag> BuildNoteSet(int number, const QString& hash, const QString& text);

// Reads the first "ZIRK" element of the note's namespace among the query
// children of an answer. False when there is none, or when it is damaged:
// a text over MaxNoteText, or a hash that is not 40 lower-case hex digits.
bool ReadNoteAnswer(const TXMLTag& answer, int number, QString& hash, QString& text);

// Results of the cipher.
enum class TNoteCipherResult { Ok, WrongPassword, Damaged };

// Encrypts the text (trailing CR and LF removed, as UTF-8): the base64
// cipher text and the SHA-1 (lower-case hex) of the plain bytes.
void EncryptNote(const QString& password, const QString& text, QString& cipherText, QString& hash);
// Decrypts base64 cipher text (trailing CR and LF removed); WrongPassword
// when the result does not match the hash, Damaged when the text is not
// base64.
TNoteCipherResult DecryptNote(const QString& password, const QString& cipherText, const QString& hash,
                              QString& text);

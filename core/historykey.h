#pragma once
// The history key file and the encryption of stored messages.
//
// Each account has one random history key (40 lower-case hexadecimal
// characters, 160 bits from the system's random source). It is kept in the
// file "keyring" in the history root, encrypted under the account password:
//
//   Sha1Hex(key) CR LF base64(salt[16] | iv[8] | Blowfish-CBC(key))
//
// A reader also takes LF line ends and a line end after the second line.
// The Blowfish key is PBKDF2-HMAC-SHA-256 (KeyringIterations rounds, 32
// bytes) of the UTF-8 password and the salt, so a password of any length
// works; salt and IV are fresh at every save. The file is written to a
// temporary file and renamed, mode 0600.
//
// A stored message is wrapped as
//
//   <encrypted hash="Sha1Hex(utf8)">base64(iv[8] | Blowfish-CBC(utf8))</encrypted>
//
// where utf8 is the message element in its storage form and the cipher is
// keyed with the bytes of the history key text. Every entry has its own
// random IV.
//
// Result codes of the key-file routines (read as signed bytes: -3, -2, -1).
//
// All of this runs on the GUI thread.

#include <QByteArray>
#include <QString>

#include <functional>

class TXMLTag;

inline constexpr int HistoryKeyOk = 0;
inline constexpr int HistoryKeyWrongPassword = 253;
inline constexpr int HistoryKeyFileError = 254;
inline constexpr int HistoryKeyNotFound = 255;

// Rounds of the password derivation of the key file.
inline constexpr unsigned KeyringIterations = 100000;
// Derivations made so far: the last one is kept, so the key file read again
// under the same password and salt derives nothing (tests).
quint64 HistoryKeyDerivations();
// Forgets the kept derivation and the password it was made with (account
// change, program end).
void ForgetHistoryKeyDerivation();

// The folder of the signed-in account (day folders, "keyring"). The main
// window sets it at every log-in; tests point it at a temporary folder.
void SetHistoryRoot(const QString& root);
QString HistoryRoot();
// HistoryRoot() + "/keyring".
QString HistoryKeyFile();

// Where the session's password comes from (the password the session signed
// in with); empty without one.
void SetHistorySessionPassword(std::function<QString()> source);

// The history key held for the session; empty when none is loaded.
QByteArray HistoryKey();
void SetHistoryKey(const QByteArray& key);
// Forgets the key and un-keys the shared cipher (program end, account
// change).
void ClearHistoryKey();

// Lower-case hexadecimal SHA-1 of text after leading and trailing blanks
// and control characters (bytes up to 0x20) are removed.
QByteArray Sha1Hex(const QByteArray& text);

// Reads the key file with password (the session's password when empty).
// 0 key loaded, 253 wrong or no password, 254 file unreadable or damaged,
// 255 no key file. The held key is cleared first, whatever the result.
int LoadHistoryKey(const QString& password);

// Writes the held key to the key file under password. 0 written; 254 the
// file cannot be written or there is no key to save; 253 for an empty
// password (such a file could never be opened again). On any failure an
// existing key file is left as it was.
int SaveHistoryKey(const QString& password);
// SaveHistoryKey with the session's password; 253 when it has none.
int SaveHistoryKeyForSession();

// A new random key: 40 lower-case hexadecimal characters, or empty when
// the random source fails. It is not kept; the caller does that.
QByteArray NewHistoryKey();

// Creates the shared cipher when missing and keys it with the held key;
// then, with a key held, tells the key listener.
void InitHistoryCipher();
// Hears of every key that InitHistoryCipher puts to use (a key loaded or
// made): entries that waited for one can be written. Null for none.
void SetHistoryKeyListener(std::function<void()> listener);

// The encrypted entry for the message element text, or empty when no key
// is held or the cipher is not keyed.
QString EncryptHistoryEntry(const QString& messageXml);

// Decrypts the "encrypted" element text and checks it against hash. True
// and utf8 set only when both succeed.
bool DecryptHistoryText(const QString& base64Text, const QString& hash, QByteArray& utf8);

// Turns an "encrypted" tag into the message element it holds (name
// "message", its attributes and children; the tag keeps its parent). False,
// leaving the tag as it was, without a key, for another name, or when the
// text does not decrypt, check or parse.
bool DecryptHistoryEntry(TXMLTag& tag);

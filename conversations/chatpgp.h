#pragma once
// OpenPGP as the conversation windows use it: choosing the signing key and
// the keys to encrypt to, making the armour of protected outgoing text
// (encrypted, detached signature, or both) and putting it on the message.
// The chat window, the composer and the main window (signed presence)
// share these routines.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TZIMessage;

// Modes of a window: 0 plain, 1 encrypt, 2 sign, 3 encrypt and sign.
inline constexpr int PgpPlain = 0;
inline constexpr int PgpEncrypt = 1;
inline constexpr int PgpSign = 2;
inline constexpr int PgpEncryptSign = 3;

inline bool ModeEncrypts(int mode) { return mode == PgpEncrypt || mode == PgpEncryptSign; }

// The protection a contact gets by default ("pgpdef" of its roster item):
// 1, 2 or 3; 0 for none, for a room occupant and outside the roster.
int ContactPgpDefault(const QString& jid);
// Before a message goes in plain text to a contact whose messages are
// encrypted by default while OpenPGP cannot encrypt: asks whether to send
// it in plain text all the same. True: send.
bool ConfirmPlainSend(const QString& jid);

// The single picker: the key id the user picks among the keys of the
// filter (CanSign: own signing keys; CanEncrypt: keys to encrypt to), the
// first line holding keyOwner preselected; empty when cancelled. This is
// also the picker the preferences use for the own keys.
QByteArray PickPgpKey(const QString& caption, bool signingKeys, const QString& keyOwner);

// The key to sign with: "pgp/signkey" when the ring holds it as a signing
// key, otherwise the user's pick in the single picker (the first key whose
// line holds the user's own bare JID preselected: the key is the user's,
// whoever the message goes to). Empty when the user cancelled.
QByteArray ChooseSignKey();

// The keys to encrypt to for one contact: its associated key ("pgp" of its
// roster item; with "pgp/association" on, after the user agreed), else the
// user's pick, which may then become the association. Empty when the user
// cancelled. With "pgp/encout" the own default key is added.
QList<QByteArray> ChooseEncryptionKeys(const QString& jid);
// For none or several recipients: the multiple picker with the keys
// associated with the recipients checked in advance.
QList<QByteArray> ChooseEncryptionKeysFor(const QStringList& recipients);

struct TPgpArmour
{
    QString Encrypted;  // bare armour body of the message
    QString Signed;     // bare armour body of the detached signature
};

enum class TPgpOutcome
{
    Done,
    Cancelled,  // a key choice or a passphrase prompt: nothing was shown
    Failed,     // shown to the user in an error box
};

// The one call for a window that sends protected text: keys for the
// recipients (one: that contact's choice; otherwise the multiple picker),
// then the armour of text for the mode. Nothing may be sent unless Done.
TPgpOutcome ProtectOutgoingText(int mode, const QString& text, const QStringList& recipients, TPgpArmour& armour);

// Puts the armour on an outgoing message. Encrypted: the body becomes the
// notice text and no rich-text copy travels beside it. Signed: the body
// stays as it was signed.
void ApplyPgpArmour(TZIMessage& message, int mode, const TPgpArmour& armour);

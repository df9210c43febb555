#pragma once
// OpenPGP armour of signed and encrypted messages; lines end in CR LF.

#include <QByteArray>

// The bare base64 body of the block whose "-----BEGIN" line names
// blockName, without armour headers.
QByteArray ArmorBody(const QByteArray& armoured, const QByteArray& blockName);
QByteArray WrapPgpMessage(const QByteArray& body);
// An armoured detached signature around its bare body.
QByteArray WrapPgpSignature(const QByteArray& body);
QByteArray WrapPgpSigned(const QByteArray& text, const QByteArray& signature);

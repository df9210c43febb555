#pragma once
// When received bytes may go to the stream parser: the parser drops a
// top-level element that is not closed within one piece of text, so the
// reader collects bytes until they end at a stanza (or the stream header).

#include <QByteArray>

// The buffer ends with "/>" closing an iq, message or presence element at
// its start tag (the "<" found scanning backwards outside quoted values).
bool IsBalancedEmptyTag(const QByteArray& buffer);

// The buffer ends with the end of an iq, message or presence element, with
// the stream header or a stream error, or with a self-closing stanza.
bool IsBufferComplete(const QByteArray& buffer);

#pragma once

#include <QByteArray>
#include <QString>

// Reversible scrambling of a few stored secrets: a 16-bit running key
// starting at key, advanced as key = (key + byte) * m + a.
inline constexpr quint16 ScrambleMultiplier = 40597;
inline constexpr quint16 ScrambleIncrement = 12345;
QByteArray ScrambleText(const QString& text, quint16 key,
                        quint16 m = ScrambleMultiplier, quint16 a = ScrambleIncrement);
QString UnscrambleText(const QByteArray& data, quint16 key,
                       quint16 m = ScrambleMultiplier, quint16 a = ScrambleIncrement);

#pragma once
// Colour texts of XHTML styles and icon packs turned into colour values.
//
// Values are 32-bit with red in the low byte ($00BBGGRR). Values read from
// "#rrggbb" or "rgb(...)" carry the palette-relative flag; named colours do
// not; "transparent" is the no-colour value.

#include <QString>
#include <cstdint>

inline constexpr uint32_t ColorPaletteFlag = 0x02000000;
inline constexpr uint32_t ColorNone = 0x1FFFFFFF;

// True when Text is a colour; Colour is set only then. The last text parsed
// successfully is remembered and answers an equal text at once.
bool ParseColorText(const QString& Text, bool RequireHash, uint32_t& Colour);

// The functional form; Rest is what follows "rgb" in the text.
bool ParseRgbColor(const QString& Rest, uint32_t& Colour);

// Forgets the remembered text (the program does so at exit; tests use it).
void ClearColorCache();

#pragma once
// The program's logo, drawn in code: a speech bubble with the initial and
// the name. The sizes the start's first windows show (the log-in options
// and the splash) are drawn once at build time by the program preparelogos
// over this same code, so that the start shows them without drawing.
#include <QImage>
#include <QRgb>
#include <QSize>

// The blues of the picture set, shared with the built-in pictures.
inline constexpr QRgb LogoBlue = 0xFF3068C0;
inline constexpr QRgb LogoLightBlue = 0xFF9CC4F0;

// The logo of that size on a transparent background (premultiplied ARGB).
QImage DrawProgramLogo(int width, int height);

// The sizes drawn at build time: the log-in options window and the splash.
inline constexpr QSize PreparedLogoSizes[] = {{150, 330}, {200, 72}};

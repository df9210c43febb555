#pragma once
// The program's built-in pictures, drawn in code: the 160 pictures of the
// shared 16 by 16 list at their fixed numbers, the 48 by 48 picture of the
// pop-up and the logo of the splash window. The 16 by 16 pictures and the
// logos of the start's first windows are drawn at build time
// (gui/builtinpicturesdraw.h, preparelogos); the start shows them without
// drawing.
#include <QImage>

inline constexpr int BuiltinPictureCount = 160;
inline constexpr int BuiltinPictureSize = 16;

// Picture Index (0-159) on a transparent 16 by 16 image, as drawn at build
// time; an index outside the range gives a null image.
QImage BuiltinPicture(int index);

// The 48 by 48 picture of the notification pop-up (a person).
QImage BuiltinPicture48();

// The program's logo at the size asked for: the picture drawn at build time
// for a prepared size, otherwise drawn now.
QImage ProgramLogo(int width, int height);
// The logo drawn at build time at that size; a null image for a size not
// prepared (PreparedLogoSizes, gui/programlogo.h).
QImage PreparedProgramLogo(int width, int height);

#pragma once
// The program's built-in pictures, drawn in code: the 160 pictures of the
// shared 16 by 16 list at their fixed numbers, the 48 by 48 picture of the
// pop-up and the logo of the splash window.
#include <QImage>

#include <functional>

inline constexpr int BuiltinPictureCount = 160;
inline constexpr int BuiltinPictureSize = 16;

// Picture Index (0-159) on a transparent 16 by 16 image; an index outside the
// range gives a null image.
QImage BuiltinPicture(int index);

// The 48 by 48 picture of the notification pop-up (a person).
QImage BuiltinPicture48();

// The program's logo at the size asked for.
QImage ProgramLogo(int width, int height);
// Work that draws the logo of that size, to be run on another thread: the
// next ProgramLogo of that size takes its picture, waiting for it when the
// work is under way; work not begun by then is given up and the logo drawn
// in place. Any other size is drawn as before. Called on the GUI thread.
std::function<void()> ProgramLogoAhead(int width, int height);
// Forgets a logo drawn ahead that nobody took.
void DropProgramLogoAhead();

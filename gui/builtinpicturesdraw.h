#pragma once
// The drawing of the built-in pictures. The program shows the pictures that
// preparelogos drew with this code at build time (gui/builtinpictures.h);
// the drawing itself is for that program and the check of its output.
#include <QImage>

// Picture Index (0-159) drawn now on a transparent 16 by 16 image; an index
// outside the range gives a null image.
QImage DrawBuiltinPicture(int index);

// The 48 by 48 picture of the notification pop-up, drawn now.
QImage DrawBuiltinPicture48();

#pragma once
// The family a window's font is given for the font name the user chose.
//
// A name that is not installed is shown in the font the font configuration
// matches for it. When that is the very font the application's own font is
// shown in, the window takes the application font's family instead: the
// same face at the same size, so the look does not change, but the toolkit
// then uses one font for both rather than making a second one for the same
// face (and searching the configuration a second time on the way). Any
// other name, installed or matched to a different face, is kept as it is.
#include <QString>

QString ShownFamily(const QString& fontName);

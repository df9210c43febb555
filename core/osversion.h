#pragma once
// The operating system's version text.

#include <QString>

// Code of the Windows family for the version responder; on this system
// none applies: the text describes the kernel and distribution and the
// code is 255.
inline constexpr int OsVersionUnknown = 255;
int OsVersionText(QString& text);
int OsVersion(QString& text);

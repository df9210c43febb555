#pragma once
// Small text helpers shared by the whole program: splitting, comparing,
// line breaks and printf-style formatting. JIDs, XML escaping, time stamps,
// OpenPGP armour, the system version, stream I/O and the scrambling of
// stored secrets each have a unit of their own (jid, xmlescape, stamps,
// armour, osversion, streamio, scramble). All are free functions without
// state.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

// Parts receives the pieces before each separator, in order. With keepLast
// the text after the last separator is the last piece (for a non-empty
// text); otherwise it is dropped.
void SplitString(const QString& text, const QString& separator, QStringList& parts,
                 bool keepLast);

// Same length and every pair of code units equal after lower-case mapping.
bool WideSameText(QStringView a, QStringView b);

// The names that end in "." and Suffix, compared without regard to case,
// in their order: what the folder pattern "*.<suffix>" keeps of a listing.
// One listing then serves several suffixes and no pattern is compiled.
QStringList NamesWithSuffix(const QStringList& names, QLatin1StringView suffix);

// LF becomes "<br />", CR is dropped; nothing is escaped.
QString NewlinesToHtml(const QString& text);
// Every backslash followed by "n" becomes CR LF.
QString ExpandNewlineEscapes(const QString& text);

// printf-style formatting over QString: %s %d %u %x %f %e %g %n %%, with
// optional "index:", "-", width and ".precision". A specifier without a
// fitting argument is written as it stands; this never fails.
QString WideFormat(const QString& format, const QVariantList& args);
// WideFormat, then ExpandNewlineEscapes.
QString WideFormatLines(const QString& format, const QVariantList& args);

#pragma once
// What the stream parser and the stanza reader share about the trees they
// build: names and repeating values kept for the life of the program, which
// elements are kept as their verbatim text, which attribute values repeat,
// and which names the writer can put back.

#include <QByteArray>
#include <QString>
#include <QStringView>

class TXMLTag;

// Names and repeating values of any parser, kept for the life of the
// program so that trees share them without counting references (a copy of
// raw data costs nothing). Bounded: once full, texts are allocated as usual.
// Each parser asks only for what its own table does not hold yet.
QByteArray KeptXmlName(const QByteArray& utf8);
QString KeptXmlValue(const QString& value);

// Elements kept as their verbatim received text (formatted message bodies).
bool KeepsRawXml(const TXMLTag& tag);
// Attributes whose values repeat all the time: namespaces and types.
bool RepeatingXmlValue(const QByteArray& name);
// A name the writer can put back as it came: it starts as a name does and
// holds none of the characters that end or quote markup.
bool WritableXmlName(QStringView name);

#pragma once
// TODO: stand-ins until the settings, language and XML stream units are in.

#include <QByteArray>
#include <QString>

#include <memory>

class TXMLTag;

QString ModelMsg(const char* key);
QString ModelPreference(const QByteArray& path, const QString& def);
bool ModelPreferenceBool(const QByteArray& path, bool def);
bool ModelOptionBool(const QByteArray& path, bool def);
QString ModelOption(const QByteArray& path, const QString& def);
QString ModelHomeDir();
std::unique_ptr<TXMLTag> ModelLoadXmlFile(const QString& fileName);
void ModelWriteFile(const QByteArray& data, const QString& fileName);
// Code and text of the stanza's error element.
void ModelStanzaError(const TXMLTag& stanza, QString& code, QString& text);

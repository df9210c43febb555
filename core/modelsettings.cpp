#include "core/modelsettings.h"

#include "core/xmltag.h"

#include <QSaveFile>

QString ModelMsg(const char* key)
{
    return QString::fromUtf8(key);
}

QString ModelPreference(const QByteArray&, const QString& def)
{
    return def;
}

bool ModelPreferenceBool(const QByteArray&, bool def)
{
    return def;
}

bool ModelOptionBool(const QByteArray&, bool def)
{
    return def;
}

QString ModelOption(const QByteArray&, const QString& def)
{
    return def;
}

QString ModelHomeDir()
{
    return QString();
}

std::unique_ptr<TXMLTag> ModelLoadXmlFile(const QString&)
{
    return nullptr;
}

void ModelWriteFile(const QByteArray& data, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(data);
    file.commit();
}

void ModelStanzaError(const TXMLTag& stanza, QString& code, QString& text)
{
    for (const TXMLTag* error : stanza.ChildrenNamed("error")) {
        code = error->GetAttribute("code");
        text = error->GetText();
    }
}

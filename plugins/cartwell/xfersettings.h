#pragma once
// The file-transfer plug-in's own settings, read at the moment of use.
#include <QString>

inline constexpr auto CartwellSettingsKey = "\\Software\\Quorvel software\\ZIRK\\Cartwel";

struct TCartwellSettings
{
    QString DefaultDir;
    bool AutoStart = false;
    bool Overwrite = false;
    QString Host;

    // hostDefault: what "Host" reads as when it is missing.
    static TCartwellSettings Load(const QString& hostDefault);
    bool Save() const;
    // The folder received files go to: DefaultDir when it exists and is not
    // the home folder itself, else the user's download folder (made, 0700,
    // when missing; never the home folder). Empty when none can be made.
    QString DownloadFolder() const;
};

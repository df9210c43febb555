#pragma once
// The two code pages with which one roster contact's messages are
// transcoded, kept with the roster item and sent to the server with it.
#include "gui/xform.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class TTeSpeedButtonX;
class TZIRoster;

// The entries of both lists; the stored value is the number after "CP".
const QStringList& TranscodeCodePages();
// The number of an entry ("CP866 DOS..." gives 866); 0 when it has none.
int CodePageOfEntry(const QString& entry);

class TTranscodeForm : public TXForm
{
    Q_OBJECT
public:
    // roster: where the contact lives (null: the main window's roster).
    explicit TTranscodeForm(TZIRoster* roster = nullptr, QWidget* parent = nullptr);

    // ---- components
    QCheckBox* UseTranscodingBox = nullptr;
    QLabel* SelfCodepageLabel = nullptr;
    QComboBox* ToBox = nullptr;
    QLabel* AlienCodepageLabel = nullptr;
    QComboBox* FromBox = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;

    QString Jid;

    // Selects the contact's code pages.
    void LoadContact();
    void UseTranscodingBoxClick();
    void OkButtonClick();
    void CancelButtonClick() { close(); }
    void ContactChanged(const QString& jid) override;

protected:
    void FormShow() override;

private:
    TZIRoster* Roster() const;

    TZIRoster* m_roster = nullptr;
};

// A new transcoding dialog for a roster contact.
TTranscodeForm* ShowTranscoding(const QString& jid, const QString& caption, TZIRoster* roster = nullptr);

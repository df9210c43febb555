#pragma once
// The setting tables and building helpers shared by the files of the
// preferences window (services/preferences.h). Not for other units.
#include "services/preferences.h"

#include <QByteArray>
#include <QList>

class QBoxLayout;
class QVBoxLayout;
class TZISettings;

namespace zirk::preferences {

enum class Page { Messages, Popups, Roster, Startup, Misc, Groupchat, Security, Sounds, LookFeel };

// A check box that stands for one boolean setting.
struct TBoxSetting
{
    QCheckBox* TPreferencesForm::*Box;
    Page PageOf;
    const char* Name;
    const char* Caption;
    const char* Key;
    bool Pref;  // in the preferences; otherwise an account option
    bool Default;
};

// A list whose entry index is stored as a number.
struct TIndexSetting
{
    QComboBox* TPreferencesForm::*Box;
    const char* Key;
    bool Pref;
};

// An edit of an account option whose default is a language text.
struct TEditSetting
{
    QLineEdit* TPreferencesForm::*Edit;
    const char* Key;
    const char* DefaultKey;
};

const QList<TBoxSetting>& BoxSettings();
const QList<TIndexSetting>& IndexSettings();
const QList<TEditSetting>& EditSettings();

// The page's layout (made on first use).
QVBoxLayout* PageLayout(QWidget* page);
// The check box of the table named name, appended to the page.
QCheckBox* AddBox(TPreferencesForm* form, QWidget* page, const char* name);
// A labelled list or edit on a row of its own.
QComboBox* AddList(QWidget* page, const char* labelName, const QString& label, const char* name,
                   const QStringList& items);
QLineEdit* AddEdit(QWidget* page, const char* labelName, const QString& label, const char* name);
// A raised button appended to the row (image -1: none).
TTeSpeedButtonX* AddButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& caption, int image);
// Selects the entry, or the first one for an index outside the list.
void SelectIndex(QComboBox* box, int index);

}  // namespace zirk::preferences

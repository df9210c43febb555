// The preferences pages Sounds (a wave file and a switch per sound event),
// Look & Feel (font, icon set, smiley set, avatars) and Hot keys (the five
// global keys).
#include "services/preferences.h"

#include "gui/filedialogs.h"

#include "account/account.h"
#include "platform/keylights.h"

#include "core/language.h"
#include "core/settings.h"
#include "core/zirkoptions.h"
#include "gui/iconpacks.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "platform/sound.h"
#include "services/hotkeyedit.h"
#include "services/preferences_tables.h"
#include "services/wavdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace zirk::preferences;

namespace {

// Builds, fills and stores the Sounds, Look & Feel and Hot keys pages. BuildSoundPages makes the
// widgets, ReadSoundPages loads them from the account options and WriteSoundPages writes them
// back; ApplySmileySet reads the stored path and so belongs after the writing. Both check lists
// detect a changed tick by comparing it with the state kept in CheckedRole. While m_filling is
// set, changes made by the program are ignored, which keeps the wave dialog and the key editor
// from opening unasked.
constexpr int ClearSmilesImage = 61;
constexpr int OpenSmilesImage = 28;
// Row data: the event key; the check state last seen.
constexpr int EventKeyRole = Qt::UserRole;
// The itemChanged signal does not say what changed in the row. Comparing the tick with this copy
// tells a real change of the check box from a change of other data in the same column.
constexpr int CheckedRole = Qt::UserRole + 1;

// Key names the event in the options and CaptionKey is the message shown for it. An event
// "message" has its file under "sounds/message" and its switch under "sounds/message/enabled".
struct TSoundEvent
{
    const char* Key;
    const char* CaptionKey;
};

// The rows appear in this order, but they are stored by key, so reordering the table does not
// disturb saved settings. Renaming a key would lose them.
const TSoundEvent SoundEventTable[] = {
    {"message", "preferences_Message_received"},
    {"chatmsg", "preferences_Chat_message_received"},
    {"groupchat", "preferences_Groupchat_message_received"},
    {"sysmsg", "preferences_System_message"},
    {"online", "preferences_User_online"},
    {"chat", "preferences_User_chat"},
    {"away", "preferences_User_away"},
    {"xa", "preferences_User_xa"},
    {"dnd", "preferences_User_dnd"},
    {"offline", "preferences_User_offline"},
    {"typing", "preferences_Typing_sound"},
    {"erasing", "preferences_Erasing_sound"},
};

// Here the position is the identity: "Disconnect" is number 2 and is stored under "sc/2".
// Inserting or moving an entry would hand saved combinations to other actions.
const char* const HotKeyCaptions[] = {"Show/Hide roster", "Simulate tray icon click", "Disconnect", "Preferences",
                                      "Invisible"};

// Suggestions rather than limits: a stored size that is not listed, such as 13, is added by
// SelectOrAdd.
const QStringList FontSizes = {QStringLiteral("6"),  QStringLiteral("7"),  QStringLiteral("8"),  QStringLiteral("9"),
                               QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("14"),
                               QStringLiteral("16"), QStringLiteral("20"), QStringLiteral("22")};

QKeySequence KeyOfText(const QString& text)
{
    // PortableText does not depend on the interface language, so a combination saved under one
    // language reads the same under another.
    return QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
}

// The text of a stored combination as the lists show it.
QString NormalisedKeyText(const QString& text)
{
    const QKeySequence key = KeyOfText(text);
    // Just the first combination is kept, as a global key is a single press: "Ctrl+K, Ctrl+C"
    // becomes "Ctrl+K". The emptiness test must come first, since key[0] needs an entry to exist.
    return key.isEmpty() ? QString() : QKeySequence(key[0]).toString(QKeySequence::PortableText);
}

// Makes the empty list; the check boxes appear when ReadSoundPages sets a check state on each row.
// The last column stretches to leave room for file names and key texts.
QTreeWidget* AddCheckList(QWidget* page, const char* name, const QStringList& columns)
{
    auto* list = new QTreeWidget(page);
    list->setObjectName(QLatin1String(name));
    list->setColumnCount(int(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->header()->setStretchLastSection(true);
    PageLayout(page)->addWidget(list, 1);
    return list;
}

// Selects a combo entry by its text, adding it when the list lacks it.
void SelectOrAdd(QComboBox* box, const QString& text)
{
    // Returns -1 for a text that is not listed. An unlisted empty text is not added, so -1 goes on
    // to setCurrentIndex and nothing is selected.
    int index = box->findText(text);
    if (index < 0 && !text.isEmpty()) {
        // With a stored size of 13 the list becomes 13, 6, 7 and so on, with 13 selected. Saving
        // the page then keeps the user's value instead of replacing it by a listed one.
        box->insertItem(0, text);
        index = 0;
    }
    box->setCurrentIndex(index);
}

}  // namespace

const QList<QByteArray>& TPreferencesForm::SoundEvents()
{
    // Built once, on the first call, from the same table that fills the Sounds page, so callers
    // see the page's events in the same order. The returned reference stays valid because the list
    // is static.
    static const QList<QByteArray> events = [] {
        QList<QByteArray> list;
        for (const TSoundEvent& e : SoundEventTable)
            list << QByteArray(e.Key);
        return list;
    }();
    return events;
}

// Creates and wires the widgets without reading settings. It must run before ReadSoundPages, which
// fills these members without checking them.
void TPreferencesForm::BuildSoundPages()
{
    // Sounds
    SoundList = AddCheckList(SoundsSheet, "SoundList", {QStringLiteral("Event"), QStringLiteral("File")});
    auto* play = new QHBoxLayout;
    SndPlayButton = AddButton(SoundsSheet, play, "SndPlayButton", QStringLiteral("Play"), -1);
    play->addStretch(1);
    PageLayout(SoundsSheet)->addLayout(play);
    AddBox(this, SoundsSheet, "DNDSoundsBox");
    // Follows the current row, so the Play button is right after keyboard moves as well as after
    // clicks.
    connect(SoundList, &QTreeWidget::currentItemChanged, this, [this] { SoundListClick(); });
    connect(SoundList, &QTreeWidget::itemDoubleClicked, this, [this] { SoundListDblClick(); });
    connect(SoundList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        // The tick is in column 0. Setting a file name in column 1 also emits this signal and must
        // not be taken for a click.
        if (column != 0 || m_filling)
            return;
        const bool checked = row->checkState(0) == Qt::Checked;
        if (row->data(0, CheckedRole).toBool() == checked)
            return;
        // Stored before the handler is called. This setData emits itemChanged again, and that
        // nested call ends at the comparison above because the two states now agree.
        row->setData(0, CheckedRole, checked);
        SoundListItemChecked(row);
    });
    SndPlayButton->OnClick = [this] { SndPlayButtonClick(); };

    // Look & Feel
    DefaultFontBox = AddList(LFSheet, "DefaultFontLabel", QStringLiteral("Default font"), "DefaultFontBox", {});
    DefaultFontSizeBox = AddList(LFSheet, "DefaultFontSizeLabel",
                                 QStringLiteral("Default font size in messages and chats"), "DefaultFontSizeBox",
                                 FontSizes);
    IconsetBox = AddList(LFSheet, "IconsetLabel", QStringLiteral("Default iconset"), "IconsetBox", {});
    SmilesLabel = new QLabel(QStringLiteral("Smiles set"), LFSheet);
    SmilesLabel->setObjectName(QStringLiteral("SmilesLabel"));
    // With the chosen file named, it may take two lines.
    SmilesLabel->setWordWrap(true);
    PageLayout(LFSheet)->addWidget(SmilesLabel);
    auto* smiles = new QHBoxLayout;
    SmilesEdit = new QComboBox(LFSheet);
    SmilesEdit->setObjectName(QStringLiteral("SmilesEdit"));
    smiles->addWidget(SmilesEdit, 1);
    ClearSmilesButton = AddButton(LFSheet, smiles, "ClearSmilesButton", QString(), ClearSmilesImage);
    OpenSmilesButton = AddButton(LFSheet, smiles, "OpenSmilesButton", QString(), OpenSmilesImage);
    PageLayout(LFSheet)->addLayout(smiles);
    for (const char* name :
         {"AvatarsBox", "InsideAvatarsBox", "AvatarPerMessageBox", "PerUserWindowPosBox", "ScrollLockLedBox"})
        AddBox(this, LFSheet, name);
    // A display without a Scroll Lock light has no such option.
    ScrollLockLedBox->setVisible(zirk::platform::DisplayKeyLights(QGuiApplication::platformName()) != nullptr);
    SmilesDialog = new QFileDialog(this);
    SmilesDialog->setObjectName(QStringLiteral("SmilesDialog"));
    // Only sets where the dialog starts at first; OpenSmilesButtonClick moves it to the folder of
    // the current set when there is one.
    StartInFileDialogFolder(SmilesDialog);
    SmilesDialog->setOption(QFileDialog::DontUseNativeDialog);
    SmilesDialog->setNameFilter(QStringLiteral("Icon packages (*.jisp)"));
    SmilesDialog->setDefaultSuffix(QStringLiteral("jisp"));
    SmilesDialog->setFileMode(QFileDialog::ExistingFile);
    // This signal also fires when the program changes the index, which is why SmilesEditChange
    // tests m_filling before it does anything.
    connect(SmilesEdit, &QComboBox::currentIndexChanged, this, [this] { SmilesEditChange(); });
    ClearSmilesButton->OnClick = [this] { ClearSmilesButtonClick(); };
    OpenSmilesButton->OnClick = [this] { OpenSmilesButtonClick(); };
    connect(AvatarsBox, &QCheckBox::clicked, this, [this] { AvatarsBoxClick(); });
    connect(InsideAvatarsBox, &QCheckBox::clicked, this, [this] { InsideAvatarsBoxClick(); });

    // Hot keys
    HotKeysList = AddCheckList(HotKeysSheet, "HotKeysList", {QStringLiteral("Action"), QStringLiteral("Hotkey")});
    connect(HotKeysList, &QTreeWidget::itemDoubleClicked, this, [this] { HotKeysListDblClick(); });
    connect(HotKeysList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        // The same filter as for the sound list. Without it, clearing a combination in GiveHotKey
        // or setting its text would look like a tick.
        if (column != 0 || m_filling)
            return;
        const bool checked = row->checkState(0) == Qt::Checked;
        if (row->data(0, CheckedRole).toBool() == checked)
            return;
        row->setData(0, CheckedRole, checked);
        HotKeysListItemChecked(row);
    });
}

// ---------------------------------------------------------------- reading

void TPreferencesForm::ReadSoundPages()
{
    // Held over the whole fill. A stored tick would otherwise count as the user's click, since a
    // new row has no CheckedRole yet: each enabled hot key would open the editor, and an enabled
    // sound without a file the wave dialog.
    m_filling = true;
    // Sounds
    SoundList->clear();
    for (const TSoundEvent& e : SoundEventTable) {
        const QByteArray key = QByteArray("sounds/") + e.Key;
        auto* row = new QTreeWidgetItem(SoundList);
        row->setText(0, Msg(e.CaptionKey));
        row->setText(1, AccountOptions()->ReadValue(key, 0, QString()));
        const bool on = AccountOptions()->ReadBool(key + "/enabled", false);
        row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        // Kept equal to the tick just set. The handler that normally updates it returns early
        // while m_filling is on.
        row->setData(0, CheckedRole, on);
        // WriteSoundPages takes the option name from here, so the translated caption plays no part
        // in storing.
        row->setData(0, EventKeyRole, QString::fromLatin1(e.Key));
    }
    SoundList->resizeColumnToContents(0);
    SoundList->setCurrentItem(SoundList->topLevelItem(0));
    SoundListClick();

    // Look & Feel
    DefaultFontBox->clear();
    QStringList families = QFontDatabase::families();
    families.sort(Qt::CaseInsensitive);
    DefaultFontBox->addItems(families);
    // A stored font that is not installed here is added at the top and selected, so saving the
    // page does not silently change it.
    SelectOrAdd(DefaultFontBox,
                AccountOptions()->ReadValue("messages/fontname", 0, QString::fromLatin1(DefaultFontName)));
    SelectOrAdd(DefaultFontSizeBox, QString::number(AccountOptions()->ReadInt("messages/fontsize", 10)));
    IconsetBox->clear();
    IconsetBox->addItem(QStringLiteral("Default"));
    for (const auto& pack : IconPacks)
        IconsetBox->addItem(pack->Title);
    const int iconset = IconsetBox->findText(AccountOptions()->ReadValue("lookfeel/icons", 0, QString()));
    // Entry 0 is "Default". A pack that is no longer there gives -1, and an unset option may match
    // nothing either; both end up at 0.
    IconsetBox->setCurrentIndex(iconset > 0 ? iconset : 0);
    // Remembered so that ApplySmileySet can tell whether the user has chosen another set and skip
    // the loading if not.
    m_openingSmileyPath = AccountOptions()->ReadValue("lookfeel/smiles", 0, DefaultSmileyPack);
    ListSmileySets(m_openingSmileyPath);
    // If the stored file is not among the sets found in its folder, indexOf gives -1 and the combo
    // shows no selection, while the label still names the path.
    SmilesEdit->setCurrentIndex(int(m_smileySets.indexOf(m_openingSmileyPath)));
    SetSmilesLabel(m_openingSmileyPath);
    ClearSmilesButton->setEnabled(QFileInfo(SmilesEdit->currentText()).isFile());
    // Has to follow the loading of the avatar boxes, as it works from their current ticks.
    AvatarsBoxClick();

    // Hot keys
    HotKeysList->clear();
    for (int n = 0; n < int(std::size(HotKeyCaptions)); ++n) {
        // Uses the same numbering as WriteSoundPages: the row's position in HotKeyCaptions.
        const QByteArray key = "sc/" + QByteArray::number(n);
        auto* row = new QTreeWidgetItem(HotKeysList);
        row->setText(0, QString::fromLatin1(HotKeyCaptions[n]));
        row->setText(1, NormalisedKeyText(AccountOptions()->ReadValue(key, 0, QString())));
        const bool on = AccountOptions()->ReadBool(key + "/enabled", false);
        row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        row->setData(0, CheckedRole, on);
    }
    HotKeysList->resizeColumnToContents(0);
    m_filling = false;
}

// ---------------------------------------------------------------- Sounds

void TPreferencesForm::SoundListClick()
{
    const QTreeWidgetItem* row = SoundList->currentItem();
    // Looks at whether a file is named, not at whether it exists or the event is ticked, so a
    // sound can be tried before it is switched on.
    SndPlayButton->setEnabled(row && !row->text(1).isEmpty());
}

bool TPreferencesForm::ChooseWave(QTreeWidgetItem* row, const QString& preset)
{
    // The preset replaces whatever the dialog held from the last row. On cancel the row keeps its
    // old file, and the result tells SoundListItemChecked to take its tick back.
    m_wavDialog->SetFileName(preset);
    if (!m_wavDialog->Execute())
        return false;
    row->setText(1, m_wavDialog->FileName());
    return true;
}

void TPreferencesForm::SoundListDblClick()
{
    QTreeWidgetItem* row = SoundList->currentItem();
    if (!row)
        return;
    const QString file = row->text(1);
    // A file that has gone is not offered as the starting choice; the dialog then opens with none.
    // The row's tick is not changed here.
    ChooseWave(row, QFileInfo(file).isFile() ? file : QString());
    SoundListClick();
}

void TPreferencesForm::SoundListItemChecked(QTreeWidgetItem* row)
{
    // An event that already names a file is ticked without a question. With no file the dialog
    // opens, and the tick stays only if the user picks one.
    if (row->checkState(0) == Qt::Checked && row->text(1).isEmpty()) {
        if (ChooseWave(row, QString())) {
            SoundList->setCurrentItem(row);
        } else {
            // Undoing the tick would itself count as a change, so m_filling blocks the handler.
            // CheckedRole must then be reset by hand: left at true, it would make the next tick
            // look like no change and be ignored.
            m_filling = true;
            row->setCheckState(0, Qt::Unchecked);
            row->setData(0, CheckedRole, false);
            m_filling = false;
        }
    }
    SoundListClick();
}

void TPreferencesForm::SndPlayButtonClick()
{
    if (const QTreeWidgetItem* row = SoundList->currentItem())
        zirk::platform::PlaySound(row->text(1));
}

// ---------------------------------------------------------------- Look & Feel

void TPreferencesForm::AvatarsBoxClick()
{
    const bool on = AvatarsBox->isEnabled() && AvatarsBox->isChecked();
    InsideAvatarsBox->setEnabled(on);
    // Not the final state: the call below decides it from InsideAvatarsBox. With avatars on and
    // the inside box unticked, this enables the box and InsideAvatarsBoxClick disables it again.
    AvatarPerMessageBox->setEnabled(on);
    InsideAvatarsBoxClick();
}

void TPreferencesForm::InsideAvatarsBoxClick()
{
    // When avatars are off, InsideAvatarsBox is disabled, so its tick no longer counts here. The
    // dependent boxes keep their ticks and return as they were when avatars are switched on.
    AvatarPerMessageBox->setEnabled(InsideAvatarsBox->isEnabled() && InsideAvatarsBox->isChecked());
}

QString TPreferencesForm::SmilesCaption() const
{
    // The caption is fetched anew each time, because the label's own text may already contain a
    // path from an earlier call.
    return Translate(SectionName(), QStringLiteral("SmilesLabel.Caption"), QStringLiteral("Smiles set"));
}

void TPreferencesForm::SetSmilesLabel(const QString& path)
{
    SmilesLabel->setText(path.isEmpty() ? SmilesCaption() : SmilesCaption() + QStringLiteral(" (") + path + u')');
}

void TPreferencesForm::ListSmileySets(const QString& path)
{
    // The old value is put back at the end instead of false. ReadSoundPages calls this in the
    // middle of its own fill, and clearing the flag here would end that fill too early.
    const bool filling = m_filling;
    m_filling = true;
    m_smileySets.clear();
    SmilesEdit->clear();
    if (!path.isEmpty()) {
        // The sets offered are those beside the given file. An empty path lists none and leaves
        // the combo empty.
        const QDir folder = QFileInfo(path).absoluteDir();
        for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.jisp")}, QDir::Files, QDir::Unsorted)) {
            // An archive counts as a smiley set only if a non-empty icondef.xml can be read from
            // it. Each archive in the folder is opened for this, so a large folder takes longer.
            if (!ReadZipFile(file.absoluteFilePath(), QStringLiteral("icondef.xml")).isEmpty())
                m_smileySets << file.absoluteFilePath();
        }
    }
    SmilesEdit->addItems(m_smileySets);
    // Filling an empty combo selects its first entry. The callers look up their own path
    // afterwards and must start from no selection.
    SmilesEdit->setCurrentIndex(-1);
    m_filling = filling;
}

void TPreferencesForm::SmilesEditChange()
{
    if (m_filling)
        return;
    const QString text = SmilesEdit->currentText();
    ClearSmilesButton->setEnabled(QFileInfo(text).isFile());
    // An empty text leaves the label alone; ClearSmilesButtonClick resets it itself right after it
    // has dropped the selection.
    if (!text.isEmpty())
        SetSmilesLabel(text);
}

void TPreferencesForm::ClearSmilesButtonClick()
{
    SmilesEdit->setCurrentIndex(-1);
    SetSmilesLabel(QString());
    ClearSmilesButton->setEnabled(false);
}

void TPreferencesForm::OpenSmilesButtonClick()
{
    const QString current = SmilesEdit->currentText();
    if (!current.isEmpty()) {
        // Opens the dialog where the current set lies, with that file selected, so a neighbouring
        // set is quick to reach.
        SmilesDialog->setDirectory(QFileInfo(current).absolutePath());
        SmilesDialog->selectFile(current);
    }
    if (SmilesDialog->exec() != QDialog::Accepted || SmilesDialog->selectedFiles().isEmpty())
        return;
    // ListSmileySets stores absolute paths, and the search by indexOf compares whole strings, so
    // the chosen path must have the same form.
    const QString chosen = QFileInfo(SmilesDialog->selectedFiles().first()).absoluteFilePath();
    ListSmileySets(chosen);
    SmilesEdit->setCurrentIndex(int(m_smileySets.indexOf(chosen)));
    SetSmilesLabel(chosen);
    ClearSmilesButton->setEnabled(QFileInfo(SmilesEdit->currentText()).isFile());
}

void TPreferencesForm::ApplySmileySet()
{
    // Loading a set reads its archive, so nothing is done when the selection still equals the path
    // found on reading the page.
    if (SmilesEdit->currentText() == m_openingSmileyPath)
        return;
    // An empty path clears the set.
    Account().LoadSmileySet(AccountOptions()->ReadValue("lookfeel/smiles", 0, DefaultSmileyPack));
}

// ---------------------------------------------------------------- Hot keys

void TPreferencesForm::GiveHotKey(QTreeWidgetItem* row, const QString& text)
{
    // Combinations are compared as parsed keys, so differences in spacing or letter case do not
    // hide a duplicate.
    const QKeySequence key = KeyOfText(text);
    for (int i = 0; i < HotKeysList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = HotKeysList->topLevelItem(i);
        // A combination belongs to one action. If "Ctrl+Alt+P" stands in row 0 and is given to row
        // 3, the text of row 0 is emptied and its tick is left alone. An empty combination takes
        // nothing from other rows.
        if (other != row && !key.isEmpty() && KeyOfText(other->text(1)) == key)
            other->setText(1, QString());
    }
    row->setText(1, text);
}

void TPreferencesForm::HotKeysListDblClick()
{
    QTreeWidgetItem* row = HotKeysList->currentItem();
    if (!row)
        return;
    // The editor starts with the row's present combination, and a cancel leaves the row untouched.
    THotKeyEditForm editor;
    editor.HotKey->SetHotKey(KeyOfText(row->text(1)));
    if (editor.exec() != QDialog::Accepted)
        return;
    GiveHotKey(row, editor.HotKey->HotKeyText());
    // Choosing a combination also switches the action on. Without the flag, this tick would reach
    // HotKeysListItemChecked, which would open the editor a second time.
    m_filling = true;
    row->setCheckState(0, Qt::Checked);
    row->setData(0, CheckedRole, true);
    m_filling = false;
}

void TPreferencesForm::HotKeysListItemChecked(QTreeWidgetItem* row)
{
    // Unticking keeps the combination in the row, so it is still there when the action is switched
    // on again.
    if (row->checkState(0) != Qt::Checked)
        return;
    // HotKeysListDblClick works on the current row, and a tick need not have made this row
    // current, so it is set first.
    HotKeysList->setCurrentItem(row);
    HotKeysListDblClick();
}

// ---------------------------------------------------------------- writing

void TPreferencesForm::WriteSoundPages()
{
    // Sounds
    for (int i = 0; i < SoundList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = SoundList->topLevelItem(i);
        // The event key comes from the row data, so the option names match those that
        // ReadSoundPages used.
        const QByteArray key = "sounds/" + row->data(0, EventKeyRole).toString().toLatin1();
        AccountOptions()->WriteBool(key + "/enabled", row->checkState(0) == Qt::Checked);
        AccountOptions()->WriteValue(key, 0, row->text(1));
    }
    // (DNDSoundsBox and the avatar boxes are in the table of check boxes.)
    // Look & Feel
    AccountOptions()->WriteValue("lookfeel/smiles", 0, SmilesEdit->currentText());
    AccountOptions()->WriteValue("messages/fontname", 0, DefaultFontBox->currentText());
    // Stored as the text of the entry; ReadSoundPages reads it back as a number, with 10 as the
    // default.
    AccountOptions()->WriteValue("messages/fontsize", 0, DefaultFontSizeBox->currentText());
    // Packs are stored by title, the same text that ReadSoundPages looks up in the list.
    AccountOptions()->WriteValue("lookfeel/icons", 0, IconsetBox->currentText());
    // Hot keys
    for (int n = 0; n < HotKeysList->topLevelItemCount(); ++n) {
        const QTreeWidgetItem* row = HotKeysList->topLevelItem(n);
        // The row number is the stored identity, so this list must not be sorted or have rows
        // removed between reading and writing.
        const QByteArray key = "sc/" + QByteArray::number(n);
        AccountOptions()->WriteValue(key, 0, row->text(1));
        AccountOptions()->WriteBool(key + "/enabled", row->checkState(0) == Qt::Checked);
    }
}

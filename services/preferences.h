#pragma once
// The preferences window of the current account. It reads every value it
// shows when it is made and writes them all back on OK; Cancel keeps
// nothing. Values live in the account options or in the preferences (the
// server's private storage, or local with "server/local"); the
// preference-backed controls work only while the preferences are there
// (local, or signed in).
//
// The class is defined over three files of this folder:
//   preferences.cpp           the window, its pages Messages, Popups/Events,
//                             Roster, Startup, Misc and Groupchat, creation,
//                             page pruning, the OK sequence
//   preferences_security.cpp  Security, Hidden users and PGP
//   preferences_sounds.cpp    Sounds, Look & Feel and Hot keys
#include "gui/xform.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QFileDialog;
class TOpenWavDialog;
class TTeSpeedButtonX;

// One key of the PGP toolkit's key rings as the PGP page lists it.
struct TPgpKeyEntry
{
    QString KeyId;  // "0x" and the last 8 hex digits
    QString UserId;
    QString SizeText;
    int Algorithm = 0;  // 1 RSA, 2 RSA encrypt only, 3 RSA sign only, 16 DH, 17 DSS, 18 DH/DSS
};

// The PGP toolkit as the PGP page reaches it. Each routine is set once
// OpenPGP is there; while LoadState is empty the page shows the toolkit as
// missing and every control but its label stays disabled.
struct TPreferencesPgp
{
    // 0 loaded; 1 to 7 the reasons the toolkit did not load.
    std::function<int()> LoadState;
    // The toolkit's version text; with state 6 the version it requires.
    std::function<QString()> Version;
    // The keys that can sign (signing true) or encrypt; false when the
    // toolkit could not list them (the box keeps what it had).
    std::function<bool(bool signing, QList<TPgpKeyEntry>& keys)> ListKeys;
};

class TPreferencesForm : public TXForm
{
    Q_OBJECT
public:
    explicit TPreferencesForm(QWidget* parent = nullptr);
    ~TPreferencesForm() override;

    // The PGP toolkit (shared by every preferences window).
    static TPreferencesPgp Pgp;
    // The dictionaries of the spell checker; empty while there is none.
    static std::function<QStringList()> Dictionaries;

    // Hides every page but these, and shows the first of them (the message
    // windows' modal use).
    void ShowOnlyPages(const QList<QWidget*>& pages);

    // ---- components
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    QTabWidget* Controls = nullptr;
    QWidget* MessagesSheet = nullptr;
    QWidget* PopupsSheet = nullptr;
    QWidget* PGP = nullptr;
    QWidget* RosterSheet = nullptr;
    QWidget* SecuritySheet = nullptr;
    QWidget* SoundsSheet = nullptr;
    QWidget* LFSheet = nullptr;
    QWidget* StartupSheet = nullptr;
    QWidget* MiscSheet = nullptr;
    QWidget* HiddenTab = nullptr;
    QWidget* GroupchatSheet = nullptr;
    QWidget* HotKeysSheet = nullptr;

    // Messages
    QCheckBox* ProcessSmilesBox = nullptr;
    QCheckBox* StrictSmilesBox = nullptr;
    QCheckBox* ChatAsNormalBox = nullptr;
    QCheckBox* NormalAsChatBox = nullptr;
    QCheckBox* ShowErrorsBox = nullptr;
    QCheckBox* WordWrapBox = nullptr;
    QCheckBox* TimeInChatBox = nullptr;
    QCheckBox* StatusInChatBox = nullptr;
    QComboBox* MsgCountBox = nullptr;
    QComboBox* RotationPeriodBox = nullptr;
    QCheckBox* DisableXHTMLBox = nullptr;
    QCheckBox* StoreLastFontInfoBox = nullptr;
    QCheckBox* PlainTextFormatBox = nullptr;
    QCheckBox* DisableReadingConfirmationsBox = nullptr;
    QCheckBox* AllowCarriageReturnBox = nullptr;
    // Popups/Events
    QCheckBox* PopupNormalBox = nullptr;
    QCheckBox* PopupChatBox = nullptr;
    QCheckBox* PopupHeadlineBox = nullptr;
    QCheckBox* PopupSysMsgBox = nullptr;
    QCheckBox* PopupErrorBox = nullptr;
    QCheckBox* PopupAuthBox = nullptr;
    QCheckBox* ShowRiserWindowBox = nullptr;
    QCheckBox* SelectiveNotificationsBox = nullptr;
    QCheckBox* AdvancedNotificationBox = nullptr;
    QCheckBox* MessagesNotificationsBox = nullptr;
    QCheckBox* DNDPopupBox = nullptr;
    QCheckBox* ShowEventsBox = nullptr;
    QCheckBox* RequestOfflineBox = nullptr;
    QCheckBox* RequestDeliveredBox = nullptr;
    QCheckBox* RequestDisplayedBox = nullptr;
    QCheckBox* RequestComposingBox = nullptr;
    // Roster
    QComboBox* DblClickBox = nullptr;
    QCheckBox* IMsIconsBox = nullptr;
    QCheckBox* ExpandUnreadedBox = nullptr;
    QLineEdit* MREdit = nullptr;
    QLineEdit* BookmarksEdit = nullptr;
    QLineEdit* AgentsEdit = nullptr;
    QLineEdit* NREdit = nullptr;
    QLineEdit* DefEdit = nullptr;
    QCheckBox* IncrementalSearchBox = nullptr;
    QCheckBox* StatusInRosterBox = nullptr;
    QCheckBox* SortByStatusBox = nullptr;
    // Startup
    QCheckBox* WindowsStartBox = nullptr;
    QCheckBox* SilentStartupBox = nullptr;
    QCheckBox* InvisibleBox = nullptr;
    QCheckBox* ShowMainWindowBox = nullptr;
    QCheckBox* MultipleStartBox = nullptr;
    // Misc
    QComboBox* IntervalBox = nullptr;
    QComboBox* AutoawayStatusBox = nullptr;
    QCheckBox* AATransportsBox = nullptr;
    QCheckBox* StayOnTopBox = nullptr;
    QCheckBox* AutoUpdateBox = nullptr;
    QCheckBox* VersionMasqBox = nullptr;
    QComboBox* MenuBox = nullptr;
    QComboBox* AutoHideBox = nullptr;
    QCheckBox* ReconnectBox = nullptr;
    QCheckBox* TrayClickBox = nullptr;
    QCheckBox* ASpellBox = nullptr;
    QComboBox* DictBox = nullptr;
    QCheckBox* ExitInStateMenuBox = nullptr;
    QCheckBox* KeepInScreenBox = nullptr;
    QCheckBox* ForcevCardNicksBox = nullptr;
    // Groupchat
    QCheckBox* AutoAcceptInvitesBox = nullptr;
    QListWidget* AutoJoinRoomsBox = nullptr;
    TTeSpeedButtonX* GCRemoveButton = nullptr;
    QCheckBox* GroupchatCTTBox = nullptr;
    QCheckBox* DisableCloseButtonBox = nullptr;
    QCheckBox* StatusInGroupChatBox = nullptr;
    QCheckBox* ServerBlinkingBox = nullptr;
    QCheckBox* GroupchatNotificationsBox = nullptr;
    // Security
    QListWidget* BlackList = nullptr;
    TTeSpeedButtonX* RemoveBLButton = nullptr;
    TTeSpeedButtonX* vCardBLButton = nullptr;
    TTeSpeedButtonX* ClearBLButton = nullptr;
    QListWidget* VisibleList = nullptr;
    TTeSpeedButtonX* RemoveVLButton = nullptr;
    TTeSpeedButtonX* ClearVLButton = nullptr;
    QCheckBox* OnlyRosterMessagesBox = nullptr;
    QCheckBox* AutoAuthBox = nullptr;
    QCheckBox* MaskedAutoAuthBox = nullptr;
    QLineEdit* AcceptMaskEdit = nullptr;
    TTeSpeedButtonX* AcceptMaskErrorButton = nullptr;
    QCheckBox* MaskedAutoRejectBox = nullptr;
    QLineEdit* RejectMaskEdit = nullptr;
    TTeSpeedButtonX* RejectMaskErrorButton = nullptr;
    QCheckBox* EncryptBox = nullptr;
    TTeSpeedButtonX* ResetPasswordButton = nullptr;
    // Hidden users
    QListWidget* HiddenBox = nullptr;
    TTeSpeedButtonX* UnhideButton = nullptr;
    // PGP
    QLabel* PGPVersionLabel = nullptr;
    QCheckBox* DefaultSignKeyButton = nullptr;
    QComboBox* DefaultSignKeyBox = nullptr;
    QCheckBox* AssociationBox = nullptr;
    QCheckBox* EncryptOutBox = nullptr;
    QComboBox* DefaultEncryptBox = nullptr;
    // Sounds
    QTreeWidget* SoundList = nullptr;
    TTeSpeedButtonX* SndPlayButton = nullptr;
    QCheckBox* DNDSoundsBox = nullptr;
    // Look & Feel
    QComboBox* DefaultFontBox = nullptr;
    QComboBox* DefaultFontSizeBox = nullptr;
    QComboBox* IconsetBox = nullptr;
    QLabel* SmilesLabel = nullptr;
    QComboBox* SmilesEdit = nullptr;
    TTeSpeedButtonX* ClearSmilesButton = nullptr;
    TTeSpeedButtonX* OpenSmilesButton = nullptr;
    QCheckBox* AvatarsBox = nullptr;
    QCheckBox* InsideAvatarsBox = nullptr;
    QCheckBox* AvatarPerMessageBox = nullptr;
    QCheckBox* PerUserWindowPosBox = nullptr;
    QCheckBox* ScrollLockLedBox = nullptr;
    QFileDialog* SmilesDialog = nullptr;
    // Hot keys
    QTreeWidget* HotKeysList = nullptr;

    // The open-wave dialog of the Sounds page.
    TOpenWavDialog* WavDialog() const { return m_wavDialog; }
    // The preferences were there when the window was made.
    bool PreferencesAvailable() const { return m_prefsAvailable; }
    // The history-key state taken at creation: 0 loaded, -1 no key file,
    // -2 unreadable, -3 wrong or no password.
    int HistoryKeyState() const { return m_historyKeyState; }

    // ---- handlers
    void OkButtonClick();
    void CancelButtonClick();
    void ProcessSmilesBoxClick();
    void ChatAsNormalBoxClick();
    void NormalAsChatBoxClick();
    void ShowErrorsBoxClick();
    void ShowRiserWindowBoxClick();
    void ShowEventsBoxClick();
    void ASpellBoxClick();
    void AutoJoinRoomsBoxClick();
    void GCRemoveButtonClick();
    void FillAutoAwayStatuses();
    // Security, Hidden users, PGP
    void BlackListClick();
    void RemoveBLButtonClick();
    void ClearBLButtonClick();
    void vCardBLButtonClick();
    void VisibleListClick();
    void RemoveVLButtonClick();
    void ClearVLButtonClick();
    void AutoAuthBoxClick();
    void MaskedAutoAuthBoxClick();
    void MaskedAutoRejectBoxClick();
    void AcceptMaskEditChange(QLineEdit* sender);
    void AcceptMaskErrorButtonClick(TTeSpeedButtonX* sender);
    void EncryptBoxClick();
    void ResetPasswordButtonClick();
    void HiddenBoxClick();
    void UnhideButtonClick();
    void DefaultSignKeyButtonClick();
    void EncryptOutBoxClick();
    // Sounds, Look & Feel, Hot keys
    void SoundListClick();
    void SoundListDblClick();
    void SoundListItemChecked(QTreeWidgetItem* row);
    void SndPlayButtonClick();
    void SmilesEditChange();
    void ClearSmilesButtonClick();
    void OpenSmilesButtonClick();
    void AvatarsBoxClick();
    void InsideAvatarsBoxClick();
    void HotKeysListDblClick();
    void HotKeysListItemChecked(QTreeWidgetItem* row);
    void ListSmileySets(const QString& path);

    // Event keys of the sound rows, in row order.
    static const QList<QByteArray>& SoundEvents();

protected:
    void FormCreate() override;

private:
    void BuildGeneralPages();
    void BuildSecurityPages();
    void BuildSoundPages();
    // Creation steps of the pages.
    void ReadPreferenceValues();
    void DisablePreferenceControls();
    void ReadSecurityOptions();
    void ReadHiddenUsers();
    void ReadAccountValues();
    void ReadPgpPage();
    void ReadSoundPages();
    void PrunePages();
    void DisableHiddenPages();
    // OK steps of the pages.
    void WritePreferenceValues();
    void WriteAccountValues();
    void WriteSecurityOptions();
    void WritePgpPage();
    void WriteSoundPages();
    void ApplySmileySet();
    // Whether the main window is signed in (on-line, not signing in).
    static bool SignedIn();
    static bool PreferencesNowAvailable();
    void FillKeyBox(bool signing, QComboBox* box);
    void RefreshKeyBox(QCheckBox* button, QComboBox* box, bool signing, const QByteArray& key);
    QString SmilesCaption() const;
    void SetSmilesLabel(const QString& path);
    // Sets a row's key text, taking it from every other row that has it.
    void GiveHotKey(QTreeWidgetItem* row, const QString& text);
    bool ChooseWave(QTreeWidgetItem* row, const QString& preset);

    bool m_prefsAvailable = false;
    int m_historyKeyState = -1;
    bool m_pgpLoaded = false;
    QString m_openingSmileyPath;
    QStringList m_smileySets;
    TOpenWavDialog* m_wavDialog = nullptr;
    bool m_filling = false;
};

// Brings the open preferences window to the front, or opens one
// (modeless); then the program comes to the front. Nothing while the main
// window signs in.
TPreferencesForm* ShowPreferences();
// The modal copy of a message window: the Messages page (with groupchat
// also the Groupchat page).
void ShowPreferencesModal(bool groupchat);

#pragma once
// The vCard window: shows the card of a contact, a room or a room occupant,
// from the cache or fetched under the wait window, and edits and publishes
// the own card. Pages: base, personal, e-mails, phones, addresses, photo,
// logo, PGP key (as text) and comments. Two small dialogs enter one e-mail
// address or phone number with its types.
#include "core/vcard.h"
#include "gui/xform.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>

class IZISession;
class QComboBox;
class QFileDialog;
class QLabel;
class QListWidget;
class QTabWidget;
class QTreeWidget;
class TTeSpeedButtonX;
class TTeTNTEdit;
class TTeTNTMemo;
class TXMLTag;

// One address or number with its type flags.
class TVCardEntryForm : public TXForm
{
    Q_OBJECT
public:
    TVCardEntryForm(const char* editName, QWidget* parent = nullptr);

    TTeTNTEdit* Edit = nullptr;
    QListWidget* SettingsList = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;

    // Fills the check list with names, those of the set bits checked.
    void SetTypes(const QStringList& names, quint32 flags);
    quint32 Flags() const;

protected:
    void FormShow() override;

private:
    void EditChange();
};

class TEmailAddrForm : public TVCardEntryForm
{
    Q_OBJECT
public:
    explicit TEmailAddrForm(QWidget* parent = nullptr);
};

class TPhoneNumberForm : public TVCardEntryForm
{
    Q_OBJECT
public:
    explicit TPhoneNumberForm(QWidget* parent = nullptr);
};

class TVCardForm : public TXForm
{
    Q_OBJECT
public:
    explicit TVCardForm(QWidget* parent = nullptr);
    ~TVCardForm() override;

    // ---- components
    QTabWidget* PageControl = nullptr;
    QWidget *BasicSheet = nullptr, *PersonalSheet = nullptr, *EMailSheet = nullptr, *PhoneSheet = nullptr,
            *HomeSheet = nullptr, *WorkSheet = nullptr, *PhotoSheet = nullptr, *LogoSheet = nullptr,
            *KeySheet = nullptr, *CommentsSheet = nullptr;
    TTeTNTEdit *FNEdit = nullptr, *FirstEdit = nullptr, *MiddleEdit = nullptr, *LastEdit = nullptr,
               *NicknameEdit = nullptr, *JidEdit = nullptr;
    TTeTNTEdit *WebEdit = nullptr, *BDayEdit = nullptr, *MaritalStatusEdit = nullptr, *OrgNameEdit = nullptr,
               *OrgUnitEdit = nullptr, *OrgTitleEdit = nullptr;
    QLabel* PersonalURLLabel = nullptr;
    QComboBox *OccEdit = nullptr, *GenderEdit = nullptr;
    TTeTNTEdit *HomeStreet1Edit = nullptr, *HomeStreet2Edit = nullptr, *HomeCityEdit = nullptr,
               *HomeStateEdit = nullptr, *HomeZipEdit = nullptr;
    QComboBox* HomeCountryEdit = nullptr;
    TTeTNTEdit *WorkStreet1Edit = nullptr, *WorkStreet2Edit = nullptr, *WorkCityEdit = nullptr,
               *WorkStateEdit = nullptr, *WorkZipEdit = nullptr;
    QComboBox* WorkCountryEdit = nullptr;
    TTeTNTMemo* CommentsMemo = nullptr;
    QTreeWidget *EMailList = nullptr, *PhoneList = nullptr;
    TTeSpeedButtonX *AddAddrButton = nullptr, *EditAddrButton = nullptr, *RemoveAddrButton = nullptr;
    TTeSpeedButtonX *AddNumberButton = nullptr, *EditNumberButton = nullptr, *RemoveNumberButton = nullptr;
    QLabel *PhotoImage = nullptr, *LogoImage = nullptr;
    TTeSpeedButtonX *LoadPhotoButton = nullptr, *ClearPhotoButton = nullptr, *SavePhotoButton = nullptr;
    TTeSpeedButtonX *LoadLogoButton = nullptr, *ClearLogoButton = nullptr, *SaveLogoButton = nullptr;
    TTeTNTMemo* PGPMemo = nullptr;
    TTeSpeedButtonX *LoadPGPKeyButton = nullptr, *SavePGPKeyButton = nullptr, *ClearPGPKeyButton = nullptr,
                    *ExportPGPKeyButton = nullptr, *ImportPGPKeyButton = nullptr;
    QFileDialog *OpenPictureDialog = nullptr, *SaveDialog = nullptr, *OpenPGPKeyDialog = nullptr,
                *SavePGPKeyDialog = nullptr;
    TTeSpeedButtonX *OkBtn = nullptr, *CancelBtn = nullptr, *RefreshButton = nullptr;

    // ---- state
    QString FullJid;
    // The bare JID of the card.
    QString Jid;
    bool RoomMode = false;
    QString RequestId;
    bool ReadOnly = true;
    TVCard Card;
    QImage Photo;
    QImage Logo;
    // Where requests and the published card go; null: the main window's
    // session.
    IZISession* Target = nullptr;

    // ---- handlers
    void OKBtnClick();
    void CancelBtnClick();
    void RefreshButtonClick();
    void PersonalURLLabelClick();
    bool HandleVCardResult(TXMLTag& tag);
    void ShowCard();
    void UpdatePages(bool show);
    void SetPageEditable(QWidget* page, bool readOnly);
    void OwnStatusChanged() override;

    void AddAddrButtonClick();
    void EditAddrButtonClick();
    void RemoveAddrButtonClick();
    void EMailListDblClick();
    void AddNumberButtonClick();
    void EditNumberButtonClick();
    void RemoveNumberButtonClick();
    void PhoneListDblClick();
    void ListButtons();
    void PhotoSheetEnter();
    void LogoSheetEnter();
    void LoadPhotoButtonClick();
    void ClearPhotoButtonClick();
    void SavePhotoButtonClick();
    void LoadLogoButtonClick();
    void ClearLogoButtonClick();
    void SaveLogoButtonClick();
    void KeySheetEnter();
    void LoadPGPKeyButtonClick();
    void SavePGPKeyButtonClick();
    void ClearPGPKeyButtonClick();
    void KeyButtons();
    void ExportPGPKeyButtonClick();
    void ImportPGPKeyButtonClick();

    // Whether a page's tab is shown.
    bool PageVisible(QWidget* page) const;
    // The JID is the own bare JID.
    bool OwnCard() const;
    // Sends the vcard-temp get and waits for the answer hidden.
    void Fetch();
    // OK and Cancel as for the own card or another.
    void SetButtonsFor(bool own);
    // Pages, buttons, shown.
    void Display();

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    IZISession* Out() const;
    bool IsOnline() const;
    bool LoadPicture(TVCardEmbeddedObject& object, QImage& picture, QLabel* image, const QString& file);
    void SavePicture(const QImage& picture, const TVCardEmbeddedObject& object, const QString& file);
};

// Shows a picture scaled so that its longer side is 250 pixels.
void ShowPicture(const QImage& picture, QLabel* image);
// Opens the vCard window of a JID, or brings forward the one open for it.
void ShowVCard(const QString& jid, IZISession* target = nullptr);
// The open window showing jid's card (the whole JID in room mode); null
// when none.
TVCardForm* FindVCardForm(const QString& jid, bool roomMode);

// The picture of a card part: BINVAL with white space removed (kept so in
// the card), base64 of a whole number of quads, of a known TYPE. Anything
// else empties TYPE and BINVAL and gives a null image.
QImage CardPicture(TVCardEmbeddedObject& object);
// The home page link to open: http:// or https:// links as they stand, a
// bare host name with "http://" in front; empty (nothing to open) for any
// other scheme.
QUrl HomePageUrl(const QString& text);
// A mailto link to one address, every character outside the address
// syntax escaped, so the text cannot add headers.
QUrl MailtoUrl(const QString& address);
// Opens links; the desktop's by default (tests replace it).
extern std::function<void(const QUrl& url)> VCardOpenUrl;

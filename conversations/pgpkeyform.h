#pragma once
// The single OpenPGP key picker: one key to sign with, or to encrypt to
// for one contact. Modal; it lists the key ring through its own lister,
// which the caller configures. Every line stands for one key record; keys
// of an algorithm without a name get no line. The lister and the line
// format serve the multiple picker too (conversations/pgpkeysform.h).
#include "gui/xform.h"
#include "platform/pgp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class TTeSpeedButtonX;

// The key-ring lister of a picker.
struct TPGPGetKeyProps
{
    zirk::platform::PgpKeyFilter Filter = zirk::platform::PgpKeyFilter::CanEncrypt;
    QList<zirk::platform::PgpKey> Keys;
    // Lists the ring (ordered by user id); a failure leaves it empty.
    void ListKeys();
};

// "user id (ALGO - size)", or empty for an algorithm that gets no line.
QString PgpKeyLine(const zirk::platform::PgpKey& key);

// Why a picker may not hold the key the user is after: the key of an
// owner that cannot do the job (no usable encryption subkey), or an empty
// list. Empty when there is nothing to say.
QString PgpPickerHint(zirk::platform::PgpKeyFilter filter, const QStringList& lines, const QStringList& owners);
// Puts text into hint (hidden when empty) at top, moves the widgets below
// it down and grows the fixed-size form from its base height.
void PlacePickerHint(QWidget* form, QLabel* hint, const QString& text, int top, int baseHeight,
                     std::initializer_list<QWidget*> below);

// Before a picker shows: widens the fixed-size form until its title shows
// whole (the widgets of stretch grow with it, those of right move along),
// centres it over the window that asks for the key and tells the window
// manager which window that is, so that it keeps the picker there.
void PlacePicker(QWidget* form, std::initializer_list<QWidget*> stretch, std::initializer_list<QWidget*> right);

class TPGPKeyForm : public TXForm
{
    Q_OBJECT
public:
    explicit TPGPKeyForm(QWidget* parent = nullptr);

    QLabel* KeyLabel = nullptr;
    QComboBox* KeyBox = nullptr;
    // Says why the list lacks the key wanted (hidden when all is well).
    QLabel* HintLabel = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    TPGPGetKeyProps PGPGetKeyProps;

    bool FirstShow = true;
    // The JID whose key is wanted: the first line holding it is selected.
    QString KeyOwner;

    void FillKeyList();
    void KeyBoxCloseUp();
    void OkButtonClick();
    // The key record of the selected line; null when none is selected.
    const zirk::platform::PgpKey* ChosenKey() const;

protected:
    void FormCreate() override;
    void FormShow() override;
    void setVisible(bool visible) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The record index of every line.
    std::vector<int> m_lineKeys;
};

#pragma once
// The multiple OpenPGP key picker: keys to encrypt to for several
// recipients, one check box per key line. Modal; the caller lists the ring,
// checks lines in advance and reads the checked keys after OK.
#include "conversations/pgpkeyform.h"

class QListWidget;

class TPGPKeysForm : public TXForm
{
    Q_OBJECT
public:
    explicit TPGPKeysForm(QWidget* parent = nullptr);

    QLabel* KeyLabel = nullptr;
    QListWidget* KeysBox = nullptr;
    // Says why the list lacks keys (hidden when all is well).
    QLabel* HintLabel = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    TPGPGetKeyProps PGPGetKeyProps;

    bool FirstShow = true;
    // The recipients: a key of theirs that cannot encrypt is named.
    QStringList KeyOwners;

    // Lists the ring and puts one line per key into the list.
    void ListKeys();
    // Checks the line of the key that id names.
    void CheckKey(const QByteArray& id);
    // The key records of the checked lines, in list order.
    QList<zirk::platform::PgpKey> CheckedKeys() const;
    void KeysBoxClick();
    void OkButtonClick();

protected:
    void FormCreate() override;
    void FormShow() override;
    void setVisible(bool visible) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::vector<int> m_lineKeys;
};

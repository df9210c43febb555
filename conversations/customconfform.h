#pragma once
// The "Enter/create room" dialog: conference server, room name,
// description, nick and password; OK joins (or creates) the room in a new
// room window. The servers and room names used before are remembered
// (account options "confservers" and "confrooms", newest first).
#include "gui/xform.h"

class QComboBox;
class QLineEdit;
class TTeSpeedButtonX;

class TCustomConfForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCustomConfForm(QWidget* parent = nullptr);
    ~TCustomConfForm() override;

    QComboBox* ServerEdit = nullptr;
    QComboBox* NameEdit = nullptr;
    QLineEdit* DescEdit = nullptr;
    QLineEdit* NickEdit = nullptr;
    QLineEdit* SecretEdit = nullptr;
    TTeSpeedButtonX* ClearServersButton = nullptr;
    TTeSpeedButtonX* ClearRoomsButton = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;

    // A given server or room is filled in and locked.
    void ShowJoinDialog(const QString& server, const QString& room, const QString& description);
    // OK enabled: signed in, not logging in, server, room and nick given.
    void ServerEditChange();
    void OkBtnClick();
    void ClearServersButtonClick();
    void ClearRoomsButtonClick();
};

// A new dialog (an invitation fills in the password as well).
TCustomConfForm* ShowJoinDialog(const QString& server, const QString& room, const QString& description = QString(),
                                const QString& password = QString());

#pragma once
// The custom-presence dialog: a show and a status text.
#include "mainwindow/xform.h"

class QComboBox;
class QLineEdit;
class TTeSpeedButtonX;

class TCPForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCPForm(QWidget* parent = nullptr);

    // Item index = status value (0 online ... 4 do not disturb).
    QComboBox* ShowBox = nullptr;
    QLineEdit* StatusEdit = nullptr;
    TTeSpeedButtonX* OKBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
};

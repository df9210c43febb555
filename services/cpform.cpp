#include "services/cpform.h"

#include "mainwindow/guiutils.h"
#include "mainwindow/te_controlsx.h"

#include <QComboBox>
#include <QLineEdit>

TCPForm::TCPForm(QWidget* parent) : TXForm(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Custom presence"));
    resize(300, 110);

    ShowBox = new QComboBox(this);
    ShowBox->setObjectName(QStringLiteral("ShowBox"));
    for (int show = 0; show <= 4; ++show)
        ShowBox->addItem(ShowName(show));
    ShowBox->setGeometry(8, 8, 284, 24);

    StatusEdit = new QLineEdit(this);
    StatusEdit->setObjectName(QStringLiteral("StatusEdit"));
    StatusEdit->setGeometry(8, 40, 284, 24);

    OKBtn = new TTeSpeedButtonX(this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->SetCaption(QStringLiteral("OK"));
    OKBtn->SetFlat(false);
    OKBtn->setGeometry(110, 74, 88, 28);
    OKBtn->OnClick = [this] { SetModalResult(mrOk); };

    CancelBtn = new TTeSpeedButtonX(this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->SetCaption(QStringLiteral("Cancel"));
    CancelBtn->SetFlat(false);
    CancelBtn->setGeometry(204, 74, 88, 28);
    CancelBtn->OnClick = [this] { SetModalResult(mrCancel); };
    DoCreate();
}
